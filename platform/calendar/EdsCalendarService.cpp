#include "EdsCalendarService.h"
#include "EdsCalendarStore.h"

#include <QtCore/QHash>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSet>
#include <QtCore/QTimeZone>

// GLib's headers name nothing that Qt's keywords would break, but keep them last.
#include <libecal/libecal.h>
#include <libical/ical.h>
#include <libedataserver/libedataserver.h>

#include <cmath>
#include <cstdlib>
#include <list>
#include <map>

using namespace Qt::StringLiterals;

// The desktop's calendar service: its registry or a calendar that cannot be opened, with the
// service's own sentence. Never an event's contents.
Q_LOGGING_CATEGORY(lcCalendarStore, "halvic.platform.calendar", QtInfoMsg)

namespace halvic {

namespace {

/// One reference of a GObject, released with the holder.
template<typename T>
class Ref
{
public:
    Ref() = default;
    explicit Ref(T *object)
        : m_object(object)
    {
    }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    Ref &operator=(Ref &&other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~Ref()
    {
        if (m_object)
            g_object_unref(m_object);
    }
    T *get() const { return m_object; }
    T **out() { return &m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T *m_object = nullptr;
};

struct ErrorHolder
{
    GError *error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    QString message() const { return error ? QString::fromUtf8(error->message) : QString(); }
};

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

/// Identifiers carry the calendar, the series and, for an occurrence, its RECURRENCE-ID.
struct EventKey
{
    QString calendarId;
    QString uid;
    std::optional<QString> recurrenceId;

    QString encoded() const
    {
        QString id = QString::fromLatin1(calendarId.toUtf8().toPercentEncoding()) + u':'
            + QString::fromLatin1(uid.toUtf8().toPercentEncoding());
        if (recurrenceId)
            id += u':' + QString::fromLatin1(recurrenceId->toUtf8().toPercentEncoding());
        return id;
    }

    static std::optional<EventKey> decode(const QString &id)
    {
        const QStringList parts = id.split(u':');
        if (parts.size() < 2 || parts.size() > 3)
            return std::nullopt;
        EventKey key;
        key.calendarId = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[0].toLatin1()));
        key.uid = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[1].toLatin1()));
        if (parts.size() == 3)
            key.recurrenceId = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[2].toLatin1()));
        if (key.calendarId.isEmpty() || key.uid.isEmpty())
            return std::nullopt;
        return key;
    }
};

icalcomponent *native(ICalComponent *component)
{
    return static_cast<icalcomponent *>(i_cal_object_get_native(I_CAL_OBJECT(component)));
}

/// A stored time as an instant: zoned and UTC times as they say, floating times in the system's
/// zone. A whole day has no instant of its own: it is carried as midnight UTC of that date, so that
/// it stays that date in every zone.
Date instantOf(const icaltimetype &time)
{
    if (time.is_date) {
        const QDateTime midnight(QDate(time.year, time.month, time.day), QTime(0, 0), QTimeZone::utc());
        return Date::fromSecondsSince1970(double(midnight.toSecsSinceEpoch()));
    }
    if (!time.zone && !icaltime_is_utc(time)) {
        const QDateTime local(QDate(time.year, time.month, time.day), QTime(time.hour, time.minute, time.second));
        return Date::fromSecondsSince1970(double(local.toSecsSinceEpoch()));
    }
    const icaltimezone *zone = icaltime_is_utc(time) ? icaltimezone_get_utc_timezone() : time.zone;
    return Date::fromSecondsSince1970(double(icaltime_as_timet_with_zone(time, zone)));
}

/// A zone id as the store keeps it: the plain IANA id, without the prefix of libical's own ids.
QString plainZoneId(const char *tzid)
{
    const QString id = QString::fromUtf8(tzid ? tzid : "");
    // libical's ids read "/<maker's domain>/Europe/Berlin": the IANA id is the first tail that
    // names a zone.
    if (!id.startsWith(u'/'))
        return id;
    for (qsizetype slash = id.indexOf(u'/', 1); slash >= 0; slash = id.indexOf(u'/', slash + 1)) {
        const QString tail = id.mid(slash + 1);
        if (QTimeZone::isTimeZoneIdAvailable(tail.toUtf8()))
            return tail;
    }
    return id;
}

/// The zone a TZID names: libical's built-in zone of that IANA id, else the calendar's own
/// definition of it (which the client keeps); none when neither knows it.
icaltimezone *zoneNamed(const char *tzid, ECalClient *client)
{
    if (!tzid || !*tzid)
        return nullptr;
    if (icaltimezone *builtin = icaltimezone_get_builtin_timezone_from_tzid(tzid))
        return builtin;
    if (icaltimezone *builtin = icaltimezone_get_builtin_timezone(tzid))
        return builtin;
    if (!client)
        return nullptr;
    ICalTimezone *zone = nullptr;
    if (!e_cal_client_get_timezone_sync(client, tzid, &zone, nullptr, nullptr) || !zone)
        return nullptr;
    return static_cast<icaltimezone *>(i_cal_object_get_native(I_CAL_OBJECT(zone)));
}

/// A DTSTART, DTEND or RECURRENCE-ID of a lone stored component with the zone its TZID names:
/// outside its calendar the component carries no VTIMEZONE, and libical leaves such a time
/// floating.
icaltimetype zonedTimeOf(icalproperty *property, ECalClient *client)
{
    icaltimetype time = icaltime_null_time();
    switch (icalproperty_isa(property)) {
    case ICAL_DTSTART_PROPERTY: time = icalproperty_get_dtstart(property); break;
    case ICAL_DTEND_PROPERTY: time = icalproperty_get_dtend(property); break;
    case ICAL_RECURRENCEID_PROPERTY: time = icalproperty_get_recurrenceid(property); break;
    default: return time;
    }
    if (time.is_date || icaltime_is_utc(time) || time.zone)
        return time;
    if (icalparameter *tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER))
        time.zone = zoneNamed(icalparameter_get_tzid(tzid), client);
    return time;
}

icaltimetype zonedStart(icalcomponent *component, ECalClient *client)
{
    icalproperty *property = icalcomponent_get_first_property(component, ICAL_DTSTART_PROPERTY);
    return property ? zonedTimeOf(property, client) : icaltime_null_time();
}

/// The end from DTEND, else the start plus DURATION, else the start (a whole day: the day after).
icaltimetype zonedEnd(icalcomponent *component, ECalClient *client)
{
    if (icalproperty *property = icalcomponent_get_first_property(component, ICAL_DTEND_PROPERTY))
        return zonedTimeOf(property, client);
    const icaltimetype start = zonedStart(component, client);
    if (icaltime_is_null_time(start))
        return start;
    if (icalproperty *duration = icalcomponent_get_first_property(component, ICAL_DURATION_PROPERTY))
        return icaltime_add(start, icalproperty_get_duration(duration));
    if (start.is_date) {
        icaltimetype next = start;
        icaltime_adjust(&next, 1, 0, 0, 0);
        return next;
    }
    return start;
}

/// The zone a time is written in, as the store keeps its id.
std::optional<QString> zoneIdOf(const icaltimetype &time, icalproperty *property)
{
    if (time.is_date)
        return std::nullopt;
    if (icaltime_is_utc(time))
        return u"UTC"_s;
    if (time.zone)
        return plainZoneId(icaltimezone_get_tzid(const_cast<icaltimezone *>(time.zone)));
    if (icalparameter *tzid = property ? icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER) : nullptr)
        return plainZoneId(icalparameter_get_tzid(tzid));
    return std::nullopt;
}

