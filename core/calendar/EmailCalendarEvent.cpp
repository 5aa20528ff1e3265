/*
 * Gives the calendar's values their written forms: raw words for enumerations, English titles for
 * display, and JSON objects for sources, attendees, alarms, recurrences and events. The toRaw
 * words are what toJson writes and fromRaw reads back, so changing a spelling changes the JSON
 * form. An event is the outermost value: its fromJson and toJson call those of its recurrence,
 * alarms, organizer and attendees. Each pair must agree on its keys and on which of them are
 * required.
 */
#include "EmailCalendarEvent.h"

#include "core/store/EmailStorageHelpers.h"
#include "foundation/RawCase.h"
#include "json/JsonReader.h"
#include "json/JsonUrl.h"
#include "json/JsonWriter.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace halvic {

// The switch has no default, so a compiler can warn about an enumerator added without a word; the
// empty string after it is reached only by a value outside the enumeration.
QString toRaw(EmailCalendarAvailability value)
{
    switch (value) {
    case EmailCalendarAvailability::busy: return u"busy"_s;
    case EmailCalendarAvailability::free: return u"free"_s;
    case EmailCalendarAvailability::tentative: return u"tentative"_s;
    case EmailCalendarAvailability::unavailable: return u"unavailable"_s;
    case EmailCalendarAvailability::notSupported: return u"notSupported"_s;
    }
    return {};
}

template<>
std::optional<EmailCalendarAvailability> fromRaw<EmailCalendarAvailability>(const QString &raw)
{
    return rawCase<EmailCalendarAvailability>(raw, allCases<EmailCalendarAvailability>());
}

// Spelled out case by case, since capitalising the raw word notSupported would give
// "NotSupported".
QString title(EmailCalendarAvailability value)
{
    switch (value) {
    case EmailCalendarAvailability::busy: return u"Busy"_s;
    case EmailCalendarAvailability::free: return u"Free"_s;
    case EmailCalendarAvailability::tentative: return u"Tentative"_s;
    case EmailCalendarAvailability::unavailable: return u"Unavailable"_s;
    case EmailCalendarAvailability::notSupported: return u"Not Supported"_s;
    }
    return {};
}

QString toRaw(EmailCalendarParticipantStatus value)
{
    switch (value) {
    case EmailCalendarParticipantStatus::unknown: return u"unknown"_s;
    case EmailCalendarParticipantStatus::pending: return u"pending"_s;
    case EmailCalendarParticipantStatus::accepted: return u"accepted"_s;
    case EmailCalendarParticipantStatus::declined: return u"declined"_s;
    case EmailCalendarParticipantStatus::tentative: return u"tentative"_s;
    case EmailCalendarParticipantStatus::delegated: return u"delegated"_s;
    case EmailCalendarParticipantStatus::completed: return u"completed"_s;
    case EmailCalendarParticipantStatus::inProcess: return u"inProcess"_s;
    }
    return {};
}

template<>
std::optional<EmailCalendarParticipantStatus> fromRaw<EmailCalendarParticipantStatus>(const QString &raw)
{
    return rawCase<EmailCalendarParticipantStatus>(raw, allCases<EmailCalendarParticipantStatus>());
}

QString title(EmailCalendarParticipantStatus value)
{
    // This raw word joins two words, so capitalising alone would give "InProcess".
    if (value == EmailCalendarParticipantStatus::inProcess)
        return u"In Process"_s;
    // Only the first letter changes, so "pending" becomes "Pending". Indexing it needs a non-empty
    // word, which toRaw gives for each enumerator.
    QString raw = toRaw(value);
    raw[0] = raw[0].toUpper();
    return raw;
}

QString toRaw(EmailCalendarRecurrenceFrequency value)
{
    switch (value) {
    case EmailCalendarRecurrenceFrequency::none: return u"none"_s;
    case EmailCalendarRecurrenceFrequency::daily: return u"daily"_s;
    case EmailCalendarRecurrenceFrequency::weekly: return u"weekly"_s;
    case EmailCalendarRecurrenceFrequency::monthly: return u"monthly"_s;
    case EmailCalendarRecurrenceFrequency::yearly: return u"yearly"_s;
    }
    return {};
}

