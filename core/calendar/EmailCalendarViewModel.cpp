/*
 * Holds what the calendar window shows and tells its observers by signals when a value changes. A
 * refresh asks the calendar client for access, calendars and the events around the visible range,
 * and stores them through the setters. visibleEvents then merges the events with the pending
 * invitations, filters, sorts and caches the result. Changes of date, zone or calendar selection
 * queue a new refresh instead of running it at once. Two counters hold this together:
 * m_refreshGeneration stops a refresh that a later one has overtaken, and m_listsRevision tells
 * the cache that a list has changed.
 */
#include "EmailCalendarViewModel.h"

#include "core/calendar/CalendarLogging.h"
#include "core/store/EmailStorageHelpers.h"
#include "foundation/UserDefaults.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCollator>
#include <QtCore/QFutureWatcher>
#include <QtCore/QTimer>

#include <algorithm>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Runs delayed work on a Qt timer and background work on Qt's global thread pool. Both hand back
// to the thread of the context object, and neither calls back once that object is destroyed.
class StandardRefreshScheduler : public EmailCalendarRefreshScheduler
{
public:
    void after(std::chrono::nanoseconds delay, QObject *context, std::function<void()> work) override
    {
        // Rounds up, so a delay of 1 nanosecond becomes 1 millisecond and not 0. A delay of zero
        // stays zero and runs when the event loop next turns, not inside this call.
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay);
        QTimer::singleShot(milliseconds, context, std::move(work));
    }

    void inBackground(QObject *context, std::function<Invites()> work, std::function<void(Invites)> done) override
    {
        // The watcher is a child of the context and goes with it. Work already running on the pool
        // is not stopped by that; its result is then just not delivered. For this reason the work
        // must not rely on the context being alive.
        auto *watcher = new QFutureWatcher<Invites>(context);
        QObject::connect(watcher, &QFutureWatcher<Invites>::finished, context, [watcher, done = std::move(done)] {
            done(watcher->result());
            // Deleted later and not at once, since this code runs inside the watcher's own signal.
            watcher->deleteLater();
        });
        // Set after the connection is made, so that work which finishes at once cannot finish
        // unnoticed.
        watcher->setFuture(QtConcurrent::run(std::move(work)));
    }
};

// The first moment of the day in the time's own zone. This is not always 00:00: where the clocks
// go forward at midnight, the day starts at 01:00.
QDateTime startOfDay(const QDateTime &at)
{
    return at.date().startOfDay(at.timeZone());
}

} // namespace

std::shared_ptr<EmailCalendarRefreshScheduler> EmailCalendarRefreshScheduler::standard()
{
    return std::make_shared<StandardRefreshScheduler>();
}

// Restores the zone settings without asking the calendar client for anything. The defaults are
// kept by reference and have to outlive the model.
EmailCalendarViewModel::EmailCalendarViewModel(std::shared_ptr<EmailCalendarEventKitClient> eventKitClient,
                                               EmailCalendarInviteParser inviteParser,
                                               std::shared_ptr<EmailCalendarInviteStateStore> inviteStateStore,
                                               UserDefaults &defaults,
                                               std::shared_ptr<EmailCalendarRefreshScheduler> scheduler,
                                               QObject *parent)
    : QObject(parent)
    , m_eventKitClient(std::move(eventKitClient))
    , m_inviteParser(inviteParser)
    , m_inviteStateStore(std::move(inviteStateStore))
    , m_defaults(defaults)
    , m_scheduler(std::move(scheduler))
    , m_visibleDate(Date::now())
{
    m_snapshot.schemaVersion = 3;
    m_snapshot.updatedAt = Date::now();
    // The stored zone is taken unchecked; visibleTimeZone falls back to the system's zone when the
    // id turns out not to name one.
    m_selectedTimeZoneID =
        m_defaults.string(selectedTimeZoneKey).value_or(QString::fromUtf8(QTimeZone::systemTimeZoneId()));
    QStringList pinned;
    if (const auto stored = m_defaults.stringList(pinnedTimeZonesKey)) {
        for (const QString &id : *stored) {
            // Drops the stored ids that this system does not know as zones. If none is left, or an
            // empty list was stored, the default pins are used.
            if (QTimeZone(id.toUtf8()).isValid())
                pinned.append(id);
        }
    }
    m_pinnedTimeZoneIDs = pinned.isEmpty() ? defaultPinnedTimeZoneIDs : pinned;
    // The desktop's calendar service is first asked when the calendar is loaded: reaching it starts
    // a registry with a thread and bus connections of its own, which a window that never shows the
    // calendar should neither pay for at start nor leave behind at quit.
    m_authorizationState = EmailCalendarAuthorizationState::notDetermined();
}

