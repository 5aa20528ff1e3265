#pragma once

#include "foundation/Date.h"
#include "foundation/UserFacingError.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

// The desktop's calendar store, as narrow as the calendar client needs it. Events come with their
// repeats expanded: every occurrence of a repeating event has an identifier of its own, so a
// change or removal of "this event" reaches that occurrence and no other.

namespace halvic {

enum class SystemCalendarSpan { thisEvent, futureEvents };

/// What kind of account a calendar belongs to, as far as the calendar rules care.
enum class SystemCalendarKind { local, calDAV, google, exchange, subscription, birthdays, other };

enum class SystemCalendarAvailability { busy, free, tentative, unavailable, notSupported };

enum class SystemParticipantStatus {
    unknown,
    pending,
    accepted,
    declined,
    tentative,
    delegated,
    completed,
    inProcess,
    other
};

enum class SystemRecurrenceFrequency { daily, weekly, monthly, yearly, other };

struct SystemCalendar
{
    QString id;
    QString title;
    /// The title of the account (or collection) the calendar belongs to.
    QString sourceTitle;
    /// The stored colour text ("#3b82f6", a colour name, or empty when the calendar has none).
    QString color;
    bool allowsContentModifications = false;
    SystemCalendarKind kind = SystemCalendarKind::other;

    bool operator==(const SystemCalendar &) const = default;
};

struct SystemCalendarParticipant
{
    /// The address as the store gives it, usually "mailto:…".
    QString url;
    std::optional<QString> name;
    SystemParticipantStatus status = SystemParticipantStatus::unknown;
    /// The address is one of the user's own: the calendar account's or a mail identity's.
    bool isCurrentUser = false;

    bool operator==(const SystemCalendarParticipant &) const = default;
};

struct SystemCalendarAlarm
{
    /// Seconds from the start; negative is before it. Zero for an alarm at a fixed time.
    double relativeOffset = 0;
    std::optional<Date> absoluteDate;

    bool operator==(const SystemCalendarAlarm &) const = default;
};

struct SystemRecurrenceRule
{
    SystemRecurrenceFrequency frequency = SystemRecurrenceFrequency::other;
    int interval = 1;
    std::optional<Date> endDate;
    /// Zero when the rule ends by date or not at all.
    int occurrenceCount = 0;
    /// A whole rule text (RFC 5545 RRULE value) to store as it is; wins over the fields above.
    std::optional<QString> rawRule;

    bool operator==(const SystemRecurrenceRule &) const = default;
};

/// Times of events are instants. A whole-day event has no instant: its dates are carried as
/// midnight UTC of its first day and of the day after its last (exclusive), and are read back as
/// those dates whatever zone the desktop or the user is in.
struct SystemCalendarEvent
{
    /// This occurrence's identifier in the store.
    QString id;
    QString calendarId;
    /// The iCalendar UID of the series.
    std::optional<QString> externalIdentifier;
    /// Absent when the stored event has no title at all.
    std::optional<QString> title;
    Date startDate;
    Date endDate;
    bool isAllDay = false;
    /// The zone the start is written in (an IANA id, "UTC" for a time in UTC); none for a
    /// floating time or a whole day. Repeats are expanded in it.
    std::optional<QString> timeZoneId;
    /// One occurrence of a repeating series (its identifier carries the RECURRENCE-ID).
    bool isOccurrence = false;
    std::optional<QString> location;
    std::optional<QString> notes;
    std::optional<QUrl> url;
    SystemCalendarAvailability availability = SystemCalendarAvailability::busy;
    QList<SystemRecurrenceRule> recurrenceRules;
    QList<SystemCalendarAlarm> alarms;
    std::optional<SystemCalendarParticipant> organizer;
    QList<SystemCalendarParticipant> attendees;

    bool operator==(const SystemCalendarEvent &) const = default;
};

/// A time of a series beside its start: an excluded or extra occurrence, the original start of a
/// changed one.
struct SystemCalendarTime
{
    Date instant;
    bool isAllDay = false;
    /// The IANA zone it is written in; UTC without one. Ignored for a whole day.
    std::optional<QString> timeZoneId;

    bool operator==(const SystemCalendarTime &) const = default;
};

/// One occurrence of a new series written with its own times and texts.
struct SystemCalendarOccurrenceChanges
{
    SystemCalendarTime recurrenceId;
    QString title;
    Date startDate;
    Date endDate;
    bool isAllDay = false;
    std::optional<QString> timeZoneId;
    std::optional<QString> location;
    std::optional<QString> notes;

    bool operator==(const SystemCalendarOccurrenceChanges &) const = default;
};

/// What a save writes. An absent `alarms` or `recurrenceRules` keeps what the stored event has.
struct SystemCalendarEventChanges
{
    QString calendarId;
    /// The UID a new event is made with, named by the caller before its first attempt: when the
    /// calendar holds an event of that UID already (an attempt whose answer never came back),
    /// that event is changed instead of a second one made. Ignored for a change of a stored event.
    std::optional<QString> uid;
    QString title;
    Date startDate;
    Date endDate;
    bool isAllDay = false;
    /// The IANA zone the times are written in, so that repeats follow its clock; none for the
    /// desktop's zone. Ignored for a whole-day event.
    std::optional<QString> timeZoneId;
    std::optional<QString> location;
    std::optional<QString> notes;
    std::optional<QUrl> url;
    SystemCalendarAvailability availability = SystemCalendarAvailability::busy;
    std::optional<QList<SystemCalendarAlarm>> alarms;
    std::optional<QList<SystemRecurrenceRule>> recurrenceRules;
    /// Only when a new event is made: the series' excluded and extra occurrences, its changed
    /// occurrences (written with it, or the event is not made), and a VTIMEZONE to write the
    /// times in when `timeZoneId` is none (the zone's own TZID names it).
    QList<SystemCalendarTime> exceptionDates;
    QList<SystemCalendarTime> additionalDates;
    QList<SystemCalendarOccurrenceChanges> changedOccurrences;
    std::optional<QString> timeZoneDefinition;
};

/// A failure of the calendar store, with the store's own sentence.
class SystemCalendarError : public UserFacingError
{
public:
    explicit SystemCalendarError(QString message)
        : m_message(std::move(message))
    {
    }
    QString displayMessage() const override { return m_message; }

private:
    QString m_message;
};

class SystemCalendarStore
{
public:
    virtual ~SystemCalendarStore() = default;

    /// None while the store answers; otherwise the sentence that says why it cannot be used.
    virtual std::optional<QString> unavailableReason() = 0;
    /// Every event calendar, in the store's order.
    virtual QList<SystemCalendar> calendars() = 0;
    /// The calendar new events go to by default, when there is one.
    virtual std::optional<QString> defaultCalendarId() = 0;
    /// The occurrences from `from` to `to` (overlapping the range) in the named calendars, or in
    /// all when `calendarIds` is empty.
    virtual QList<SystemCalendarEvent> events(Date from, Date to, const QSet<QString> &calendarIds) = 0;
    /// None only when the store says it holds no such event; throws SystemCalendarError when it
    /// could not be asked.
    virtual std::optional<SystemCalendarEvent> event(const QString &eventId) = 0;
    /// Creates an event (no `eventId`) or changes the stored occurrence `eventId` only; returns
    /// it as stored. Throws SystemCalendarError.
    virtual SystemCalendarEvent save(const std::optional<QString> &eventId,
                                     const SystemCalendarEventChanges &changes) = 0;
    /// Removes the occurrence, or it and every later one. Throws SystemCalendarError.
    virtual void remove(const QString &eventId, SystemCalendarSpan span) = 0;
};

} // namespace halvic
