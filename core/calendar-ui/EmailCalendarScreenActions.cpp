/*
 * Turns what the user does on the screen (replies to invitations, navigation, selection, filter
 * and zone choices) into calls on the calendar model, and keeps no copy of the result here. Adding
 * an invitation, loading and asking for access go through afterTheHandler, so they run on a later
 * turn of the event loop and must look at m_calendar again then. The other actions reach the model
 * directly. Without a calendar, the model is left out and at most the screen's own flags change.
 */
#include "EmailCalendarScreen.h"

#include "core/calendar/EmailCalendarViewModel.h"

namespace halvic {

// --- Pending invitations. ---

QString EmailCalendarScreen::pendingMenuTitle() const
{
    // Counts the rows of the list model, so the number agrees with the list the view shows: three
    // rows give "Pending 3", none gives the bare word.
    const int count = m_pendingInvites->rowCount();
    return count > 0 ? tr("Pending %1").arg(count) : tr("Pending");
}

QString EmailCalendarScreen::replyUnavailableReason() const
{
    return tr("Replies can't be sent from the calendar yet. Reply from the mail thread instead.");
}

// Returns a copy of the first invitation with this id. A result also proves that m_calendar is
// set, which respond and dismissInvite rely on when they use it unchecked.
std::optional<EmailCalendarPendingInvite> EmailCalendarScreen::invite(const QString &id) const
{
    if (!m_calendar)
        return std::nullopt;
    for (const EmailCalendarPendingInvite &invite : m_calendar->pendingInvites()) {
        if (invite.id == id)
            return invite;
    }
    return std::nullopt;
}

void EmailCalendarScreen::afterTheHandler(std::function<void()> work)
{
    // The calendar service is waited for with the window's loop turning; a control's handler
    // that waited in it could see its own control destroyed by a refresh meanwhile.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void EmailCalendarScreen::addInvite(const QString &inviteID)
{
    // The id is captured by value and looked up when the work runs: an invitation that has gone by
    // then is skipped.
    afterTheHandler([this, inviteID] {
        if (const auto found = invite(inviteID); found && m_calendar)
            m_calendar->addInvite(*found);
    });
}

void EmailCalendarScreen::respond(const QString &inviteID, const QString &action)
{
    const auto found = invite(inviteID);
    // An action text that matches no case gives no value, and then no reply is made.
    const auto rsvp = fromRaw<EmailCalendarRSVPAction>(action);
    if (found && rsvp)
        m_calendar->respond(*found, *rsvp);
}

void EmailCalendarScreen::dismissInvite(const QString &inviteID)
{
    if (const auto found = invite(inviteID))
        m_calendar->dismissInvite(*found);
}

// --- Actions. ---

void EmailCalendarScreen::appear()
{
    // Set before the calendar is checked, so that being on screen is remembered even when there is
    // no calendar yet.
    m_shown = true;
    if (!m_calendar)
        return;
    // This can open the inspector but does not close it; with nothing to inspect, the user's
    // stored choice stands.
    if (m_calendar->editorDraft() || m_calendar->selectedEventID())
        setInspectorVisible(true);
    afterTheHandler([this] {
        if (m_calendar)
            m_calendar->load();
    });
}

void EmailCalendarScreen::requestAccess()
{
    afterTheHandler([this] {
        if (m_calendar)
            m_calendar->requestAccess();
    });
}

void EmailCalendarScreen::today()
{
    if (m_calendar)
        m_calendar->goToToday();
}

void EmailCalendarScreen::previous()
{
    if (m_calendar)
        m_calendar->moveVisibleDate(-1);
}

void EmailCalendarScreen::next()
{
    if (m_calendar)
        m_calendar->moveVisibleDate(1);
}

void EmailCalendarScreen::newEvent()
{
    setInspectorVisible(true);
    if (m_calendar)
        m_calendar->createEvent();
}

void EmailCalendarScreen::toggleInspector()
{
    setInspectorVisible(!inspectorVisible());
}

void EmailCalendarScreen::select(const QString &eventID)
{
    if (!m_calendar)
        return;
    if (eventID.isEmpty()) {
        m_calendar->selectEvent(std::nullopt);
        return;
    }
    // Only visible events are searched. An unknown id leaves both the selection and the inspector
    // as they were.
    for (const EmailCalendarEvent &event : m_calendar->visibleEvents()) {
        if (event.id == eventID) {
            setInspectorVisible(true);
            m_calendar->selectEvent(event);
            return;
        }
    }
}

void EmailCalendarScreen::openDay(QDate day)
{
    if (!m_calendar || !day.isValid())
        return;
    // Noon of the day in the chosen zone: the day stays the same whatever the zone's offset.
    m_calendar->setVisibleDate(Date::fromDateTime(QDateTime(day, QTime(12, 0), zone())));
    m_calendar->setViewMode(EmailCalendarViewMode::day);
    // Queued on the calendar, not on the screen, so the refresh still runs if the screen goes away
    // first. It comes after the new date and mode are both set.
    QMetaObject::invokeMethod(
        m_calendar,
        [calendar = m_calendar] {
            if (calendar)
                calendar->refreshCalendarData();
        },
        Qt::QueuedConnection);
}

void EmailCalendarScreen::selectAllCalendars()
{
    if (m_calendar)
        m_calendar->selectAllCalendars();
}

void EmailCalendarScreen::selectAccount(const QString &account)
{
    if (m_calendar)
        m_calendar->selectCalendars(account);
}

void EmailCalendarScreen::toggleCalendar(const QString &calendarID)
{
    if (m_calendar)
        m_calendar->toggleCalendar(calendarID);
}

void EmailCalendarScreen::selectTimeZone(const QString &identifier)
{
    if (m_calendar)
        m_calendar->selectTimeZone(identifier);
}

void EmailCalendarScreen::togglePinnedTimeZone()
{
    if (m_calendar)
        m_calendar->togglePinnedSelectedTimeZone();
}

} // namespace halvic
