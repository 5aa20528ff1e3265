/*
 * Runs the calendar view model against a fake calendar store, a defaults file of its own and a
 * scheduler that the test moves by hand, then compares what the model publishes with expected
 * values. Mail goes in as a snapshot with contents; parsed invitations come out only after the
 * test has moved the clock on and finished the queued jobs. Calendar events take another path: the
 * test edits the fake store's lists, and the model takes them over at its next load or refresh.
 * Two slow reference functions work out the collected invitations and the visible events step by
 * step, as a yardstick for the model's faster answers.
 */
#include "core/calendar/EmailCalendarViewModel.h"

#include "calendar/FakeSystemCalendarStore.h"
#include "foundation/UserDefaults.h"

#include <QtCore/QCollator>
#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace halvic;

namespace {

/// A clock and a thread pool driven by the test: timers fire when the test moves time on, and
/// background parses finish when the test says so, in the order it says.
class ManualScheduler : public EmailCalendarRefreshScheduler
{
public:
    // A delayed call. `due` is a point on the scheduler's own clock, which starts at zero, so it
    // has nothing to do with real time.
    struct Timer
    {
        std::chrono::nanoseconds due;
        // Turns null when the object is destroyed; advance() then drops the call instead of
        // running it for an owner that is gone.
        QPointer<QObject> context;
        std::function<void()> work;
    };
    // A background parse in two halves: `work` makes the result and `done` delivers it. Keeping
    // them apart lets finish() withhold the delivery when the context has died in between.
    struct Job
    {
        QPointer<QObject> context;
        std::function<Invites()> work;
        std::function<void(Invites)> done;
    };

    std::chrono::nanoseconds now{0};
    QList<Timer> timers;
    QList<Job> jobs;
    // Counts the jobs ever queued and never goes down when one finishes, so a test can tell how
    // many parses a series of steps caused.
    int started = 0;

    // Only queues, even for a delay of zero: nothing runs before the next advance(). There is no
    // way to cancel a timer either, so the model itself has to ignore one that a later hand-over
    // made stale.
    void after(std::chrono::nanoseconds delay, QObject *context, std::function<void()> work) override
    {
        timers.append({now + delay, context, std::move(work)});
    }
    void inBackground(QObject *context, std::function<Invites()> work, std::function<void(Invites)> done) override
    {
        ++started;
        jobs.append({context, std::move(work), std::move(done)});
    }
    // Moves the clock the whole way first and then runs what is due, in the order the timers were
    // added rather than by their due times. Timers added by a running callback are measured from
    // the new `now`; one with no delay would still fire in this same call.
    void advance(std::chrono::nanoseconds by)
    {
        now += by;
        for (;;) {
            // The search starts again from the front on each round because a callback may append
            // to `timers`, which would leave an iterator kept from the last round dangling.
            const auto due = std::find_if(timers.begin(), timers.end(), [&](const Timer &t) { return t.due <= now; });
            if (due == timers.end())
                return;
            // Copied out and erased before it runs: the callback may change the list, and a timer
            // left in it would be found due again for ever.
            Timer timer = *due;
            timers.erase(due);
            if (timer.context)
                timer.work();
        }
    }
    // Runs the job at once on the calling thread. The index is the place in the current queue, so
    // finishing the last job before the first plays a newer parse overtaking an older one. It must
    // name a queued job.
    void finish(qsizetype index)
    {
        // Taken out of the queue before it runs, since `done` may queue a follow-up job of its
        // own.
        Job job = jobs.takeAt(index);
        Invites result = job.work();
        if (job.context)
            job.done(result);
    }
    // Oldest first, and until the queue is really empty: a job that `done` queues is run as well.
    // An import depends on this, because delivering its parse starts a second job.
    void finishAll()
    {
        while (!jobs.isEmpty())
            finish(0);
    }
};

// One event from 09:00 to 10:00 UTC on 1 March 2025. Tests that show that day or work out an
// invitation's stable ID rely on exactly this start. The title and UID go in unescaped, so pass
// plain text without line breaks.
QString ics(const QString &uid, const QString &title, const QString &method = u"REQUEST"_s)
{
    return u"BEGIN:VCALENDAR\r\nMETHOD:"_s + method + u"\r\nBEGIN:VEVENT\r\nUID:"_s + uid + u"\r\nSUMMARY:"_s + title
        + u"\r\nDTSTART:20250301T090000Z\r\nDTEND:20250301T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"_s;
}

// Everything follows from the name, so calling it twice with the same name describes the same
// message: "A" gives id "m-A" and provider thread "pt-A", in the account "acct".
EmailMessageProjection messageFor(const QString &name)
{
    EmailMessageProjection message;
    message.id = u"m-"_s + name;
    message.accountId = u"acct"_s;
    message.provider = MailProvider::gmail;
    message.providerThreadId = u"pt-"_s + name;
    message.subject = name;
    return message;
}

// Argument order matters: `id` is what selections and events refer to, while `title` is what the
// search and the summaries show.
SystemCalendar calendar(const QString &id, const QString &title, bool writable)
{
    return SystemCalendar{id, title, u"Account"_s, u"#336699"_s, writable, SystemCalendarKind::local};
}

// Month and day count from 1. Fixing the zone to UTC keeps the expected values the same on any
// machine.
Date utc(int y, int mo, int d, int h = 0, int mi = 0)
{
    return Date::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()));
}

// One line per invitation, such as "A/pending", in the model's order, so a failed comparison shows
// title, status and order at once.
QStringList published(const QList<EmailCalendarPendingInvite> &invites)
{
    QStringList lines;
    for (const auto &invite : invites)
        lines.append(invite.title + u'/' + toRaw(invite.status));
    return lines;
}

/// The collection as written out step by step, one message after another: what the quick,
/// parallel one must give.
QList<EmailCalendarPendingInvite> collectedOneByOne(const EmailCalendarInviteParser &parser,
                                                    const EmailWorkspaceSnapshot &snapshot,
                                                    const QHash<QString, EmailMessageContent> &contents)
{
    // The cheap test that decides which contents are parsed: a calendar attachment, or one of
    // three markers anywhere in the plain or HTML body, in any case. A body can pass with a marker
    // alone and hold no event.
    const auto looksLikeCalendar = [](const EmailMessageContent &content) {
        for (const EmailAttachmentProjection &attachment : content.attachments) {
            if (attachment.isCalendarInvite())
                return true;
        }
        QStringList bodies{content.plainText};
        if (content.htmlBody)
            bodies.append(*content.htmlBody);
        for (const QString &body : bodies) {
            for (const QString &marker : {u"BEGIN:VEVENT"_s, u"BEGIN:VCALENDAR"_s, u"METHOD:REQUEST"_s}) {
                if (body.contains(marker, Qt::CaseInsensitive))
                    return true;
            }
        }
        return false;
    };
    // Filled from the contents, so it may hold ids for which the snapshot has no message. They
    // fall away later, where the loop runs over messages.
    QSet<QString> kept;
    for (auto it = contents.begin(); it != contents.end(); ++it) {
        if (looksLikeCalendar(*it))
            kept.insert(it.key());
    }
    // If two threads list a message, the later one in the snapshot replaces the earlier: with
    // message 5 in both t-0 and t-1, t-1 stays.
    QHash<QString, EmailThreadProjection> threadOf;
    for (const EmailThreadProjection &thread : snapshot.threads) {
        for (const QString &id : thread.messageIDs) {
            if (kept.contains(id))
                threadOf.insert(id, thread);
        }
        // Once each kept message has its thread the search ends, and a later thread can no longer
        // replace an entry. Kept ids that no thread lists hold the sizes apart, and then all
        // threads are read.
        if (threadOf.size() == kept.size())
            break;
    }
    QList<EmailCalendarPendingInvite> found;
    // The result's order comes from this list. Looping over `contents` would give the hash's
    // order, which can differ from run to run.
    for (const EmailMessageProjection &message : snapshot.messages) {
        if (!kept.contains(message.id))
            continue;
        // A message that no thread lists is still parsed, with no thread passed on.
        const auto thread = threadOf.constFind(message.id);
        found.append(parser.invitations(contents[message.id], message,
                                        thread == threadOf.cend() ? std::nullopt : std::optional(*thread)));
    }
    return found;
}