template<>
std::optional<EmailCalendarRecurrenceFrequency> fromRaw<EmailCalendarRecurrenceFrequency>(const QString &raw)
{
    return rawCase<EmailCalendarRecurrenceFrequency>(raw, allCases<EmailCalendarRecurrenceFrequency>());
}

// Capitalises the raw word, so a new frequency whose raw word joins two words would need a case of
// its own, as inProcess has among the participant statuses.
QString title(EmailCalendarRecurrenceFrequency value)
{
    QString raw = toRaw(value);
    raw[0] = raw[0].toUpper();
    return raw;
}

QString toRaw(EmailCalendarViewMode value)
{
    switch (value) {
    case EmailCalendarViewMode::day: return u"day"_s;
    case EmailCalendarViewMode::week: return u"week"_s;
    case EmailCalendarViewMode::month: return u"month"_s;
    case EmailCalendarViewMode::year: return u"year"_s;
    }
    return {};
}

template<>
std::optional<EmailCalendarViewMode> fromRaw<EmailCalendarViewMode>(const QString &raw)
{
    return rawCase<EmailCalendarViewMode>(raw, allCases<EmailCalendarViewMode>());
}

// Capitalising is enough here because each mode's raw word is a single word: "week" becomes
// "Week".
QString title(EmailCalendarViewMode value)
{
    QString raw = toRaw(value);
    raw[0] = raw[0].toUpper();
    return raw;
}

// Only the unavailable state carries its own text, handed in when the state was made; the others
// have fixed sentences and an empty message.
QString EmailCalendarAuthorizationState::statusText() const
{
    switch (m_kind) {
    case Kind::unavailable: return m_message;
    case Kind::notDetermined: return u"Calendar access has not been requested."_s;
    case Kind::fullAccess: return u"Calendar access is ready."_s;
    case Kind::writeOnly: return u"Calendar access can add events, but cannot show existing events."_s;
    case Kind::denied: return u"Calendar access is denied."_s;
    case Kind::restricted: return u"Calendar access is restricted."_s;
    }
    return {};
}

// Members are initialised in the order the struct declares them, id first, so the fallback reads
// the emailAddress parameter before it is moved from. Declaring emailAddress ahead of id would
// break that. The lower-casing touches id alone; emailAddress keeps its case.
EmailCalendarAttendee::EmailCalendarAttendee(std::optional<QString> id, std::optional<QString> name,
                                             QString emailAddress, EmailCalendarParticipantStatus status,
                                             bool isOrganizer, bool isCurrentUser)
    : id(id ? std::move(*id) : emailAddress.toLower())
    , name(std::move(name))
    , emailAddress(std::move(emailAddress))
    , status(status)
    , isOrganizer(isOrganizer)
    , isCurrentUser(isCurrentUser)
{
}

// A name made of spaces alone counts as missing, so the address is shown instead.
QString EmailCalendarAttendee::displayName() const
{
    if (name) {
        if (auto trimmed = trimmedNonEmpty(*name))
            return *trimmed;
    }
    return emailAddress;
}

// An interval of 0, -3 or 1 becomes 1, while 2 and above stay as given. The fields are public, so
// this holds only at construction and a later assignment can set another value.
EmailCalendarRecurrence::EmailCalendarRecurrence(EmailCalendarRecurrenceFrequency frequency, int interval,
                                                 std::optional<Date> endDate, std::optional<int> occurrenceCount,
                                                 std::optional<QString> rawRule)
    : frequency(frequency)
    , interval(interval >= 2 ? interval : 1)
    , endDate(endDate)
    , occurrenceCount(occurrenceCount)
    , rawRule(std::move(rawRule))
{
}

// Reads 64 bits first so that the range can be tested before narrowing: 2147483648 throws here,
// where a bare cast would turn it into a different number. The limits themselves, -2147483648 and
// 2147483647, are accepted.
int calendarjson::toInt(const QJsonValue &value)
{
    const qint64 number = json::toInt64(value);
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        throw JsonDecodingError({}, u"integer out of range"_s);
    return int(number);
}

