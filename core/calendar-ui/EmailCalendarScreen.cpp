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

namespace {

QVariantMap dateParts(Date date, const QTimeZone &zone)
{
    const QDateTime at = date.toDateTime().toTimeZone(zone);
    return {{u"year"_s, at.date().year()},   {u"month"_s, at.date().month()}, {u"day"_s, at.date().day()},
            {u"hour"_s, at.time().hour()},   {u"minute"_s, at.time().minute()}};
}

std::optional<Date> dateFromParts(int year, int month, int day, int hour, int minute, const QTimeZone &zone)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return Date::fromDateTime(QDateTime(date, time, zone));
}

template<typename E>
int indexOf(E value)
{
    const auto &all = CaseList<E>::all;
    return int(std::find(all.begin(), all.end(), value) - all.begin());
}

} // namespace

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
        for (auto signal : {&M::authorizationStateChanged, &M::calendarsChanged, &M::eventsChanged,
                            &M::pendingInvitesChanged, &M::selectedCalendarIDsChanged, &M::visibleDateChanged,
                            &M::searchTextChanged, &M::selectedEventIDChanged, &M::editorDraftChanged,
                            &M::pinnedTimeZoneIDsChanged, &M::isLoadingChanged, &M::lastErrorMessageChanged})
            m_connections.append(connect(calendar, signal, this, &EmailCalendarScreen::scheduleRebuild));
        // A change of mode or zone reloads the range from the store; the model's own operations
        // refresh for everything else.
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
    rebuild();
    if (m_shown)
        appear();
}

void EmailCalendarScreen::refreshLater()
{
    QMetaObject::invokeMethod(
        this, [calendar = m_calendar] { if (calendar) calendar->refreshCalendarData(); }, Qt::QueuedConnection);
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

QVariantMap EmailCalendarScreen::eventMap(const EmailCalendarEvent &event, const QTimeZone &zone,
                                          const QLocale &locale)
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
                rows.append({invite.id, invite.title, layout::startText(invite.startDate, invite.isAllDay, zone, locale),
                             invite.isAllDay});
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
    if (changed(m_shownFilter, {calendarSummary(), allCalendarsChecked(), accountNames(), calendarItems(),
                                editorCalendars()}))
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
    const QLocale locale;
    const QDate visibleDay = m_calendar->visibleDate().toDateTime().toTimeZone(zone).date();
    const QDate today = QDateTime::currentDateTimeUtc().toTimeZone(zone).date();
    if (mode != EmailCalendarViewMode::year) {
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
        return;
    }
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
        const bool built = mode == EmailCalendarViewMode::year ? m_yearMonths->rowCount() > 0
                                                                : daysOf(mode)->rowCount() > 0;
        if (!built && mode != m_calendar->viewMode())
            buildGrid(mode, {});
    }
}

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
    if (m_calendar->lastErrorMessage())
        return *m_calendar->lastErrorMessage();
    return m_calendar->isLoading() ? u"Refreshing calendar..."_s : QString();
}

bool EmailCalendarScreen::bannerIsError() const
{
    return m_calendar && m_calendar->lastErrorMessage().has_value();
}

// --- Mode, title, search. ---

int EmailCalendarScreen::viewMode() const
{
    return m_calendar ? indexOf(m_calendar->viewMode()) : 1;
}

void EmailCalendarScreen::setViewMode(int mode)
{
    const auto &all = CaseList<EmailCalendarViewMode>::all;
    if (m_calendar && mode >= 0 && mode < int(all.size()))
        m_calendar->setViewMode(all[size_t(mode)]);
}

QStringList EmailCalendarScreen::viewModeTitles() const
{
    QStringList titles;
    for (EmailCalendarViewMode mode : CaseList<EmailCalendarViewMode>::all)
        titles.append(title(mode));
    return titles;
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
    return m_defaults->boolean(inspectorVisibleKey).value_or(true);
}

void EmailCalendarScreen::setInspectorVisible(bool visible)
{
    const bool changed = visible != inspectorVisible();
    m_defaults->setValue(inspectorVisibleKey, visible);
    if (changed)
        Q_EMIT inspectorVisibleChanged();
}

QString EmailCalendarScreen::inspectorContent() const
{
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
    const auto color = layout::calendarColor(event->calendarColorHex);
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
    return zoneItems(commonTimeZoneIDs);
}

bool EmailCalendarScreen::selectedZonePinned() const
{
    return m_calendar && m_calendar->pinnedTimeZoneIDs().contains(m_calendar->selectedTimeZoneID());
}

// --- Pending invitations. ---

QString EmailCalendarScreen::pendingMenuTitle() const
{
    const int count = m_pendingInvites->rowCount();
    return count > 0 ? tr("Pending %1").arg(count) : tr("Pending");
}