/// The visible events worked out afresh from what the model holds now, step by step, with
/// nothing kept from an earlier read: what every read of the model must give.
QList<EmailCalendarEvent> freshVisibleEvents(const EmailCalendarViewModel &model)
{
    // An empty selection stands for all calendars, here and in the choice of the invitations'
    // calendar below.
    const QSet<QString> &selection = model.selectedCalendarIDs();
    // Trimmed, so a search of blanks alone counts as no search.
    const QString query = model.searchText().trimmed();
    QList<EmailCalendarEvent> joined;
    for (const EmailCalendarEvent &event : model.events()) {
        // The fields are joined with a space before the search, so a query may run across two of
        // them: "lunch beta" finds "Team lunch" in the calendar "Beta" when the event has no
        // location or notes.
        QStringList fields{event.title};
        if (event.location)
            fields.append(*event.location);
        if (event.notes)
            fields.append(*event.notes);
        fields.append(event.calendarTitle);
        if (event.organizer)
            fields.append(event.organizer->displayName());
        if ((selection.isEmpty() || selection.contains(event.calendarID))
            && (query.isEmpty() || fields.join(u' ').contains(query, Qt::CaseInsensitive)))
            joined.append(event);
    }
    // Invitations belong to no calendar yet, so they borrow one: the first loaded calendar that is
    // selected.
    std::optional<EmailCalendarSource> inviteCalendar;
    for (const EmailCalendarSource &calendar : model.calendars()) {
        if (selection.isEmpty() || selection.contains(calendar.id)) {
            inviteCalendar = calendar;
            break;
        }
    }
    // None of the selected ids is loaded, so the first calendar steps in. With no calendars at
    // all, no invitation is shown.
    if (!inviteCalendar && !model.calendars().isEmpty())
        inviteCalendar = model.calendars().first();
    // Neither the search nor the calendar filter is applied to invitations. They are added after
    // the loaded events, which settles ties in the stable sort below.
    for (const EmailCalendarPendingInvite &invite : model.pendingInvites()) {
        if (inviteCalendar && isVisiblePending(invite.status))
            joined.append(invite.calendarEvent(*inviteCalendar));
    }
    const auto [start, end] = model.visibleInterval();
    joined.removeIf([start = start, end = end](const EmailCalendarEvent &event) {
        // Half-open overlap, with an event counted as at least 60 seconds long. For a day that
        // starts at 00:00, an empty event at 23:59:30 reaches 00:00:30 and shows; one at 23:58:00
        // reaches 23:59:00 and does not. An event that ends exactly at 00:00 is out as well.
        return !(start < std::max(event.endDate, event.startDate.addingSeconds(60)) && event.startDate < end);
    });
    // Made anew on each call so that it follows the default locale of the moment; a kept collator
    // would go on sorting by the locale it was built with.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable on purpose: events with the same start and the same title keep the order in which
    // they were joined, so the expected list has just one right order.
    std::stable_sort(joined.begin(), joined.end(), [&](const EmailCalendarEvent &a, const EmailCalendarEvent &b) {
        return a.startDate != b.startDate ? a.startDate < b.startDate : collator.compare(a.title, b.title) < 0;
    });
    return joined;
}

// The calendar's title is part of the line because an invitation keeps its id when it moves to
// another calendar; the id alone would hide that change.
QStringList idsOf(const QList<EmailCalendarEvent> &events)
{
    QStringList ids;
    for (const EmailCalendarEvent &event : events)
        ids.append(event.id + u' ' + event.calendarTitle);
    return ids;
}

// Two collections of the same mail are stamped at different moments. Giving each entry the same
// time lets == compare the remaining fields. The list is taken by value, so the caller's own
// entries stay as they are.
QList<EmailCalendarPendingInvite> withoutDetectionTimes(QList<EmailCalendarPendingInvite> invites)
{
    for (EmailCalendarPendingInvite &invite : invites)
        invite.detectedAt = Date();
    return invites;
}

} // namespace

// Qt Test calls init() before each test function and again before each data row, so no slot may
// count on what another left behind. Functions ending in _data supply the rows for the slot of the
// same name.
class TstEmailCalendarViewModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void initialState();
    void loadAndRefreshFollowAccess();
    void refreshReconcilesTheSelection_data();
    void refreshReconcilesTheSelection();
    void visibleRange_data();
    void visibleRange();
    void movingAMonthKeepsTheLastDay();
    void visibleEventsFilterSearchAndInvitations();
    void visibleEventsFollowEveryChange_data();
    void visibleEventsFollowEveryChange();
    void calendarFilter();
    void timeZones();
    void invitationRefresh_data();
    void invitationRefresh();
    void collectingKeepsTheSnapshotsOrder();
    void importingAnAttachment();
    void anImportLeavesTheEventLoopTurning();
    void addingAnInvitation();
    void respondingIsNotAvailableYet();
    void creatingAnEvent();
    void savingAndDeleting();
    void selectingAnOccurrenceDeletesThatOccurrenceOnly();
    void aPressDuringItsOwnCallDoesNothing_data();
    void aPressDuringItsOwnCallDoesNothing();
    void aRetriedWriteNamesTheSameNewEvent();

private:
    std::unique_ptr<EmailCalendarViewModel> makeModel();
    void handOver(const QStringList &names, const QString &method = u"REQUEST"_s);
    void addStoredEvent(const QString &id, const QString &calendarId, const QString &title, Date start, Date end);

    QTemporaryDir m_dir;
    // The directory lives as long as the test object, so each init() takes a new file name; values
    // saved by one test would otherwise be read by the next.
    int m_defaultsIndex = 0;
    std::unique_ptr<UserDefaults> m_defaults;
    std::shared_ptr<FakeSystemCalendarStore> m_store;
    std::shared_ptr<ManualScheduler> m_scheduler;
    std::shared_ptr<EmailCalendarInviteStateStore> m_states;
    // Declared last and so destroyed first, while the store, the scheduler and the defaults it was
    // given still exist.
    std::unique_ptr<EmailCalendarViewModel> m_model;
};

// Changes the fake store only. The model goes on showing what it loaded before until it is
// refreshed.
void TstEmailCalendarViewModel::addStoredEvent(const QString &id, const QString &calendarId, const QString &title,
                                               Date start, Date end)
{
    SystemCalendarEvent event;
    event.id = id;
    event.calendarId = calendarId;
    event.title = title;
    event.startDate = start;
    event.endDate = end;
    m_store->storedEvents.append(event);
}

// Builds on the current fixtures, so a second model shares the first one's defaults and store.
// timeZones() uses this to see what a fresh start reads back.
std::unique_ptr<EmailCalendarViewModel> TstEmailCalendarViewModel::makeModel()
{
    return std::make_unique<EmailCalendarViewModel>(std::make_shared<EmailCalendarEventKitClient>(m_store),
                                                    EmailCalendarInviteParser(), m_states, *m_defaults, m_scheduler);
}

void TstEmailCalendarViewModel::init()
{
    // The old model goes first, because the next line destroys the defaults object it was built
    // with.
    m_model.reset();
    m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(u"defaults-%1.json"_s.arg(++m_defaultsIndex)));
    m_store = std::make_shared<FakeSystemCalendarStore>();
    m_scheduler = std::make_shared<ManualScheduler>();
    m_states = std::make_shared<EmailCalendarInviteStateStore>(*m_defaults);
    // Written before the model is built, since the saved zone is read at construction. With UTC
    // the borders of days and weeks do not depend on the machine's own zone.
    m_defaults->setValue(EmailCalendarViewModel::selectedTimeZoneKey, u"UTC"_s);
    m_model = makeModel();
}

// Gives the model a whole new snapshot, with no threads, in place of the last one. Nothing is
// parsed yet: a test has to move the clock on by 220 ms and finish the job before invitations
// appear. The name "A" gives the message "m-A" and the event UID "uid-A".
void TstEmailCalendarViewModel::handOver(const QStringList &names, const QString &method)
{
    EmailWorkspaceSnapshot snapshot;
    QHash<QString, EmailMessageContent> contents;
    for (const QString &name : names) {
        const EmailMessageProjection message = messageFor(name);
        snapshot.messages.append(message);
        EmailMessageContent content;
        content.plainText = ics(u"uid-"_s + name, name, method);
        contents.insert(message.id, content);
    }
    m_model->updateMailSnapshot(snapshot, contents);
}

void TstEmailCalendarViewModel::initialState()
{
    QCOMPARE(m_model->viewMode(), EmailCalendarViewMode::week);
    // The model reads the real clock here, so a minute's difference is allowed instead of
    // equality.
    QVERIFY(std::abs(m_model->visibleDate().secondsSince(Date::now())) < 60);
    QCOMPARE(m_model->statusMessage(), u"Calendar is ready."_s);
    QCOMPARE(m_model->lastErrorMessage(), std::nullopt);
    QVERIFY(!m_model->isLoading());
    QVERIFY(!m_model->editorDraft());
    // The store is not asked until the calendar loads.
    QCOMPARE(m_model->authorizationState(), EmailCalendarAuthorizationState::notDetermined());
    QCOMPARE(m_model->pinnedTimeZoneIDs(), (QStringList{u"America/Los_Angeles"_s, u"America/New_York"_s}));
    // Building a model must not query events; that waits for the first load or refresh.
    QVERIFY(m_store->eventQueries.isEmpty());
}

void TstEmailCalendarViewModel::loadAndRefreshFollowAccess()
{
    m_store->storedCalendars = {calendar(u"a"_s, u"A"_s, true)};
    m_model->load();
    QCOMPARE(m_model->calendars().size(), 1);
    QCOMPARE(m_model->statusMessage(), u"Calendar updated."_s);
    // Loading the calendar also starts one background collection of invitations.
    QCOMPARE(m_scheduler->started, 1);

    const QString reason = u"The desktop's calendar service (Evolution Data Server) cannot be reached."_s;
    m_store->unavailable = reason;
    // A refresh that fails keeps the calendars of the last good read and only reports the reason,
    // whereas load() below empties the list. The invitations are collected again all the same, so
    // the count goes to 2.
    m_model->refreshCalendarData();
    QCOMPARE(m_model->calendars().size(), 1);
    QCOMPARE(m_model->statusMessage(), reason);
    QCOMPARE(m_scheduler->started, 2);
    m_model->load();
    QVERIFY(m_model->calendars().isEmpty());
    QCOMPARE(m_model->statusMessage(), reason);
    m_store->unavailable.reset();
    // Asking for access loads the data too: the status is the one a successful refresh leaves,
    // with no further call from the test.
    m_model->requestAccess();
    QCOMPARE(m_model->authorizationState(), EmailCalendarAuthorizationState::fullAccess());
    QCOMPARE(m_model->statusMessage(), u"Calendar updated."_s);
}