/// A whole day's date: the UTC date of the instant that carries it.
icaltimetype storedDate(Date instant)
{
    const QDate day = QDateTime::fromSecsSinceEpoch(qint64(std::floor(instant.secondsSince1970())), QTimeZone::utc()).date();
    icaltimetype date = icaltime_null_date();
    date.year = day.year();
    date.month = day.month();
    date.day = day.day();
    return date;
}

/// An instant as a time of `zone` (UTC without one).
icaltimetype storedTime(Date instant, const icaltimezone *zone)
{
    icaltimezone *utc = icaltimezone_get_utc_timezone();
    icaltimetype time = icaltime_from_timet_with_zone(time_t(instant.secondsSince1970()), 0,
                                                      const_cast<icaltimezone *>(zone ? zone : utc));
    // The conversion leaves the result marked as UTC: the wall-clock time is the zone's.
    time.zone = zone ? zone : utc;
    return time;
}

std::optional<QString> textProperty(icalcomponent *component, icalproperty_kind kind)
{
    icalproperty *property = icalcomponent_get_first_property(component, kind);
    if (!property)
        return std::nullopt;
    // Text values are read unescaped; the serialised form would keep "\n" and "\,".
    const icalvalue *value = icalproperty_get_value(property);
    if (value && icalvalue_isa(value) == ICAL_TEXT_VALUE)
        return text(icalvalue_get_text(value));
    return text(icalproperty_get_value_as_string(property));
}

std::optional<QString> parameter(icalproperty *property, const char *name)
{
    char *value = icalproperty_get_parameter_as_string_r(property, name);
    if (!value)
        return std::nullopt;
    QString result = QString::fromUtf8(value);
    free(value);
    return result;
}

SystemParticipantStatus statusOf(icalproperty *property)
{
    const QString status = parameter(property, "PARTSTAT").value_or(QString()).toUpper();
    if (status.isEmpty())
        return SystemParticipantStatus::unknown;
    if (status == u"NEEDS-ACTION"_s)
        return SystemParticipantStatus::pending;
    if (status == u"ACCEPTED"_s)
        return SystemParticipantStatus::accepted;
    if (status == u"DECLINED"_s)
        return SystemParticipantStatus::declined;
    if (status == u"TENTATIVE"_s)
        return SystemParticipantStatus::tentative;
    if (status == u"DELEGATED"_s)
        return SystemParticipantStatus::delegated;
    if (status == u"COMPLETED"_s)
        return SystemParticipantStatus::completed;
    if (status == u"IN-PROCESS"_s)
        return SystemParticipantStatus::inProcess;
    return SystemParticipantStatus::other;
}

/// An address as the user's addresses are kept: without "mailto:", lower-cased.
QString comparableAddress(QString address)
{
    address = address.trimmed();
    if (address.startsWith(u"mailto:"_s, Qt::CaseInsensitive))
        address.remove(0, 7);
    return address.toLower();
}

SystemCalendarParticipant participantOf(icalproperty *property, const QSet<QString> &userAddresses)
{
    SystemCalendarParticipant participant;
    participant.url = text(icalproperty_get_value_as_string(property));
    participant.name = parameter(property, "CN");
    participant.status = statusOf(property);
    participant.isCurrentUser = userAddresses.contains(comparableAddress(participant.url));
    return participant;
}

SystemRecurrenceRule ruleOf(const icalrecurrencetype &recurrence)
{
    SystemRecurrenceRule rule;
    switch (recurrence.freq) {
    case ICAL_DAILY_RECURRENCE: rule.frequency = SystemRecurrenceFrequency::daily; break;
    case ICAL_WEEKLY_RECURRENCE: rule.frequency = SystemRecurrenceFrequency::weekly; break;
    case ICAL_MONTHLY_RECURRENCE: rule.frequency = SystemRecurrenceFrequency::monthly; break;
    case ICAL_YEARLY_RECURRENCE: rule.frequency = SystemRecurrenceFrequency::yearly; break;
    default: rule.frequency = SystemRecurrenceFrequency::other; break;
    }
    rule.interval = recurrence.interval;
    if (!icaltime_is_null_time(recurrence.until))
        rule.endDate = instantOf(recurrence.until);
    rule.occurrenceCount = recurrence.count;
    return rule;
}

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
    text += u";INTERVAL="_s + QString::number(std::max(rule.interval, 1));
    if (rule.endDate)
        text += u";UNTIL="_s + QDateTime::fromSecsSinceEpoch(qint64(rule.endDate->secondsSince1970()), QTimeZone::utc())
                                    .toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    else if (rule.occurrenceCount > 0)
        text += u";COUNT="_s + QString::number(rule.occurrenceCount);
    return text;
}

SystemCalendarAlarm alarmOf(icalcomponent *alarm)
{
    SystemCalendarAlarm converted;
    icalproperty *trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
    if (!trigger)
        return converted;
    const icaltriggertype value = icalproperty_get_trigger(trigger);
    if (!icaltime_is_null_time(value.time))
        converted.absoluteDate = instantOf(value.time);
    else
        converted.relativeOffset = icaldurationtype_as_int(value.duration);
    return converted;
}

/// A RECURRENCE-ID as the store's backends compare it: whole days as dates, zoned times in UTC.
QString recurrenceIdText(icaltimetype time)
{
    if (!time.is_date && time.zone && !icaltime_is_utc(time))
        time = icaltime_convert_to_zone(time, icaltimezone_get_utc_timezone());
    return text(icaltime_as_ical_string(time));
}

/// The identity of a changed occurrence: its RECURRENCE-ID as an instant, in the form of
/// `recurrenceIdText`, whatever zone the program that moved it wrote it in; none without one.
std::optional<QString> changedOccurrenceId(icalcomponent *component, ECalClient *client)
{
    icalproperty *property = icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY);
    if (!property)
        return std::nullopt;
    icaltimetype rid = zonedTimeOf(property, client);
    // A RECURRENCE-ID without a zone of its own is in the series' zone.
    if (!rid.is_date && !rid.zone && !icaltime_is_utc(rid))
        rid.zone = zonedStart(component, client).zone;
    return recurrenceIdText(rid);
}

