/*
 * Reads iCalendar components out of the desktop's calendar service and turns them into the store's
 * event values. `readEvent` decodes an identifier, opens its calendar, has `fetch` pick the stored
 * component and passes that to `eventOf`, which gathers title, times, rules, alarms and
 * participants through the small converters above it. Lookups keep two outcomes apart: the service
 * saying an object does not exist, and a call that failed. The first ends as an empty result or
 * false, the second as a thrown `SystemCalendarError`.
 */
#include "EdsCalendarServiceEvents.h"
#include "EdsCalendarServicePrivate.h"
#include "EdsCalendarServiceTimes.h"

#include <QtCore/QUrl>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace halvic {

namespace eds {

namespace {

std::optional<QString> parameter(icalproperty *property, const char *name)
{
    // The `_r` form returns a heap copy that the caller owns, so it is freed below once QString
    // has taken its own copy.
    char *value = icalproperty_get_parameter_as_string_r(property, name);
    if (!value)
        return std::nullopt;
    QString result = QString::fromUtf8(value);
    free(value);
    return result;
}

SystemParticipantStatus statusOf(icalproperty *property)
{
    // An absent or empty PARTSTAT gives `unknown`, while one that is present but not in the table
    // gives `other`. The value is upper-cased first, so "accepted" matches ACCEPTED.
    const QString status = parameter(property, "PARTSTAT").value_or(QString()).toUpper();
    if (status.isEmpty())
        return SystemParticipantStatus::unknown;
    static constexpr std::pair<QStringView, SystemParticipantStatus> statusNames[] = {
        {u"NEEDS-ACTION", SystemParticipantStatus::pending}, {u"ACCEPTED", SystemParticipantStatus::accepted},
        {u"DECLINED", SystemParticipantStatus::declined},    {u"TENTATIVE", SystemParticipantStatus::tentative},
        {u"DELEGATED", SystemParticipantStatus::delegated},  {u"COMPLETED", SystemParticipantStatus::completed},
        {u"IN-PROCESS", SystemParticipantStatus::inProcess},
    };
    return valueNamed(status, statusNames).value_or(SystemParticipantStatus::other);
}

SystemCalendarParticipant participantOf(icalproperty *property, const QSet<QString> &userAddresses)
{
    SystemCalendarParticipant participant;
    participant.url = text(icalproperty_get_value_as_string(property));
    participant.name = parameter(property, "CN");
    participant.status = statusOf(property);
    // The match is a plain set lookup, so `userAddresses` must already hold its entries in the
    // form `comparableAddress` produces: no "mailto:", lower case.
    participant.isCurrentUser = userAddresses.contains(comparableAddress(participant.url));
    return participant;
}

// Takes over only frequency, interval, end and count. A rule for every Monday and Wednesday
// therefore comes out as weekly with interval 1, and the result is not enough to rebuild the
// stored rule.
SystemRecurrenceRule ruleOf(const icalrecurrencetype &recurrence)
{
    SystemRecurrenceRule rule;
    switch (recurrence.freq) {
    case ICAL_DAILY_RECURRENCE: rule.frequency = SystemRecurrenceFrequency::daily; break;
    case ICAL_WEEKLY_RECURRENCE: rule.frequency = SystemRecurrenceFrequency::weekly; break;
    case ICAL_MONTHLY_RECURRENCE: rule.frequency = SystemRecurrenceFrequency::monthly; break;
    case ICAL_YEARLY_RECURRENCE: rule.frequency = SystemRecurrenceFrequency::yearly; break;
    // Hourly, minutely and secondly rules end up here.
    default: rule.frequency = SystemRecurrenceFrequency::other; break;
    }
    rule.interval = recurrence.interval;
    // UNTIL is a null time when the rule ends by count or never ends; `endDate` then stays unset.
    // libical leaves the count at 0 when the rule has no COUNT.
    if (!icaltime_is_null_time(recurrence.until))
        rule.endDate = instantOf(recurrence.until);
    rule.occurrenceCount = recurrence.count;
    return rule;
}

SystemCalendarAlarm alarmOf(icalcomponent *alarm)
{
    SystemCalendarAlarm converted;
    icalproperty *trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
    if (!trigger)
        return converted;
    const icaltriggertype value = icalproperty_get_trigger(trigger);
    // A trigger holds either a moment or a duration, and a null time marks the duration form. The
    // offset is in signed seconds: -PT15M gives -900, a quarter of an hour before.
    if (!icaltime_is_null_time(value.time))
        converted.absoluteDate = instantOf(value.time);
    else
        converted.relativeOffset = icaldurationtype_as_int(value.duration);
    return converted;
}

} // namespace

std::optional<QString> textProperty(icalcomponent *component, icalproperty_kind kind)
{
    icalproperty *property = icalcomponent_get_first_property(component, kind);
    if (!property)
        return std::nullopt;
    // Text values are read unescaped; the serialised form would keep "\n" and "\,".
    const icalvalue *value = icalproperty_get_value(property);
    // Summary, location and description are text values. URL, TRANSP and STATUS have value kinds
    // of their own in libical, so they fall through to the serialised form below.
    if (value && icalvalue_isa(value) == ICAL_TEXT_VALUE)
        return text(icalvalue_get_text(value));
    return text(icalproperty_get_value_as_string(property));
}

QString comparableAddress(QString address)
{
    // Trimmed before the prefix test, since a leading space would hide "mailto:", whose seven
    // characters are then cut off.
    address = address.trimmed();
    if (address.startsWith(u"mailto:"_s, Qt::CaseInsensitive))
        address.remove(0, 7);
    return address.toLower();
}

SystemCalendarEvent eventOf(ICalComponent *wrapped, const QString &calendarId, const QSet<QString> &userAddresses,
                            std::optional<Date> start, std::optional<Date> end, ECalClient *client,
                            const icaltimetype *instanceStart)
{
    icalcomponent *component = native(wrapped);
    SystemCalendarEvent event;
    const QString uid = text(icalcomponent_get_uid(component));
    const icaltimetype dtstart = zonedStart(component, client);
    // A changed occurrence carries its own recurrence id. Any other component with an RRULE or
    // RDATE is identified by the start of the instance being listed, or by its DTSTART when none
    // was given, which stands for the first occurrence. A single event gets no recurrence id and
    // is not marked as an occurrence.
    std::optional<QString> recurrenceId = changedOccurrenceId(component, client);
    if (!recurrenceId
        && (icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY)
            || icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY)))
        recurrenceId = recurrenceIdText(instanceStart ? *instanceStart : dtstart);
    event.id = EventKey{calendarId, uid, recurrenceId}.encoded();
    event.isOccurrence = recurrenceId.has_value();
    event.calendarId = calendarId;
    event.externalIdentifier = uid;
    event.title = textProperty(component, ICAL_SUMMARY_PROPERTY);
    event.isAllDay = dtstart.is_date;
    event.timeZoneId = zoneIdOf(dtstart, icalcomponent_get_first_property(component, ICAL_DTSTART_PROPERTY));
    event.startDate = start ? *start : instantOf(dtstart);
    const icaltimetype dtend = zonedEnd(component, client);
    // A component for which no end is found ends at the moment it starts.
    event.endDate = end ? *end : (icaltime_is_null_time(dtend) ? event.startDate : instantOf(dtend));
    event.location = textProperty(component, ICAL_LOCATION_PROPERTY);
    event.notes = textProperty(component, ICAL_DESCRIPTION_PROPERTY);
    if (const auto url = textProperty(component, ICAL_URL_PROPERTY)) {
        const QUrl parsed(*url);
        if (parsed.isValid())
            event.url = parsed;
    }
    const auto transparency = textProperty(component, ICAL_TRANSP_PROPERTY);
    const auto status = textProperty(component, ICAL_STATUS_PROPERTY);
    // TRANSPARENT outranks the status: an event both transparent and tentative is reported as
    // free. When neither test holds, `availability` keeps its default.
    if (transparency && transparency->toUpper() == u"TRANSPARENT"_s)
        event.availability = SystemCalendarAvailability::free;
    else if (status && status->toUpper() == u"TENTATIVE"_s)
        event.availability = SystemCalendarAvailability::tentative;
    // libical keeps the position of a first/next walk inside the component itself, so the body of
    // these loops must not start another property walk on the same `component`; that would move
    // the cursor.
    for (icalproperty *rule = icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY); rule;
         rule = icalcomponent_get_next_property(component, ICAL_RRULE_PROPERTY))
        event.recurrenceRules.append(ruleOf(icalproperty_get_rrule(rule)));
    for (icalcomponent *alarm = icalcomponent_get_first_component(component, ICAL_VALARM_COMPONENT); alarm;
         alarm = icalcomponent_get_next_component(component, ICAL_VALARM_COMPONENT))
        event.alarms.append(alarmOf(alarm));
    if (icalproperty *organizer = icalcomponent_get_first_property(component, ICAL_ORGANIZER_PROPERTY))
        event.organizer = participantOf(organizer, userAddresses);
    for (icalproperty *attendee = icalcomponent_get_first_property(component, ICAL_ATTENDEE_PROPERTY); attendee;
         attendee = icalcomponent_get_next_property(component, ICAL_ATTENDEE_PROPERTY))
        event.attendees.append(participantOf(attendee, userAddresses));
    return event;
}

} // namespace eds