void TstEmailCalendarViewModel::refreshReconcilesTheSelection_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("unknown dropped") << QStringList{u"a"_s, u"x"_s} << QStringList{u"a"_s};
    // When no known calendar is left, the selection becomes all calendars rather than none. {a, x}
    // keeps a, but {x} alone turns into {a, b}.
    QTest::newRow("only unknown") << QStringList{u"x"_s} << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("empty") << QStringList{} << QStringList{u"a"_s, u"b"_s};
}

void TstEmailCalendarViewModel::refreshReconcilesTheSelection()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    m_store->storedCalendars = {calendar(u"a"_s, u"A"_s, true), calendar(u"b"_s, u"B"_s, true)};
    // Set while the model has no calendars loaded, so the unknown id can only be dropped by the
    // refresh.
    m_model->setSelectedCalendarIDs(QSet<QString>(before.begin(), before.end()));
    m_model->refreshCalendarData();
    QCOMPARE(m_model->selectedCalendarIDs(), QSet<QString>(after.begin(), after.end()));
    // The event query must carry the corrected selection, which means the calendars are reconciled
    // before the events are fetched.
    QCOMPARE(m_store->eventQueries.last().calendarIds, QSet<QString>(after.begin(), after.end()));
}

void TstEmailCalendarViewModel::visibleRange_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<Date>("start");
    QTest::addColumn<Date>("end");
    // Wednesday 2025-03-12 14:20 UTC.
    QTest::newRow("day") << int(EmailCalendarViewMode::day) << utc(2025, 3, 12) << utc(2025, 3, 13);
    // 12 March 2025 is a Wednesday; the Sunday before it is the 9th. The end is exclusive, so the
    // 16th is the first day outside the week.
    QTest::newRow("week from Sunday") << int(EmailCalendarViewMode::week) << utc(2025, 3, 9) << utc(2025, 3, 16);
    QTest::newRow("month") << int(EmailCalendarViewMode::month) << utc(2025, 3, 1) << utc(2025, 4, 1);
    QTest::newRow("year") << int(EmailCalendarViewMode::year) << utc(2025, 1, 1) << utc(2026, 1, 1);
}

void TstEmailCalendarViewModel::visibleRange()
{
    QFETCH(int, mode);
    QFETCH(Date, start);
    QFETCH(Date, end);
    m_model->setViewMode(EmailCalendarViewMode(mode));
    m_model->setVisibleDate(utc(2025, 3, 12, 14, 20));
    QCOMPARE(m_model->visibleInterval().first, start);
    QCOMPARE(m_model->visibleInterval().second, end);
    m_model->refreshCalendarData();
    // The store is asked for one day more on either side than is shown. For the day row that is 11
    // March 00:00 to 14 March 00:00, around a visible 12 March.
    QCOMPARE(m_store->eventQueries.last().from, start.addingSeconds(-86400));
    QCOMPARE(m_store->eventQueries.last().to, end.addingSeconds(86400));
}

void TstEmailCalendarViewModel::movingAMonthKeepsTheLastDay()
{
    m_model->setViewMode(EmailCalendarViewMode::month);
    m_model->setVisibleDate(utc(2025, 1, 31, 9, 30));
    m_model->moveVisibleDate(1);
    // 31 January plus one month would be 31 February. The day is cut back to the month's last, the
    // 28th in 2025, and the time of day stays 09:30.
    QCOMPARE(m_model->visibleDate(), utc(2025, 2, 28, 9, 30));
    // The move leaves its refresh to the event loop, not to the manual scheduler, so the spy can
    // be attached afterwards and wait() has to turn the loop.
    QSignalSpy refreshed(m_model.get(), &EmailCalendarViewModel::statusMessageChanged);
    QVERIFY(refreshed.wait());
    QCOMPARE(m_model->statusMessage(), u"Calendar updated."_s);
}

void TstEmailCalendarViewModel::visibleEventsFilterSearchAndInvitations()
{
    m_store->storedCalendars = {calendar(u"a"_s, u"Alpha"_s, true), calendar(u"b"_s, u"Beta"_s, true)};
    // The titles of events 1 and 2 are stored in the wrong order on purpose, so that the sort has
    // work to do.
    const auto add = [this](const QString &id, const QString &cal, const QString &title, Date start, Date end) {
        addStoredEvent(id, cal, title, start, end);
    };
    m_model->setViewMode(EmailCalendarViewMode::day);
    m_model->setVisibleDate(utc(2025, 3, 1, 12));
    add(u"1"_s, u"a"_s, u"banana"_s, utc(2025, 3, 1, 9), utc(2025, 3, 1, 10));
    add(u"2"_s, u"a"_s, u"Apple"_s, utc(2025, 3, 1, 9), utc(2025, 3, 1, 10));
    add(u"3"_s, u"b"_s, u"Team lunch"_s, utc(2025, 3, 1, 12), utc(2025, 3, 1, 13));
    // Ends exactly when the visible day begins, which counts as outside; the next event runs on to
    // 00:30 and is inside.
    add(u"4"_s, u"a"_s, u"late yesterday"_s, utc(2025, 2, 28, 23), utc(2025, 3, 1));
    add(u"5"_s, u"a"_s, u"over midnight"_s, utc(2025, 2, 28, 23, 30), utc(2025, 3, 1, 0, 30));
    // No length at all, at 23:59:30 the day before. Counted as one minute it reaches 00:00:30 and
    // so touches the day.
    add(u"6"_s, u"a"_s, u"instant"_s, utc(2025, 3, 1).addingSeconds(-30), utc(2025, 3, 1).addingSeconds(-30));
    // Also without length, at 23:58:00. Its counted minute is over at 23:59:00, so it stays
    // hidden.
    add(u"7"_s, u"a"_s, u"two minutes before"_s, utc(2025, 3, 1).addingSeconds(-120),
        utc(2025, 3, 1).addingSeconds(-120));
    m_model->refreshCalendarData();
    const auto titles = [&] {
        QStringList list;
        for (const auto &event : m_model->visibleEvents())
            list.append(event.title);
        return list;
    };
    // By start first: 23:30, 23:59:30, twice 09:00, then 12:00. The two at 09:00 are put in order
    // by title without regard to case, Apple before banana.
    QCOMPARE(titles(), (QStringList{u"over midnight"_s, u"instant"_s, u"Apple"_s, u"banana"_s, u"Team lunch"_s}));
    // The blanks around the query are ignored, and so is its case.
    m_model->setSearchText(u"  LUNCH "_s);
    QCOMPARE(titles(), QStringList{u"Team lunch"_s});
    // No title contains "Beta"; the event is found through the title of its calendar.
    m_model->setSearchText(u"Beta"_s);
    QCOMPARE(titles(), QStringList{u"Team lunch"_s});
    m_model->setSearchText({});
    m_model->setSelectedCalendarIDs({u"b"_s});
    QCOMPARE(titles(), QStringList{u"Team lunch"_s});

    // An open invitation shows in the first selected calendar, whatever the search says.
    handOver({u"Offsite"_s});
    // 220 ms is the model's full delay after a hand-over. Any less, and there would be no job to
    // finish.
    m_scheduler->advance(220ms);
    m_scheduler->finishAll();
    m_model->setVisibleDate(utc(2025, 3, 1, 12));
    m_model->setSearchText(u"nothing matches"_s);
    const auto events = m_model->visibleEvents();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().calendarTitle, u"Beta"_s);
    // The prefix marks an event made from an invitation, as opposed to one from the store.
    QVERIFY(events.first().id.startsWith(u"pending:"_s));
    // Selecting such an event must also select the invitation behind it and open a draft with the
    // event's id.
    m_model->selectEvent(events.first());
    QCOMPARE(m_model->selectedInviteID(), m_model->pendingInvites().first().id);
    QCOMPARE(m_model->editorDraft()->id, events.first().id);
    QCOMPARE(m_model->selectedEvent()->id, events.first().id);
    // Selecting nothing has to clear all three together; a draft left open would belong to no
    // selected event.
    m_model->selectEvent(std::nullopt);
    QVERIFY(!m_model->selectedEventID() && !m_model->selectedInviteID() && !m_model->editorDraft());
}