/// The event as stored, with the start and end of this occurrence (`instanceStart` is the
/// occurrence's own start when the store expanded a series). `client` resolves the zones its
/// times name.
SystemCalendarEvent eventOf(ICalComponent *wrapped, const QString &calendarId, const QSet<QString> &userAddresses,
                            std::optional<Date> start, std::optional<Date> end, ECalClient *client,
                            const icaltimetype *instanceStart = nullptr)
{
    icalcomponent *component = native(wrapped);
    SystemCalendarEvent event;
    const QString uid = text(icalcomponent_get_uid(component));
    const icaltimetype dtstart = zonedStart(component, client);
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
    if (transparency && transparency->toUpper() == u"TRANSPARENT"_s)
        event.availability = SystemCalendarAvailability::free;
    else if (status && status->toUpper() == u"TENTATIVE"_s)
        event.availability = SystemCalendarAvailability::tentative;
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

void removeProperties(icalcomponent *component, icalproperty_kind kind)
{
    while (icalproperty *property = icalcomponent_get_first_property(component, kind)) {
        icalcomponent_remove_property(component, property);
        icalproperty_free(property);
    }
}

void setText(icalcomponent *component, icalproperty_kind kind, const std::optional<QString> &value)
{
    removeProperties(component, kind);
    if (!value)
        return;
    icalproperty *property = icalproperty_new(kind);
    icalproperty_set_value(property, icalvalue_new_text(value->toUtf8().constData()));
    icalcomponent_add_property(component, property);
}

/// Writes the changes; timed starts and ends go in `zone` (UTC without one), with its TZID.
void applyChanges(icalcomponent *component, const SystemCalendarEventChanges &changes, bool isOccurrence,
                  const icaltimezone *zone)
{
    setText(component, ICAL_SUMMARY_PROPERTY, changes.title);
    removeProperties(component, ICAL_DTSTART_PROPERTY);
    removeProperties(component, ICAL_DURATION_PROPERTY);
    removeProperties(component, ICAL_DTEND_PROPERTY);
    if (changes.isAllDay) {
        const icaltimetype start = storedDate(changes.startDate);
        icaltimetype end = storedDate(changes.endDate);
        // A whole-day event ends, exclusively, at least one day after it starts.
        if (icaltime_compare_date_only(end, start) <= 0) {
            end = start;
            icaltime_adjust(&end, 1, 0, 0, 0);
        }
        icalcomponent_set_dtstart(component, start);
        icalcomponent_set_dtend(component, end);
    } else {
        icalcomponent_set_dtstart(component, storedTime(changes.startDate, zone));
        icalcomponent_set_dtend(component, storedTime(changes.endDate, zone));
    }
    setText(component, ICAL_LOCATION_PROPERTY, changes.location);
    setText(component, ICAL_DESCRIPTION_PROPERTY, changes.notes);
    removeProperties(component, ICAL_URL_PROPERTY);
    if (changes.url)
        icalcomponent_add_property(component, icalproperty_new_url(changes.url->toString().toUtf8().constData()));
    removeProperties(component, ICAL_TRANSP_PROPERTY);
    icalcomponent_add_property(component,
                               icalproperty_new_transp(changes.availability == SystemCalendarAvailability::free
                                                           ? ICAL_TRANSP_TRANSPARENT
                                                           : ICAL_TRANSP_OPAQUE));
    const auto status = textProperty(component, ICAL_STATUS_PROPERTY);
    if (changes.availability == SystemCalendarAvailability::tentative) {
        removeProperties(component, ICAL_STATUS_PROPERTY);
        icalcomponent_add_property(component, icalproperty_new_status(ICAL_STATUS_TENTATIVE));
    } else if (status && status->toUpper() == u"TENTATIVE"_s) {
        removeProperties(component, ICAL_STATUS_PROPERTY);
    }
    if (changes.alarms) {
        while (icalcomponent *alarm = icalcomponent_get_first_component(component, ICAL_VALARM_COMPONENT)) {
            icalcomponent_remove_component(component, alarm);
            icalcomponent_free(alarm);
        }
        for (const SystemCalendarAlarm &alarm : *changes.alarms) {
            icalcomponent *valarm = icalcomponent_new(ICAL_VALARM_COMPONENT);
            icalcomponent_add_property(valarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
            icalcomponent_add_property(valarm, icalproperty_new_description("Reminder"));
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
            const icalrecurrencetype recurrence = icalrecurrencetype_from_string(ruleText(rule).toUtf8().constData());
            if (recurrence.freq != ICAL_NO_RECURRENCE)
                icalcomponent_add_property(component, icalproperty_new_rrule(recurrence));
        }
    }
    icalcomponent_set_dtstamp(component, icaltime_current_time_with_zone(icaltimezone_get_utc_timezone()));
}

SystemCalendarKind kindOf(ESource *source)
{
    if (!e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR))
        return SystemCalendarKind::other;
    auto *backend = static_cast<ESourceBackend *>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
    const QString name = text(e_source_backend_get_backend_name(backend));
    if (name == u"local"_s)
        return SystemCalendarKind::local;
    if (name == u"caldav"_s)
        return SystemCalendarKind::calDAV;
    if (name == u"google"_s)
        return SystemCalendarKind::google;
    if (name == u"ews"_s || name == u"microsoft365"_s)
        return SystemCalendarKind::exchange;
    if (name == u"webcal"_s)
        return SystemCalendarKind::subscription;
    if (name == u"contacts"_s)
        return SystemCalendarKind::birthdays;
    return SystemCalendarKind::other;
}

struct InstanceCollector
{
    ECalClient *client;
    QString calendarId;
    QSet<QString> userAddresses;
    Date from;
    Date to;
    QList<SystemCalendarEvent> *events;
};

void collectOccurrence(InstanceCollector &collector, ICalComponent *component, Date startDate, Date endDate,
                       const icaltimetype *start)
{
    // The store is asked for a day more on each side (zoned events near the edges are otherwise
    // dropped); what lies outside the range is left out here.
    if (startDate < collector.to && std::max(endDate, startDate) >= collector.from)
        collector.events->append(
            eventOf(component, collector.calendarId, collector.userAddresses, startDate, endDate, collector.client, start));
}

gboolean collectInstance(ICalComponent *component, ICalTime *instanceStart, ICalTime *instanceEnd, gpointer data,
                         GCancellable *, GError **)
{
    const auto *start = static_cast<icaltimetype *>(i_cal_object_get_native(I_CAL_OBJECT(instanceStart)));
    const auto *end = static_cast<icaltimetype *>(i_cal_object_get_native(I_CAL_OBJECT(instanceEnd)));
    collectOccurrence(*static_cast<InstanceCollector *>(data), component, instantOf(*start), instantOf(*end), start);
    return TRUE;
}

/// The one occurrence of an event in UTC that neither repeats nor is an occurrence of a series,
/// read off its own times: what the recurrence expansion gives for it, without the expansion's
/// cost (most of a month read's own time went there). Nothing for any other event.
std::optional<std::pair<Date, Date>> singleUtcOccurrence(icalcomponent *component)
{
    for (const icalproperty_kind kind : {ICAL_RRULE_PROPERTY, ICAL_RDATE_PROPERTY, ICAL_EXDATE_PROPERTY,
                                         ICAL_EXRULE_PROPERTY, ICAL_RECURRENCEID_PROPERTY}) {
        if (icalcomponent_get_first_property(component, kind))
            return std::nullopt;
    }
    const icaltimetype start = icalcomponent_get_dtstart(component);
    if (icaltime_is_null_time(start) || start.is_date || !icaltime_is_utc(start))
        return std::nullopt;
    // The end from DTEND, else from DURATION; a point in time without either.
    icaltimetype end = icalcomponent_get_dtend(component);
    if (icaltime_is_null_time(end))
        end = start;
    else if (end.is_date || !icaltime_is_utc(end))
        return std::nullopt;
    const time_t startSeconds = icaltime_as_timet(start);
    const time_t endSeconds = std::max(startSeconds, icaltime_as_timet(end));
    return std::pair{Date::fromSecondsSince1970(double(startSeconds)), Date::fromSecondsSince1970(double(endSeconds))};
}

/// The UIDs of the repeating series among stored objects (ICalComponent), and of the series of
/// the changed occurrences among them.
QSet<QString> seriesOf(GSList *objects)
{
    QSet<QString> series;
    for (GSList *item = objects; item; item = item->next) {
        icalcomponent *component = native(static_cast<ICalComponent *>(item->data));
        if (icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY)
            || icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY)
            || icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY))
            series.insert(text(icalcomponent_get_uid(component)));
    }
    return series;
}

} // namespace

struct EdsCalendarService::Private
{
    explicit Private(std::chrono::milliseconds limit)
        : answerLimit(limit)
    {
    }