namespace {

// Full encoding percent-encodes spaces and non-ASCII characters, so a space in the path is written
// as %20.
QJsonValue fromUrl(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

// The result is built in a local value, so a field that fails to read throws before the caller
// receives anything half filled.
EmailCalendarSource EmailCalendarSource::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    EmailCalendarSource source;
    source.id = r.string(u"id"_s);
    source.title = r.string(u"title"_s);
    source.accountName = r.optionalString(u"accountName"_s);
    source.colorHex = r.string(u"colorHex"_s);
    source.isWritable = r.boolean(u"isWritable"_s);
    source.provider = r.optional(u"provider"_s, json::enumeration(fromRaw<MailProvider>));
    return source;
}

QJsonObject EmailCalendarSource::toJson() const
{
    QJsonObject object{{u"id"_s, id}, {u"title"_s, title}, {u"colorHex"_s, colorHex}, {u"isWritable"_s, isWritable}};
    json::insertOptional(object, u"accountName"_s, accountName);
    // toRaw has several overloads; the lambda's parameter type picks the one for MailProvider.
    json::insertOptional(object, u"provider"_s, provider, [](MailProvider p) { return toRaw(p); });
    return object;
}

// The id is required here, so the constructor's fallback to the lower-cased address is not used,
// and an empty stored id stays empty.
EmailCalendarAttendee EmailCalendarAttendee::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    return EmailCalendarAttendee(r.string(u"id"_s), r.optionalString(u"name"_s), r.string(u"emailAddress"_s),
                                 r.required(u"status"_s, json::enumeration(fromRaw<EmailCalendarParticipantStatus>)),
                                 r.boolean(u"isOrganizer"_s), r.boolean(u"isCurrentUser"_s));
}

// The id is written even when it was derived from the address, since fromJson requires it.
QJsonObject EmailCalendarAttendee::toJson() const
{
    QJsonObject object{{u"id"_s, id},
                       {u"emailAddress"_s, emailAddress},
                       {u"status"_s, toRaw(status)},
                       {u"isOrganizer"_s, isOrganizer},
                       {u"isCurrentUser"_s, isCurrentUser}};
    json::insertOptional(object, u"name"_s, name);
    return object;
}

// The values are placed by position, so they must follow the order of the struct's fields. Offset
// and date are read independently: an alarm may hold either, both or neither.
EmailCalendarAlarm EmailCalendarAlarm::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    return EmailCalendarAlarm{r.string(u"id"_s), r.optionalNumber(u"relativeOffsetSeconds"_s),
                              r.optionalDate(u"absoluteDate"_s)};
}

QJsonObject EmailCalendarAlarm::toJson() const
{
    QJsonObject object{{u"id"_s, id}};
    json::insertOptional(object, u"relativeOffsetSeconds"_s, relativeOffsetSeconds,
                         [](double s) { return QJsonValue(s); });
    json::insertOptional(object, u"absoluteDate"_s, absoluteDate, json::fromDate);
    return object;
}

// The constructor receives 1 and the stored interval replaces it at the end. That keeps the round
// trip exact: an interval set to 0 after construction is written as 0 and reads back as 0, not 1.
EmailCalendarRecurrence EmailCalendarRecurrence::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    EmailCalendarRecurrence recurrence(
        r.required(u"frequency"_s, json::enumeration(fromRaw<EmailCalendarRecurrenceFrequency>)), 1,
        r.optionalDate(u"endDate"_s), r.optional(u"occurrenceCount"_s, calendarjson::toInt),
        r.optionalString(u"rawRule"_s));
    // A stored interval is taken as written, even one the initialiser would have raised to 1.
    recurrence.interval = r.required(u"interval"_s, calendarjson::toInt);
    return recurrence;
}

// The end date and the occurrence count are written independently; neither excludes the other
// here.
QJsonObject EmailCalendarRecurrence::toJson() const
{
    QJsonObject object{{u"frequency"_s, toRaw(frequency)}, {u"interval"_s, interval}};
    json::insertOptional(object, u"endDate"_s, endDate, json::fromDate);
    json::insertOptional(object, u"occurrenceCount"_s, occurrenceCount, [](int n) { return QJsonValue(n); });
    json::insertOptional(object, u"rawRule"_s, rawRule);
    return object;
}