// Work on the thread pool can outlast the model, so the flag is raised for whoever still holds it.
// It is null when there is no refresh to cancel.
EmailCalendarViewModel::~EmailCalendarViewModel()
{
    if (m_pendingInviteRefreshCancelled)
        *m_pendingInviteRefreshCancelled = true;
}

// --- Observed properties. ---

void EmailCalendarViewModel::setAuthorizationState(const EmailCalendarAuthorizationState &state)
{
    if (m_authorizationState == state)
        return;
    // Reached on a change only, so repeated refreshes with the same access neither fill the log
    // nor signal again.
    m_authorizationState = state;
    if (state.kind() == EmailCalendarAuthorizationState::Kind::fullAccess)
        qCInfo(lcCalendar, "the calendar store answers");
    else
        qCWarning(lcCalendar).noquote() << "the calendar store cannot be used:" << state.statusText();
    Q_EMIT authorizationStateChanged();
}

// The pattern of the setters here: an equal value is ignored, and a new one is stored before the
// signal goes out, so that a slot which reads the property gets the new value.
void EmailCalendarViewModel::setStatusMessage(const QString &message)
{
    if (m_statusMessage == message)
        return;
    m_statusMessage = message;
    Q_EMIT statusMessageChanged();
}

void EmailCalendarViewModel::setLastErrorMessage(const std::optional<QString> &message)
{
    if (m_lastErrorMessage == message)
        return;
    m_lastErrorMessage = message;
    Q_EMIT lastErrorMessageChanged();
}

// Records which operation failed along with the two texts, so that succeed can tell whose error is
// on show. When both texts are the same, the log gets the text once.
void EmailCalendarViewModel::fail(Operation operation, const QString &message, const QString &status)
{
    if (message == status)
        qCWarning(lcCalendar).noquote() << status;
    else
        qCWarning(lcCalendar).noquote() << status << message;
    m_lastErrorOperation = operation;
    setLastErrorMessage(message);
    setStatusMessage(status);
}

// Clears the error if it belongs to this operation. A success of one operation leaves the error of
// another on show, and the status message is not touched.
void EmailCalendarViewModel::succeed(Operation operation)
{
    // A banner that outlived a successful retry would report a failure that no longer holds.
    if (m_lastErrorOperation == operation) {
        m_lastErrorOperation.reset();
        setLastErrorMessage(std::nullopt);
    }
}

// Takes the operation's bit in m_writesInFlight: the operation with value 3 has bit 8 (1 shifted
// by 3). Different operations can be in flight together, the same one cannot. After true the
// caller owes one endWrite; after false it must not call it, or it would end the write that is
// still running.
bool EmailCalendarViewModel::startWrite(Operation operation)
{
    if (isWriting(operation))
        return false;
    m_writesInFlight |= 1u << unsigned(operation);
    Q_EMIT writesInFlightChanged();
    return true;
}

void EmailCalendarViewModel::endWrite(Operation operation)
{
    // Clears this operation's bit alone: with bits 2 and 8 set, ending the operation with value 1
    // leaves 8.
    m_writesInFlight &= ~(1u << unsigned(operation));
    Q_EMIT writesInFlightChanged();
}

