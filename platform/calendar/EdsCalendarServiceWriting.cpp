/*
 * Turns requested event changes into iCalendar components and writes them to, or removes them
 * from, a calendar through the Evolution Data Server client. save() and remove() decode the
 * event's key, open clients that allow changes and hand the work to the private helpers, which
 * report failures by throwing SystemCalendarError. Time zones go to the calendar before the times
 * that name them, and both zone helpers share the `zones` cache. A series goes out either whole or
 * as separate calls for its master and its changed occurrences, as writesSeriesWhole() decides.
 * What was saved is read back before it is returned.
 */
#include "EdsCalendarService.h"
#include "EdsCalendarServiceEvents.h"
#include "EdsCalendarServicePrivate.h"
#include "EdsCalendarServiceTimes.h"
#include "EdsCalendarStore.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

using namespace Qt::StringLiterals;

namespace halvic {

using namespace eds;

namespace {

// Removes the properties of one kind, however many there are. The search starts again from the
// first after each removal, so no iterator is held across a change of the list. Once removed, a
// property no longer belongs to the component and has to be freed here.
void removeProperties(icalcomponent *component, icalproperty_kind kind)
{
    while (icalproperty *property = icalcomponent_get_first_property(component, kind)) {
        icalcomponent_remove_property(component, property);
        icalproperty_free(property);
    }
}

// Replaces a text property, so that at most one of its kind is left. No value removes it, while an
// empty string still writes an empty property. Commas, semicolons and line breaks are escaped by
// libical when the text value is written out.
void setText(icalcomponent *component, icalproperty_kind kind, const std::optional<QString> &value)
{
    removeProperties(component, kind);
    if (!value)
        return;
    icalproperty *property = icalproperty_new(kind);
    icalproperty_set_value(property, icalvalue_new_text(value->toUtf8().constData()));
    icalcomponent_add_property(component, property);
}

// Gives the RRULE value for a rule. A raw rule is passed on word for word and the other fields are
// then ignored. Otherwise weekly with interval 0 and count 5 gives
// "FREQ=WEEKLY;INTERVAL=1;COUNT=5".
QString ruleText(const SystemRecurrenceRule &rule)
{
    if (rule.rawRule)
        return *rule.rawRule;
    QString text = u"FREQ="_s;
    switch (rule.frequency) {
    case SystemRecurrenceFrequency::daily: text += u"DAILY"_s; break;
    case SystemRecurrenceFrequency::weekly: text += u"WEEKLY"_s; break;
    case SystemRecurrenceFrequency::monthly: text += u"MONTHLY"_s; break;
    case SystemRecurrenceFrequency::yearly:
    case SystemRecurrenceFrequency::other: text += u"YEARLY"_s; break;
    }
    // An interval must be at least 1 in an RRULE, so zero and negative values become 1.
    text += u";INTERVAL="_s + QString::number(std::max(rule.interval, 1));
    // UNTIL and COUNT may not stand in the same rule: an end date wins, and a count of zero or
    // less means no limit. The end is written in UTC, with fractions of a second dropped.
    if (rule.endDate)
        text += u";UNTIL="_s
            + QDateTime::fromSecsSinceEpoch(qint64(rule.endDate->secondsSince1970()), QTimeZone::utc())
                  .toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    else if (rule.occurrenceCount > 0)
        text += u";COUNT="_s + QString::number(rule.occurrenceCount);
    return text;
}

/// Writes the changes; timed starts and ends go in `zone` (UTC without one), with its TZID.
void applyChanges(icalcomponent *component, const SystemCalendarEventChanges &changes, bool isOccurrence,
                  const icaltimezone *zone)
{
    setText(component, ICAL_SUMMARY_PROPERTY, changes.title);
    // The old times are removed rather than overwritten, so that no TZID or VALUE parameter of
    // theirs stays on the new ones. DURATION has to go as well, because an event may not carry it
    // together with DTEND.
    removeProperties(component, ICAL_DTSTART_PROPERTY);
    removeProperties(component, ICAL_DURATION_PROPERTY);
    removeProperties(component, ICAL_DTEND_PROPERTY);
    if (changes.isAllDay) {
        const icaltimetype start = storedDate(changes.startDate);
        icaltimetype end = storedDate(changes.endDate);
        // A whole-day event ends, exclusively, at least one day after it starts.
        if (icaltime_compare_date_only(end, start) <= 0) {
            // With start and end both on 10 June, the end becomes 11 June, which is a single day.
            // An end of 12 June is already later than the start and stays, giving two days.
            end = start;
            icaltime_adjust(&end, 1, 0, 0, 0);
        }
        icalcomponent_set_dtstart(component, start);
        icalcomponent_set_dtend(component, end);
    } else {
        // storedTime puts the zone into the value, and libical's setter adds the matching TZID
        // parameter from it. A UTC time gets no TZID, as its text ends in "Z".
        icalcomponent_set_dtstart(component, storedTime(changes.startDate, zone));
        icalcomponent_set_dtend(component, storedTime(changes.endDate, zone));
    }
    setText(component, ICAL_LOCATION_PROPERTY, changes.location);
    setText(component, ICAL_DESCRIPTION_PROPERTY, changes.notes);
    // The URL is not a text value, so it cannot go through setText; the steps are the same, and no
    // URL leaves the property out.
    removeProperties(component, ICAL_URL_PROPERTY);
    if (changes.url)
        icalcomponent_add_property(component, icalproperty_new_url(changes.url->toString().toUtf8().constData()));
    // TRANSP knows only two states. Just `free` leaves the time open; every other availability,
    // tentative included, blocks it, and the tentative part is carried by STATUS below.
    removeProperties(component, ICAL_TRANSP_PROPERTY);
    icalcomponent_add_property(component,
                               icalproperty_new_transp(changes.availability == SystemCalendarAvailability::free
                                                           ? ICAL_TRANSP_TRANSPARENT
                                                           : ICAL_TRANSP_OPAQUE));
    // Tentative replaces whatever status there was. For any other availability only a TENTATIVE
    // status is taken away, so that a CONFIRMED or CANCELLED one written by another program is
    // kept.
    const auto status = textProperty(component, ICAL_STATUS_PROPERTY);
    if (changes.availability == SystemCalendarAvailability::tentative) {
        removeProperties(component, ICAL_STATUS_PROPERTY);
        icalcomponent_add_property(component, icalproperty_new_status(ICAL_STATUS_TENTATIVE));
    } else if (status && status->toUpper() == u"TENTATIVE"_s) {
        removeProperties(component, ICAL_STATUS_PROPERTY);
    }
    // No alarm list leaves the stored alarms untouched, while an empty list deletes them all.
    // Alarms are replaced as a whole, not matched one by one.
    if (changes.alarms) {
        while (icalcomponent *alarm = icalcomponent_get_first_component(component, ICAL_VALARM_COMPONENT)) {
            icalcomponent_remove_component(component, alarm);
            icalcomponent_free(alarm);
        }
        for (const SystemCalendarAlarm &alarm : *changes.alarms) {
            icalcomponent *valarm = icalcomponent_new(ICAL_VALARM_COMPONENT);
            icalcomponent_add_property(valarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
            icalcomponent_add_property(valarm, icalproperty_new_description("Reminder"));
            // A trigger holds either a time or a duration. It starts with a null time and a zero
            // duration, and libical writes the duration as long as the time is null. The offset is
            // in seconds from the start: -900 means 15 minutes before it.
            icaltriggertype trigger = icaltriggertype_from_int(0);
            if (alarm.absoluteDate)
                trigger.time = storedTime(*alarm.absoluteDate, nullptr);
            else
                trigger.duration = icaldurationtype_from_int(int(alarm.relativeOffset));
            icalcomponent_add_property(valarm, icalproperty_new_trigger(trigger));
            icalcomponent_add_component(component, valarm);
        }
    }
    // One occurrence of a series carries no rule of its own.
    if (changes.recurrenceRules && !isOccurrence) {
        removeProperties(component, ICAL_RRULE_PROPERTY);
        for (const SystemRecurrenceRule &rule : *changes.recurrenceRules) {
            // The rule's text is parsed by libical before it is added. One it cannot read comes
            // back as ICAL_NO_RECURRENCE and is left out, while the others are still written.
            const icalrecurrencetype recurrence = icalrecurrencetype_from_string(ruleText(rule).toUtf8().constData());
            if (recurrence.freq != ICAL_NO_RECURRENCE)
                icalcomponent_add_property(component, icalproperty_new_rrule(recurrence));
        }
    }
    // The iCalendar standard requires DTSTAMP to be in UTC.
    icalcomponent_set_dtstamp(component, icaltime_current_time_with_zone(icaltimezone_get_utc_timezone()));
}

/// A RECURRENCE-ID for an occurrence changed on its own: the instant of `recurrenceId` in the
/// series' own zone with its TZID, as other programs write it.
void setRecurrenceId(icalcomponent *component, const QString &recurrenceId, const icaltimetype &seriesStart)
{
    removeProperties(component, ICAL_RECURRENCEID_PROPERTY);
    // The id is in the form recurrenceIdText gives: a date, a UTC time, or a floating time for a
    // floating series.
    icaltimetype rid = icaltime_from_string(recurrenceId.toUtf8().constData());
    icalproperty *property = nullptr;
    // Only a UTC id of a series in another zone is converted. For a series in Europe/Berlin,
    // 20240610T080000Z becomes 20240610T100000 with the TZID. Dates, floating ids and ids of a UTC
    // series are already in the series' own form.
    if (!rid.is_date && icaltime_is_utc(rid) && seriesStart.zone && !icaltime_is_utc(seriesStart)) {
        rid = icaltime_convert_to_zone(rid, const_cast<icaltimezone *>(seriesStart.zone));
        property = icalproperty_new_recurrenceid(rid);
        icalproperty_add_parameter(
            property, icalparameter_new_tzid(icaltimezone_get_tzid(const_cast<icaltimezone *>(seriesStart.zone))));
    } else {
        property = icalproperty_new_recurrenceid(rid);
    }
    icalcomponent_add_property(component, property);
}

// Tells whether the component describes more than one occurrence. A list of extra dates is enough:
// a series can have RDATE without any RRULE.
bool isRepeatingSeries(icalcomponent *component)
{
    return icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY)
        || icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY);
}

QString seriesStartRefusal()
{
    return u"The start of a whole repeating event cannot be changed; change one occurrence instead. Nothing was saved."_s;
}

/// An RDATE or EXDATE value with the zone its TZID names (a lone stored component carries no
/// VTIMEZONE, so libical leaves it floating).
icaltimetype exceptionTimeOf(icaltimetype time, icalproperty *property, ECalClient *client)
{
    if (time.is_date || icaltime_is_utc(time) || time.zone)
        return time;
    // Without a TZID the time really is floating, and instantOf will read it in the system's zone.
    icalparameter *tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    if (!tzid)
        return time;
    const char *name = icalparameter_get_tzid(tzid);
    // The name is tried as one of libical's prefixed ids, then as a plain database name, then as a
    // zone the calendar itself defines. If none matches, the time stays floating. The zones found
    // are borrowed, so nothing is freed here.
    if (icaltimezone *builtin = icaltimezone_get_builtin_timezone_from_tzid(name))
        time.zone = builtin;
    else if (icaltimezone *plain = icaltimezone_get_builtin_timezone(name))
        time.zone = plain;
    else if (ICalTimezone *own = nullptr; e_cal_client_get_timezone_sync(client, name, &own, nullptr, nullptr) && own)
        time.zone = static_cast<icaltimezone *>(i_cal_object_get_native(I_CAL_OBJECT(own)));
    return time;
}

/// A time of the series beside its start, as the property `kind` (EXDATE, RDATE,
/// RECURRENCE-ID): a whole day as a date, a time in `zone` with its TZID, else in UTC.
icalproperty *seriesTimeProperty(icalproperty_kind kind, const SystemCalendarTime &time, const icaltimezone *zone)
{
    // A whole day is never given a zone, even if the caller passes one: the value is a date and
    // gets VALUE=DATE below instead of a TZID.
    const icaltimetype value = time.isAllDay ? storedDate(time.instant) : storedTime(time.instant, zone);
    icalproperty *property = nullptr;
    switch (kind) {
    case ICAL_EXDATE_PROPERTY: property = icalproperty_new_exdate(value); break;
    case ICAL_RDATE_PROPERTY: {
        // An RDATE may hold a period or a single time. The null period makes libical write only
        // the time.
        icaldatetimeperiodtype period{};
        period.time = value;
        period.period = icalperiodtype_null_period();
        property = icalproperty_new_rdate(period);
        break;
    }
    default: property = icalproperty_new_recurrenceid(value); break;
    }
    // The default type of these properties is a date with a time, so a bare date has to be
    // declared. A time without a zone needs no parameter, because storedTime has made it UTC.
    if (time.isAllDay)
        icalproperty_add_parameter(property, icalparameter_new_value(ICAL_VALUE_DATE));
    else if (zone)
        icalproperty_add_parameter(property,
                                   icalparameter_new_tzid(icaltimezone_get_tzid(const_cast<icaltimezone *>(zone))));
    return property;
}

/// Ends the series' rules just before the occurrence at `cut`, in the form of the series' start (a
/// date for whole days, UTC for a zoned time, a floating time for a floating one), and drops its
/// extra dates and deletions from the cut on: later extra dates would still be occurrences, and
/// later deletions name nothing any more. Earlier ones stay as they are.
void endSeriesBefore(icalcomponent *series, const icaltimetype &cut, ECalClient *client)
{
    // UNTIL is inclusive, so it must fall before the cut. A cut at 20240610T080000Z gives
    // 20240610T075959Z; a whole-day cut on 10 June gives 9 June.
    icaltimetype until = cut;
    icaltime_adjust(&until, cut.is_date ? -1 : 0, 0, 0, cut.is_date ? 0 : -1);
    for (icalproperty *property = icalcomponent_get_first_property(series, ICAL_RRULE_PROPERTY); property;
         property = icalcomponent_get_next_property(series, ICAL_RRULE_PROPERTY)) {
        icalrecurrencetype rule = icalproperty_get_rrule(property);
        // A rule that already ends by then keeps its end, so cutting never makes a series longer.
        // Otherwise the count is cleared with the new end, since a rule may have only one of the
        // two.
        if (icaltime_is_null_time(rule.until) || instantOf(rule.until) > instantOf(until)) {
            rule.until = until;
            rule.count = 0;
        }
        icalproperty_set_rrule(property, rule);
    }
    for (const icalproperty_kind kind : {ICAL_RDATE_PROPERTY, ICAL_EXDATE_PROPERTY}) {
        // Matches are collected first and removed afterwards, because removing a property during
        // the walk would disturb the component's own iterator.
        QList<icalproperty *> later;
        for (icalproperty *property = icalcomponent_get_first_property(series, kind); property;
             property = icalcomponent_get_next_property(series, kind)) {
            const icaltimetype at =
                kind == ICAL_RDATE_PROPERTY ? icalproperty_get_rdate(property).time : icalproperty_get_exdate(property);
            // Values are compared as instants, after their TZID has been resolved, since the cut
            // may be in UTC while the dates are in the series' zone. A null time is no usable date
            // and is left alone.
            if (!icaltime_is_null_time(at) && instantOf(exceptionTimeOf(at, property, client)) >= instantOf(cut))
                later.append(property);
        }
        for (icalproperty *property : std::as_const(later)) {
            icalcomponent_remove_property(series, property);
            icalproperty_free(property);
        }
    }
    icalcomponent_set_dtstamp(series, icaltime_current_time_with_zone(icaltimezone_get_utc_timezone()));
}

} // namespace