void TstEmailCalendarViewModel::visibleEventsFollowEveryChange_data()
{
    // Each step is a verb, a space and an argument, read by the test below. The result is checked
    // after each step and not just at the end, so a stale answer in between is caught.
    QTest::addColumn<QStringList>("steps");
    // The second step has two blanks after the verb, so its argument is a single blank. Trimmed,
    // that is no search.
    QTest::newRow("search, then none") << QStringList{u"search lunch"_s, u"search  "_s};
    QTest::newRow("search by the calendar's title") << QStringList{u"search beta"_s};
    // "select" without ids sets an empty selection, which means all calendars.
    QTest::newRow("calendar filter, then all") << QStringList{u"select b"_s, u"select a b"_s, u"select"_s};
    QTest::newRow("time zone without a refresh") << QStringList{u"zone Asia/Tokyo"_s, u"zone America/Los_Angeles"_s};
    QTest::newRow("time zone that names none") << QStringList{u"zone Not/AZone"_s};
    // The refresh for 1 March asks for 28 February to 3 March, so the event of 2 March can already
    // be loaded when the date moves without another refresh.
    QTest::newRow("next day without a refresh") << QStringList{u"date 2025-03-02"_s, u"date 2025-03-01"_s};
    QTest::newRow("each mode over the loaded day")
        << QStringList{u"mode week"_s, u"mode month"_s, u"mode year"_s, u"mode day"_s};
    QTest::newRow("each mode with its refresh")
        << QStringList{u"mode year"_s, u"refresh"_s, u"mode month"_s, u"refresh"_s, u"mode day"_s, u"refresh"_s};
    QTest::newRow("moves with refreshes") << QStringList{u"move 1"_s, u"move -1"_s, u"mode week"_s, u"move 1"_s};
    QTest::newRow("the store adds an event") << QStringList{u"store add"_s, u"refresh"_s};
    // Once its event is gone from the store and the model is refreshed, the selected id must find
    // nothing.
    QTest::newRow("the store loses the selected event") << QStringList{u"store remove"_s, u"refresh"_s};
    QTest::newRow("the store renames an event") << QStringList{u"store rename"_s, u"refresh"_s};
    QTest::newRow("a calendar turns read-only: the invitation's calendar follows")
        << QStringList{u"invite Offsite"_s, u"readonly a"_s, u"refresh"_s};
    QTest::newRow("an invitation arrives, then is dismissed") << QStringList{u"invite Offsite"_s, u"dismiss"_s};
    QTest::newRow("an invitation with a search and a filter")
        << QStringList{u"invite Offsite"_s, u"search nothing matches"_s, u"select b"_s};
    // Swedish puts Ä after Z and English sorts it with A, so "Zebra" and "Ärende", both at 15:00,
    // change places with the locale.
    QTest::newRow("the locale's order of titles") << QStringList{u"locale sv_SE"_s, u"locale en_US"_s};
}

void TstEmailCalendarViewModel::visibleEventsFollowEveryChange()
{
    QFETCH(QStringList, steps);
    // The old locale is captured before the next line replaces it. The default locale holds for
    // the whole process, and the guard restores it even when a failed check returns early.
    const auto restoreLocale = qScopeGuard([locale = QLocale()] { QLocale::setDefault(locale); });
    QLocale::setDefault(QLocale(u"en_US"_s));
    m_store->storedCalendars = {calendar(u"a"_s, u"Alpha"_s, true), calendar(u"b"_s, u"Beta"_s, true)};
    const auto add = [this](const QString &id, const QString &cal, const QString &title, Date start, Date end) {
        addStoredEvent(id, cal, title, start, end);
    };
    add(u"1"_s, u"a"_s, u"banana"_s, utc(2025, 3, 1, 9), utc(2025, 3, 1, 10));
    add(u"2"_s, u"b"_s, u"Apple"_s, utc(2025, 3, 1, 9), utc(2025, 3, 1, 10));
    add(u"3"_s, u"b"_s, u"Team lunch"_s, utc(2025, 3, 1, 12), utc(2025, 3, 1, 13));
    add(u"4"_s, u"a"_s, u"over midnight"_s, utc(2025, 2, 28, 23, 30), utc(2025, 3, 1, 0, 30));
    add(u"5"_s, u"a"_s, u"Zebra"_s, utc(2025, 3, 1, 15), utc(2025, 3, 1, 16));
    add(u"6"_s, u"b"_s, u"\u00C4rende"_s, utc(2025, 3, 1, 15), utc(2025, 3, 1, 16));
    // This pair agrees in title and start and differs only in calendar, so its order shows whether
    // ties keep the loaded order.
    add(u"7"_s, u"a"_s, u"same"_s, utc(2025, 3, 1, 18), utc(2025, 3, 1, 19));
    add(u"8"_s, u"b"_s, u"same"_s, utc(2025, 3, 1, 18), utc(2025, 3, 1, 19));
    // Starts before the day and ends after it: visible only if overlap is tested rather than the
    // start alone.
    add(u"9"_s, u"a"_s, u"week-long"_s, utc(2025, 2, 27, 8), utc(2025, 3, 5, 8));
    // This event and the next lie far outside the first refresh's span; they come into view only
    // when a wider mode is refreshed.
    add(u"10"_s, u"b"_s, u"next day"_s, utc(2025, 3, 2, 10), utc(2025, 3, 2, 11));
    add(u"11"_s, u"a"_s, u"next month"_s, utc(2025, 4, 10, 10), utc(2025, 4, 10, 11));
    add(u"12"_s, u"b"_s, u"late in the year"_s, utc(2025, 11, 20, 10), utc(2025, 11, 20, 11));
    m_model->setViewMode(EmailCalendarViewMode::day);
    m_model->setVisibleDate(utc(2025, 3, 1, 12));
    m_model->refreshCalendarData();
    m_model->selectEvent(m_model->visibleEvents().at(2));
    // Kept as a copy because a later step may remove this event from the store, and check() still
    // needs the id to work out what the model should find.
    const QString selected = *m_model->selectedEventID();

    // Compares ids first, as these make a readable message, and then whole events: a stale title
    // is not part of idsOf() and shows only in the second comparison.
    const auto check = [&](const QString &after) {
        const QList<EmailCalendarEvent> expected = freshVisibleEvents(*m_model);
        const QList<EmailCalendarEvent> visible = m_model->visibleEvents();
        QVERIFY2(idsOf(visible) == idsOf(expected),
                 qPrintable(after + u": "_s + idsOf(visible).join(u", "_s) + u" instead of "_s
                            + idsOf(expected).join(u", "_s)));
        QVERIFY2(visible == expected, qPrintable(after));
        // The selection is looked up among the visible events first, then among all loaded.
        std::optional<EmailCalendarEvent> found;
        // The first list with a match wins. An event hidden by the filter or the date is still
        // found among the loaded ones.
        for (const QList<EmailCalendarEvent> &list : {expected, m_model->events()}) {
            const auto it = std::find_if(list.begin(), list.end(), [&](const auto &e) { return e.id == selected; });
            if (!found && it != list.end())
                found = *it;
        }
        QVERIFY2(m_model->selectedEvent() == found, qPrintable(after));
    };
    check(u"the first refresh"_s);
    // A failing QVERIFY2 inside the lambda returns from the lambda only, so the test has to stop
    // itself.
    if (QTest::currentTestFailed())
        return;
    for (const QString &step : steps) {
        const QString verb = step.section(u' ', 0, 0);
        // All that follows the first blank, so an argument may itself contain blanks, as in
        // "search nothing matches".
        const QString argument = step.section(u' ', 1);
        if (verb == u"search"_s) {
            m_model->setSearchText(argument);
        } else if (verb == u"select"_s) {
            const QStringList ids = argument.split(u' ', Qt::SkipEmptyParts);
            m_model->setSelectedCalendarIDs(QSet<QString>(ids.begin(), ids.end()));
        } else if (verb == u"zone"_s) {
            m_model->setSelectedTimeZoneID(argument);
        } else if (verb == u"date"_s) {
            m_model->setVisibleDate(Date::fromDateTime(
                QDateTime(QDate::fromString(argument, Qt::ISODate), QTime(12, 0), QTimeZone::utc())));
        } else if (verb == u"mode"_s) {
            m_model->setViewMode(*fromRaw<EmailCalendarViewMode>(argument));
        } else if (verb == u"move"_s) {
            m_model->moveVisibleDate(argument.toInt());
            // As the refresh after a move comes later from the event loop, the spy does not miss
            // it by being attached here.
            QSignalSpy refreshed(m_model.get(), &EmailCalendarViewModel::isLoadingChanged);
            QVERIFY(refreshed.wait());
        } else if (verb == u"refresh"_s) {
            m_model->refreshCalendarData();
        } else if (step == u"store add"_s) {
            // The store changes here but the model does not yet. The check after this step proves
            // that reading visible events does not go back to the store.
            add(u"13"_s, u"a"_s, u"added"_s, utc(2025, 3, 1, 9), utc(2025, 3, 1, 9, 30));
        } else if (step == u"store remove"_s) {
            m_store->storedEvents.removeIf([&](const SystemCalendarEvent &e) { return e.id == selected; });
        } else if (step == u"store rename"_s) {
            m_store->storedEvents.first().title = u"cherry"_s;
        } else if (verb == u"readonly"_s) {
            for (SystemCalendar &stored : m_store->storedCalendars) {
                if (stored.id == argument)
                    stored.allowsContentModifications = false;
            }
        } else if (verb == u"invite"_s) {
            handOver({argument});
            // Moving the clock on turns the hand-over into a job, and finishing the job publishes
            // the invitation.
            m_scheduler->advance(220ms);
            m_scheduler->finishAll();
            QCOMPARE(m_model->pendingInviteCount(), 1);
        } else if (verb == u"dismiss"_s) {
            m_model->dismissInvite(m_model->pendingInvites().first());
            // Dismissing republishes through a background job, so the count is asked for only
            // after that job has run.
            m_scheduler->finishAll();
            QCOMPARE(m_model->pendingInviteCount(), 0);
        } else if (verb == u"locale"_s) {
            QLocale::setDefault(QLocale(argument));
        } else {
            // A misspelt verb in a row must fail; passed over in silence, the row would check
            // nothing.
            QFAIL(qPrintable(u"unknown step "_s + step));
        }
        check(step);
        if (QTest::currentTestFailed())
            return;
    }
}