void EmailCalendarViewModel::setIsLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void EmailCalendarViewModel::setCalendars(const QList<EmailCalendarSource> &calendars)
{
    if (m_calendars == calendars)
        return;
    m_calendars = calendars;
    // Raised before the signal, so that a slot which asks for visibleEvents already gets a list
    // made from the new calendars. setEvents does the same.
    ++m_listsRevision;
    Q_EMIT calendarsChanged();
}

void EmailCalendarViewModel::setEvents(QList<EmailCalendarEvent> events)
{
    if (m_events == events)
        return;
    m_events = std::move(events);
    ++m_listsRevision;
    Q_EMIT eventsChanged();
}

void EmailCalendarViewModel::setSelectedCalendarIDs(const QSet<QString> &ids)
{
    if (m_selectedCalendarIDs == ids)
        return;
    m_selectedCalendarIDs = ids;
    Q_EMIT selectedCalendarIDsChanged();
}

void EmailCalendarViewModel::setViewMode(EmailCalendarViewMode mode)
{
    if (m_viewMode == mode)
        return;
    m_viewMode = mode;
    Q_EMIT viewModeChanged();
}

void EmailCalendarViewModel::setVisibleDate(Date date)
{
    if (m_visibleDate == date)
        return;
    m_visibleDate = date;
    Q_EMIT visibleDateChanged();
}

void EmailCalendarViewModel::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
}

void EmailCalendarViewModel::setSelectedEventID(const std::optional<QString> &id)
{
    if (m_selectedEventID == id)
        return;
    m_selectedEventID = id;
    Q_EMIT selectedEventIDChanged();
}

void EmailCalendarViewModel::setSelectedInviteID(const std::optional<QString> &id)
{
    if (m_selectedInviteID == id)
        return;
    m_selectedInviteID = id;
    Q_EMIT selectedInviteIDChanged();
}

void EmailCalendarViewModel::setEditorDraft(const std::optional<EmailCalendarEventDraft> &draft)
{
    if (m_editorDraft == draft)
        return;
    m_editorDraft = draft;
    Q_EMIT editorDraftChanged();
}

// --- Access and refresh. ---

void EmailCalendarViewModel::readAuthorizationState()
{
    setAuthorizationState(m_eventKitClient->authorizationState());
}

// With access the refresh does everything, including the invitations. Without it the lists are
// emptied, but the invitations are still refreshed, as they come from mail and not from the
// calendar service.
void EmailCalendarViewModel::load()
{
    readAuthorizationState();
    if (m_authorizationState.kind() == EmailCalendarAuthorizationState::Kind::fullAccess) {
        refreshCalendarData();
        return;
    }
    setCalendars({});
    setEvents({});
    schedulePendingInviteRefresh(std::chrono::nanoseconds(0));
    setStatusMessage(m_authorizationState.statusText());
}