// Gives the zone that a VTIMEZONE text defines and makes sure the calendar has it. The parsed zone
// is cached under the full text, with a prefix that keeps such keys apart from the zone ids
// writtenZone uses in the same table. Unlike writtenZone, it throws when the zone cannot be read
// or added. The result belongs to the cache, and callers must not free it.
const icaltimezone *EdsCalendarService::Private::definedZone(const QString &vtimezone, ECalClient *client)
{
    const QString key = u"defined:"_s + vtimezone;
    icaltimezone *zone = zones.value(key);
    if (!zone) {
        icalcomponent *definition = icalcomponent_new_from_string(vtimezone.toUtf8().constData());
        if (!definition || icalcomponent_isa(definition) != ICAL_VTIMEZONE_COMPONENT) {
            if (definition)
                icalcomponent_free(definition);
            throw SystemCalendarError(u"The invitation's time zone could not be read."_s);
        }
        zone = icaltimezone_new();
        // Once this succeeds, the zone owns the definition. If it fails, the definition is still
        // ours, so both have to be freed separately.
        if (!icaltimezone_set_component(zone, definition)) {
            icalcomponent_free(definition);
            icaltimezone_free(zone, 1);
            throw SystemCalendarError(u"The invitation's time zone could not be read."_s);
        }
        zones.insert(key, zone);
    }
    // The zone is added on each call, also when it came from the cache: the cache is not kept per
    // calendar, so this one may not have the zone yet.
    requireWanted();
    // The definition is copied by way of its text, so that the wrapped object has a component of
    // its own and the cached zone keeps its one.
    Ref<ICalComponent> wrapped(
        i_cal_component_new_from_string(icalcomponent_as_ical_string(icaltimezone_get_component(zone))));
    ICalTimezone *known = wrapped ? i_cal_timezone_new() : nullptr;
    ErrorHolder error;
    const bool added = known && i_cal_timezone_set_component(known, wrapped.get())
        && e_cal_client_add_timezone_sync(client, known, nullptr, &error.error);
    if (known)
        g_object_unref(known);
    // Without the sender's zone in the calendar, the times would be read in another one.
    if (!added)
        throw SystemCalendarError(error.error ? failureText(error.error, client)
                                              : u"The invitation's time zone could not be saved."_s);
    return zone;
}

