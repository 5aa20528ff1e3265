/*
 * Opens, saves and deletes calendar events for the view model. A new event starts as an editor
 * draft, which saveEditorDraft hands to the event client and clears once the client has returned
 * the saved event; deletion works on the selected event id. Both writes are bracketed by
 * startWrite and endWrite, and a refused start ends the call. After a write the calendar data is
 * refreshed, while an exception from the client becomes a failure message.
 */
#include "EmailCalendarViewModel.h"

#include "core/store/EmailStorageHelpers.h"
#include "foundation/Uuid.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QUuid>

using namespace Qt::StringLiterals;

namespace halvic {

// Tries the caller's choice first, then a selected writable calendar, the client's default, and
// finally whatever writable calendar comes first in the list. A given id is taken as it is.
std::optional<QString> EmailCalendarViewModel::writableCalendarForNewEvent(const std::optional<QString> &given) const
{
    if (given)
        return given;
    for (const EmailCalendarSource &calendar : m_calendars) {
        if (m_selectedCalendarIDs.contains(calendar.id) && calendar.isWritable)
            return calendar.id;
    }
    if (auto fallback = m_eventKitClient->defaultWritableCalendarID())
        return fallback;
    for (const EmailCalendarSource &calendar : m_calendars) {
        if (calendar.isWritable)
            return calendar.id;
    }
    // Reached when no listed calendar is writable: the first one still gives the draft a calendar
    // id.
    if (!m_calendars.isEmpty())
        return m_calendars.first().id;
    return std::nullopt;
}

void EmailCalendarViewModel::createEvent(const std::optional<Date> &startDate, const std::optional<QString> &calendarID)
{
    const Date start = startDate.value_or(m_visibleDate);
    setSelectedEventID(std::nullopt);
    setSelectedInviteID(std::nullopt);
    EmailCalendarEventDraft draft;
    draft.calendarID = writableCalendarForNewEvent(calendarID).value_or(QString());
    draft.startDate = start;
    // One hour long to begin with: a start at 14:00 gives an end at 15:00.
    draft.endDate = start.addingSeconds(3600);
    draft.newEventUID = uuidString(QUuid::createUuid());
    // The times are entered on the chosen zone's clock, and the event repeats on it.
    if (const QTimeZone zone(m_selectedTimeZoneID.toUtf8()); zone.isValid())
        draft.timeZoneID = QString::fromUtf8(zone.id());
    setEditorDraft(draft);
}

void EmailCalendarViewModel::saveEditorDraft()
{
    // A press while its own save waits does nothing: the first one still holds the draft.
    if (!m_editorDraft || !startWrite(Operation::saveEvent))
        return;
    // Ends the write on the error return as well as on success.
    const auto done = qScopeGuard([this] { endWrite(Operation::saveEvent); });
    // Named before the first attempt (a new draft has it from the start): a save tried again
    // changes what an unanswered one made.
    if (!m_editorDraft->newEventUID)
        m_editorDraft->newEventUID = uuidString(QUuid::createUuid());
    const EmailCalendarEventDraft draft = *m_editorDraft;
    EmailCalendarEvent saved;
    try {
        saved = m_eventKitClient->save(draft);
    } catch (const std::exception &error) {
        // The draft is not cleared on this path, so it keeps its event UID for another press of
        // save.
        fail(Operation::saveEvent, emailDisplayMessage(error), u"Calendar save failed."_s);
        return;
    }
    setEditorDraft(std::nullopt);
    setSelectedEventID(saved.id);
    refreshCalendarData();
    succeed(Operation::saveEvent);
    setStatusMessage(u"Saved "_s + saved.title + u'.');
}

void EmailCalendarViewModel::deleteSelectedEvent()
{
    if (!m_selectedEventID || !startWrite(Operation::deleteEvent))
        return;
    const auto done = qScopeGuard([this] { endWrite(Operation::deleteEvent); });
    const QString eventID = *m_selectedEventID;
    try {
        m_eventKitClient->deleteEvent(eventID, SystemCalendarSpan::thisEvent);
    } catch (const std::exception &error) {
        fail(Operation::deleteEvent, emailDisplayMessage(error), u"Calendar delete failed."_s);
        return;
    }
    setSelectedEventID(std::nullopt);
    setEditorDraft(std::nullopt);
    refreshCalendarData();
    succeed(Operation::deleteEvent);
    setStatusMessage(u"Deleted event."_s);
}

} // namespace halvic