    std::chrono::milliseconds answerLimit;
    Ref<ESourceRegistry> registry;
    QString registryFailure;
    QHash<QString, ECalClient *> clients;
    /// The clients whose service left the bus ("backend-died"): nothing they ask is answered
    /// any more, and the next call opens their calendar afresh.
    QSet<ECalClient *> gone;
    /// The clients' own main context: their property changes (read-only among them) arrive on
    /// it, and the store takes them in before it reads a client, without running anything else
    /// of the caller's loop.
    GMainContext *clientContext = g_main_context_new();

    /// The changed occurrences of the series of one calendar that the store has asked about, as
    /// of one revision of the calendar.
    struct ChangedOccurrences
    {
        QString revision;
        /// By series UID: its changed occurrences (ECalComponent), none when it has none.
        QHash<QString, GSList *> series;
        /// By series UID, every changed occurrence of the calendar's series with its own start
        /// and end; none until the index query of this revision has answered.
        std::optional<QMultiHash<QString, std::pair<Date, Date>>> index;

        ChangedOccurrences() = default;
        ChangedOccurrences(const ChangedOccurrences &) = delete;
        ChangedOccurrences &operator=(const ChangedOccurrences &) = delete;
        ~ChangedOccurrences() { clear(); }
        void clear()
        {
            for (GSList *changed : std::as_const(series))
                g_slist_free_full(changed, g_object_unref);
            series.clear();
            index.reset();
        }
    };
    std::map<QString, ChangedOccurrences> changedOccurrences;

    /// The index of a calendar's changed occurrences, asked for once per revision: a view of its
    /// repeating objects that sends only what tells which series an object belongs to and when
    /// it is, and is closed once it has answered. It tells which series of a range have changed
    /// occurrences to look up (most have none), and which series have one moved into the range.
    struct IndexQuery
    {
        QString revision;
        ECalClientView *view = nullptr;
        QMultiHash<QString, std::pair<Date, Date>> changed;
        bool waiting = true;
        bool failed = false;

        IndexQuery() = default;
        IndexQuery(const IndexQuery &) = delete;
        IndexQuery &operator=(const IndexQuery &) = delete;
        ~IndexQuery() { close(); }
        void close()
        {
            if (!view)
                return;
            g_signal_handlers_disconnect_by_data(view, this);
            e_cal_client_view_stop(view, nullptr);
            g_object_unref(std::exchange(view, nullptr));
        }
        /// Drops a view that never answered without a stop call, which would wait on the same
        /// silent service; releasing the view tells the service without waiting.
        void abandon()
        {
            if (!view)
                return;
            g_signal_handlers_disconnect_by_data(view, this);
            g_object_unref(std::exchange(view, nullptr));
        }
    };
    std::map<QString, std::unique_ptr<IndexQuery>> indexQueries;

    /// Zones events are written in, by IANA id: libical's built-in zones under their plain ids,
    /// the form other programs and the store's own range queries expect. Kept for the store's life.
    QHash<QString, icaltimezone *> zones;

    ~Private()
    {
        for (icaltimezone *zone : std::as_const(zones))
            icaltimezone_free(zone, 1);
        indexQueries.clear();
        changedOccurrences.clear();
        for (ECalClient *client : std::as_const(clients)) {
            g_signal_handlers_disconnect_by_data(client, this);
            g_object_unref(client);
        }
        takeInClientChanges();
        g_main_context_unref(clientContext);
    }

    void takeInClientChanges()
    {
        while (g_main_context_iteration(clientContext, FALSE)) {
        }
    }