// Adds a new series' deleted and extra dates as EXDATE and RDATE properties. Each date may have
// its own zone; one without a zone is written in UTC, and a whole day as a plain date.
void EdsCalendarService::Private::addSeriesDates(icalcomponent *component, const SystemCalendarEventChanges &changes,
                                                 ECalClient *client)
{
    // Each zone is given to the calendar once: every addition is a call the service answers by
    // saving the whole calendar, and a long list of dates in one zone would make thousands.
    QHash<QString, const icaltimezone *> written;
    const auto zoneOf = [&](const SystemCalendarTime &time) -> const icaltimezone * {
        if (time.isAllDay || !time.timeZoneId)
            return nullptr;
        // A null zone is remembered too. Looking for the entry, rather than for its value, tells
        // "already tried, write in UTC" from "not seen yet", so a zone without a definition is not
        // looked up again for each date.
        if (const auto at = written.constFind(*time.timeZoneId); at != written.cend())
            return *at;
        return *written.insert(*time.timeZoneId, writtenZone(*time.timeZoneId, client));
    };
    for (const SystemCalendarTime &time : changes.exceptionDates)
        icalcomponent_add_property(component, seriesTimeProperty(ICAL_EXDATE_PROPERTY, time, zoneOf(time)));
    for (const SystemCalendarTime &time : changes.additionalDates)
        icalcomponent_add_property(component, seriesTimeProperty(ICAL_RDATE_PROPERTY, time, zoneOf(time)));
}