using namespace eds;

// Tries three sources in order: the series' own object, the stored changed occurrences, then the
// service's answer for the recurrence id. `isOccurrence` is set only on success and `missing` only
// on failure, so callers initialise both.
bool EdsCalendarService::Private::fetch(ECalClient *client, const EventKey &key, Ref<ICalComponent> &component,
                                        bool &isOccurrence, QString &failure, bool *missing)
{
    const QByteArray uid = key.uid.toUtf8();
    Ref<ICalComponent> master;
    ErrorHolder error;
    const auto failed = [&](const ErrorHolder &held) {
        failure = failureText(held.error, client);
        if (missing)
            *missing = g_error_matches(held.error, E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND);
        return false;
    };
    if (!e_cal_client_get_object_sync(client, uid.constData(), nullptr, master.out(), nullptr, &error.error))
        return failed(error);
    const bool repeats = icalcomponent_get_first_property(native(master.get()), ICAL_RRULE_PROPERTY)
        || icalcomponent_get_first_property(native(master.get()), ICAL_RDATE_PROPERTY);
    // An event that does not repeat is returned even if its identifier carries a start, and a
    // series asked for without one is returned as its own object.
    if (!key.recurrenceId || !repeats) {
        component = std::move(master);
        isOccurrence = false;
        return true;
    }
    GSList *objects = nullptr;
    // A failure of this call is not reported; the lookup by recurrence id below then decides the
    // outcome.
    if (e_cal_client_get_objects_for_uid_sync(client, uid.constData(), &objects, nullptr, nullptr)) {
        for (GSList *item = objects; item; item = item->next) {
            ICalComponent *wrapped = e_cal_component_get_icalcomponent(static_cast<ECalComponent *>(item->data));
            if (wrapped && changedOccurrenceId(native(wrapped), client) == key.recurrenceId) {
                // Cloned because the component belongs to the list's object, which is released
                // right after the loop.
                component = Ref<ICalComponent>(i_cal_component_clone(wrapped));
                break;
            }
        }
        g_slist_free_full(objects, g_object_unref);
        if (component) {
            isOccurrence = true;
            return true;
        }
    }
    const QByteArray rid = key.recurrenceId->toUtf8();
    ErrorHolder instanceError;
    if (!e_cal_client_get_object_sync(client, uid.constData(), rid.constData(), component.out(), nullptr,
                                      &instanceError.error))
        return failed(instanceError);
    isOccurrence = true;
    return true;
}