    /// Runs the clients' context until `done` holds, the answer limit has passed, or the service
    /// of `client` has gone; whether `done` holds.
    template<typename Done>
    bool waitFor(ECalClient *client, Done done)
    {
        if (done())
            return true;
        bool expired = false;
        GSource *timer = g_timeout_source_new(guint(answerLimit.count()));
        g_source_set_callback(
            timer,
            +[](gpointer data) -> gboolean {
                *static_cast<bool *>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &expired, nullptr);
        g_source_attach(timer, clientContext);
        while (!done() && !expired && !gone.contains(client))
            g_main_context_iteration(clientContext, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        return done();
    }

    /// Why a wait of `waitFor` ended unanswered, for the log.
    QString unansweredReason(ECalClient *client) const
    {
        if (gone.contains(client))
            return u"the calendar service went away"_s;
        return u"no answer within %1 ms"_s.arg(answerLimit.count());
    }

    /// Closes the client of a calendar whose service went away, with what was known of the
    /// calendar through it.
    void forget(const QString &calendarId)
    {
        ECalClient *client = clients.take(calendarId);
        if (!client)
            return;
        indexQueries.erase(calendarId);
        changedOccurrences.erase(calendarId);
        g_signal_handlers_disconnect_by_data(client, this);
        gone.remove(client);
        g_object_unref(client);
    }

    ESourceRegistry *openRegistry()
    {
        if (registry)
            return registry.get();
        ErrorHolder error;
        ESourceRegistry *opened = e_source_registry_new_sync(nullptr, &error.error);
        if (!opened) {
            registryFailure = error.message();
            qCWarning(lcCalendarStore).noquote() << "the calendar registry cannot be reached:" << registryFailure;
            return nullptr;
        }
        registry = Ref<ESourceRegistry>(opened);
        registryFailure.clear();
        return opened;
    }

    QList<ESource *> enabledCalendars()
    {
        QList<ESource *> sources;
        ESourceRegistry *opened = openRegistry();
        if (!opened)
            return sources;
        GList *list = e_source_registry_list_enabled(opened, E_SOURCE_EXTENSION_CALENDAR);
        for (GList *item = list; item; item = item->next)
            sources.append(static_cast<ESource *>(item->data));
        g_list_free(list);
        return sources;
    }

    /// The client of a calendar, opened once; none when it cannot be opened.
    ECalClient *client(const QString &calendarId, QString *failure = nullptr)
    {
        if (ECalClient *open = clients.value(calendarId)) {
            takeInClientChanges();
            if (!gone.contains(open))
                return open;
            qCWarning(lcCalendarStore).noquote() << "the service of calendar" << calendarId
                                                 << "went away; the calendar is opened again";
            forget(calendarId);
        }
        ESourceRegistry *opened = openRegistry();
        if (!opened)
            return nullptr;
        Ref<ESource> source(e_source_registry_ref_source(opened, calendarId.toUtf8().constData()));
        if (!source)
            return nullptr;
        ErrorHolder error;
        // No wait for "connected": local calendars never report it.
        g_main_context_push_thread_default(clientContext);
        EClient *client = e_cal_client_connect_sync(source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1),
                                                    nullptr, &error.error);
        g_main_context_pop_thread_default(clientContext);
        takeInClientChanges();
        if (!client) {
            qCWarning(lcCalendarStore).noquote() << "calendar" << calendarId << "cannot be opened:" << error.message();
            if (failure)
                *failure = error.message();
            return nullptr;
        }
        auto *calendar = E_CAL_CLIENT(client);
        clients.insert(calendarId, calendar);
        // Emitted on the clients' context when the service's name leaves the bus.
        g_signal_connect(calendar, "backend-died", G_CALLBACK(+[](EClient *died, gpointer data) {
                             static_cast<Private *>(data)->gone.insert(E_CAL_CLIENT(died));
                         }),
                         this);
        // Asked ahead of the first read, which then mostly finds it answered.
        startIndexQuery(calendar, calendarId);
        return calendar;
    }

    /// Sends the index query of a calendar (in place of one still in flight). Its answer arrives
    /// on the clients' context.
    void startIndexQuery(ECalClient *client, const QString &calendarId)
    {
        auto query = std::make_unique<IndexQuery>();
        query->revision = revisionOf(client);
        ErrorHolder error;
        g_main_context_push_thread_default(clientContext);
        // Series and their changed occurrences are what "has-recurrences?" matches.
        if (e_cal_client_get_view_sync(client, "(has-recurrences?)", &query->view, nullptr, &error.error)) {
            GSList *fields = nullptr;
            for (const char *field : {"UID", "RECURRENCE-ID", "DTSTART", "DTEND", "DURATION"})
                fields = g_slist_prepend(fields, const_cast<char *>(field));
            e_cal_client_view_set_fields_of_interest(query->view, fields, nullptr);
            g_slist_free(fields);
            e_cal_client_view_set_flags(query->view, E_CAL_CLIENT_VIEW_FLAGS_NOTIFY_INITIAL, nullptr);
            g_signal_connect(
                query->view, "objects-added", G_CALLBACK(+[](ECalClientView *, const GSList *objects, gpointer data) {
                    auto *query = static_cast<IndexQuery *>(data);
                    for (const GSList *item = objects; item; item = item->next) {
                        icalcomponent *object = native(static_cast<ICalComponent *>(item->data));
                        if (!icalcomponent_get_first_property(object, ICAL_RECURRENCEID_PROPERTY))
                            continue;
                        const Date start = instantOf(icalcomponent_get_dtstart(object));
                        const icaltimetype end = icalcomponent_get_dtend(object);
                        query->changed.insert(text(icalcomponent_get_uid(object)),
                                              {start, icaltime_is_null_time(end) ? start : instantOf(end)});
                    }
                }),
                query.get());
            g_signal_connect(query->view, "complete",
                             G_CALLBACK(+[](ECalClientView *, const GError *failure, gpointer data) {
                                 auto *query = static_cast<IndexQuery *>(data);
                                 query->failed = failure != nullptr;
                                 query->waiting = false;
                             }),
                             query.get());
            e_cal_client_view_start(query->view, &error.error);
        }
        g_main_context_pop_thread_default(clientContext);
        if (error.error) {
            qCWarning(lcCalendarStore).noquote()
                << "the changed occurrences of calendar" << calendarId << "cannot be listed:" << error.message();
            query->close();
            query->failed = true;
            query->waiting = false;
        }
        indexQueries[calendarId] = std::move(query);
    }

    /// The index of a calendar's changed occurrences at the revision `known` is of, asked for
    /// again when the one in hand is of another revision; none when the calendar cannot give it.
    const QMultiHash<QString, std::pair<Date, Date>> *changedIndex(ECalClient *client, const QString &calendarId,
                                                                   ChangedOccurrences &known)
    {
        if (known.index)
            return &*known.index;
        auto query = indexQueries.find(calendarId);
        // A query sent before the calendar's last change may have missed it.
        if (query == indexQueries.end() || query->second->revision != known.revision) {
            startIndexQuery(client, calendarId);
            query = indexQueries.find(calendarId);
        }
        // The view's "complete" is a signal: no call's time-out ends this wait when the service
        // stalls or dies in the middle of the scan.
        IndexQuery &pendingQuery = *query->second;
        if (!waitFor(client, [&pendingQuery] { return !pendingQuery.waiting; })) {
            qCWarning(lcCalendarStore).noquote() << "the changed occurrences of calendar" << calendarId
                                                 << "cannot be listed:" << unansweredReason(client);
            pendingQuery.abandon();
            indexQueries.erase(query);
            return nullptr;
        }
        query->second->close();
        const bool answered = !query->second->failed;
        if (answered)
            known.index = std::move(query->second->changed);
        indexQueries.erase(query);
        return answered ? &*known.index : nullptr;
    }

    /// Lookups of the changed occurrences of series, in flight together on the clients' context.
    struct SeriesLookups
    {
        struct Lookup
        {
            QString uid;
            GSList *objects = nullptr;
            int *remaining = nullptr;
            bool answered = false;
        };
        /// A list: each lookup's address is its answer's destination while it is in flight.
        std::list<Lookup> lookups;
        int remaining = 0;
        /// Cancels the lookups still in flight when the wait for them ends unanswered.
        GCancellable *cancellable = g_cancellable_new();

        SeriesLookups() = default;
        SeriesLookups(const SeriesLookups &) = delete;
        SeriesLookups &operator=(const SeriesLookups &) = delete;
        ~SeriesLookups() { g_object_unref(cancellable); }
    };

    /// The revision of a calendar as the client last heard of it; empty when its backend keeps none.
    QString revisionOf(ECalClient *client)
    {
        takeInClientChanges();
        gchar *revision = nullptr;
        e_client_get_backend_property_sync(E_CLIENT(client), CLIENT_BACKEND_PROPERTY_REVISION, &revision, nullptr,
                                           nullptr);
        const QString result = text(revision);
        g_free(revision);
        return result;
    }

    /// What is known of a calendar's series, emptied when the calendar's revision moved (or when
    /// its backend keeps none: then nothing tells when the calendar changed, and every read asks
    /// again).
    ChangedOccurrences &knownAtCurrentRevision(ECalClient *client, const QString &calendarId)
    {
        const QString revision = revisionOf(client);
        ChangedOccurrences &known = changedOccurrences[calendarId];
        if (revision.isEmpty() || revision != known.revision)
            known.clear();
        known.revision = revision;
        return known;
    }

    /// Sends one lookup for each series neither known nor already asked about. The answers are
    /// awaited by `applyChangedOccurrences`.
    void startSeriesLookups(ECalClient *client, const ChangedOccurrences &known, const QSet<QString> &series,
                            SeriesLookups &pending)
    {
        QSet<QString> asked;
        for (const SeriesLookups::Lookup &lookup : pending.lookups)
            asked.insert(lookup.uid);
        g_main_context_push_thread_default(clientContext);
        for (const QString &uid : series) {
            if (known.series.contains(uid) || asked.contains(uid))
                continue;
            SeriesLookups::Lookup &lookup = pending.lookups.emplace_back();
            lookup.uid = uid;
            lookup.remaining = &pending.remaining;
            ++pending.remaining;
            e_cal_client_get_objects_for_uid(
                client, uid.toUtf8().constData(), pending.cancellable,
                [](GObject *source, GAsyncResult *result, gpointer data) {
                    auto *lookup = static_cast<SeriesLookups::Lookup *>(data);
                    lookup->answered = e_cal_client_get_objects_for_uid_finish(E_CAL_CLIENT(source), result,
                                                                               &lookup->objects, nullptr);
                    if (!lookup->answered)
                        lookup->objects = nullptr;
                    --*lookup->remaining;
                },
                &lookup);
        }
        g_main_context_pop_thread_default(clientContext);
    }

    /// The occurrences of a range in one calendar. One range query; the series it returns are
    /// expanded here (the store's own expansion, e_cal_client_generate_instances_sync, wraps and
    /// copies every object and occurrence and asks about each series one after another), while
    /// the lookups of their changed occurrences are already on their way.
    QList<SystemCalendarEvent> readRange(ECalClient *client, const QString &calendarId, Date from, Date to)
    {
        QList<SystemCalendarEvent> found;
        InstanceCollector collector{client, calendarId, userAddresses(client), from, to, &found};
        // The store is asked for a day more on each side: zoned events near the edges are
        // otherwise dropped. What lies outside the range is left out by the collector.
        const time_t queryFrom = time_t(from.secondsSince1970()) - 86400;
        const time_t queryTo = time_t(to.secondsSince1970()) + 86400;
        gchar *isoFrom = isodate_from_time_t(queryFrom);
        gchar *isoTo = isodate_from_time_t(queryTo);
        gchar *query =
            g_strdup_printf("(occur-in-time-range? (make-time \"%s\") (make-time \"%s\"))", isoFrom, isoTo);
        g_free(isoFrom);
        g_free(isoTo);
        GSList *objects = nullptr;
        ErrorHolder error;
        const bool listed = e_cal_client_get_object_list_sync(client, query, &objects, nullptr, &error.error);
        g_free(query);
        if (!listed) {
            qCWarning(lcCalendarStore).noquote() << "the events of a calendar cannot be read:" << error.message();
            return found;
        }
        // The series of the range, and those of the changed occurrences the range query returned
        // (whose copies may be older than the stored ones: their series' lookups bring those).
        QSet<QString> series = seriesOf(objects);
        ChangedOccurrences &known = knownAtCurrentRevision(client, calendarId);
        if (const auto *index = changedIndex(client, calendarId, known)) {
            // Only series with changed occurrences are looked up: those of the range, and those
            // with one moved into it (a day more on each side for times of zones the index does
            // not resolve). The local backend's range answer shows neither an occurrence changed
            // while the calendar is open nor, when that one was moved past its series' days, the
            // series itself.
            const Date near = Date::fromSecondsSince1970(double(queryFrom - 86400));
            const Date far = Date::fromSecondsSince1970(double(queryTo + 86400));
            QSet<QString> changed;
            for (auto at = index->cbegin(); at != index->cend(); ++at) {
                if (series.contains(at.key()) || (at->first < far && std::max(at->second, at->first) >= near))
                    changed.insert(at.key());
            }
            series = changed;
        }
        SeriesLookups pending;
        startSeriesLookups(client, known, series, pending);

        ICalTimezone *utc = i_cal_timezone_get_utc_timezone();
        ICalTime *start = i_cal_time_new_from_timet_with_zone(queryFrom, FALSE, utc);
        ICalTime *end = i_cal_time_new_from_timet_with_zone(queryTo, FALSE, utc);
        for (GSList *item = objects; item; item = item->next) {
            auto *component = static_cast<ICalComponent *>(item->data);
            // Changed occurrences come with their series' lookup, whether or not the range
            // query returns them.
            if (icalcomponent_get_first_property(native(component), ICAL_RECURRENCEID_PROPERTY))
                continue;
            if (const auto single = singleUtcOccurrence(native(component))) {
                collectOccurrence(collector, component, single->first, single->second, nullptr);
                continue;
            }
            e_cal_recur_generate_instances_sync(component, start, end, collectInstance, &collector,
                                                e_cal_client_tzlookup_cb, client,
                                                e_cal_client_get_default_timezone(client), nullptr, nullptr);
        }
        g_object_unref(start);
        g_object_unref(end);
        g_slist_free_full(objects, g_object_unref);
        applyChangedOccurrences(client, calendarId, collector.userAddresses, series, pending, from, to, found);
        return found;
    }

    /// The range query of the local backend misses an occurrence changed on its own (a detached
    /// instance) after the calendar was opened, or returns an older copy of it: each changed
    /// occurrence of a series, as its lookup found it, replaces the one generated from the rule,
    /// or joins the range when it was moved into it. What a series holds is kept while the
    /// calendar's revision stays the same (it changes with every change of the calendar, by this
    /// store or by anyone else), so reading a range again, or the one beside it, asks only about
    /// series not asked before.
    void applyChangedOccurrences(ECalClient *client, const QString &calendarId, const QSet<QString> &userAddresses,
                                 const QSet<QString> &series, SeriesLookups &pending, Date from, Date to,
                                 QList<SystemCalendarEvent> &found)
    {
        if (!waitFor(client, [&pending] { return pending.remaining == 0; })) {
            qCWarning(lcCalendarStore).noquote() << "the changed occurrences of calendar" << calendarId
                                                 << "cannot be looked up:" << unansweredReason(client);
            // Each lookup writes its answer into `pending`: the cancelled ones are awaited, and
            // come back at once.
            g_cancellable_cancel(pending.cancellable);
            while (pending.remaining > 0)
                g_main_context_iteration(clientContext, TRUE);
        }
        ChangedOccurrences &known = changedOccurrences[calendarId];
        for (SeriesLookups::Lookup &lookup : pending.lookups) {
            // Only the changed occurrences are kept; the series' own object came with the range.
            GSList *changed = nullptr;
            for (GSList *item = lookup.objects; item; item = item->next) {
                auto *component = static_cast<ECalComponent *>(item->data);
                ICalComponent *wrapped = e_cal_component_get_icalcomponent(component);
                if (wrapped && icalcomponent_get_first_property(native(wrapped), ICAL_RECURRENCEID_PROPERTY))
                    changed = g_slist_prepend(changed, g_object_ref(component));
            }
            g_slist_free_full(std::exchange(lookup.objects, nullptr), g_object_unref);
            // A series the service did not answer for is asked about again on the next read.
            if (lookup.answered)
                known.series.insert(lookup.uid, changed);
            else
                g_slist_free_full(changed, g_object_unref);
        }
        QHash<QString, qsizetype> indexOf;
        for (qsizetype i = 0; i < found.size(); ++i)
            indexOf.insert(found[i].id, i);
        for (const QString &uid : series) {
            for (GSList *item = known.series.value(uid); item; item = item->next) {
                ICalComponent *component = e_cal_component_get_icalcomponent(static_cast<ECalComponent *>(item->data));
                SystemCalendarEvent changed =
                    eventOf(component, calendarId, userAddresses, std::nullopt, std::nullopt, client);
                const auto at = indexOf.constFind(changed.id);
                if (at != indexOf.cend())
                    found[*at] = std::move(changed);
                else if (changed.startDate < to && std::max(changed.endDate, changed.startDate) >= from)
                    // Moved here from a day the range does not show.
                    found.append(std::move(changed));
            }
        }
        if (known.revision.isEmpty())
            known.clear();
        found.removeIf([&](const SystemCalendarEvent &event) {
            return !(event.startDate < to && std::max(event.endDate, event.startDate) >= from);
        });
    }

    /// The addresses that are the user's in a calendar: the calendar account's own address and
    /// every enabled mail identity's address and aliases, lower-cased. Read afresh on each call,
    /// as the user may add an account meanwhile.
    QSet<QString> userAddresses(ECalClient *client)
    {
        QSet<QString> addresses;
        const auto add = [&addresses](const char *address) {
            const QString comparable = comparableAddress(text(address));
            if (!comparable.isEmpty())
                addresses.insert(comparable);
        };
        gchar *own = nullptr;
        if (e_client_get_backend_property_sync(E_CLIENT(client), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &own,
                                               nullptr, nullptr))
            add(own);
        g_free(own);
        ESourceRegistry *opened = openRegistry();
        if (!opened)
            return addresses;
        GList *identities = e_source_registry_list_enabled(opened, E_SOURCE_EXTENSION_MAIL_IDENTITY);
        for (GList *item = identities; item; item = item->next) {
            auto *identity = static_cast<ESourceMailIdentity *>(
                e_source_get_extension(static_cast<ESource *>(item->data), E_SOURCE_EXTENSION_MAIL_IDENTITY));
            add(e_source_mail_identity_get_address(identity));
            if (GHashTable *aliases = e_source_mail_identity_get_aliases_as_hash_table(identity)) {
                GHashTableIter iter;
                gpointer address = nullptr;
                g_hash_table_iter_init(&iter, aliases);
                while (g_hash_table_iter_next(&iter, &address, nullptr))
                    add(static_cast<const char *>(address));
                g_hash_table_destroy(aliases);
            }
        }
        g_list_free_full(identities, g_object_unref);
        return addresses;
    }

    /// The zone `id` names, under that plain id, made known to the calendar of `client` so that
    /// the service and every other program expand the event's repeats in it; none (UTC) for
    /// UTC or a zone libical does not know.
    const icaltimezone *writtenZone(const QString &id, ECalClient *client)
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
            icalcomponent *renamed = icalcomponent_new_clone(definition);
            removeProperties(renamed, ICAL_TZID_PROPERTY);
            icalcomponent_add_property(renamed, icalproperty_new_tzid(name.constData()));
            zone = icaltimezone_new();
            if (!icaltimezone_set_component(zone, renamed)) {
                icalcomponent_free(renamed);
                icaltimezone_free(zone, 1);
                return nullptr;
            }
            zones.insert(id, zone);
        }
        Ref<ICalComponent> wrapped(i_cal_component_new_from_string(icalcomponent_as_ical_string(icaltimezone_get_component(zone))));
        ICalTimezone *known = wrapped ? i_cal_timezone_new() : nullptr;
        ErrorHolder error;
        if (!known || !i_cal_timezone_set_component(known, wrapped.get())
            || !e_cal_client_add_timezone_sync(client, known, nullptr, &error.error))
            qCWarning(lcCalendarStore).noquote() << "the zone" << id << "could not be added to a calendar:" << error.message();
        if (known)
            g_object_unref(known);
        return zone;
    }

    /// Whether the calendar takes changes: the source's own mark counts, as a local calendar
    /// marked read-only still takes writes from its backend. Its title in `title`.
    bool allowsChanges(const QString &calendarId, ECalClient *client, QString *title = nullptr)
    {
        ESourceRegistry *opened = openRegistry();
        Ref<ESource> source(opened ? e_source_registry_ref_source(opened, calendarId.toUtf8().constData()) : nullptr);
        if (!source)
            return false;
        if (title)
            *title = text(e_source_get_display_name(source.get()));
        if (e_source_has_extension(source.get(), E_SOURCE_EXTENSION_LOCAL_BACKEND)) {
            auto *local =
                static_cast<ESourceLocal *>(e_source_get_extension(source.get(), E_SOURCE_EXTENSION_LOCAL_BACKEND));
            if (!e_source_local_get_writable(local))
                return false;
        }
        takeInClientChanges();
        return client && !e_client_is_readonly(E_CLIENT(client));
    }

    /// Refuses a change of a calendar that does not take changes, before anything is written.
    void requireChanges(const QString &calendarId, ECalClient *client)
    {
        QString title;
        if (!allowsChanges(calendarId, client, &title))
            throw SystemCalendarError((title.isEmpty() ? calendarId : title) + u" does not allow event changes."_s);
    }

    /// The stored component an identifier names: one occurrence of a series, or a single event
    /// (whose listed identifier may carry its start as well). False, with the store's sentence,
    /// when there is none. A changed occurrence is matched by its RECURRENCE-ID as an instant,
    /// in whatever zone it was written.
    bool fetch(ECalClient *client, const EventKey &key, Ref<ICalComponent> &component, bool &isOccurrence,
               QString &failure)
    {
        const QByteArray uid = key.uid.toUtf8();
        Ref<ICalComponent> master;
        ErrorHolder error;
        if (!e_cal_client_get_object_sync(client, uid.constData(), nullptr, master.out(), nullptr, &error.error)) {
            failure = error.message();
            return false;
        }
        const bool repeats = icalcomponent_get_first_property(native(master.get()), ICAL_RRULE_PROPERTY)
            || icalcomponent_get_first_property(native(master.get()), ICAL_RDATE_PROPERTY);
        if (!key.recurrenceId || !repeats) {
            component = std::move(master);
            isOccurrence = false;
            return true;
        }
        GSList *objects = nullptr;
        if (e_cal_client_get_objects_for_uid_sync(client, uid.constData(), &objects, nullptr, nullptr)) {
            for (GSList *item = objects; item; item = item->next) {
                ICalComponent *wrapped = e_cal_component_get_icalcomponent(static_cast<ECalComponent *>(item->data));
                if (wrapped && changedOccurrenceId(native(wrapped), client) == key.recurrenceId) {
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
                                          &instanceError.error)) {
            failure = instanceError.message();
            return false;
        }
        isOccurrence = true;
        return true;
    }

};

