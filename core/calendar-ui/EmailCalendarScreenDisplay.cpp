/*
 * Answers the views' questions about the calendar: banner, mode, title, inspector content, filter,
 * zones and grid measures. The getters read the model afresh on each call and shape the result
 * into strings, indexes and maps, with the layout functions doing the formatting and the
 * measuring. Each has a fixed answer for a missing calendar, so the views can bind before one is
 * set. The inspector's visibility is the exception: it lives in the user defaults and works
 * without a calendar.
 */
#include "EmailCalendarScreen.h"

#include "EmailCalendarLayout.h"

#include "core/calendar/EmailCalendarViewModel.h"
#include "core/store/EmailStorageHelpers.h"
#include "foundation/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace halvic {

namespace layout = calendarLayout;

// --- State and banner. ---

bool EmailCalendarScreen::hasFullAccess() const
{
    return m_calendar && m_calendar->authorizationState().kind() == EmailCalendarAuthorizationState::Kind::fullAccess;
}

QString EmailCalendarScreen::accessStatusText() const
{
    return m_calendar ? m_calendar->authorizationState().statusText() : QString();
}

QString EmailCalendarScreen::bannerText() const
{
    if (!m_calendar)
        return {};
    // The error is tested first, so a failure stays readable while a new load is running.
    if (m_calendar->lastErrorMessage())
        return *m_calendar->lastErrorMessage();
    return m_calendar->isLoading() ? u"Refreshing calendar..."_s : QString();
}

bool EmailCalendarScreen::bannerIsError() const
{
    // Has to test the same condition as the error branch of bannerText, or the loading text would
    // be styled as a failure.
    return m_calendar && m_calendar->lastErrorMessage().has_value();
}

bool EmailCalendarScreen::savingEvent() const
{
    return m_calendar && m_calendar->isSavingEvent();
}

bool EmailCalendarScreen::addingInvite() const
{
    return m_calendar && m_calendar->isAddingInvite();
}

bool EmailCalendarScreen::deletingEvent() const
{
    return m_calendar && m_calendar->isDeletingEvent();
}

// --- Mode, title, search. ---

int EmailCalendarScreen::viewMode() const
{
    // The index is the mode's place in CaseList, which setViewMode and viewModeTitles count in
    // too, so the three must keep using the same list. Without a calendar it is 1, the week.
    return m_calendar ? indexOf(m_calendar->viewMode()) : 1;
}

void EmailCalendarScreen::setViewMode(int mode)
{
    const auto &all = CaseList<EmailCalendarViewMode>::all;
    // The range is checked before the cast: -1 as a size_t would be a huge index. A mode outside
    // the list is ignored.
    if (m_calendar && mode >= 0 && mode < int(all.size()))
        m_calendar->setViewMode(all[size_t(mode)]);
}

QStringList EmailCalendarScreen::viewModeTitles() const
{
    return caseTitles<EmailCalendarViewMode>();
}

QString EmailCalendarScreen::titleText() const
{
    if (!m_calendar)
        return {};
    return layout::titleText(m_calendar->viewMode(), m_calendar->visibleDate(), m_calendar->visibleInterval(), zone(),
                             QLocale());
}

QString EmailCalendarScreen::searchText() const
{
    return m_calendar ? m_calendar->searchText() : QString();
}

void EmailCalendarScreen::setSearchText(const QString &text)
{
    if (m_calendar)
        m_calendar->setSearchText(text);
}

QStringList EmailCalendarScreen::weekdaySymbols() const
{
    return layout::weekdaySymbols(QLocale());
}

QStringList EmailCalendarScreen::weekdayTitleWords() const
{
    return layout::weekdayTitleWords(QLocale());
}

// --- Inspector. ---

bool EmailCalendarScreen::inspectorVisible() const
{
    // The inspector is shown until a choice has been stored. m_defaults is used unchecked, so it
    // has to be set before the first call.
    return m_defaults->boolean(inspectorVisibleKey).value_or(true);
}

void EmailCalendarScreen::setInspectorVisible(bool visible)
{
    // Compared before the write, because inspectorVisible reads the same key: afterwards the two
    // would agree and the signal would not be sent.
    const bool changed = visible != inspectorVisible();
    m_defaults->setValue(inspectorVisibleKey, visible);
    if (changed)
        Q_EMIT inspectorVisibleChanged();
}

QString EmailCalendarScreen::inspectorContent() const
{
    // The order decides what wins: an open draft hides the selected event, and the pending list is
    // what remains when there is neither.
    if (m_calendar && m_calendar->editorDraft())
        return u"editor"_s;
    if (m_calendar && m_calendar->selectedEvent())
        return u"event"_s;
    return u"pending"_s;
}

QVariantMap EmailCalendarScreen::selectedEvent() const
{
    const auto event = m_calendar ? m_calendar->selectedEvent() : std::nullopt;
    if (!event)
        return {};
    QVariantList attendees;
    for (const EmailCalendarAttendee &attendee : event->attendees)
        attendees.append(QVariantMap{
            {u"id"_s, attendee.id}, {u"name"_s, attendee.displayName()}, {u"status"_s, title(attendee.status)}});
    // The colour may be missing. The view must look at hasColor first, since color then holds only
    // an invalid QColor.
    const auto color = layout::calendarColor(event->calendarColorHex);
    // The trimming helper only decides whether there is text to show; the text itself is passed on
    // as stored, with its own spacing. Notes are treated alike.
    const QString location = event->location && trimmedNonEmpty(*event->location) ? *event->location : QString();
    const QString notes = event->notes && trimmedNonEmpty(*event->notes) ? *event->notes : QString();
    return {{u"id"_s, event->id},
            {u"calendarTitle"_s, event->calendarTitle},
            {u"hasColor"_s, color.has_value()},
            {u"color"_s, color.value_or(QColor())},
            {u"isInvitation"_s, event->isPendingInvitation},
            {u"title"_s, event->title},
            {u"startText"_s, layout::startText(event->startDate, event->isAllDay, zone(), QLocale())},
            {u"location"_s, location},
            {u"attendees"_s, attendees},
            {u"notes"_s, notes}};
}