std::optional<SystemCalendarEvent> EdsCalendarService::Private::readEvent(const QString &eventId)
{
    const auto key = EventKey::decode(eventId);
    if (!key)
        return std::nullopt;
    // None only when the service says there is no such event: a lookup that could not be made
    // is a failure, never taken for an event that is gone.
    QString openFailure;
    ECalClient *opened = client(key->calendarId, &openFailure);
    if (!opened) {
        // No client and no sentence means there is no such calendar to open, so the event counts
        // as gone.
        if (openFailure.isEmpty())
            return std::nullopt;
        throw SystemCalendarError(openFailure);
    }
    Ref<ICalComponent> component;
    bool isOccurrence = false;
    QString failure;
    bool missing = false;
    if (!fetch(opened, *key, component, isOccurrence, failure, &missing)) {
        if (missing)
            return std::nullopt;
        throw SystemCalendarError(failure);
    }
    // No start or end is passed, so both come from the component that `fetch` chose.
    SystemCalendarEvent found =
        eventOf(component.get(), key->calendarId, userAddresses(opened), std::nullopt, std::nullopt, opened);
    // An occurrence keeps the identifier it was listed with.
    found.id = isOccurrence ? eventId : EventKey{key->calendarId, key->uid, std::nullopt}.encoded();
    return found;
}

bool EdsCalendarService::Private::isStored(ECalClient *client, const QString &uid)
{
    Ref<ICalComponent> stored;
    ErrorHolder error;
    // The temporary UTF-8 array lives until the whole call has returned, so its pointer stays
    // valid throughout.
    if (e_cal_client_get_object_sync(client, uid.toUtf8().constData(), nullptr, stored.out(), nullptr, &error.error))
        return true;
    // Only this error means "not stored". Any other is thrown, so that a caller cannot take an
    // unreachable service for a free UID.
    if (g_error_matches(error.error, E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND))
        return false;
    throw SystemCalendarError(failureText(error.error, client));
}

std::optional<SystemCalendarEvent> EdsCalendarService::event(const QString &eventId)
{
    return d->readEvent(eventId);
}

} // namespace halvic