// Each call into the client may let another refresh run, so the generation is compared again after
// each one. If refresh 4 waits while refresh 5 starts, 4 finds the counter at 5 and returns
// without publishing its older answer. A new call into the client needs the same check after it.
void EmailCalendarViewModel::refreshCalendarData()
{
    // The store's calls wait with the window's loop turning, so another refresh may run inside
    // this one's wait: the latest one started publishes, and an earlier one stops where it is.
    const quint64 generation = ++m_refreshGeneration;
    readAuthorizationState();
    if (generation != m_refreshGeneration)
        return;
    // Placed before the access check, so that invitations are refreshed even when the calendar
    // cannot be read.
    schedulePendingInviteRefresh(std::chrono::nanoseconds(0));
    if (m_authorizationState.kind() != EmailCalendarAuthorizationState::Kind::fullAccess) {
        setStatusMessage(m_authorizationState.statusText());
        return;
    }
    setIsLoading(true);
    QList<EmailCalendarSource> calendars = m_eventKitClient->calendars();
    if (generation != m_refreshGeneration)
        return;
    setCalendars(std::move(calendars));
    QSet<QString> all;
    for (const EmailCalendarSource &calendar : std::as_const(m_calendars))
        all.insert(calendar.id);
    // Keeps the user's choice as far as those calendars still exist. With {a, b} chosen and {b, c}
    // found, b stays; with {a} chosen nothing is left, and an empty selection becomes all
    // calendars.
    QSet<QString> selection = m_selectedCalendarIDs;
    if (!selection.isEmpty())
        selection.intersect(all);
    setSelectedCalendarIDs(selection.isEmpty() ? all : selection);
    const auto [start, end] = visibleInterval();
    // Asks for a day more on each side; visibleEvents cuts the list to the exact range. The margin
    // keeps the list useful when a change of zone shifts the range by some hours, until the queued
    // refresh has run.
    QList<EmailCalendarEvent> events =
        m_eventKitClient->events(start.addingSeconds(-86400), end.addingSeconds(86400), m_selectedCalendarIDs);
    if (generation != m_refreshGeneration)
        return;
    // A service that stopped answering meanwhile gave nothing: that is its state, not an empty
    // calendar.
    readAuthorizationState();
    if (generation != m_refreshGeneration)
        return;
    setIsLoading(false);
    // Losing access here leaves the events of the last good refresh in place, unlike load, which
    // empties the lists.
    if (m_authorizationState.kind() != EmailCalendarAuthorizationState::Kind::fullAccess) {
        setStatusMessage(m_authorizationState.statusText());
        return;
    }
    setEvents(std::move(events));
    setStatusMessage(u"Calendar updated."_s);
}

// Refreshes whatever the answer was: a refusal ends there with the state's text as the status
// message.
void EmailCalendarViewModel::requestAccess()
{
    setAuthorizationState(m_eventKitClient->requestFullAccess());
    refreshCalendarData();
}

// Queued, so the caller finishes its changes and signals first, and the refresh sees them all.
// Calls are not merged: each one queues its own refresh. Qt drops those still waiting when the
// model is destroyed.
void EmailCalendarViewModel::scheduleCalendarRefresh()
{
    QMetaObject::invokeMethod(this, &EmailCalendarViewModel::refreshCalendarData, Qt::QueuedConnection);
}

// --- Visible range and events. ---

QTimeZone EmailCalendarViewModel::visibleTimeZone() const
{
    const QTimeZone zone(m_selectedTimeZoneID.toUtf8());
    return zone.isValid() ? zone : QTimeZone::systemTimeZone();
}

// Gives a half-open range: the start belongs to it, the end is the first moment after it. The ends
// are found by calendar date and not by adding 86400 seconds, so days of 23 or 25 hours come out
// right.
std::pair<Date, Date> EmailCalendarViewModel::visibleInterval() const
{
    // Moved to the visible zone before the date is taken, since the same instant can fall on
    // different days in two zones.
    const QDateTime at = m_visibleDate.toDateTime().toTimeZone(visibleTimeZone());
    const QDateTime day = startOfDay(at);
    QDateTime start = day;
    QDateTime end;
    switch (m_viewMode) {
    case EmailCalendarViewMode::day: end = day.date().addDays(1).startOfDay(day.timeZone()); break;
    // Qt numbers Monday 1 to Sunday 7, so the remainder by 7 is the number of days since Sunday:
    // Wednesday (3) goes back three days, Sunday (7) goes back none.
    case EmailCalendarViewMode::week: {
        // Weeks begin on Sunday whatever the user's locale says.
        const QDate sunday = day.date().addDays(-(day.date().dayOfWeek() % 7));
        start = sunday.startOfDay(day.timeZone());
        end = sunday.addDays(7).startOfDay(day.timeZone());
        break;
    }
    // Both ends are reckoned from the 1st, a day that each month has. Adding a month to 31 January
    // would be cut to the end of February.
    case EmailCalendarViewMode::month: {
        const QDate first(day.date().year(), day.date().month(), 1);
        start = first.startOfDay(day.timeZone());
        end = first.addMonths(1).startOfDay(day.timeZone());
        break;
    }
    case EmailCalendarViewMode::year: {
        const QDate first(day.date().year(), 1, 1);
        start = first.startOfDay(day.timeZone());
        end = first.addYears(1).startOfDay(day.timeZone());
        break;
    }
    }
    return {Date::fromDateTime(start), Date::fromDateTime(end)};
}

