#include "EmailCalendarEvent.h"

#include "core/store/EmailStorageHelpers.h"
#include "foundation/RawCase.h"

using namespace Qt::StringLiterals;

namespace halvic {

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
    if (value == EmailCalendarParticipantStatus::inProcess)
        return u"In Process"_s;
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

QString title(EmailCalendarViewMode value)
{
    QString raw = toRaw(value);
    raw[0] = raw[0].toUpper();
    return raw;
}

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

QString EmailCalendarAttendee::displayName() const
{
    if (name) {
        if (auto trimmed = trimmedNonEmpty(*name))
            return *trimmed;
    }
    return emailAddress;
}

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

} // namespace halvic