void TstEmailCalendarViewModel::calendarFilter()
{
    // " Work" and "Work" are to become one account once trimmed, and an account name of blanks
    // joins the group "Local".
    m_store->storedCalendars = {SystemCalendar{u"w1"_s, u"b-cal"_s, u"Work"_s, {}, true, SystemCalendarKind::local},
                                SystemCalendar{u"w2"_s, u"Wcal"_s, u" Work"_s, {}, true, SystemCalendarKind::local},
                                SystemCalendar{u"l1"_s, u"Mine"_s, u" "_s, {}, true, SystemCalendarKind::local},
                                SystemCalendar{u"l2"_s, u"Other"_s, u"Local"_s, {}, true, SystemCalendarKind::local},
                                SystemCalendar{u"i1"_s, u"Cloud"_s, u"iCloud"_s, {}, true, SystemCalendarKind::local},
                                SystemCalendar{u"e1"_s, u"Ex"_s, u"Exchange"_s, {}, true, SystemCalendarKind::local}};
    m_model->refreshCalendarData();
    QStringList order;
    for (const auto &group : m_model->calendarsByAccount()) {
        QStringList titles;
        for (const auto &calendar : group.calendars)
            titles.append(calendar.title);
        order.append(group.account + u": "_s + titles.join(u", "_s));
    }
    // Accounts and titles both sort with case counted: capitals come before small letters, so
    // "iCloud" is last and "Wcal" stands before "b-cal".
    QCOMPARE(order,
             (QStringList{u"Exchange: Ex"_s, u"Local: Mine, Other"_s, u"Work: Wcal, b-cal"_s, u"iCloud: Cloud"_s}));
    QCOMPARE(m_model->selectedCalendarSummary(), u"All calendars"_s);
    // Goes by the name of the group, not the raw account, so the calendar with the blank account
    // name is selected too.
    m_model->selectCalendars(u"Local"_s);
    QCOMPARE(m_model->selectedCalendarIDs(), (QSet<QString>{u"l1"_s, u"l2"_s}));
    QCOMPARE(m_model->selectedCalendarSummary(), u"2 calendars"_s);
    m_model->toggleCalendar(u"l2"_s);
    // Toggling took l2 out again. With one known calendar left, the summary is its title instead
    // of a number.
    QCOMPARE(m_model->selectedCalendarSummary(), u"Mine"_s);
    m_model->setSelectedCalendarIDs({u"gone"_s});
    // An id that matches no calendar has no title to show, so even a single one is given as a
    // count.
    QCOMPARE(m_model->selectedCalendarSummary(), u"1 calendars"_s);
    // Account names are matched with case. "work" is not "Work", so no calendar matches and the
    // selection ends up empty.
    m_model->selectCalendars(u"work"_s);
    QVERIFY(m_model->selectedCalendarIDs().isEmpty());
    // The refresh each operation scheduled then selects every calendar.
    QTRY_COMPARE(m_model->selectedCalendarIDs().size(), 6);
}

void TstEmailCalendarViewModel::timeZones()
{
    QCOMPARE(EmailCalendarViewModel::timeZoneTitle(u"UTC"_s), u"UTC (UTC+00:00)"_s);
    QCOMPARE(EmailCalendarViewModel::timeZoneTitle(u"Asia/Kolkata"_s), u"Asia/Kolkata (UTC+05:30)"_s);
    // The offset depends on the date given: this zone is at -03:30 in January and -02:30 in July.
    // The underscore of the id is shown as a blank.
    QCOMPARE(EmailCalendarViewModel::timeZoneTitle(u"America/St_Johns"_s, utc(2025, 1, 15)),
             u"America/St Johns (UTC-03:30)"_s);
    QCOMPARE(EmailCalendarViewModel::timeZoneTitle(u"America/St_Johns"_s, utc(2025, 7, 15)),
             u"America/St Johns (UTC-02:30)"_s);
    // An id that names no zone comes back unchanged, without an offset.
    QCOMPARE(EmailCalendarViewModel::timeZoneTitle(u"Not/AZone"_s), u"Not/AZone"_s);

    // A choice that names no zone is ignored, so UTC from init() stays selected.
    m_model->selectTimeZone(u"Not/AZone"_s);
    QCOMPARE(m_model->selectedTimeZoneID(), u"UTC"_s);
    m_model->selectTimeZone(u"Europe/Paris"_s);
    QCOMPARE(*m_defaults->string(EmailCalendarViewModel::selectedTimeZoneKey), u"Europe/Paris"_s);
    // The first toggle pins the zone at the end of the list and the second takes it out again,
    // leaving the defaults.
    m_model->togglePinnedSelectedTimeZone();
    QCOMPARE(m_model->pinnedTimeZoneIDs().last(), u"Europe/Paris"_s);
    m_model->togglePinnedSelectedTimeZone();
    QCOMPARE(m_model->pinnedTimeZoneIDs(), EmailCalendarViewModel::defaultPinnedTimeZoneIDs);

    // Written straight into the defaults, as if left by an earlier run, because the model's own
    // methods would not accept such a selected zone.
    m_defaults->setValue(EmailCalendarViewModel::pinnedTimeZonesKey, QStringList{u"Bad/Zone"_s, u"Europe/Paris"_s});
    m_defaults->setValue(EmailCalendarViewModel::selectedTimeZoneKey, u"Bad/Zone"_s);
    const auto reloaded = makeModel();
    QCOMPARE(reloaded->pinnedTimeZoneIDs(), QStringList{u"Europe/Paris"_s});
    // The unknown id is kept as the selection, but times are shown in the system's zone.
    QCOMPARE(reloaded->selectedTimeZoneID(), u"Bad/Zone"_s);
    QCOMPARE(reloaded->visibleTimeZone(), QTimeZone::systemTimeZone());
    // If no valid zone is left among the saved ones, the default pins come back instead of an
    // empty list.
    m_defaults->setValue(EmailCalendarViewModel::pinnedTimeZonesKey, QStringList{u"Bad/Zone"_s});
    QCOMPARE(makeModel()->pinnedTimeZoneIDs(), EmailCalendarViewModel::defaultPinnedTimeZoneIDs);
}

void TstEmailCalendarViewModel::invitationRefresh_data()
{
    QTest::addColumn<QStringList>("steps");
    // All background jobs the steps start, not only those whose result is published.
    QTest::addColumn<int>("parses");
    QTest::addColumn<QStringList>("expected");
    // Tests both sides of the border: no job has started at 219 ms, and one more millisecond
    // starts it.
    QTest::newRow("hand-over waits 220 ms")
        << QStringList{u"mail A"_s, u"wait 219"_s, u"check 0"_s, u"wait 1"_s, u"finish"_s} << 1
        << QStringList{u"A/pending"_s};
    // The first timer is due at 220 ms and the second at 320 ms, and the last wait reaches 320 ms.
    // Both timers fire, but the first has been overtaken and must not start a parse.
    QTest::newRow("two hand-overs 100 ms apart: only the second parses")
        << QStringList{u"mail A"_s, u"wait 100"_s, u"mail B"_s, u"wait 220"_s, u"finish"_s} << 1
        << QStringList{u"B/pending"_s};
    // Both parses start, and B is finished before A. The late result of A must not replace B.
    QTest::newRow("a newer revision wins over an older parse")
        << QStringList{u"mail A"_s, u"wait 220"_s, u"mail B"_s, u"wait 220"_s, u"finish last"_s, u"finish"_s} << 2
        << QStringList{u"B/pending"_s};
    QTest::newRow("reset while parsing publishes nothing")
        << QStringList{u"mail A"_s, u"wait 220"_s, u"reset"_s, u"finish"_s} << 1 << QStringList{};
    // The status is saved before the mail arrives. The mail then brings a cancellation, and the
    // saved "added" still holds.
    QTest::newRow("stored status wins over a cancellation")
        << QStringList{u"added A"_s, u"cancel A"_s, u"wait 220"_s, u"finish"_s} << 1 << QStringList{u"A/added"_s};
    // Three jobs: the mail's parse, the reading of the attachment, and the new collection started
    // when that reading is delivered.
    QTest::newRow("import replaces the body's record")
        << QStringList{u"mail A"_s, u"wait 220"_s, u"finish"_s, u"import A"_s, u"finish"_s} << 3
        << QStringList{u"A from the attachment/pending"_s};
    // The three jobs are the first mail, the dismissal and the second mail; the reset starts none.
    // Were the dismissal still remembered, the last hand-over would not give "pending".
    QTest::newRow("dismissed, then forgotten at the reset")
        << QStringList{u"mail A"_s, u"wait 220"_s, u"finish"_s,   u"dismiss A"_s, u"finish"_s,
                       u"reset"_s,  u"mail A"_s,   u"wait 220"_s, u"finish"_s}
        << 3 << QStringList{u"A/pending"_s};
}