// --- Filter and zones. ---

QString EmailCalendarScreen::calendarSummary() const
{
    return m_calendar ? m_calendar->selectedCalendarSummary() : u"All calendars"_s;
}

bool EmailCalendarScreen::allCalendarsChecked() const
{
    // Compares counts, not ids, so the answer is right only while the selection holds nothing but
    // ids of listed calendars. With no calendars and no selection, 0 equals 0 and the filter
    // counts as complete.
    return !m_calendar || m_calendar->selectedCalendarIDs().size() == m_calendar->calendars().size();
}

QStringList EmailCalendarScreen::accountNames() const
{
    QStringList names;
    if (m_calendar) {
        for (const auto &group : m_calendar->calendarsByAccount())
            names.append(group.account);
    }
    return names;
}

QVariantList EmailCalendarScreen::calendarItems() const
{
    QVariantList items;
    if (m_calendar) {
        for (const EmailCalendarSource &calendar : m_calendar->calendars())
            items.append(QVariantMap{{u"id"_s, calendar.id},
                                     {u"title"_s, calendar.title},
                                     {u"checked"_s, m_calendar->selectedCalendarIDs().contains(calendar.id)}});
    }
    return items;
}

QString EmailCalendarScreen::timeZoneTitle() const
{
    return m_calendar ? m_calendar->selectedTimeZoneTitle() : QString();
}

QVariantList EmailCalendarScreen::zoneItems(const QStringList &ids) const
{
    QVariantList items;
    // Zones are matched by their exact id, so another id for the same zone is not ticked. An id
    // that is both pinned and common is ticked in both lists.
    for (const QString &id : ids)
        items.append(QVariantMap{{u"id"_s, id},
                                 {u"title"_s, EmailCalendarViewModel::timeZoneTitle(id)},
                                 {u"checked"_s, m_calendar && m_calendar->selectedTimeZoneID() == id}});
    return items;
}

QVariantList EmailCalendarScreen::pinnedZoneItems() const
{
    return m_calendar ? zoneItems(m_calendar->pinnedTimeZoneIDs()) : QVariantList();
}

QVariantList EmailCalendarScreen::commonZoneItems() const
{
    // These rows are listed without a calendar too, then with none ticked; the pinned ones come
    // from the model and need it.
    return zoneItems(commonTimeZoneIDs);
}

bool EmailCalendarScreen::selectedZonePinned() const
{
    return m_calendar && m_calendar->pinnedTimeZoneIDs().contains(m_calendar->selectedTimeZoneID());
}

// --- Layout for the views. ---

QVariantList EmailCalendarScreen::monthCells(int year, int month) const
{
    QVariantList cells;
    const QDate first(year, month, 1);
    if (!first.isValid())
        return cells;
    // March 2024 begins on a Friday, so its cells run from Sunday 25 February to Saturday 6 April.
    // Six weeks are needed because up to 6 leading days and 31 days of the month make 37, more
    // than five weeks hold. A fixed 42 also keeps the grid the same height from month to month.
    const QDate start = layout::weekStart(first);
    const QLocale locale;
    for (int i = 0; i < 42; ++i) {
        const QDate date = start.addDays(i);
        cells.append(QVariantMap{{u"year"_s, date.year()},
                                 {u"month"_s, date.month()},
                                 {u"day"_s, date.day()},
                                 {u"number"_s, layout::dayNumber(date, locale)},
                                 {u"inMonth"_s, date.month() == month}});
    }
    return cells;
}

QString EmailCalendarScreen::monthYearTitle(int year, int month) const
{
    // The pattern fixes the order of month and year; the locale supplies the month's name.
    return QLocale().toString(QDate(year, month, 1), u"MMMM yyyy"_s);
}

QString EmailCalendarScreen::dateText(int year, int month, int day) const
{
    // With an English locale, 2024, 3, 5 gives "Mar 5, 2024".
    return QLocale().toString(QDate(year, month, day), u"MMM d, yyyy"_s);
}

bool EmailCalendarScreen::scrollsSideways(double width) const
{
    // The answer depends on the view mode, but a call from QML has no change signal of its own: a
    // binding has to read viewMode as well to follow a change of mode. The same goes for
    // contentWidth.
    return m_calendar && layout::scrollsSideways(m_calendar->viewMode(), width);
}

double EmailCalendarScreen::contentWidth(double width) const
{
    return m_calendar ? layout::contentWidth(m_calendar->viewMode(), width) : width;
}

int EmailCalendarScreen::dayColumnWidth(int count, double width) const
{
    return layout::dayColumnWidth(count, width);
}

int EmailCalendarScreen::monthColumnWidth(double width) const
{
    return layout::monthColumnWidth(width);
}

} // namespace halvic