QString EmailCalendarScreen::replyUnavailableReason() const
{
    return tr("Replies can't be sent from the calendar yet. Reply from the mail thread instead.");
}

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
    afterTheHandler([this, inviteID] {
        if (const auto found = invite(inviteID); found && m_calendar)
            m_calendar->addInvite(*found);
    });
}

void EmailCalendarScreen::respond(const QString &inviteID, const QString &action)
{
    const auto found = invite(inviteID);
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
    m_shown = true;
    if (!m_calendar)
        return;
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
    QMetaObject::invokeMethod(
        m_calendar, [calendar = m_calendar] { if (calendar) calendar->refreshCalendarData(); }, Qt::QueuedConnection);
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

// --- Editor. ---

EmailCalendarEventDraft EmailCalendarScreen::currentDraft() const
{
    if (m_calendar && m_calendar->editorDraft())
        return *m_calendar->editorDraft();
    EmailCalendarEventDraft fresh;
    if (m_calendar) {
        const auto &calendars = m_calendar->calendars();
        const auto writable = std::find_if(calendars.begin(), calendars.end(),
                                           [](const EmailCalendarSource &c) { return c.isWritable; });
        if (writable != calendars.end())
            fresh.calendarID = writable->id;
        else if (!calendars.isEmpty())
            fresh.calendarID = calendars.first().id;
    }
    fresh.startDate = Date::now();
    fresh.endDate = fresh.startDate.addingSeconds(3600);
    return fresh;
}

void EmailCalendarScreen::writeDraft(const std::function<void(EmailCalendarEventDraft &)> &change)
{
    if (!m_calendar)
        return;
    EmailCalendarEventDraft draft = currentDraft();
    change(draft);
    m_calendar->setEditorDraft(draft);
}

QVariantMap EmailCalendarScreen::draft() const
{
    if (!m_calendar || !m_calendar->editorDraft())
        return {};
    const EmailCalendarEventDraft draft = *m_calendar->editorDraft();
    const auto &calendars = m_calendar->calendars();
    const auto chosen = std::find_if(calendars.begin(), calendars.end(),
                                     [&](const EmailCalendarSource &c) { return c.id == draft.calendarID; });
    return {{u"title"_s, draft.title},
            {u"calendarIndex"_s, chosen == calendars.end() ? -1 : int(chosen - calendars.begin())},
            {u"isAllDay"_s, draft.isAllDay},
            {u"start"_s, dateParts(draft.startDate, draftZone(draft.isAllDay))},
            {u"end"_s, dateParts(draft.endDate, draftZone(draft.isAllDay))},
            {u"location"_s, draft.location},
            {u"urlString"_s, draft.urlString},
            {u"availabilityIndex"_s, indexOf(draft.availability)},
            {u"repeatIndex"_s, indexOf(draft.recurrenceFrequency)},
            {u"alertSelection"_s, layout::alarmSelection(draft.alarmMinutesBefore)},
            {u"notes"_s, draft.notes},
            {u"canDelete"_s, draft.id.has_value()}};
}

QVariantList EmailCalendarScreen::editorCalendars() const
{
    QVariantList items;
    if (m_calendar) {
        for (const EmailCalendarSource &calendar : m_calendar->calendars())
            items.append(QVariantMap{
                {u"id"_s, calendar.id}, {u"title"_s, calendar.title}, {u"isWritable"_s, calendar.isWritable}});
    }
    return items;
}

QStringList EmailCalendarScreen::availabilityTitles() const
{
    QStringList titles;
    for (EmailCalendarAvailability value : CaseList<EmailCalendarAvailability>::all)
        titles.append(title(value));
    return titles;
}

QStringList EmailCalendarScreen::repeatTitles() const
{
    QStringList titles;
    for (EmailCalendarRecurrenceFrequency value : CaseList<EmailCalendarRecurrenceFrequency>::all)
        titles.append(title(value));
    return titles;
}

QVariantList EmailCalendarScreen::alertOptions() const
{
    QVariantList options;
    const std::pair<QString, int> rows[] = {
        {tr("None"), -1},          {tr("At time of event"), 0}, {tr("5 minutes before"), 5},
        {tr("15 minutes before"), 15}, {tr("1 hour before"), 60}, {tr("1 day before"), 1440}};
    for (const auto &[text, value] : rows)
        options.append(QVariantMap{{u"text"_s, text}, {u"value"_s, value}});
    return options;
}

void EmailCalendarScreen::setDraftTitle(const QString &title)
{
    writeDraft([&](EmailCalendarEventDraft &d) { d.title = title; });
}

void EmailCalendarScreen::setDraftCalendar(int index)
{
    if (!m_calendar || index < 0 || index >= m_calendar->calendars().size())
        return;
    const QString id = m_calendar->calendars().at(index).id;
    writeDraft([&](EmailCalendarEventDraft &d) { d.calendarID = id; });
}

QTimeZone EmailCalendarScreen::draftZone(bool isAllDay) const
{
    // Whole days are dates, carried as midnight UTC: the day picked is the day stored, in any zone.
    return isAllDay ? QTimeZone::utc() : zone();
}

void EmailCalendarScreen::setDraftAllDay(bool allDay)
{
    const QTimeZone chosen = zone();
    writeDraft([&](EmailCalendarEventDraft &d) {
        if (d.isAllDay == allDay)
            return;
        d.isAllDay = allDay;
        if (allDay) {
            // The days the times fall on in the chosen zone become the event's dates.
            const QDate first = d.startDate.toDateTime().toTimeZone(chosen).date();
            QDate after = d.endDate.toDateTime().toTimeZone(chosen).date();
            if (after <= first)
                after = first.addDays(1);
            d.startDate = Date::fromDateTime(first.startOfDay(QTimeZone::utc()));
            d.endDate = Date::fromDateTime(after.startOfDay(QTimeZone::utc()));
        } else {
            const QDate first = d.startDate.toDateTime().toTimeZone(QTimeZone::utc()).date();
            d.startDate = Date::fromDateTime(QDateTime(first, QTime(9, 0), chosen));
            d.endDate = d.startDate.addingSeconds(3600);
        }
    });
}

void EmailCalendarScreen::setDraftStart(int year, int month, int day, int hour, int minute)
{
    const bool allDay = m_calendar && m_calendar->editorDraft() && m_calendar->editorDraft()->isAllDay;
    if (const auto date = dateFromParts(year, month, day, allDay ? 0 : hour, allDay ? 0 : minute, draftZone(allDay)))
        writeDraft([&](EmailCalendarEventDraft &d) { d.startDate = *date; });
}

void EmailCalendarScreen::setDraftEnd(int year, int month, int day, int hour, int minute)
{
    const bool allDay = m_calendar && m_calendar->editorDraft() && m_calendar->editorDraft()->isAllDay;
    if (const auto date = dateFromParts(year, month, day, allDay ? 0 : hour, allDay ? 0 : minute, draftZone(allDay)))
        writeDraft([&](EmailCalendarEventDraft &d) { d.endDate = *date; });
}

void EmailCalendarScreen::setDraftLocation(const QString &location)
{
    writeDraft([&](EmailCalendarEventDraft &d) { d.location = location; });
}

void EmailCalendarScreen::setDraftUrl(const QString &url)
{
    writeDraft([&](EmailCalendarEventDraft &d) { d.urlString = url; });
}

void EmailCalendarScreen::setDraftAvailability(int index)
{
    const auto &all = CaseList<EmailCalendarAvailability>::all;
    if (index >= 0 && index < int(all.size()))
        writeDraft([&](EmailCalendarEventDraft &d) { d.availability = all[size_t(index)]; });
}

void EmailCalendarScreen::setDraftRepeat(int index)
{
    const auto &all = CaseList<EmailCalendarRecurrenceFrequency>::all;
    if (index >= 0 && index < int(all.size()))
        writeDraft([&](EmailCalendarEventDraft &d) { d.recurrenceFrequency = all[size_t(index)]; });
}

void EmailCalendarScreen::setDraftAlert(int selection)
{
    writeDraft([&](EmailCalendarEventDraft &d) { d.alarmMinutesBefore = layout::alarmMinutes(selection); });
}

void EmailCalendarScreen::setDraftNotes(const QString &notes)
{
    writeDraft([&](EmailCalendarEventDraft &d) { d.notes = notes; });
}

void EmailCalendarScreen::saveDraft()
{
    afterTheHandler([this] {
        if (m_calendar)
            m_calendar->saveEditorDraft();
    });
}

void EmailCalendarScreen::deleteDraft()
{
    afterTheHandler([this] {
        if (m_calendar)
            m_calendar->deleteSelectedEvent();
    });
}

void EmailCalendarScreen::cancelDraft()
{
    if (m_calendar)
        m_calendar->setEditorDraft(std::nullopt);
}

// --- Layout for the views. ---

QVariantList EmailCalendarScreen::monthCells(int year, int month) const
{
    QVariantList cells;
    const QDate first(year, month, 1);
    if (!first.isValid())
        return cells;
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
    return QLocale().toString(QDate(year, month, 1), u"MMMM yyyy"_s);
}

QString EmailCalendarScreen::dateText(int year, int month, int day) const
{
    return QLocale().toString(QDate(year, month, day), u"MMM d, yyyy"_s);
}

bool EmailCalendarScreen::scrollsSideways(double width) const
{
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