namespace {

// The query is one phrase, not a set of words, and is looked for in the fields joined by spaces.
// It can span two of them: title "Lunch" and location "Cafe" match "lunch cafe", but not "cafe
// lunch".
bool matchesQuery(const EmailCalendarEvent &event, const QString &query)
{
    if (query.isEmpty())
        return true;
    QStringList fields{event.title};
    if (event.location)
        fields.append(*event.location);
    if (event.notes)
        fields.append(*event.notes);
    fields.append(event.calendarTitle);
    if (event.organizer)
        fields.append(event.organizer->displayName());
    return fields.join(u' ').contains(query, Qt::CaseInsensitive);
}

} // namespace

// Returns the cached list as long as everything it was made from is the same. A change of zone or
// view mode shows up through the interval, and the locale counts because titles are sorted by its
// rules. The invitations are covered by m_listsRevision alone, so code that changes them has to
// raise it.
QList<EmailCalendarEvent> EmailCalendarViewModel::visibleEvents() const
{
    const QString query = m_searchText.trimmed();
    const auto interval = visibleInterval();
    const QLocale locale;
    if (m_visibleEvents && m_visibleEvents->listsRevision == m_listsRevision
        && m_visibleEvents->selection == m_selectedCalendarIDs && m_visibleEvents->query == query
        && m_visibleEvents->interval == interval && m_visibleEvents->locale == locale)
        return m_visibleEvents->events;
    // The old list goes before the new one is made: two years of events are never held at once.
    m_visibleEvents.reset();
    m_visibleEvents = VisibleEventsCache{
        m_listsRevision, m_selectedCalendarIDs, query, interval, locale, computeVisibleEvents(query, interval)};
    // QList shares its data, so handing out the cached list does not copy the events.
    return m_visibleEvents->events;
}