void TstEmailCalendarViewModel::invitationRefresh()
{
    QFETCH(QStringList, steps);
    QFETCH(int, parses);
    QFETCH(QStringList, expected);
    for (const QString &step : steps) {
        const QString argument = step.section(u' ', 1);
        if (step.startsWith(u"mail "_s)) {
            handOver({argument});
        } else if (step.startsWith(u"cancel "_s)) {
            handOver({argument}, u"CANCEL"_s);
        } else if (step.startsWith(u"wait "_s)) {
            m_scheduler->advance(std::chrono::milliseconds(argument.toInt()));
        } else if (step == u"finish"_s) {
            m_scheduler->finishAll();
        } else if (step == u"finish last"_s) {
            // Takes the newest job and leaves older ones waiting, to be finished out of turn.
            m_scheduler->finish(m_scheduler->jobs.size() - 1);
        } else if (step.startsWith(u"check "_s)) {
            QCOMPARE(m_scheduler->started, argument.toInt());
        } else if (step == u"reset"_s) {
            m_model->resetMailState();
            QVERIFY(m_model->pendingInvites().isEmpty());
        } else if (step.startsWith(u"added "_s)) {
            // Saved past the model, under the ID its parser will work out later. UID, start,
            // provider and account must therefore match what ics() and messageFor() produce, or
            // the status would be filed under another invitation.
            const EmailMessageProjection message = messageFor(argument);
            m_states->setStatus(EmailCalendarPendingInviteStatus::added,
                                EmailCalendarPendingInvite::stableID(u"uid-"_s + argument, utc(2025, 3, 1, 9),
                                                                     message.provider, message.accountId));
        } else if (step.startsWith(u"import "_s)) {
            EmailAttachmentProjection attachment;
            attachment.fileName = u"invite.ics"_s;
            attachment.providerAttachmentId = u"att"_s;
            // Has the same UID and start as the mail's own text and differs in the title, so the
            // published title tells which of the two records won.
            m_model->ingestAttachmentInvite(ics(u"uid-"_s + argument, argument + u" from the attachment"_s).toUtf8(),
                                            attachment, messageFor(argument), std::nullopt);
        } else if (step.startsWith(u"dismiss "_s)) {
            // Dismisses the first invitation in the list; the name in the step is only there for
            // the reader.
            m_model->dismissInvite(m_model->pendingInvites().first());
        } else {
            QFAIL(qPrintable(u"unknown step "_s + step));
        }
    }
    QCOMPARE(m_scheduler->started, parses);
    QCOMPARE(published(m_model->pendingInvites()), expected);
    // Counts open invitations only: "A/added" is still published but adds nothing to the number.
    QCOMPARE(m_model->pendingInviteCount(), int(expected.filter(u"/pending"_s).size()));
}

void TstEmailCalendarViewModel::collectingKeepsTheSnapshotsOrder()
{
    // Enough mail for the pool to split the work; invitations in plain and HTML bodies, in any
    // case, beside near misses, attachments, bodies over the bound, messages without content,
    // contents without a message, and messages that two threads list.
    EmailWorkspaceSnapshot snapshot;
    QHash<QString, EmailMessageContent> contents;
    for (int i = 0; i < 3000; ++i) {
        const QString name = QString::number(i);
        EmailMessageProjection message = messageFor(name);
        snapshot.messages.append(message);
        // A new thread for each three messages, so 0 to 2 are in t-0 and 3 to 5 in t-1. It starts
        // at i = 0, which guarantees that last() and first() below have a thread to return.
        if (i % 3 == 0)
            snapshot.threads.append(EmailThreadProjection{});
        snapshot.threads.last().id = u"t-"_s + QString::number(i / 3);
        snapshot.threads.last().messageIDs.append(message.id);
        // Messages 5, 102, 199 and so on are listed in the first thread as well as in their own,
        // which makes the choice of thread matter.
        if (i % 97 == 5)
            snapshot.threads.first().messageIDs.append(message.id);
        // The message is already in the snapshot and its thread by now, so skipping here leaves a
        // message without content.
        if (i % 11 == 7)
            continue;
        EmailMessageContent content;
        content.messageID = message.id;
        content.plainText = u"Notes: nothing to see at "_s + name;
        switch (i % 23) {
        case 1: content.plainText += ics(u"uid-"_s + name, u"Plain "_s + name); break;
        // The whole calendar text is put in small letters, so the markers are found only if case
        // is ignored.
        case 2: content.htmlBody = u"<p>"_s + ics(u"uid-"_s + name, u"Html "_s + name).toLower() + u"</p>"_s; break;
        case 3:
            // The same invitation in both bodies, to compare how the two collections treat a
            // repeat within one message.
            content.plainText = ics(u"uid-"_s + name, u"Both "_s + name);
            content.htmlBody = u"<pre>"_s + content.plainText + u"</pre>"_s;
            break;
        // Has two of the markers but no event: it gets past the quick test and gives the parser
        // nothing complete to read.
        case 4: content.plainText += u"BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\n"_s; break;
        case 5:
            // Only the attachment makes this content look like a calendar; the text has no marker.
            content.attachments.append(EmailAttachmentProjection{});
            content.attachments.last().fileName = u"a.ics"_s;
            break;
        case 6:
            // The invitation stands at the front and blanks push the body over the bound, so the
            // length is the only thing out of order.
            content.plainText +=
                ics(u"uid-"_s + name, u"Big"_s) + QString(EmailCalendarInviteParser::maximumTextLength, u' ');
            break;
        // Only five UIDs, uid-0 to uid-4, for more than a hundred messages, so many invitations
        // share a UID across the mail.
        case 7: content.plainText += ics(u"uid-"_s + QString::number(i % 5), u"Repeated "_s + name); break;
        default: break;
        }
        contents.insert(message.id, content);
    }
    for (int i = 0; i < 50; ++i) {
        EmailMessageContent orphan;
        // Real calendar text filed under ids that no message has. None of it may turn up in the
        // result.
        orphan.plainText = ics(u"orphan-"_s + QString::number(i), u"Orphan"_s);
        contents.insert(u"gone-"_s + QString::number(i), orphan);
    }
    const EmailCalendarInviteParser parser;
    const auto expected = withoutDetectionTimes(collectedOneByOne(parser, snapshot, contents));
    // Guards the comparison below, which two empty lists would pass as well.
    QVERIFY(expected.size() > 300);
    QHash<QString, EmailCalendarPendingInvite> imported;
    // The imported record repeats an invitation that the mail already gives; it is still expected
    // at the end, after all those from the mail.
    imported.insert(u"imported"_s, expected.first());
    // Repeated because work split over threads can finish in a different order each time, while
    // the result must not change.
    for (int run = 0; run < 3; ++run) {
        const auto collected = EmailCalendarViewModel::collectInvites(parser, snapshot, contents, imported);
        QCOMPARE(withoutDetectionTimes(collected.first(collected.size() - 1)), expected);
        QCOMPARE(collected.last().id, expected.first().id);
    }
    // Messages and threads alone, with no contents and no imports, give nothing.
    QVERIFY(EmailCalendarViewModel::collectInvites(parser, snapshot, {}, {}).isEmpty());
}

void TstEmailCalendarViewModel::importingAnAttachment()
{
    EmailAttachmentProjection attachment;
    attachment.fileName = u"invite.ics"_s;
    attachment.providerAttachmentId = u"att-7"_s;
    // The attachment is read off the GUI thread: nothing is reported until its parse is in.
    m_model->ingestAttachmentInvite("BEGIN:VEVENT\nEND:VEVENT\n", attachment, messageFor(u"A"_s), std::nullopt);
    QCOMPARE(m_scheduler->started, 1);
    // The text has no UID and will fail, but the failure must not be known before the job has run.
    QCOMPARE(m_model->lastErrorMessage(), std::nullopt);
    m_scheduler->finishAll();
    QCOMPARE(m_model->lastErrorMessage(), u"The calendar invitation is missing a UID."_s);
    QCOMPARE(m_model->statusMessage(), u"Calendar invite import failed."_s);

    // One byte over the limit. It is refused straight away and no job starts, so the count below
    // is still 1.
    m_model->ingestAttachmentInvite(QByteArray(EmailCalendarViewModel::maximumAttachmentBytes + 1, 'x'), attachment,
                                    messageFor(u"A"_s), std::nullopt);
    QCOMPARE(m_model->lastErrorMessage(), EmailCalendarViewModel::attachmentTooLargeText);
    QCOMPARE(m_scheduler->started, 1);

    // The next successful import takes the banner of the failed ones away.
    m_model->ingestAttachmentInvite(ics(u"uid-A"_s, u"Offsite"_s).toUtf8(), attachment, messageFor(u"A"_s),
                                    std::nullopt);
    m_scheduler->finishAll();
    QCOMPARE(m_model->statusMessage(), u"Found Offsite in invite.ics."_s);
    QCOMPARE(m_model->lastErrorMessage(), std::nullopt);
    QCOMPARE(m_model->pendingInvites().first().providerAttachmentId, u"att-7"_s);
    // No thread was passed in, so the source thread is the message's own provider thread id,
    // "pt-A".
    QCOMPARE(m_model->pendingInvites().first().sourceThreadID, u"pt-A"_s);

    // A read that ends after the mail state was reset brings nothing back.
    m_model->ingestAttachmentInvite(ics(u"uid-B"_s, u"Late"_s).toUtf8(), attachment, messageFor(u"B"_s), std::nullopt);
    // The reset comes between the start of the reading and its delivery, the moment at which a
    // late result could slip into the emptied state.
    m_model->resetMailState();
    m_scheduler->finishAll();
    QVERIFY(m_model->pendingInvites().isEmpty());
}

