#pragma once

#include "core/calendar/EmailCalendarEvent.h"

// A calendar invitation found in the owner's mail, held until the owner adds or dismisses it.

namespace halvic {

enum class EmailCalendarPendingInviteStatus { pending, added, accepted, tentative, declined, dismissed, canceled };
template<>
struct CaseList<EmailCalendarPendingInviteStatus>
{
    static constexpr std::array all{
        EmailCalendarPendingInviteStatus::pending,  EmailCalendarPendingInviteStatus::added,
        EmailCalendarPendingInviteStatus::accepted, EmailCalendarPendingInviteStatus::tentative,
        EmailCalendarPendingInviteStatus::declined, EmailCalendarPendingInviteStatus::dismissed,
        EmailCalendarPendingInviteStatus::canceled};
};
QString toRaw(EmailCalendarPendingInviteStatus value);
template<>
std::optional<EmailCalendarPendingInviteStatus> fromRaw<EmailCalendarPendingInviteStatus>(const QString &raw);
inline bool isVisiblePending(EmailCalendarPendingInviteStatus status)
{
    return status == EmailCalendarPendingInviteStatus::pending;
}

enum class EmailCalendarInviteMethod { publish, request, reply, cancel, add, counter, declineCounter, unknown };
QString toRaw(EmailCalendarInviteMethod value);
template<>
std::optional<EmailCalendarInviteMethod> fromRaw<EmailCalendarInviteMethod>(const QString &raw);

enum class EmailCalendarRSVPAction { accept, tentative, decline };
template<>
struct CaseList<EmailCalendarRSVPAction>
{
    static constexpr std::array all{EmailCalendarRSVPAction::accept, EmailCalendarRSVPAction::tentative,
                                    EmailCalendarRSVPAction::decline};
};
QString toRaw(EmailCalendarRSVPAction value);
template<>
std::optional<EmailCalendarRSVPAction> fromRaw<EmailCalendarRSVPAction>(const QString &raw);
QString title(EmailCalendarRSVPAction value);
EmailCalendarPendingInviteStatus resultingStatus(EmailCalendarRSVPAction value);

/// A date of an invitation's series (an excluded or an extra occurrence, the original start of a
/// moved one), in the zone it was written in.
struct EmailCalendarInviteTime
{
    Date date;
    bool isAllDay = false;
    /// IANA id or "UTC"; none for floating times, whole days and times of the text's own zone.
    std::optional<QString> timeZoneID;

    bool operator==(const EmailCalendarInviteTime &) const = default;

    static EmailCalendarInviteTime fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// One occurrence of the invitation's series that the sender moved or changed.
struct EmailCalendarInviteOccurrence
{
    /// The start the series' rule gives it.
    EmailCalendarInviteTime recurrenceID;
    QString title;
    Date startDate;
    Date endDate;
    bool isAllDay = false;
    std::optional<QString> timeZoneID;
    std::optional<QString> location;
    std::optional<QString> notes;

    bool operator==(const EmailCalendarInviteOccurrence &) const = default;

    static EmailCalendarInviteOccurrence fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

struct EmailCalendarPendingInvite
{
    QString id;
    QString uid;
    EmailCalendarInviteMethod method = EmailCalendarInviteMethod::unknown;
    MailProvider provider = MailProvider::imap;
    QString accountId;
    QString sourceMessageID;
    QString sourceThreadID;
    std::optional<QString> providerAttachmentId;
    QString title;
    Date startDate;
    Date endDate;
    bool isAllDay = false;
    /// The zone the invitation's times are written in (IANA id, "UTC"); none for floating
    /// times and whole days. The event is added in it, so its repeats follow that zone's clock.
    std::optional<QString> timeZoneID;
    std::optional<QString> location;
    std::optional<QString> notes;
    std::optional<EmailCalendarAttendee> organizer;
    QList<EmailCalendarAttendee> attendees;
    std::optional<EmailCalendarRecurrence> recurrence;
    std::optional<int> sequence;
    EmailCalendarPendingInviteStatus status = EmailCalendarPendingInviteStatus::pending;
    Date detectedAt;
    std::optional<QString> rawMethod;
    /// The series as sent, beside its rule: excluded and extra occurrences and the moved ones.
    QList<EmailCalendarInviteTime> exceptionDates;
    QList<EmailCalendarInviteTime> extraDates;
    QList<EmailCalendarInviteOccurrence> movedOccurrences;
    /// The sender's VTIMEZONE when the start's zone is one no zone database names: the event is
    /// written with it, so that its repeats follow the sender's rules.
    std::optional<QString> timeZoneDefinition;
    /// Why the invitation cannot be added as sent; it is shown, but adding it is refused.
    std::optional<QString> addRefusal;

    bool operator==(const EmailCalendarPendingInvite &) const = default;

    /// In the calendar values' JSON form; the id is taken as stored, never derived again. The
    /// series' lists are written only when they hold something, and read as empty when missing.
    static EmailCalendarPendingInvite fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    /// provider:account:uid:seconds, with every character outside letters, marks, digits, "-",
    /// "_" and ":" made a dash; the same on every run and machine.
    static QString stableID(const QString &uid, Date startDate, MailProvider provider, const QString &accountId);
    /// Gives the record its stable identifier when `id` is empty.
    void assignStableIDIfMissing();
    /// The invitation as an event of `calendar`; "pending:" and the invitation's id without `eventID`.
    EmailCalendarEvent calendarEvent(const EmailCalendarSource &calendar,
                                     const std::optional<QString> &eventID = std::nullopt) const;
};

} // namespace halvic