QList<EmailCalendarEvent> EmailCalendarViewModel::computeVisibleEvents(const QString &query,
                                                                       std::pair<Date, Date> interval) const
{
    const auto [start, end] = interval;
    const auto overlaps = [start = start, end = end](const EmailCalendarEvent &event) {
        // An event counts as at least a minute long. Without this, one that starts and ends
        // exactly at the start of the range would be left out.
        const Date effectiveEnd = std::max(event.endDate, event.startDate.addingSeconds(60));
        // Both comparisons are strict: an event that ends just as the range starts, or starts just
        // as it ends, is outside.
        return start < effectiveEnd && event.startDate < end;
    };
    // An invitation belongs to no calendar yet, so it borrows the id, title and colour of the
    // first selected one, or of the first calendar if the selection matches none. Without
    // calendars no invitation is shown.
    const EmailCalendarSource *inviteCalendar = nullptr;
    for (const EmailCalendarSource &calendar : m_calendars) {
        if (m_selectedCalendarIDs.isEmpty() || m_selectedCalendarIDs.contains(calendar.id)) {
            inviteCalendar = &calendar;
            break;
        }
    }
    if (!inviteCalendar && !m_calendars.isEmpty())
        inviteCalendar = &m_calendars.first();
    QList<EmailCalendarEvent> invitations;
    if (inviteCalendar) {
        // Each invitation is turned into an event before the test, so that the same overlap rule
        // applies to both kinds.
        for (const EmailCalendarPendingInvite &invite : m_pendingInvites) {
            if (isVisiblePending(invite.status)) {
                EmailCalendarEvent event = invite.calendarEvent(*inviteCalendar);
                if (overlaps(event))
                    invitations.append(std::move(event));
            }
        }
    }
    // The kept events are pointed at, sorted and copied once, in their final order; the lists
    // they point into do not change until this returns.
    QList<const EmailCalendarEvent *> kept;
    kept.reserve(m_events.size() + invitations.size());
    for (const EmailCalendarEvent &event : m_events) {
        if (overlaps(event) && (m_selectedCalendarIDs.isEmpty() || m_selectedCalendarIDs.contains(event.calendarID))
            && matchesQuery(event, query))
            kept.append(&event);
    }
    // Addresses are taken only now that the list is complete: appending to it could move its
    // elements and leave the pointers dangling.
    for (const EmailCalendarEvent &event : std::as_const(invitations))
        kept.append(&event);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Start first, then title by the locale's rules without regard to case. Where both are equal,
    // the stable sort keeps events before invitations.
    const auto earlier = [&](const EmailCalendarEvent *a, const EmailCalendarEvent *b) {
        if (a->startDate != b->startDate)
            return a->startDate < b->startDate;
        return collator.compare(a->title, b->title) < 0;
    };
    // The client hands the events over in this order already; a stable sort of a sorted list
    // would leave it as it is.
    if (!std::is_sorted(kept.begin(), kept.end(), earlier))
        std::stable_sort(kept.begin(), kept.end(), earlier);
    // If nothing was filtered out, added or moved, the model's own list is returned and its data
    // shared instead of copied. Equal sizes do not prove that: of five events one may be filtered
    // out and one invitation added, which makes five again. So each address is compared too.
    if (kept.size() == m_events.size()) {
        bool all = true;
        for (qsizetype i = 0; all && i < kept.size(); ++i)
            all = kept.at(i) == &m_events.at(i);
        if (all)
            return m_events;
    }
    QList<EmailCalendarEvent> visible;
    visible.reserve(kept.size());
    for (const EmailCalendarEvent *event : std::as_const(kept))
        visible.append(*event);
    return visible;
}

std::optional<EmailCalendarEvent> EmailCalendarViewModel::selectedEvent() const
{
    if (!m_selectedEventID)
        return std::nullopt;
    // Searched first because the events made from invitations exist in this list alone. The full
    // list comes next, so a selected event is still found when the search text hides it.
    const QList<EmailCalendarEvent> visible = visibleEvents();
    for (const EmailCalendarEvent &event : visible) {
        if (event.id == *m_selectedEventID)
            return event;
    }
    for (const EmailCalendarEvent &event : m_events) {
        if (event.id == *m_selectedEventID)
            return event;
    }
    return std::nullopt;
}

void EmailCalendarViewModel::goToToday()
{
    setVisibleDate(Date::now());
    scheduleCalendarRefresh();
}

// Steps by the unit of the view mode, backward for a negative value. The step is made in the
// visible zone, so the time of day stays the same across a clock change. Months are cut to their
// length: 31 January plus one month is the last day of February.
void EmailCalendarViewModel::moveVisibleDate(int value)
{
    const QDateTime at = m_visibleDate.toDateTime().toTimeZone(visibleTimeZone());
    QDateTime moved;
    switch (m_viewMode) {
    case EmailCalendarViewMode::day: moved = at.addDays(value); break;
    // Widened before the multiplication, so that a large value cannot overflow an int.
    case EmailCalendarViewMode::week: moved = at.addDays(qint64(value) * 7); break;
    case EmailCalendarViewMode::month: moved = at.addMonths(value); break;
    case EmailCalendarViewMode::year: moved = at.addYears(value); break;
    }
    // Moving keeps the fraction of a second that the visible date has.
    const double fraction = m_visibleDate.secondsSince1970() - double(at.toMSecsSinceEpoch()) / 1000.0;
    // QDateTime holds whole milliseconds, so the finer rest is added back: second 10.0004 moved by
    // a 24-hour day becomes 86410.0004. A step that leads to no valid date keeps the current one.
    setVisibleDate(moved.isValid() ? Date::fromSecondsSince1970(double(moved.toMSecsSinceEpoch()) / 1000.0 + fraction)
                                   : m_visibleDate);
    scheduleCalendarRefresh();
}