// Builds one component for each changed occurrence of a new series, without writing any. Each has
// the series' uid, the original start as RECURRENCE-ID and the new times as DTSTART and DTEND: an
// occurrence moved from 10:00 to 14:00 keeps 10:00 as its id. The service finds the occurrence to
// replace by that id.
std::vector<Ref<ICalComponent>> EdsCalendarService::Private::changedOccurrenceComponents(
    ECalClient *client, const QString &uid, const SystemCalendarEventChanges &changes, const icaltimezone *seriesZone)
{
    std::vector<Ref<ICalComponent>> components;
    for (const SystemCalendarOccurrenceChanges &occurrence : changes.changedOccurrences) {
        // The changes are put together from the occurrence's own fields. Only the calendar and the
        // availability come from the series; its alarms, URL and rules are not copied.
        SystemCalendarEventChanges own;
        own.calendarId = changes.calendarId;
        own.title = occurrence.title;
        own.startDate = occurrence.startDate;
        own.endDate = occurrence.endDate;
        own.isAllDay = occurrence.isAllDay;
        own.location = occurrence.location;
        own.notes = occurrence.notes;
        own.availability = changes.availability;
        // An occurrence without a zone of its own is written in the zone of the series. A whole
        // day has none.
        const icaltimezone *zone = occurrence.isAllDay ? nullptr
            : occurrence.timeZoneId                    ? writtenZone(*occurrence.timeZoneId, client)
                                                       : seriesZone;
        icalcomponent *component = icalcomponent_new(ICAL_VEVENT_COMPONENT);
        icalcomponent_set_uid(component, uid.toUtf8().constData());
        // The original start as the series gives it: in the series' zone, as other programs write it.
        icalcomponent_add_property(component,
                                   seriesTimeProperty(ICAL_RECURRENCEID_PROPERTY, occurrence.recurrenceId,
                                                      occurrence.recurrenceId.isAllDay ? nullptr : seriesZone));
        applyChanges(component, own, true, zone);
        // The native component is freed before the result is checked, so the exception leaves
        // nothing behind.
        Ref<ICalComponent> wrapped(i_cal_component_new_from_string(icalcomponent_as_ical_string(component)));
        icalcomponent_free(component);
        if (!wrapped)
            throw SystemCalendarError(u"A changed occurrence could not be saved."_s);
        components.push_back(std::move(wrapped));
    }
    return components;
}