// Starts from a default event and fills it field by field. A field added to the struct must be
// read here and written in toJson; left out of either, it would silently come back with its
// default.
EmailCalendarEvent EmailCalendarEvent::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    EmailCalendarEvent event;
    event.id = r.string(u"id"_s);
    event.externalIdentifier = r.optionalString(u"externalIdentifier"_s);
    event.iCalUID = r.optionalString(u"iCalUID"_s);
    event.calendarID = r.string(u"calendarID"_s);
    event.calendarTitle = r.string(u"calendarTitle"_s);
    event.calendarColorHex = r.string(u"calendarColorHex"_s);
    event.title = r.string(u"title"_s);
    event.startDate = r.date(u"startDate"_s);
    event.endDate = r.date(u"endDate"_s);
    event.isAllDay = r.boolean(u"isAllDay"_s);
    event.timeZoneID = r.optionalString(u"timeZoneID"_s);
    event.location = r.optionalString(u"location"_s);
    event.notes = r.optionalString(u"notes"_s);
    event.url = r.optional(u"url"_s, json::toUrl);
    event.availability = r.required(u"availability"_s, json::enumeration(fromRaw<EmailCalendarAvailability>));
    event.recurrence = r.optional(u"recurrence"_s, EmailCalendarRecurrence::fromJson);
    // Required even when there are none: an event without alarms still needs this key, which
    // toJson writes unconditionally. The same goes for attendees.
    event.alarms = r.required(u"alarms"_s, json::listOf(EmailCalendarAlarm::fromJson));
    // Read on its own and not matched against attendees, so the same person may appear in both.
    event.organizer = r.optional(u"organizer"_s, EmailCalendarAttendee::fromJson);
    event.attendees = r.required(u"attendees"_s, json::listOf(EmailCalendarAttendee::fromJson));
    event.provider = r.optional(u"provider"_s, json::enumeration(fromRaw<MailProvider>));
    event.providerEventID = r.optionalString(u"providerEventID"_s);
    event.isPendingInvitation = r.boolean(u"isPendingInvitation"_s);
    event.sourceMessageID = r.optionalString(u"sourceMessageID"_s);
    event.sourceThreadID = r.optionalString(u"sourceThreadID"_s);
    return event;
}

// The keys in this first list are the ones fromJson requires, so moving one of them to the
// optional group below would make some written events unreadable.
QJsonObject EmailCalendarEvent::toJson() const
{
    QJsonObject object{
        {u"id"_s, id},
        {u"calendarID"_s, calendarID},
        {u"calendarTitle"_s, calendarTitle},
        {u"calendarColorHex"_s, calendarColorHex},
        {u"title"_s, title},
        {u"startDate"_s, json::fromDate(startDate)},
        {u"endDate"_s, json::fromDate(endDate)},
        {u"isAllDay"_s, isAllDay},
        {u"availability"_s, toRaw(availability)},
        {u"alarms"_s, json::fromList(alarms, [](const EmailCalendarAlarm &a) { return a.toJson(); })},
        {u"attendees"_s, json::fromList(attendees, [](const EmailCalendarAttendee &a) { return a.toJson(); })},
        {u"isPendingInvitation"_s, isPendingInvitation}};
    json::insertOptional(object, u"externalIdentifier"_s, externalIdentifier);
    json::insertOptional(object, u"iCalUID"_s, iCalUID);
    json::insertOptional(object, u"timeZoneID"_s, timeZoneID);
    json::insertOptional(object, u"location"_s, location);
    json::insertOptional(object, u"notes"_s, notes);
    json::insertOptional(object, u"url"_s, url, fromUrl);
    // A recurrence that is present is written even when its frequency is none, so "no recurrence"
    // and "a recurrence of none" stay distinct after reading.
    json::insertOptional(object, u"recurrence"_s, recurrence,
                         [](const EmailCalendarRecurrence &r) { return r.toJson(); });
    json::insertOptional(object, u"organizer"_s, organizer, [](const EmailCalendarAttendee &a) { return a.toJson(); });
    json::insertOptional(object, u"provider"_s, provider, [](MailProvider p) { return toRaw(p); });
    json::insertOptional(object, u"providerEventID"_s, providerEventID);
    json::insertOptional(object, u"sourceMessageID"_s, sourceMessageID);
    json::insertOptional(object, u"sourceThreadID"_s, sourceThreadID);
    return object;
}

} // namespace halvic