EdsCalendarService::EdsCalendarService(std::chrono::milliseconds answerLimit)
    : d(std::make_unique<Private>(answerLimit))
{
}

EdsCalendarService::~EdsCalendarService() = default;

std::optional<QString> EdsCalendarService::unavailableReason()
{
    if (d->openRegistry())
        return std::nullopt;
    return EdsCalendarStore::unreachableText(d->registryFailure);
}

QList<SystemCalendar> EdsCalendarService::calendars()
{
    QList<SystemCalendar> calendars;
    const QList<ESource *> sources = d->enabledCalendars();
    for (ESource *source : sources) {
        SystemCalendar calendar;
        calendar.id = text(e_source_get_uid(source));
        calendar.title = text(e_source_get_display_name(source));
        if (const char *parent = e_source_get_parent(source)) {
            Ref<ESource> account(e_source_registry_ref_source(d->registry.get(), parent));
            if (account)
                calendar.sourceTitle = text(e_source_get_display_name(account.get()));
        }
        auto *selectable = static_cast<ESourceSelectable *>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
        calendar.color = text(e_source_selectable_get_color(selectable));
        calendar.kind = kindOf(source);
        ECalClient *client = d->client(calendar.id);
        calendar.allowsContentModifications = d->allowsChanges(calendar.id, client);
        calendars.append(calendar);
    }
    for (ESource *source : sources)
        g_object_unref(source);
    return calendars;
}