// Attaches the changed occurrences to a series that must already be stored under `uid`. It stops
// at the first failure and leaves the earlier ones written; create() then removes the whole
// series.
void EdsCalendarService::Private::writeChangedOccurrences(ECalClient *client, const QString &uid,
                                                          const std::vector<Ref<ICalComponent>> &occurrences)
{
    for (const Ref<ICalComponent> &occurrence : occurrences) {
        // The components were built with the uid that was asked for. The service reports the one
        // it really used, and only that one links them to the stored series.
        i_cal_component_set_uid(occurrence.get(), uid.toUtf8().constData());
        ErrorHolder error;
        requireWanted();
        if (!e_cal_client_modify_object_sync(client, occurrence.get(), E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE,
                                             nullptr, &error.error))
            throw SystemCalendarError(failureText(error.error, client));
    }
}

// Gives the zone to write times in and adds its definition to the calendar; null means UTC. Zones
// are cached by id and owned by the cache. It falls back to UTC when libical has no definition,
// and only logs a failure to add the zone.
const icaltimezone *EdsCalendarService::Private::writtenZone(const QString &id, ECalClient *client)
{
    if (id.isEmpty() || id == u"UTC"_s || id == u"Etc/UTC"_s || id == u"GMT"_s)
        return nullptr;
    icaltimezone *zone = zones.value(id);
    if (!zone) {
        const QByteArray name = id.toUtf8();
        icaltimezone *builtin = icaltimezone_get_builtin_timezone(name.constData());
        icalcomponent *definition = builtin ? icaltimezone_get_component(builtin) : nullptr;
        if (!definition) {
            qCWarning(lcCalendarStore).noquote() << "no definition of the zone" << id << "; times are written in UTC";
            return nullptr;
        }
        // libical's own zone carries a prefixed TZID. The copy gets the plain id, such as
        // "Europe/Berlin", which is then the TZID written on the event's times. It has to be a
        // copy because the built-in definition is shared within libical.
        icalcomponent *renamed = icalcomponent_new_clone(definition);
        removeProperties(renamed, ICAL_TZID_PROPERTY);
        icalcomponent_add_property(renamed, icalproperty_new_tzid(name.constData()));
        zone = icaltimezone_new();
        // As in definedZone, the zone takes over the component only on success.
        if (!icaltimezone_set_component(zone, renamed)) {
            icalcomponent_free(renamed);
            icaltimezone_free(zone, 1);
            return nullptr;
        }
        zones.insert(id, zone);
    }
    Ref<ICalComponent> wrapped(
        i_cal_component_new_from_string(icalcomponent_as_ical_string(icaltimezone_get_component(zone))));
    ICalTimezone *known = wrapped ? i_cal_timezone_new() : nullptr;
    ErrorHolder error;
    requireWanted();
    // A failure here does not stop the save. The zone is still returned, and the times keep their
    // wall clock and a TZID that libical knows by itself.
    if (!known || !i_cal_timezone_set_component(known, wrapped.get())
        || !e_cal_client_add_timezone_sync(client, known, nullptr, &error.error))
        qCWarning(lcCalendarStore).noquote()
            << "the zone" << id << "could not be added to a calendar:" << error.message();
    if (known)
        g_object_unref(known);
    return zone;
}

// Throws unless the calendar accepts changes. The message names the calendar by its title, or by
// its id when no title was found.
void EdsCalendarService::Private::requireChanges(const QString &calendarId, ECalClient *client)
{
    QString title;
    if (!allowsChanges(calendarId, client, &title))
        throw SystemCalendarError((title.isEmpty() ? calendarId : title) + u" does not allow event changes."_s);
}

// Opens a calendar for writing. It never returns null: a calendar that cannot be opened or does
// not allow changes ends in an exception, so callers can use the result directly.
ECalClient *EdsCalendarService::Private::writableClient(const QString &calendarId)
{
    QString failure;
    ECalClient *opened = client(calendarId, &failure);
    if (!opened)
        throw SystemCalendarError(failure.isEmpty() ? u"The calendar no longer exists."_s : failure);
    requireChanges(calendarId, opened);
    return opened;
}

// Drops what is held about a calendar's series. The two tables are cleared together, and save()
// and remove() do this before they touch an event, so that it has happened even if the write then
// fails.
void EdsCalendarService::Private::forgetSeries(const QString &calendarId)
{
    changedOccurrences.erase(calendarId);
    indexQueries.erase(calendarId);
}

