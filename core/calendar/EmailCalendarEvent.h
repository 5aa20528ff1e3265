#pragma once

#include "core/model/CaseIterable.h"
#include "core/model/MailProvider.h"
#include "foundation/Date.h"
#include "foundation/RawEnum.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>
#include <variant>

// The calendar's plain values: a calendar of the desktop's store, an event as the calendar shows
// it, its people, reminders and repetition, and the enumerations the screen names.
// Their JSON forms use the field names as keys and leave absent optionals out; `fromJson` throws
// JsonDecodingError for a missing or mistyped required field or a word outside an enumeration.

namespace halvic {

enum class EmailCalendarAvailability { busy, free, tentative, unavailable, notSupported };
template<>
struct CaseList<EmailCalendarAvailability>
{
    static constexpr std::array all{EmailCalendarAvailability::busy, EmailCalendarAvailability::free,
                                    EmailCalendarAvailability::tentative, EmailCalendarAvailability::unavailable,
                                    EmailCalendarAvailability::notSupported};
};
QString toRaw(EmailCalendarAvailability value);
template<>
std::optional<EmailCalendarAvailability> fromRaw<EmailCalendarAvailability>(const QString &raw);
QString title(EmailCalendarAvailability value);

enum class EmailCalendarParticipantStatus {
    unknown,
    pending,
    accepted,
    declined,
    tentative,
    delegated,
    completed,
    inProcess
};
template<>
struct CaseList<EmailCalendarParticipantStatus>
{
    static constexpr std::array all{
        EmailCalendarParticipantStatus::unknown,   EmailCalendarParticipantStatus::pending,
        EmailCalendarParticipantStatus::accepted,  EmailCalendarParticipantStatus::declined,
        EmailCalendarParticipantStatus::tentative, EmailCalendarParticipantStatus::delegated,
        EmailCalendarParticipantStatus::completed, EmailCalendarParticipantStatus::inProcess};
};
QString toRaw(EmailCalendarParticipantStatus value);
template<>
std::optional<EmailCalendarParticipantStatus> fromRaw<EmailCalendarParticipantStatus>(const QString &raw);
QString title(EmailCalendarParticipantStatus value);

enum class EmailCalendarRecurrenceFrequency { none, daily, weekly, monthly, yearly };
template<>
struct CaseList<EmailCalendarRecurrenceFrequency>
{
    static constexpr std::array all{EmailCalendarRecurrenceFrequency::none, EmailCalendarRecurrenceFrequency::daily,
                                    EmailCalendarRecurrenceFrequency::weekly, EmailCalendarRecurrenceFrequency::monthly,
                                    EmailCalendarRecurrenceFrequency::yearly};
};
QString toRaw(EmailCalendarRecurrenceFrequency value);
template<>
std::optional<EmailCalendarRecurrenceFrequency> fromRaw<EmailCalendarRecurrenceFrequency>(const QString &raw);
QString title(EmailCalendarRecurrenceFrequency value);

enum class EmailCalendarViewMode { day, week, month, year };
template<>
struct CaseList<EmailCalendarViewMode>
{
    static constexpr std::array all{EmailCalendarViewMode::day, EmailCalendarViewMode::week,
                                    EmailCalendarViewMode::month, EmailCalendarViewMode::year};
};
QString toRaw(EmailCalendarViewMode value);
template<>
std::optional<EmailCalendarViewMode> fromRaw<EmailCalendarViewMode>(const QString &raw);
QString title(EmailCalendarViewMode value);

/// The state of calendar access. On this desktop there is no permission to ask for: access is
/// full while the calendar service answers and unavailable, with the reason, while it does not.
class EmailCalendarAuthorizationState
{
public:
    enum class Kind { unavailable, notDetermined, fullAccess, writeOnly, denied, restricted };

    static EmailCalendarAuthorizationState unavailable(QString message)
    {
        return {Kind::unavailable, std::move(message)};
    }
    static EmailCalendarAuthorizationState notDetermined() { return {Kind::notDetermined, {}}; }
    static EmailCalendarAuthorizationState fullAccess() { return {Kind::fullAccess, {}}; }
    static EmailCalendarAuthorizationState writeOnly() { return {Kind::writeOnly, {}}; }
    static EmailCalendarAuthorizationState denied() { return {Kind::denied, {}}; }
    static EmailCalendarAuthorizationState restricted() { return {Kind::restricted, {}}; }