std::optional<QString> EdsCalendarService::defaultCalendarId()
{
    ESourceRegistry *opened = d->openRegistry();
    if (!opened)
        return std::nullopt;
    Ref<ESource> source(e_source_registry_ref_default_calendar(opened));
    if (!source)
        return std::nullopt;
    return text(e_source_get_uid(source.get()));
}

QList<SystemCalendarEvent> EdsCalendarService::events(Date from, Date to, const QSet<QString> &calendarIds)
{
    QList<SystemCalendarEvent> events;
    const QList<ESource *> sources = d->enabledCalendars();
    for (ESource *source : sources) {
        const QString id = text(e_source_get_uid(source));
        if (!calendarIds.isEmpty() && !calendarIds.contains(id))
            continue;
        ECalClient *client = d->client(id);
        if (!client)
            continue;
        events.append(d->readRange(client, id, from, to));
    }
    for (ESource *source : sources)
        g_object_unref(source);
    return events;
}

std::optional<SystemCalendarEvent> EdsCalendarService::event(const QString &eventId)
{
    const auto key = EventKey::decode(eventId);
    if (!key)
        return std::nullopt;
    ECalClient *client = d->client(key->calendarId);
    if (!client)
        return std::nullopt;
    Ref<ICalComponent> component;
    bool isOccurrence = false;
    QString failure;
    if (!d->fetch(client, *key, component, isOccurrence, failure))
        return std::nullopt;
    SystemCalendarEvent found =
        eventOf(component.get(), key->calendarId, d->userAddresses(client), std::nullopt, std::nullopt, client);
    // An occurrence keeps the identifier it was listed with.
    found.id = isOccurrence ? eventId : EventKey{key->calendarId, key->uid, std::nullopt}.encoded();
    return found;
}