// Sets the selected event, the selected invitation and the editor draft together; no event clears
// all three. The invitation is found by the mail message it came from, because the event's id is
// not the invitation's id.
void EmailCalendarViewModel::selectEvent(const std::optional<EmailCalendarEvent> &event)
{
    setSelectedEventID(event ? std::optional<QString>(event->id) : std::nullopt);
    std::optional<QString> invite;
    if (event && event->sourceMessageID) {
        for (const EmailCalendarPendingInvite &candidate : std::as_const(m_pendingInvites)) {
            if (candidate.sourceMessageID == *event->sourceMessageID && isVisiblePending(candidate.status)) {
                invite = candidate.id;
                break;
            }
        }
    }
    setSelectedInviteID(invite);
    setEditorDraft(event ? std::optional(EmailCalendarEventDraft::fromEvent(*event)) : std::nullopt);
}

// --- Calendar filter. ---

namespace {

// Calendars without a usable account name share the key "Local". calendarsByAccount and
// selectCalendars both use this key, so a group's account name can be passed back to select that
// group.
QString accountKey(const EmailCalendarSource &calendar)
{
    const auto trimmed = calendar.accountName ? trimmedNonEmpty(*calendar.accountName) : std::nullopt;
    return trimmed.value_or(u"Local"_s);
}

/// Plain order: Unicode scalars of the canonically composed texts, case-sensitive, no locale.
bool plainLess(const QString &a, const QString &b)
{
    // Composed first, so that "é" written as one character or as "e" with an accent compares
    // equal. By scalar value "Z" (90) comes before "a" (97).
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

} // namespace

// Collects the calendars under their account key and sorts the titles within each group, then the
// groups. The stable sorts leave calendars with equal titles in the order of m_calendars.
QList<EmailCalendarViewModel::AccountGroup> EmailCalendarViewModel::calendarsByAccount() const
{
    QList<AccountGroup> groups;
    for (const EmailCalendarSource &calendar : m_calendars) {
        const QString key = accountKey(calendar);
        auto group =
            std::find_if(groups.begin(), groups.end(), [&](const AccountGroup &g) { return g.account == key; });
        if (group == groups.end())
            groups.append({key, {calendar}});
        else
            group->calendars.append(calendar);
    }
    for (AccountGroup &group : groups) {
        std::stable_sort(
            group.calendars.begin(), group.calendars.end(),
            [](const EmailCalendarSource &a, const EmailCalendarSource &b) { return plainLess(a.title, b.title); });
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const AccountGroup &a, const AccountGroup &b) { return plainLess(a.account, b.account); });
    return groups;
}

QString EmailCalendarViewModel::selectedCalendarSummary() const
{
    // Compares counts and not ids, which is enough once a refresh has limited the selection to
    // existing calendars. Two chosen out of five give "2 calendars".
    if (m_selectedCalendarIDs.isEmpty() || m_selectedCalendarIDs.size() == m_calendars.size())
        return u"All calendars"_s;
    if (m_selectedCalendarIDs.size() == 1) {
        for (const EmailCalendarSource &calendar : m_calendars) {
            if (m_selectedCalendarIDs.contains(calendar.id))
                return calendar.title;
        }
    }
    return QString::number(m_selectedCalendarIDs.size()) + u" calendars"_s;
}

void EmailCalendarViewModel::selectAllCalendars()
{
    QSet<QString> ids;
    for (const EmailCalendarSource &calendar : std::as_const(m_calendars))
        ids.insert(calendar.id);
    setSelectedCalendarIDs(ids);
    // The events held were fetched for the previous selection, so a newly selected calendar has
    // none in the list until this refresh has run.
    scheduleCalendarRefresh();
}

