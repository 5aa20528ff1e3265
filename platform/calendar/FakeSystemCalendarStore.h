#pragma once

#include "calendar/SystemCalendarStore.h"

#include <functional>

// A calendar store in memory for the tests of what sits above the store: calendars and events
// are set directly, every call is recorded, and failures are programmed.

namespace halvic {

class FakeSystemCalendarStore : public SystemCalendarStore
{
public:
    struct EventsQuery
    {
        Date from;
        Date to;
        QSet<QString> calendarIds;
    };
    struct Removal
    {
        QString eventId;
        SystemCalendarSpan span;
    };

    std::optional<QString> unavailable;
    QList<SystemCalendar> storedCalendars;
    std::optional<QString> defaultCalendar;
    /// Occurrences as stored; each id names one occurrence.
    QList<SystemCalendarEvent> storedEvents;
    std::optional<QString> saveFailure;
    std::optional<QString> removeFailure;
    /// Runs inside every save and removal, before it is made: what else happens while a call waits.
    std::function<void()> whileWriting;

    QList<EventsQuery> eventQueries;
    QList<std::pair<std::optional<QString>, SystemCalendarEventChanges>> saves;
    QList<Removal> removals;

    std::optional<QString> unavailableReason() override { return unavailable; }
    QList<SystemCalendar> calendars() override { return unavailable ? QList<SystemCalendar>{} : storedCalendars; }
    std::optional<QString> defaultCalendarId() override { return defaultCalendar; }
    QList<SystemCalendarEvent> events(Date from, Date to, const QSet<QString> &calendarIds) override;
    std::optional<SystemCalendarEvent> event(const QString &eventId) override;
    SystemCalendarEvent save(const std::optional<QString> &eventId, const SystemCalendarEventChanges &changes) override;
    void remove(const QString &eventId, SystemCalendarSpan span) override;

private:
    int m_nextId = 1;
};

} // namespace halvic