// Changes an event where it is stored: a single event, a whole series, or one occurrence of it.
// fetch() supplies the stored component, so properties that applyChanges does not handle survive.
// For an occurrence the component is first turned into one that stands for that occurrence alone.
void EdsCalendarService::Private::modifyInPlace(ECalClient *client, const EventKey &key,
                                                const SystemCalendarEventChanges &changes, const icaltimezone *zone)
{
    Ref<ICalComponent> component;
    bool isOccurrence = false;
    QString failure;
    if (!fetch(client, key, component, isOccurrence, failure))
        throw SystemCalendarError(failure);
    // An occurrence that only the rule produces has no RECURRENCE-ID yet, so it gets one from the
    // key. This must come before applyChanges, which replaces the DTSTART whose zone is used here.
    if (isOccurrence && !icalcomponent_get_first_property(native(component.get()), ICAL_RECURRENCEID_PROPERTY))
        setRecurrenceId(native(component.get()), *key.recurrenceId, zonedStart(native(component.get()), client));
    // A changed occurrence must not repeat. With the rule or the date lists left in, it would be a
    // series of its own.
    if (isOccurrence) {
        removeProperties(native(component.get()), ICAL_RRULE_PROPERTY);
        removeProperties(native(component.get()), ICAL_RDATE_PROPERTY);
        removeProperties(native(component.get()), ICAL_EXDATE_PROPERTY);
    } else if (isRepeatingSeries(native(component.get()))) {
        // The series' deletions and changed occurrences are named by their original starts: a new
        // start of the whole series would leave them at the old one, bringing a deleted occurrence
        // back and showing a moved one twice.
        const icaltimetype start = zonedStart(native(component.get()), client);
        // The wanted start is built exactly as applyChanges would write it and compared as an
        // instant. 09:00 in Berlin and 07:00 UTC on a summer day are the same start and pass; a
        // change between whole day and timed is refused even at an equal instant. The end and the
        // other fields may change freely.
        const icaltimetype wanted =
            changes.isAllDay ? storedDate(changes.startDate) : storedTime(changes.startDate, zone);
        if (bool(start.is_date) != bool(wanted.is_date) || instantOf(start) != instantOf(wanted))
            throw SystemCalendarError(seriesStartRefusal());
    }
    applyChanges(native(component.get()), changes, isOccurrence, zone);
    // Where series are written whole, the occurrence is handed over together with its series
    // instead of being sent by itself.
    if (isOccurrence && writesSeriesWhole(client)) {
        writeOccurrenceWithSeries(client, key.uid, component.get());
        return;
    }
    ErrorHolder modifyError;
    requireWanted();
    if (!e_cal_client_modify_object_sync(client, component.get(),
                                         isOccurrence ? E_CAL_OBJ_MOD_THIS : seriesObjectChange(client),
                                         E_CAL_OPERATION_FLAG_NONE, nullptr, &modifyError.error))
        throw SystemCalendarError(failureText(modifyError.error, client));
}

// Makes an event in `target` and returns the uid it was stored under. With a key, it copies the
// event from `source` for a move and leaves the original there; without one, it starts from an
// empty event and adds the series' dates and changed occurrences.
QString EdsCalendarService::Private::create(ECalClient *target, ECalClient *source, const std::optional<EventKey> &key,
                                            const SystemCalendarEventChanges &changes, const icaltimezone *zone,
                                            const QString &uid)
{
    icalcomponent *fresh = nullptr;
    if (key) {
        Ref<ICalComponent> component;
        bool movedOccurrence = false;
        QString failure;
        if (!fetch(source, *key, component, movedOccurrence, failure))
            throw SystemCalendarError(failure);
        fresh = icalcomponent_new_clone(native(component.get()));
        // A moved occurrence becomes an event in its own right, so it loses the link to its old
        // series and the rule. A whole series keeps its rule unless the changes replace it.
        removeProperties(fresh, ICAL_RECURRENCEID_PROPERTY);
        if (movedOccurrence)
            removeProperties(fresh, ICAL_RRULE_PROPERTY);
    } else {
        fresh = icalcomponent_new(ICAL_VEVENT_COMPONENT);
    }
    icalcomponent_set_uid(fresh, uid.toUtf8().constData());
    applyChanges(fresh, changes, false, zone);
    // Only a new event takes its date lists from the changes. A copied one brings the properties
    // it was stored with.
    if (!key)
        addSeriesDates(fresh, changes, target);
    StoredSeries made;
    made.master = Ref<ICalComponent>(i_cal_component_new_from_string(icalcomponent_as_ical_string(fresh)));
    icalcomponent_free(fresh);
    if (!key)
        made.changed = changedOccurrenceComponents(target, uid, changes, zone);
    // Here the master and its changed occurrences go out together, so the undo below is not
    // needed.
    if (made.master && !made.changed.empty() && writesSeriesWhole(target)) {
        createSeries(target, made);
        return uid;
    }
    gchar *createdUid = nullptr;
    ErrorHolder createError;
    requireWanted();
    if (!made.master
        || !e_cal_client_create_object_sync(target, made.master.get(), E_CAL_OPERATION_FLAG_NONE, &createdUid, nullptr,
                                            &createError.error))
        throw SystemCalendarError(failureText(createError.error, target));
    // The service may store the event under another uid than the one sent, so from here on its
    // answer counts.
    const QString created = text(createdUid);
    g_free(createdUid);
    // The series is made whole or not at all: without its changed occurrences it would show them
    // at their old times.
    try {
        writeChangedOccurrences(target, created, made.changed);
    } catch (const SystemCalendarError &) {
        // The undo's own error is held but not reported: the caller gets the failure that caused
        // it. Removing with E_CAL_OBJ_MOD_ALL also takes the changed occurrences already written.
        ErrorHolder undo;
        e_cal_client_remove_object_sync(target, created.toUtf8().constData(), nullptr, E_CAL_OBJ_MOD_ALL,
                                        E_CAL_OPERATION_FLAG_NONE, nullptr, &undo.error);
        throw;
    }
    return created;
}