namespace {

/// A RECURRENCE-ID for an occurrence changed on its own: the instant of `recurrenceId` in the
/// series' own zone with its TZID, as other programs write it.
void setRecurrenceId(icalcomponent *component, const QString &recurrenceId, const icaltimetype &seriesStart)
{
    removeProperties(component, ICAL_RECURRENCEID_PROPERTY);
    icaltimetype rid = icaltime_from_string(recurrenceId.toUtf8().constData());
    icalproperty *property = nullptr;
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

} // namespace

SystemCalendarEvent EdsCalendarService::save(const std::optional<QString> &eventId, const SystemCalendarEventChanges &changes)
{
    QString failure;
    ECalClient *target = d->client(changes.calendarId, &failure);
    if (!target)
        throw SystemCalendarError(failure.isEmpty() ? EdsCalendarStore::unreachableText({}) : failure);
    const auto key = eventId ? EventKey::decode(*eventId) : std::nullopt;
    // Both sides of a move are checked before anything is written: a copy made into the target
    // could not be taken back out of a source that refuses the removal.
    d->requireChanges(changes.calendarId, target);
    ECalClient *source = target;
    if (key && key->calendarId != changes.calendarId) {
        source = d->client(key->calendarId, &failure);
        if (!source)
            throw SystemCalendarError(failure.isEmpty() ? EdsCalendarStore::unreachableText({}) : failure);
        d->requireChanges(key->calendarId, source);
    }
    const icaltimezone *zone = changes.isAllDay
        ? nullptr
        : d->writtenZone(changes.timeZoneId.value_or(QString::fromUtf8(QTimeZone::systemTimeZoneId())), target);
    // The revision that tells of the change may reach this process after the call's answer.
    d->changedOccurrences.erase(changes.calendarId);
    d->indexQueries.erase(changes.calendarId);
    if (key) {
        d->changedOccurrences.erase(key->calendarId);
        d->indexQueries.erase(key->calendarId);
    }

    if (key && key->calendarId == changes.calendarId) {
        Ref<ICalComponent> component;
        bool isOccurrence = false;
        if (!d->fetch(target, *key, component, isOccurrence, failure))
            throw SystemCalendarError(failure);
        if (isOccurrence && !icalcomponent_get_first_property(native(component.get()), ICAL_RECURRENCEID_PROPERTY))
            setRecurrenceId(native(component.get()), *key->recurrenceId, zonedStart(native(component.get()), target));
        if (isOccurrence) {
            removeProperties(native(component.get()), ICAL_RRULE_PROPERTY);
            removeProperties(native(component.get()), ICAL_RDATE_PROPERTY);
            removeProperties(native(component.get()), ICAL_EXDATE_PROPERTY);
        }
        applyChanges(native(component.get()), changes, isOccurrence, zone);
        ErrorHolder modifyError;
        if (!e_cal_client_modify_object_sync(target, component.get(), isOccurrence ? E_CAL_OBJ_MOD_THIS : E_CAL_OBJ_MOD_ALL,
                                             E_CAL_OPERATION_FLAG_NONE, nullptr, &modifyError.error))
            throw SystemCalendarError(modifyError.message());
        if (auto saved = event(*eventId))
            return *saved;
        throw SystemCalendarError(u"The saved event could not be read back."_s);
    }
    bool movedOccurrence = false;

    // A new event, or one that moves to another calendar: it is made there and, once made,
    // removed from where it was.
    icalcomponent *fresh = nullptr;
    if (key) {
        Ref<ICalComponent> component;
        if (!d->fetch(source, *key, component, movedOccurrence, failure))
            throw SystemCalendarError(failure);
        fresh = icalcomponent_new_clone(native(component.get()));
        removeProperties(fresh, ICAL_RECURRENCEID_PROPERTY);
        if (movedOccurrence)
            removeProperties(fresh, ICAL_RRULE_PROPERTY);
    } else {
        fresh = icalcomponent_new(ICAL_VEVENT_COMPONENT);
    }
    gchar *uid = e_util_generate_uid();
    icalcomponent_set_uid(fresh, uid);
    g_free(uid);
    applyChanges(fresh, changes, false, zone);
    Ref<ICalComponent> wrapped(i_cal_component_new_from_string(icalcomponent_as_ical_string(fresh)));
    icalcomponent_free(fresh);
    gchar *createdUid = nullptr;
    ErrorHolder createError;
    if (!wrapped
        || !e_cal_client_create_object_sync(target, wrapped.get(), E_CAL_OPERATION_FLAG_NONE, &createdUid, nullptr,
                                            &createError.error))
        throw SystemCalendarError(createError.message());
    const QString created = text(createdUid);
    g_free(createdUid);
    if (key)
        remove(*eventId, SystemCalendarSpan::thisEvent);
    const QString createdId = EventKey{changes.calendarId, created, std::nullopt}.encoded();
    if (auto saved = event(createdId)) {
        // A repeating event is read back as its first occurrence, with that occurrence's identity.
        if (!saved->recurrenceRules.isEmpty()) {
            Ref<ICalComponent> component;
            ErrorHolder error;
            if (e_cal_client_get_object_sync(target, created.toUtf8().constData(), nullptr, component.out(), nullptr,
                                             &error.error)) {
                const icaltimetype start = zonedStart(native(component.get()), target);
                saved->id = EventKey{changes.calendarId, created, recurrenceIdText(start)}.encoded();
                saved->isOccurrence = true;
            }
        }
        return *saved;
    }
    throw SystemCalendarError(u"The saved event could not be read back."_s);
}

void EdsCalendarService::remove(const QString &eventId, SystemCalendarSpan span)
{
    const auto key = EventKey::decode(eventId);
    if (!key)
        return;
    QString failure;
    ECalClient *client = d->client(key->calendarId, &failure);
    if (!client)
        throw SystemCalendarError(failure.isEmpty() ? EdsCalendarStore::unreachableText({}) : failure);
    d->requireChanges(key->calendarId, client);
    d->changedOccurrences.erase(key->calendarId);
    d->indexQueries.erase(key->calendarId);
    Ref<ICalComponent> component;
    bool isOccurrence = false;
    if (!d->fetch(client, *key, component, isOccurrence, failure))
        throw SystemCalendarError(failure);
    ErrorHolder error;
    // A changed occurrence is removed by its RECURRENCE-ID as stored (the service matches the
    // text); one the rule gives by the instant.
    QByteArray rid;
    if (isOccurrence) {
        gchar *stored = icalcomponent_get_first_property(native(component.get()), ICAL_RECURRENCEID_PROPERTY)
            ? e_cal_util_component_get_recurid_as_string(component.get())
            : nullptr;
        rid = stored ? QByteArray(stored) : key->recurrenceId->toUtf8();
        g_free(stored);
    }
    const ECalObjModType mod = !isOccurrence                    ? E_CAL_OBJ_MOD_ALL
        : span == SystemCalendarSpan::thisEvent ? E_CAL_OBJ_MOD_THIS
                                                : E_CAL_OBJ_MOD_THIS_AND_FUTURE;
    if (!e_cal_client_remove_object_sync(client, key->uid.toUtf8().constData(), isOccurrence ? rid.constData() : nullptr,
                                         mod, E_CAL_OPERATION_FLAG_NONE, nullptr, &error.error))
        throw SystemCalendarError(error.message());
}

} // namespace halvic

extern "C" Q_DECL_EXPORT halvic::SystemCalendarStore *halvicEdsCalendarService(qint64 answerLimitMilliseconds)
{
    return new halvic::EdsCalendarService(std::chrono::milliseconds(answerLimitMilliseconds));
}
