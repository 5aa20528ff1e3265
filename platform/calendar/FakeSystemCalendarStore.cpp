/*
 * Writes change the same in-memory list that the lookups filter, so a saved event is found by the
 * next query. Each write is logged first, then runs the hook, then throws if a failure is set, and
 * only after that touches the list; a refused write therefore leaves its record but changes no
 * event itself.
 */
#include "FakeSystemCalendarStore.h"

using namespace Qt::StringLiterals;

namespace halvic {

QList<SystemCalendarEvent> FakeSystemCalendarStore::events(Date from, Date to, const QSet<QString> &calendarIds)
{
    eventQueries.append({from, to, calendarIds});
    QList<SystemCalendarEvent> found;
    for (const SystemCalendarEvent &event : std::as_const(storedEvents)) {
        // An empty set means no filter: events of every calendar pass.
        if (!calendarIds.isEmpty() && !calendarIds.contains(event.calendarId))
            continue;
        // Both bounds are exclusive: an event from 9 to 10 is not found by a query starting at 10.
        if (event.startDate < to && event.endDate > from)
            found.append(event);
    }
    return found;
}

std::optional<SystemCalendarEvent> FakeSystemCalendarStore::event(const QString &eventId)
{
    for (const SystemCalendarEvent &event : std::as_const(storedEvents)) {
        if (event.id == eventId)
            return event;
    }
    return std::nullopt;
}

SystemCalendarEvent FakeSystemCalendarStore::save(const std::optional<QString> &eventId,
                                                  const SystemCalendarEventChanges &changes)
{
    saves.append({eventId, changes});
    if (whileWriting)
        whileWriting();
    if (saveFailure)
        throw SystemCalendarError(*saveFailure);
    // Searched only after the hook, which may change the list and would make an earlier index
    // stale. Without an id, a matching uid updates the stored event instead of adding a second
    // one.
    qsizetype index = -1;
    for (qsizetype i = 0; i < storedEvents.size(); ++i) {
        if (eventId ? storedEvents[i].id == *eventId : changes.uid && storedEvents[i].externalIdentifier == changes.uid)
            index = i;
    }
    SystemCalendarEvent event;
    if (index >= 0) {
        event = storedEvents[index];
    } else {
        // An id that matches nothing also ends here, and the event gets a fresh id, not the one
        // passed in.
        event.id = u"fake-event-"_s + QString::number(m_nextId++);
        event.externalIdentifier = changes.uid.value_or(event.id);
    }
    event.calendarId = changes.calendarId;
    event.title = changes.title;
    event.startDate = changes.startDate;
    event.endDate = changes.endDate;
    event.isAllDay = changes.isAllDay;
    event.location = changes.location;
    event.notes = changes.notes;
    event.url = changes.url;
    event.availability = changes.availability;
    // Unset keeps the stored alarms; an empty list clears them.
    if (changes.alarms)
        event.alarms = *changes.alarms;
    if (changes.recurrenceRules)
        event.recurrenceRules = *changes.recurrenceRules;
    if (index >= 0)
        storedEvents[index] = event;
    else
        storedEvents.append(event);
    return event;
}

void FakeSystemCalendarStore::remove(const QString &eventId, SystemCalendarSpan span)
{
    removals.append({eventId, span});
    if (whileWriting)
        whileWriting();
    if (removeFailure)
        throw SystemCalendarError(*removeFailure);
    // The span is only recorded: whatever its value, just the entries with this id go, and an
    // unknown id is no error.
    storedEvents.removeIf([&](const SystemCalendarEvent &event) { return event.id == eventId; });
}

} // namespace halvic