void TstEmailCalendarViewModel::anImportLeavesTheEventLoopTurning()
{
    // The application's scheduler, and an attachment that takes a while to read: a zone of 16
    // parts repeating every day since 1601, and thousands of excluded dates in it.
    EmailCalendarViewModel model(std::make_shared<EmailCalendarEventKitClient>(m_store), EmailCalendarInviteParser(),
                                 m_states, *m_defaults, EmailCalendarRefreshScheduler::standard());
    QString text = u"BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Spin\r\n"_s;
    for (int part = 0; part < 16; ++part) {
        const QString kind = part % 2 ? u"DAYLIGHT"_s : u"STANDARD"_s;
        // A yearly rule that names all seven weekdays falls on each day of the year, which makes
        // finding the offset for a date expensive.
        text += u"BEGIN:"_s + kind + u"\r\nDTSTART:16010101T0"_s + QString::number(part % 10)
            + u"0000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nRRULE:FREQ=YEARLY;BYDAY=MO,TU,WE,TH,FR,SA,SU\r\nEND:"_s
            + kind + u"\r\n"_s;
    }
    text += u"END:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:"_s + QUuid::createUuid().toString(QUuid::WithoutBraces)
        + u"\r\nSUMMARY:Heavy\r\nDTSTART;TZID=Spin:20270301T090000\r\nDTEND;TZID=Spin:20270301T100000\r\n"
          "RRULE:FREQ=DAILY\r\n"_s;
    // The digits 1001 to 1030 are month and day: 19000 lines that go round the first thirty days
    // of October 2028.
    for (int i = 0; i < 19000; ++i)
        text += u"EXDATE;TZID=Spin:2028"_s + QString::number(1001 + i % 30) + u"T090000\r\n"_s;
    text += u"END:VEVENT\r\nEND:VCALENDAR\r\n"_s;

    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(1);
    // The ticks are counted from the event loop of this thread, so they stop for as long as
    // something blocks it.
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    EmailAttachmentProjection attachment;
    attachment.fileName = u"heavy.ics"_s;
    const QString before = model.statusMessage();
    model.ingestAttachmentInvite(text.toUtf8(), attachment, messageFor(u"H"_s), std::nullopt);
    const int ticksAtReturn = ticks;
    // The status is still the old one on return, so the call did not wait for the text to be read.
    QCOMPARE(model.statusMessage(), before);
    // Turns the event loop while it waits, up to 20 seconds, which is what lets both the ticker
    // and the delivery of the result run.
    QTRY_VERIFY_WITH_TIMEOUT(model.statusMessage() != before, 20000);
    QCOMPARE(model.statusMessage(), u"Found Heavy in heavy.ics."_s);
    // The window's loop went on while the text was read.
    QVERIFY2(ticks > ticksAtReturn, qPrintable(u"%1 ticks"_s.arg(ticks - ticksAtReturn)));
}

void TstEmailCalendarViewModel::addingAnInvitation()
{
    handOver({u"Offsite"_s});
    m_scheduler->advance(220ms);
    m_scheduler->finishAll();
    const EmailCalendarPendingInvite invite = m_model->pendingInvites().first();

    // No writable calendar anywhere: the banner says why nothing happened.
    m_model->addInvite(invite);
    QCOMPARE(m_model->lastErrorMessage(), u"Choose a writable calendar before adding this invite."_s);
    QCOMPARE(m_model->statusMessage(), u"Choose a writable calendar before adding this invite."_s);
    QVERIFY(m_store->saves.isEmpty());
    // A store that cannot be reached lists no calendar either: its reason is the failure shown.
    m_store->unavailable = u"The calendar service cannot be reached."_s;
    m_model->addInvite(invite);
    QCOMPARE(m_model->lastErrorMessage(), u"The calendar service cannot be reached."_s);
    QCOMPARE(m_model->statusMessage(), u"Could not add invite."_s);
    m_store->unavailable.reset();
    QVERIFY(m_store->saves.isEmpty());

    // The read-only calendar comes first and both are selected, so the event can only land in "w"
    // if calendars that cannot be written to are passed over.
    m_store->storedCalendars = {calendar(u"ro"_s, u"A"_s, false), calendar(u"w"_s, u"B"_s, true)};
    m_model->refreshCalendarData();
    m_model->setSelectedCalendarIDs({u"ro"_s, u"w"_s});
    m_model->addInvite(invite);
    QCOMPARE(m_store->saves.last().second.calendarId, u"w"_s);
    QCOMPARE(m_model->statusMessage(), u"Added Offsite."_s);
    // Adding moves the selection to the newly stored event.
    QCOMPARE(m_model->selectedEventID(), m_store->storedEvents.last().id);
    QCOMPARE(m_model->lastErrorMessage(), std::nullopt);
    // The changed status reaches the published list through a new collection in the background, so
    // that has to finish first.
    m_scheduler->finishAll();
    QCOMPARE(published(m_model->pendingInvites()), QStringList{u"Offsite/added"_s});
    QCOMPARE(m_model->pendingInviteCount(), 0);

    m_store->saveFailure = u"The calendar is offline."_s;
    // Names the calendar outright, so the failure comes from the save and not from the choice of a
    // calendar.
    m_model->addInvite(invite, u"w"_s);
    QCOMPARE(m_model->lastErrorMessage(), u"The calendar is offline."_s);
    QCOMPARE(m_model->statusMessage(), u"Could not add invite."_s);
}

void TstEmailCalendarViewModel::respondingIsNotAvailableYet()
{
    EmailCalendarPendingInvite invite;
    invite.title = u"Offsite"_s;
    QSignalSpy notices(m_model.get(), &EmailCalendarViewModel::noticePosted);
    // One notice for each of the three possible answers. The invitation is built here and unknown
    // to the model, which is enough, as only its title goes into the sentence.
    for (const auto action : allCases<EmailCalendarRSVPAction>())
        m_model->respond(invite, action);
    const QString sentence = u"RSVP for Offsite isn't available yet. Reply from the mail thread instead."_s;
    QCOMPARE(m_model->statusMessage(), sentence);
    QCOMPARE(notices.size(), 3);
    QCOMPARE(notices.last().first().toString(), sentence);
    QCOMPARE(m_scheduler->started, 0);
}

void TstEmailCalendarViewModel::creatingAnEvent()
{
    m_model->setVisibleDate(utc(2025, 3, 12, 14, 20));
    m_model->createEvent();
    // With no calendar loaded the draft still opens, with an empty calendar id.
    QCOMPARE(m_model->editorDraft()->calendarID, u""_s);

    m_store->storedCalendars = {calendar(u"ro"_s, u"A"_s, false), calendar(u"w"_s, u"B"_s, true)};
    m_model->refreshCalendarData();
    // Neither id exists; they are set only to show that a new draft clears both selections.
    m_model->setSelectedEventID(u"x"_s);
    m_model->setSelectedInviteID(u"y"_s);
    m_model->createEvent();
    const EmailCalendarEventDraft draft = *m_model->editorDraft();
    // The first calendar is read-only, so the draft takes the first writable one.
    QCOMPARE(draft.calendarID, u"w"_s);
    QCOMPARE(draft.startDate, utc(2025, 3, 12, 14, 20));
    // A new event starts at the visible date and lasts an hour, 14:20 to 15:20.
    QCOMPARE(draft.endDate, utc(2025, 3, 12, 15, 20));
    QCOMPARE(draft.title, u""_s);
    QCOMPARE(draft.availability, EmailCalendarAvailability::busy);
    QCOMPARE(draft.recurrenceFrequency, EmailCalendarRecurrenceFrequency::none);
    QCOMPARE(draft.alarmMinutesBefore, std::nullopt);
    QVERIFY(!m_model->selectedEventID() && !m_model->selectedInviteID());

    m_store->storedCalendars = {calendar(u"ro"_s, u"A"_s, false), calendar(u"ro2"_s, u"B"_s, false)};
    m_model->refreshCalendarData();
    m_model->createEvent();
    // If none can be written to, the first calendar is used anyway.
    QCOMPARE(m_model->editorDraft()->calendarID, u"ro"_s);
}

