#include "EmailCalendarScreen.h"

#include "EmailCalendarLayout.h"

#include "core/calendar/EmailCalendarViewModel.h"
#include "core/store/EmailStorageHelpers.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "foundation/UserDefaults.h"

#include <QtCore/QCoreApplication>

using namespace Qt::StringLiterals;

namespace halvic {

namespace layout = calendarLayout;

EmailCalendarScreen::EmailCalendarScreen(QObject *parent)
    : QObject(parent)
    , m_defaults(&UserDefaults::standard())
    , m_dayColumns(new EmailCalendarDayListModel(this))
    , m_weekColumns(new EmailCalendarDayListModel(this))
    , m_monthDays(new EmailCalendarDayListModel(this))
    , m_pendingInvites(new EmailCalendarPendingInviteListModel(this))
    , m_yearMonths(new EmailCalendarMapListModel("month"_ba, this))
{
}

EmailCalendarScreen::EmailCalendarScreen(EmailCalendarViewModel *calendar, UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(&defaults)
    , m_dayColumns(new EmailCalendarDayListModel(this))
    , m_weekColumns(new EmailCalendarDayListModel(this))
    , m_monthDays(new EmailCalendarDayListModel(this))
    , m_pendingInvites(new EmailCalendarPendingInviteListModel(this))
    , m_yearMonths(new EmailCalendarMapListModel("month"_ba, this))
{
    setCalendar(calendar);
}

EmailCalendarScreen::~EmailCalendarScreen() = default;

EmailWorkspaceViewModel *EmailCalendarScreen::workspace() const
{
    return m_workspace;
}

EmailCalendarViewModel *EmailCalendarScreen::calendar() const
{
    return m_calendar;
}

bool EmailCalendarScreen::hasCalendar() const
{
    return m_calendar != nullptr;
}

void EmailCalendarScreen::setWorkspace(EmailWorkspaceViewModel *workspace)
{
    if (m_workspace == workspace)
        return;
    m_workspace = workspace;
    setCalendar(workspace ? workspace->calendar() : nullptr);
}

void EmailCalendarScreen::setCalendar(EmailCalendarViewModel *calendar)
{
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_calendar = calendar;
    if (calendar) {
        using M = EmailCalendarViewModel;
        for (auto signal :
             {&M::authorizationStateChanged, &M::calendarsChanged, &M::eventsChanged, &M::pendingInvitesChanged,
              &M::selectedCalendarIDsChanged, &M::visibleDateChanged, &M::searchTextChanged, &M::selectedEventIDChanged,
              &M::editorDraftChanged, &M::pinnedTimeZoneIDsChanged, &M::isLoadingChanged, &M::lastErrorMessageChanged})
            m_connections.append(connect(calendar, signal, this, &EmailCalendarScreen::scheduleRebuild));
        // A change of mode or zone reloads the range from the store; the model's own operations
        // refresh for everything else.
        m_connections.append(connect(calendar, &M::writesInFlightChanged, this, &EmailCalendarScreen::writesChanged));
        m_connections.append(connect(calendar, &M::viewModeChanged, this, [this] {
            scheduleRebuild();
            refreshLater();
        }));
        m_connections.append(connect(calendar, &M::selectedTimeZoneIDChanged, this, [this] {
            scheduleRebuild();
            refreshLater();
        }));
    }
    Q_EMIT workspaceChanged();
    Q_EMIT writesChanged();
    rebuild();
    if (m_shown)
        appear();
}

void EmailCalendarScreen::refreshLater()
{
    QMetaObject::invokeMethod(
        this,
        [calendar = m_calendar] {
            if (calendar)
                calendar->refreshCalendarData();
        },
        Qt::QueuedConnection);
}

namespace {

const QEvent::Type rebuildEvent = QEvent::Type(QEvent::registerEventType());

} // namespace

void EmailCalendarScreen::scheduleRebuild()
{
    // A refresh changes several of the model's values one after the other: one build follows them
    // all. A move or a change of mode queues the model's refresh in the same turn: the build waits
    // behind it (a posted event of low priority), so the grids are not first built from the old
    // range's events and then built again.
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QCoreApplication::postEvent(this, new QEvent(rebuildEvent), Qt::LowEventPriority);
}

bool EmailCalendarScreen::event(QEvent *event)
{
    if (event->type() != rebuildEvent)
        return QObject::event(event);
    if (m_rebuildQueued)
        rebuild();
    return true;
}

EmailCalendarDayListModel *EmailCalendarScreen::days() const
{
    return daysOf(m_calendar ? m_calendar->viewMode() : EmailCalendarViewMode::week);
}

EmailCalendarDayListModel *EmailCalendarScreen::daysOf(EmailCalendarViewMode mode) const
{
    switch (mode) {
    case EmailCalendarViewMode::day: return m_dayColumns;
    case EmailCalendarViewMode::week: return m_weekColumns;
    case EmailCalendarViewMode::month: return m_monthDays;
    case EmailCalendarViewMode::year: break;
    }
    return nullptr;
}

QTimeZone EmailCalendarScreen::zone() const
{
    return m_calendar ? m_calendar->visibleTimeZone() : QTimeZone::systemTimeZone();
}

QVariantMap EmailCalendarScreen::eventMap(const EmailCalendarEvent &event, const QTimeZone &zone, const QLocale &locale)
{
    const auto color = layout::calendarColor(event.calendarColorHex);
    const QString location = event.location && trimmedNonEmpty(*event.location) ? *event.location : QString();
    return {{u"id"_s, event.id},
            {u"title"_s, event.title},
            {u"timeText"_s, layout::eventTimeText(event, zone, locale)},
            {u"location"_s, location},
            {u"hasColor"_s, color.has_value()},
            {u"color"_s, color.value_or(QColor())},
            {u"isInvitation"_s, event.isPendingInvitation},
            {u"isAllDay"_s, event.isAllDay}};
}

void EmailCalendarScreen::rebuild()
{
    m_rebuildQueued = false;
    if (!m_calendar) {
        m_dayColumns->setDays({});
        m_weekColumns->setDays({});
        m_monthDays->setDays({});
        m_pendingInvites->setRows({});
        m_yearMonths->setRows({});
    } else {
        const QTimeZone zone = this->zone();
        const QLocale locale;
        // Only the current mode's grid is built; the others keep what they showed last.
        buildGrid(m_calendar->viewMode(), m_calendar->visibleEvents());

        QList<EmailCalendarPendingInviteListModel::Row> rows;
        for (const EmailCalendarPendingInvite &invite : m_calendar->pendingInvites()) {
            if (isVisiblePending(invite.status))
                rows.append({invite.id, invite.title,
                             layout::startText(invite.startDate, invite.isAllDay, zone, locale), invite.isAllDay});
        }
        m_pendingInvites->setRows(rows);
    }
    // Each group of values is announced only when it changed: a move or a change of mode leaves
    // the menus, the inspector and the editor as they were, and their bindings and the menus'
    // items are not made again.
    const auto changed = [](QVariantList &shown, QVariantList now) {
        if (shown == now)
            return false;
        shown = std::move(now);
        return true;
    };
    if (changed(m_shownState, {hasFullAccess(), accessStatusText(), bannerText(), bannerIsError()}))
        Q_EMIT stateChanged();
    Q_EMIT displayChanged();
    if (changed(m_shownInspector, {inspectorContent(), selectedEvent()}))
        Q_EMIT inspectorChanged();
    if (changed(m_shownFilter,
                {calendarSummary(), allCalendarsChecked(), accountNames(), calendarItems(), editorCalendars()}))
        Q_EMIT filterChanged();
    if (changed(m_shownZones, {timeZoneTitle(), pinnedZoneItems(), commonZoneItems(), selectedZonePinned()}))
        Q_EMIT zonesChanged();
    if (changed(m_shownPending, {pendingMenuTitle()}))
        Q_EMIT pendingChanged();
    if (changed(m_shownDraft, {draft()}))
        Q_EMIT draftChanged();
}

void EmailCalendarScreen::buildGrid(EmailCalendarViewMode mode, const QList<EmailCalendarEvent> &events)
{
    const QTimeZone zone = this->zone();
    const QDate visibleDay = m_calendar->visibleDate().toDateTime().toTimeZone(zone).date();
    if (mode == EmailCalendarViewMode::year)
        buildYearGrid(events, zone, visibleDay);
    else
        buildDayGrid(mode, events, zone, visibleDay);
}

void EmailCalendarScreen::buildDayGrid(EmailCalendarViewMode mode, const QList<EmailCalendarEvent> &events,
                                       const QTimeZone &zone, QDate visibleDay)
{
    const QLocale locale;
    const QDate today = QDateTime::currentDateTimeUtc().toTimeZone(zone).date();
    QList<QDate> dates;
    switch (mode) {
    case EmailCalendarViewMode::day: dates = {visibleDay}; break;
    case EmailCalendarViewMode::week: dates = layout::weekDays(visibleDay); break;
    case EmailCalendarViewMode::month: dates = layout::monthGridDays(visibleDay); break;
    case EmailCalendarViewMode::year: break;
    }
    // Each event's map (its times converted in the zone) is made once, the first time a day
    // shows it, and every day it spans shares it.
    const auto byDay = layout::eventPositionsByDay(events, dates.value(0), dates.size(), zone);
    QVariantList maps(events.size());
    QList<EmailCalendarDayListModel::Day> days;
    days.reserve(dates.size());
    for (qsizetype i = 0; i < dates.size(); ++i) {
        const QDate date = dates.at(i);
        EmailCalendarDayListModel::Day day;
        day.date = date;
        day.title = layout::dayTitle(date, locale);
        day.shortTitle = layout::shortDayTitle(date, locale);
        day.dayNumber = layout::dayNumber(date, locale);
        day.inVisibleMonth = mode != EmailCalendarViewMode::month || date.month() == visibleDay.month();
        day.isToday = date == today;
        for (const qsizetype position : byDay.at(i)) {
            const EmailCalendarEvent &event = events.at(position);
            QVariant &map = maps[position];
            if (!map.isValid())
                map = eventMap(event, zone, locale);
            day.events.append(map);
            (event.isAllDay ? day.allDayEvents : day.timedEvents).append(map);
        }
        days.append(day);
    }
    daysOf(mode)->setDays(days);
}

void EmailCalendarScreen::buildYearGrid(const QList<EmailCalendarEvent> &events, const QTimeZone &zone,
                                        QDate visibleDay)
{
    const QLocale locale;
    // The year's days from the first of January's grid to the last of December's, each with
    // whether an event falls on it; every month's grid reads its days from them.
    const QList<QDate> months = layout::yearMonths(visibleDay);
    if (months.isEmpty()) {
        m_yearMonths->setRows({});
        return;
    }
    const QDate firstDay = layout::weekStart(months.first());
    const QDate lastDay = layout::monthGridDays(months.last()).last();
    const auto byDay = layout::eventPositionsByDay(events, firstDay, firstDay.daysTo(lastDay) + 1, zone);
    QStringList numbers;
    for (int number = 1; number <= 31; ++number)
        numbers.append(layout::dayNumber(QDate(2026, 1, number), locale));
    QVariantList rows;
    for (int i = 0; i < months.size(); ++i) {
        const QDate month = months.at(i);
        QList<EmailCalendarYearDayListModel::Day> cells;
        for (const QDate &date : layout::monthGridDays(month))
            cells.append({date, numbers.at(date.day() - 1), date.month() == month.month(),
                          !byDay.at(firstDay.daysTo(date)).isEmpty()});
        if (i == m_yearDays.size())
            m_yearDays.append(new EmailCalendarYearDayListModel(this));
        m_yearDays.at(i)->setDays(cells);
        rows.append(QVariantMap{{u"title"_s, layout::monthTitle(month, locale)},
                                {u"date"_s, month},
                                {u"days"_s, QVariant::fromValue<QObject *>(m_yearDays.at(i))}});
    }
    m_yearMonths->setRows(rows);
}

void EmailCalendarScreen::prepareGrids()
{
    if (!m_calendar)
        return;
    for (const EmailCalendarViewMode mode : CaseList<EmailCalendarViewMode>::all) {
        const bool built =
            mode == EmailCalendarViewMode::year ? m_yearMonths->rowCount() > 0 : daysOf(mode)->rowCount() > 0;
        if (!built && mode != m_calendar->viewMode())
            buildGrid(mode, {});
    }
}

} // namespace halvic