// Reads a newly made event back by its uid. For an event with rules, the result stands for the
// first occurrence: a series starting at 10:00 in Berlin on 10 June 2024 gets the id part
// 20240610T080000Z. If the stored component cannot be fetched for this, the series is returned
// under its own id.
SystemCalendarEvent EdsCalendarService::Private::readBackCreated(ECalClient *target, const QString &calendarId,
                                                                 const QString &uid)
{
    auto saved = readEvent(EventKey{calendarId, uid, std::nullopt}.encoded());
    if (!saved)
        throw SystemCalendarError(u"The saved event could not be read back."_s);
    if (!saved->recurrenceRules.isEmpty()) {
        Ref<ICalComponent> component;
        ErrorHolder error;
        if (e_cal_client_get_object_sync(target, uid.toUtf8().constData(), nullptr, component.out(), nullptr,
                                         &error.error)) {
            const icaltimetype start = zonedStart(native(component.get()), target);
            saved->id = EventKey{calendarId, uid, recurrenceIdText(start)}.encoded();
            saved->isOccurrence = true;
        }
    }
    return *saved;
}

// Saves a new event, changes one in place, or moves one to another calendar. The target calendar
// decides: the same calendar as in the key means a change in place, another one means a copy
// followed by a removal.
SystemCalendarEvent EdsCalendarService::save(const std::optional<QString> &eventId,
                                             const SystemCalendarEventChanges &changes)
{
    auto key = eventId ? EventKey::decode(*eventId) : std::nullopt;
    // Both sides of a move are checked before anything is written: a copy made into the target
    // could not be taken back out of a source that refuses the removal.
    ECalClient *target = d->writableClient(changes.calendarId);
    // Without a move, source and target are the same client, and the calendar is checked only
    // once.
    ECalClient *source = key && key->calendarId != changes.calendarId ? d->writableClient(key->calendarId) : target;
    // The first thing asked of the service is a read, so that a service that does not answer
    // holds the call before anything is written. It also finds the event an earlier attempt of
    // this create made, whose answer never came back: that one is changed, not made twice.
    QString uid;
    bool madeBefore = false;
    if (key) {
        d->isStored(source, key->uid);
    } else {
        // Only a uid given by the caller lets a repeated create find its first attempt. A
        // generated one is new each time, but the read is still made first.
        if (changes.uid && !changes.uid->isEmpty()) {
            uid = *changes.uid;
        } else {
            gchar *generated = e_util_generate_uid();
            uid = text(generated);
            g_free(generated);
        }
        madeBefore = d->isStored(target, uid);
        // The key names the event without an occurrence, so the path for changes in place updates
        // it as a whole.
        if (madeBefore)
            key = EventKey{changes.calendarId, uid, std::nullopt};
    }
    // A new event's zone that only the invitation defines is written with it; a retry that finds
    // the first attempt's event uses the same definition.
    const icaltimezone *zone = changes.isAllDay ? nullptr
        : !eventId && !changes.timeZoneId && changes.timeZoneDefinition
        ? d->definedZone(*changes.timeZoneDefinition, target)
        : d->writtenZone(changes.timeZoneId.value_or(QString::fromUtf8(QTimeZone::systemTimeZoneId())), target);
    d->forgetSeries(changes.calendarId);
    if (key)
        d->forgetSeries(key->calendarId);
    if (key && key->calendarId == changes.calendarId) {
        d->modifyInPlace(target, *key, changes, zone);
        // A create has no event id to read by, so the event is read back by its uid, just as after
        // a first successful attempt.
        if (madeBefore)
            return d->readBackCreated(target, changes.calendarId, uid);
        if (auto saved = event(*eventId))
            return *saved;
        throw SystemCalendarError(u"The saved event could not be read back."_s);
    }
    // A new event, or one that moves to another calendar: it is made there and, once made,
    // removed from where it was.
    if (uid.isEmpty()) {
        gchar *generated = e_util_generate_uid();
        uid = text(generated);
        g_free(generated);
    }
    const QString created = d->create(target, source, key, changes, zone, uid);
    // The original goes only after the copy is stored, so a failure in between leaves the event in
    // both calendars rather than in none. An occurrence's id removes just that occurrence, a
    // series' id the whole series.
    if (key)
        remove(*eventId, SystemCalendarSpan::thisEvent);
    return d->readBackCreated(target, changes.calendarId, created);
}