void TstEmailCalendarViewModel::savingAndDeleting()
{
    m_store->storedCalendars = {calendar(u"w"_s, u"Work"_s, true)};
    m_model->refreshCalendarData();
    const QString before = m_model->statusMessage();
    // With no draft open and nothing selected, saving and deleting do nothing and leave even the
    // status text alone.
    m_model->saveEditorDraft();
    m_model->deleteSelectedEvent();
    QCOMPARE(m_model->statusMessage(), before);

    m_model->createEvent(utc(2025, 3, 1, 9));
    auto draft = *m_model->editorDraft();
    draft.title = u"Team lunch"_s;
    m_model->setEditorDraft(draft);
    m_store->saveFailure = u"Disk full."_s;
    m_model->saveEditorDraft();
    // A failed save keeps the draft as it was, so the same text can be saved again; only success
    // closes the editor.
    QCOMPARE(m_model->editorDraft(), draft);
    QCOMPARE(m_model->lastErrorMessage(), u"Disk full."_s);
    QCOMPARE(m_model->statusMessage(), u"Calendar save failed."_s);

    m_store->saveFailure.reset();
    m_model->saveEditorDraft();
    QVERIFY(!m_model->editorDraft());
    QCOMPARE(m_model->statusMessage(), u"Saved Team lunch."_s);
    QCOMPARE(m_model->selectedEventID(), m_store->storedEvents.last().id);
    QCOMPARE(m_model->lastErrorMessage(), std::nullopt);

    m_store->removeFailure = u"Locked."_s;
    m_model->deleteSelectedEvent();
    QCOMPARE(m_model->statusMessage(), u"Calendar delete failed."_s);
    // A failed delete keeps the selection, which the second try needs to know what to delete.
    QVERIFY(m_model->selectedEventID());
    m_store->removeFailure.reset();
    m_model->deleteSelectedEvent();
    QCOMPARE(m_model->statusMessage(), u"Deleted event."_s);
    QVERIFY(!m_model->selectedEventID());
    QVERIFY(m_store->storedEvents.isEmpty());
    QCOMPARE(m_model->lastErrorMessage(), std::nullopt);
    // An invitation event names nothing stored: deleting it succeeds without removing anything.
    m_model->setSelectedEventID(u"pending:gmail:acct:uid:0"_s);
    m_model->deleteSelectedEvent();
    QCOMPARE(m_model->statusMessage(), u"Deleted event."_s);
    // The failed attempt and the one that succeeded. The invitation's delete never reached the
    // store.
    QCOMPARE(m_store->removals.size(), 2);
}

void TstEmailCalendarViewModel::selectingAnOccurrenceDeletesThatOccurrenceOnly()
{
    m_store->storedCalendars = {calendar(u"w"_s, u"Work"_s, true)};
    for (int week = 0; week < 3; ++week) {
        SystemCalendarEvent occurrence;
        // Despite the variable's name the loop steps by days: 1, 2 and 3 March. Each occurrence
        // has its own date in its id, which is how one of them can be told from the others.
        occurrence.id = u"w:series:2025030%1T090000Z"_s.arg(week + 1);
        occurrence.calendarId = u"w"_s;
        occurrence.title = u"Standup"_s;
        occurrence.startDate = utc(2025, 3, 1 + week, 9);
        occurrence.endDate = utc(2025, 3, 1 + week, 10);
        occurrence.recurrenceRules = {{SystemRecurrenceFrequency::daily, 1, std::nullopt, 3, {}}};
        m_store->storedEvents.append(occurrence);
    }
    m_model->setViewMode(EmailCalendarViewMode::month);
    m_model->setVisibleDate(utc(2025, 3, 10));
    m_model->refreshCalendarData();
    // In order of start this is the occurrence of 2 March, with one before and one after it, so a
    // delete that reached in either direction would show.
    const auto second = m_model->visibleEvents()[1];
    m_model->selectEvent(second);
    m_model->deleteSelectedEvent();
    QCOMPARE(m_store->removals.last().eventId, second.id);
    // The span limits the removal to the one occurrence, although the event carries a recurrence
    // rule; the other two are still there afterwards.
    QCOMPARE(m_store->removals.last().span, SystemCalendarSpan::thisEvent);
    QCOMPARE(m_model->events().size(), 2);
}

void TstEmailCalendarViewModel::aPressDuringItsOwnCallDoesNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("save") << u"save"_s;
    QTest::newRow("add") << u"add"_s;
    QTest::newRow("delete") << u"delete"_s;
}

void TstEmailCalendarViewModel::aPressDuringItsOwnCallDoesNothing()
{
    QFETCH(QString, operation);
    m_store->storedCalendars = {calendar(u"w"_s, u"Work"_s, true)};
    addStoredEvent(u"kept"_s, u"w"_s, u"Kept"_s, utc(2025, 3, 2, 9), utc(2025, 3, 2, 10));
    m_model->refreshCalendarData();
    m_model->setSelectedCalendarIDs({u"w"_s});
    handOver({u"Offsite"_s});
    m_scheduler->advance(220ms);
    m_scheduler->finishAll();
    const EmailCalendarPendingInvite invite = m_model->pendingInvites().first();
    // The same call serves as the first press and as the one made from inside the store's write.
    const std::function<void()> press = [&] {
        if (operation == u"save"_s)
            m_model->saveEditorDraft();
        else if (operation == u"add"_s)
            m_model->addInvite(invite);
        else
            m_model->deleteSelectedEvent();
    };
    if (operation == u"save"_s) {
        m_model->createEvent(utc(2025, 3, 1, 9));
        auto draft = *m_model->editorDraft();
        draft.title = u"Team lunch"_s;
        m_model->setEditorDraft(draft);
    } else if (operation == u"delete"_s) {
        m_model->setSelectedEventID(u"kept"_s);
    }
    const auto busy = [&] {
        if (operation == u"save"_s)
            return m_model->isSavingEvent();
        if (operation == u"add"_s)
            return m_model->isAddingInvite();
        return m_model->isDeletingEvent();
    };
    QSignalSpy busyChanges(m_model.get(), &EmailCalendarViewModel::writesInFlightChanged);
    // The store's wait lets other work of the window run: the second press arrives inside it.
    int presses = 0;
    bool busyDuring = false;
    // Runs while the store is writing. Only the first write presses again, so a model that let the
    // second press through would end with a count of 2 instead of calling itself without end.
    m_store->whileWriting = [&] {
        if (presses++ == 0) {
            busyDuring = busy();
            press();
        }
    };
    press();
    // One write reached the store, so the press made during it stopped inside the model.
    QCOMPARE(presses, 1);
    QVERIFY(busyDuring);
    QVERIFY(!busy());
    // Once when the write begins and once when it ends; the ignored press must not signal a
    // change.
    QCOMPARE(busyChanges.size(), 2);
    QCOMPARE(m_store->saves.size() + m_store->removals.size(), qsizetype(1));
    QCOMPARE(m_model->lastErrorMessage(), std::nullopt);
    // Deleting takes away the only stored event. Saving or adding leaves that one and the new one.
    QCOMPARE(m_store->storedEvents.size(), operation == u"delete"_s ? 0 : 2);
}

void TstEmailCalendarViewModel::aRetriedWriteNamesTheSameNewEvent()
{
    m_store->storedCalendars = {calendar(u"w"_s, u"Work"_s, true)};
    m_model->refreshCalendarData();
    m_model->createEvent(utc(2025, 3, 1, 9));
    m_store->saveFailure = u"The calendar service cannot be reached."_s;
    m_model->saveEditorDraft();
    m_store->saveFailure.reset();
    m_model->saveEditorDraft();
    QCOMPARE(m_store->saves.size(), 2);
    // The store notes an attempt before it fails, so the UID of the failed save can be read back
    // here.
    const auto first = m_store->saves.first().second.uid;
    QVERIFY(first && !first->isEmpty());
    // A write reported as failed may still have gone through. With the same UID on the second try,
    // both attempts speak of one event and not of two.
    QCOMPARE(m_store->saves.last().second.uid, first);
    QCOMPARE(m_store->storedEvents.size(), 1);
    // Another new event is another UID.
    m_model->createEvent(utc(2025, 3, 2, 9));
    m_model->saveEditorDraft();
    QVERIFY(m_store->saves.last().second.uid != first);

    // An invitation's add tried again names the same event too.
    handOver({u"Offsite"_s});
    m_scheduler->advance(220ms);
    m_scheduler->finishAll();
    const EmailCalendarPendingInvite invite = m_model->pendingInvites().first();
    m_store->saveFailure = u"The calendar service cannot be reached."_s;
    m_model->addInvite(invite, u"w"_s);
    m_store->saveFailure.reset();
    m_model->addInvite(invite, u"w"_s);
    // The last two saves are the failed attempt and its retry, so the last but one is the first
    // attempt to add the invitation.
    const auto added = m_store->saves.at(m_store->saves.size() - 2).second.uid;
    QVERIFY(added && *added != *first);
    QCOMPARE(m_store->saves.last().second.uid, added);
    // Two drafts and one invitation were stored; the two failed attempts left nothing behind.
    QCOMPARE(m_store->storedEvents.size(), 3);
}

// Starts a QCoreApplication, which supplies the event loop that the timers and the waiting checks
// need, without opening a display.
QTEST_GUILESS_MAIN(TstEmailCalendarViewModel)
#include "tst_EmailCalendarViewModel.moc"