void EmailCalendarViewModel::selectNoCalendars()
{
    setSelectedCalendarIDs({});
    scheduleCalendarRefresh();
}

// Replaces the selection instead of adding to it. The name has to be a key as accountKey makes it,
// including "Local".
void EmailCalendarViewModel::selectCalendars(const QString &accountName)
{
    QSet<QString> ids;
    for (const EmailCalendarSource &calendar : std::as_const(m_calendars)) {
        if (accountKey(calendar) == accountName)
            ids.insert(calendar.id);
    }
    setSelectedCalendarIDs(ids);
    scheduleCalendarRefresh();
}

void EmailCalendarViewModel::toggleCalendar(const QString &calendarID)
{
    QSet<QString> ids = m_selectedCalendarIDs;
    if (!ids.remove(calendarID))
        ids.insert(calendarID);
    setSelectedCalendarIDs(ids);
    scheduleCalendarRefresh();
}

// --- Time zones. ---

void EmailCalendarViewModel::setSelectedTimeZoneID(const QString &id)
{
    // Saved even when the zone is unchanged: with nothing stored, the current zone is just the
    // system's, and choosing that same zone has to make it a lasting choice. The id is not checked
    // here; selectTimeZone does that.
    m_defaults.setValue(selectedTimeZoneKey, id);
    if (m_selectedTimeZoneID == id)
        return;
    m_selectedTimeZoneID = id;
    Q_EMIT selectedTimeZoneIDChanged();
}

void EmailCalendarViewModel::setPinnedTimeZoneIDs(const QStringList &ids)
{
    const bool changed = m_pinnedTimeZoneIDs != ids;
    m_pinnedTimeZoneIDs = ids;
    if (changed)
        Q_EMIT pinnedTimeZoneIDsChanged();
    m_defaults.setValue(pinnedTimeZonesKey, ids);
}

// An id that names no zone is ignored and the old zone stays. The refresh is needed because the
// visible range begins and ends at the new zone's midnight.
void EmailCalendarViewModel::selectTimeZone(const QString &identifier)
{
    if (!QTimeZone(identifier.toUtf8()).isValid())
        return;
    setSelectedTimeZoneID(identifier);
    scheduleCalendarRefresh();
}

void EmailCalendarViewModel::togglePinnedSelectedTimeZone()
{
    QStringList pinned = m_pinnedTimeZoneIDs;
    // removeAll also clears repeated entries, so one toggle is enough to unpin. The list changes
    // either way, which is why the signal needs no comparison.
    if (pinned.contains(m_selectedTimeZoneID))
        pinned.removeAll(m_selectedTimeZoneID);
    else
        pinned.append(m_selectedTimeZoneID);
    m_pinnedTimeZoneIDs = pinned;
    Q_EMIT pinnedTimeZoneIDsChanged();
    m_defaults.setValue(pinnedTimeZonesKey, pinned);
}

// The offset is the one in force at the given moment, so Europe/Berlin is shown with UTC+01:00 in
// January and UTC+02:00 in July. An id that names no zone is returned as it is.
QString EmailCalendarViewModel::timeZoneTitle(const QString &identifier, Date at)
{
    const QTimeZone zone(identifier.toUtf8());
    if (!zone.isValid())
        return identifier;
    const int offset = zone.offsetFromUtc(at.toDateTime());
    // The sign is written separately, as dividing a negative offset would put a minus on the
    // minutes too. An offset of -12600 seconds gives 3 hours and 1800 seconds, shown as
    // "UTC-03:30".
    const int absolute = std::abs(offset);
    const QString text =
        QString::asprintf("UTC%s%02d:%02d", offset < 0 ? "-" : "+", absolute / 3600, (absolute % 3600) / 60);
    // Underscores become spaces for reading only: "America/New York" is no longer an id, so the
    // title must not be passed back as one.
    return QString(identifier).replace(u'_', u' ') + u" ("_s + text + u')';
}

} // namespace halvic