    Kind kind() const { return m_kind; }
    bool allowsReading() const { return m_kind == Kind::fullAccess; }
    bool allowsWriting() const { return m_kind == Kind::fullAccess || m_kind == Kind::writeOnly; }
    QString statusText() const;

    bool operator==(const EmailCalendarAuthorizationState &) const = default;

private:
    EmailCalendarAuthorizationState(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }
    Kind m_kind;
    QString m_message;
};

/// One calendar of the desktop's calendar store.
struct EmailCalendarSource
{
    QString id;
    QString title;
    std::optional<QString> accountName;
    /// "#RRGGBB", upper-case digits.
    QString colorHex;
    bool isWritable = false;
    std::optional<MailProvider> provider;

    static EmailCalendarSource fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const EmailCalendarSource &) const = default;
};

struct EmailCalendarAttendee
{
    /// The lower-cased address when none is given.
    EmailCalendarAttendee(std::optional<QString> id, std::optional<QString> name, QString emailAddress,
                          EmailCalendarParticipantStatus status, bool isOrganizer, bool isCurrentUser);

    QString id;
    std::optional<QString> name;
    QString emailAddress;
    EmailCalendarParticipantStatus status = EmailCalendarParticipantStatus::unknown;
    bool isOrganizer = false;
    bool isCurrentUser = false;

    static EmailCalendarAttendee fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    /// The trimmed name when one is left, else the address.
    QString displayName() const;
    bool operator==(const EmailCalendarAttendee &) const = default;
};

struct EmailCalendarAlarm
{
    QString id;
    /// Negative is before the start.
    std::optional<double> relativeOffsetSeconds;
    std::optional<Date> absoluteDate;

    static EmailCalendarAlarm fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const EmailCalendarAlarm &) const = default;
};

struct EmailCalendarRecurrence
{
    /// An interval below 2 is taken as 1.
    EmailCalendarRecurrence(EmailCalendarRecurrenceFrequency frequency, int interval, std::optional<Date> endDate,
                            std::optional<int> occurrenceCount, std::optional<QString> rawRule);

    EmailCalendarRecurrenceFrequency frequency = EmailCalendarRecurrenceFrequency::none;
    int interval = 1;
    std::optional<Date> endDate;
    std::optional<int> occurrenceCount;
    /// The source's own rule text; for an invitation, the RRULE value.
    std::optional<QString> rawRule;

    static EmailCalendarRecurrence fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool isRepeating() const { return frequency != EmailCalendarRecurrenceFrequency::none; }
    bool operator==(const EmailCalendarRecurrence &) const = default;
};

/// One event as the calendar shows it: from the store, or a pending invitation in the grid.
struct EmailCalendarEvent
{
    /// The store's identifier of this occurrence, or "pending:" and the invitation's id.
    QString id;
    std::optional<QString> externalIdentifier;
    std::optional<QString> iCalUID;
    QString calendarID;
    QString calendarTitle;
    QString calendarColorHex;
    QString title;
    /// A whole-day event's dates are midnight UTC of its first day and of the day after its last.
    Date startDate;
    Date endDate;
    bool isAllDay = false;
    /// The zone its times are written in (an IANA id, "UTC"); none for floating times and whole
    /// days. Kept when the event is saved again, so its repeats stay on that zone's clock.
    std::optional<QString> timeZoneID;
    std::optional<QString> location;
    std::optional<QString> notes;
    std::optional<QUrl> url;
    EmailCalendarAvailability availability = EmailCalendarAvailability::busy;
    std::optional<EmailCalendarRecurrence> recurrence;
    QList<EmailCalendarAlarm> alarms;
    std::optional<EmailCalendarAttendee> organizer;
    QList<EmailCalendarAttendee> attendees;
    std::optional<MailProvider> provider;
    std::optional<QString> providerEventID;
    bool isPendingInvitation = false;
    std::optional<QString> sourceMessageID;
    std::optional<QString> sourceThreadID;

    static EmailCalendarEvent fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const EmailCalendarEvent &) const = default;
};

namespace calendarjson {
/// A JSON integer that fits `int`; anything else fails to decode.
int toInt(const QJsonValue &value);
} // namespace calendarjson

} // namespace halvic