// Removes an event, a whole series, one occurrence, or an occurrence and those after it. An id
// that cannot be decoded is ignored; an event that cannot be fetched is an error.
void EdsCalendarService::remove(const QString &eventId, SystemCalendarSpan span)
{
    const auto key = EventKey::decode(eventId);
    if (!key)
        return;
    ECalClient *client = d->writableClient(key->calendarId);
    d->forgetSeries(key->calendarId);
    Ref<ICalComponent> component;
    bool isOccurrence = false;
    QString failure;
    if (!d->fetch(client, *key, component, isOccurrence, failure))
        throw SystemCalendarError(failure);
    // The span matters only for an occurrence. An id without one removes everything stored under
    // the uid, whatever the span.
    if (isOccurrence && span == SystemCalendarSpan::futureEvents) {
        d->removeFromOccurrenceOn(client, *key);
        return;
    }
    // When removeOccurrenceWithSeries returns false, the plain removal below is used.
    if (isOccurrence && d->writesSeriesWhole(client)
        && d->removeOccurrenceWithSeries(client, key->uid, *key->recurrenceId))
        return;
    ErrorHolder error;
    // A changed occurrence is removed by its RECURRENCE-ID as stored (the service matches the
    // text); one the rule gives by the instant.
    QByteArray rid;
    // `rid` is declared outside this block because the call below uses its bytes. For an id from
    // the rule `stored` is null, which g_free accepts.
    if (isOccurrence) {
        gchar *stored = icalcomponent_get_first_property(native(component.get()), ICAL_RECURRENCEID_PROPERTY)
            ? e_cal_util_component_get_recurid_as_string(component.get())
            : nullptr;
        rid = stored ? QByteArray(stored) : key->recurrenceId->toUtf8();
        g_free(stored);
    }
    d->requireWanted();
    if (!e_cal_client_remove_object_sync(
            client, key->uid.toUtf8().constData(), isOccurrence ? rid.constData() : nullptr,
            isOccurrence ? E_CAL_OBJ_MOD_THIS : E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE, nullptr, &error.error))
        throw SystemCalendarError(d->failureText(error.error, client));
}

// Removes an occurrence and everything after it by shortening the series. Nothing is written until
// the cut series has been worked out in `kept`; `previous` holds the series as it was, for the
// helper that writes it whole.
void EdsCalendarService::Private::removeFromOccurrenceOn(ECalClient *client, const EventKey &key)
{
    // The service's own "this and future" removal keeps the cut series in memory only with the
    // local backend: once the calendar is opened again the whole series is gone. The cut is made
    // here: a local calendar's series with changed occurrences is written whole, any other of
    // plain removals and one change of the series.
    const QByteArray uid = key.uid.toUtf8();
    const StoredSeries previous = storedSeries(client, key.uid);
    if (!previous.master)
        throw SystemCalendarError(u"The repeating event could not be found."_s);
    // The key's id is a date, a UTC time or a floating time, and endSeriesBefore takes the form of
    // the new UNTIL from it.
    const icaltimetype cut = icaltime_from_string(key.recurrenceId->toUtf8().constData());
    ErrorHolder error;
    // Cutting at the first occurrence would leave a rule that ends before its own start, so the
    // series is removed instead.
    if (instantOf(zonedStart(native(previous.master.get()), client)) >= instantOf(cut)) {
        // From the first occurrence on: the whole series.
        requireWanted();
        if (!e_cal_client_remove_object_sync(client, uid.constData(), nullptr, E_CAL_OBJ_MOD_ALL,
                                             E_CAL_OPERATION_FLAG_NONE, nullptr, &error.error))
            throw SystemCalendarError(failureText(error.error, client));
        return;
    }
    StoredSeries kept = previous.copy();
    endSeriesBefore(native(kept.master.get()), cut, client);
    // Changed occurrences from the cut on go with the rest.
    std::vector<Ref<ICalComponent>> later;
    for (auto changed = kept.changed.begin(); changed != kept.changed.end();) {
        // The original start decides, not the time it was moved to. With a cut on 10 June, an
        // occurrence moved from 3 to 20 June stays, and one moved from 12 to 5 June goes. One
        // without a readable id is kept.
        const auto id = changedOccurrenceId(native(changed->get()), client);
        if (id && instantOf(icaltime_from_string(id->toUtf8().constData())) >= instantOf(cut)) {
            // The reference is moved out before its place is erased, and erase gives the next
            // position, so the loop advances only in the other branch.
            later.push_back(std::move(*changed));
            changed = kept.changed.erase(changed);
        } else {
            ++changed;
        }
    }
    if (writesSeriesWhole(client) && !previous.changed.empty()) {
        writeSeriesWhole(client, key.uid, kept, previous);
        return;
    }
    for (const Ref<ICalComponent> &changed : later) {
        // The service matches the stored text of the RECURRENCE-ID, so the UTC form used for
        // comparing above would not do here.
        gchar *stored = e_cal_util_component_get_recurid_as_string(changed.get());
        const QByteArray rid(stored);
        g_free(stored);
        ErrorHolder removeError;
        requireWanted();
        if (!e_cal_client_remove_object_sync(client, uid.constData(), rid.constData(), E_CAL_OBJ_MOD_THIS,
                                             E_CAL_OPERATION_FLAG_NONE, nullptr, &removeError.error))
            throw SystemCalendarError(failureText(removeError.error, client));
    }
    // The master is changed last. If one of the removals fails, the rule is still uncut, and the
    // exception reaches the caller before the series is shortened.
    requireWanted();
    if (!e_cal_client_modify_object_sync(client, kept.master.get(), seriesObjectChange(client),
                                         E_CAL_OPERATION_FLAG_NONE, nullptr, &error.error))
        throw SystemCalendarError(failureText(error.error, client));
}

} // namespace halvic
