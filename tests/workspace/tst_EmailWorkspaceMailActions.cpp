// Mail actions of the workspace model against a fake cloud on a loopback socket: what the
// screen's rows show of a change, archive and trash requests, the per-account commit chains, the
// way out, and the texts, undo entries and focus moves after each. The room's own start, commit
// and rollback of a change are tested over the rooms' context (tst_EmailWorkspaceMailActionsRoom).
#include "tests/workspace/WorkspaceFixture.h"

#include "AwaitTask.h"
#include "FakeCloudServer.h"
#include "FakeMailbox.h"
#include "app-core/desktop/HalvicQuitSignals.h"
#include "core/drafts/EmailMailCommandJournal.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/model/EmailAppCommand.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/workspace/EmailWorkspaceActor.h"
#include "core/workspace/EmailWorkspaceMailActions.h"
#include "core/workspace/EmailWorkspaceRecordedOperations.h"
#include "core/workspace/EmailWorkspaceSnapshotWrites.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSemaphore>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

#include <csignal>

#include <unistd.h>

using namespace halvic;
using namespace halvic::test;
using namespace Qt::StringLiterals;

namespace {

/// Keeps every thread of the global pool busy while it lives: work started meanwhile waits.
class PoolHold
{
public:
    PoolHold()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        m_count = pool->maxThreadCount();
        // Shared with the jobs, which may still be waking up when this object is gone.
        for (int i = 0; i < m_count; ++i) {
            pool->start([state = m_state] {
                state->started.release();
                state->release.acquire();
            });
        }
        m_state->started.acquire(m_count);
    }
    ~PoolHold() { m_state->release.release(m_count); }
    Q_DISABLE_COPY_MOVE(PoolHold)

private:
    struct State
    {
        QSemaphore started;
        QSemaphore release;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    int m_count = 0;
};

MailMessageDto cloudMessage(const QString &id, const QString &account)
{
    MailMessageDto dto;
    dto.id = id;
    dto.accountId = account;
    dto.provider = u"gmail"_s;
    dto.providerMessageId = u"pm-"_s + id;
    dto.threadId = u"pt-"_s + id;
    dto.receivedAt = 1'765'000'000'000;
    dto.updatedAt = dto.receivedAt;
    dto.labels = QStringList{u"INBOX"_s};
    dto.state = u"active"_s;
    return dto;
}

/// Unread inbox messages, one per thread, newest first in the order given.
EmailWorkspaceSnapshot inbox(const QList<std::pair<QString, QString>> &messages)
{
    ChunkedList<EmailMessageProjection> projections;
    double receivedAt = 100000;
    for (const auto &[id, account] : messages) {
        EmailMessageProjection m = workspaceMessage(id, receivedAt, account);
        m.isUnread = true;
        m.labels = {u"INBOX"_s, u"unread"_s};
        projections.append(m);
        receivedAt -= 100;
    }
    return EmailWorkspaceSnapshot::make(projections, EmailProjectionBuilder::threads(projections), {}, {}, Date::now());
}

} // namespace

class TstEmailWorkspaceMailActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void theRowModelShowsAReadChangeAtOnce();
    void targetsAreTakenFromTheSnapshotOnScreen();
    void eachChangeLeavesTheScreenAndTheStoreEqualInListsOfTheirOwn_data();
    void eachChangeLeavesTheScreenAndTheStoreEqualInListsOfTheirOwn();
    void commitsOfOneAccountRunInOrder();
    void theWayOutRecordsQueuedChangesAndSendsNone_data();
    void theWayOutRecordsQueuedChangesAndSendsNone();
    void aChangeOfAMessageWhoseAnswerIsDueIsRecordedOnceItComes();
    void aChangeBehindAnUnansweredOneIsRecordedToFollowIt_data();
    void aChangeBehindAnUnansweredOneIsRecordedToFollowIt();
    void aChangeBehindTwoUnansweredOnesFollowsBoth();
    void aTurnedAwayArchiveGoesOutOnceInTheSession();
    void theCloudsWaitHoldsAndAReturnBringsItSooner();
    void aRefusalForGoodIsShownAndNeverSent();
    void aRepeatedRequestIsDropped();
    void aMultiAccountRequestRunsInTheFirstAccountsChain();
    void undoRevertsTheLastReadChange();
    void undoRightAfterAChangeTakesItBack();
    void anUndoAndAShownThreadsReadMarkTakeTurns();
    void adoptionKeepsLocalArchivesAndPendingChanges();
    void mailCommands_data();
    void mailCommands();
    void focusAndSelectionCommands();
    void openingAThreadOutsideTheAccountLimitLiftsIt();

private:
    std::unique_ptr<EmailWorkspaceViewModel> openModel(const EmailWorkspaceSnapshot &snapshot);
    void settle(EmailWorkspaceViewModel &model);
    int postsTo(const QByteArray &path) const;
    QList<EmailBackendAccount> connections() const;

    std::unique_ptr<WorkspaceFixture> m_fixture;
    std::unique_ptr<FakeCloudServer> m_server;
    FakeMailbox m_mailbox;
    QList<MailAccountDto> m_accounts;
};

void TstEmailWorkspaceMailActions::init()
{
    m_fixture = std::make_unique<WorkspaceFixture>();
    m_server = std::make_unique<FakeCloudServer>();
    m_mailbox = FakeMailbox();
    m_accounts.clear();
    for (const QString &account : {u"acct-1"_s, u"acct-2"_s}) {
        MailAccountDto dto;
        dto.id = account;
        dto.provider = u"gmail"_s;
        dto.email = account + u"@example.com"_s;
        dto.status = u"connected"_s;
        m_mailbox.addAccount(dto);
        m_accounts.append(dto);
    }
    for (const auto &[id, account] : QList<std::pair<QString, QString>>{
             {u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}, {u"d"_s, u"acct-2"_s}})
        m_mailbox.addMessage(cloudMessage(id, account));
    m_mailbox.install(*m_server);
}

QList<EmailBackendAccount> TstEmailWorkspaceMailActions::connections() const
{
    QList<EmailBackendAccount> accounts;
    for (const MailAccountDto &dto : m_accounts)
        accounts.append(EmailBackendAccount::fromDto(dto, std::nullopt));
    return accounts;
}

void TstEmailWorkspaceMailActions::cleanup()
{
    m_server.reset();
    m_fixture.reset();
}

std::unique_ptr<EmailWorkspaceViewModel> TstEmailWorkspaceMailActions::openModel(const EmailWorkspaceSnapshot &snapshot)
{
    m_fixture->store->saveSnapshot(snapshot, true, false);
    EmailWorkspaceViewModel::Dependencies deps = m_fixture->dependencies(true, true);
    HalvicMailCloudClient client(HalvicCloudConfiguration(m_server->baseUrl(), u"tok"_s, 50),
                                 HalvicMailCloudClient::networkAccessFetch());
    client.retryDelayNanoseconds = 1'000'000;
    deps.cloudClient = client;
    auto model = std::make_unique<EmailWorkspaceViewModel>(std::move(deps));
    // The accounts the hydration would have reported: the journal takes entries only for them.
    model->setCachedConnections(connections());
    [&] { QTRY_COMPARE(model->allMailRows().size(), snapshot.threads.size()); }();
    settle(*model);
    return model;
}

void TstEmailWorkspaceMailActions::settle(EmailWorkspaceViewModel &model)
{
    QTRY_VERIFY(!model.isDerivingAllMail() && model.mailActions().actionCommitTasksByAccountID().isEmpty());
}

int TstEmailWorkspaceMailActions::postsTo(const QByteArray &path) const
{
    int count = 0;
    for (const FakeHttpRequest &request : m_server->requests())
        count += request.method == "POST" && request.path == path ? 1 : 0;
    return count;
}

void TstEmailWorkspaceMailActions::theRowModelShowsAReadChangeAtOnce()
{
    // The change itself, its commit and what it leaves are the room's (tst_EmailWorkspaceMailActionsRoom).
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}}));
    QAbstractItemModelTester tester(model->threadRows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model->threadRows()->count(), 3);
    const QString b = model->allMailRows().threadIDs().at(1);
    const auto thread = *model->allMailRows().thread(b);
    QVERIFY(
        model->perform(MailMessageAction::markRead, {thread}, std::nullopt, ThreadActionFocusPreference::automatic));
    QCOMPARE(model->threadRows()->data(model->threadRows()->index(1), EmailThreadRowListModel::IsUnreadRole).toBool(),
             false);
    settle(*model);
    QCOMPARE(model->threadRows()->data(model->threadRows()->index(1), EmailThreadRowListModel::IsUnreadRole).toBool(),
             false);
}

void TstEmailWorkspaceMailActions::targetsAreTakenFromTheSnapshotOnScreen()
{
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}}));
    const EmailThreadProjection thread = model->snapshot().threads.first();
    QCOMPARE(model->mailActions().targetMessages(MailMessageAction::markRead, thread).first().isUnread, true);

    // A read change keeps the snapshot's time and sizes (a receipt stamped no later than the
    // stored snapshot): the action's targets still come from the snapshot now on screen, or the
    // receipt of a change made next would take the message for changed meanwhile and drop it.
    EmailWorkspaceSnapshot read = model->snapshot();
    for (EmailMessageProjection &message : read.messages)
        if (thread.messageIDs.contains(message.id))
            message.isUnread = false;
    read.threads = EmailProjectionBuilder::threads(read.messages);
    {
        // Every thread of the pool held until the action is made, so the rows of the new snapshot
        // cannot be derived before it (on a loaded machine a derivation could otherwise end
        // within the call that starts it).
        const PoolHold hold;
        model->setSnapshot(read);
        QCOMPARE(model->mailActions().targetMessages(MailMessageAction::markUnread, thread).first().isUnread, false);

        // The same for a list action before the rows are derived again: the change records the
        // message as read, so its receipt applies and the thread ends unread.
        QVERIFY(model->isDerivingAllMail());
        QVERIFY(model->perform(MailMessageAction::markUnread, {thread}, std::nullopt,
                               ThreadActionFocusPreference::automatic));
        QCOMPARE(model->localActionOverlayCoordinator()->entries().first().targets.first().messages.first().isUnread,
                 false);
    }
    settle(*model);
    QTRY_VERIFY(model->localActionOverlayCoordinator()->entries().isEmpty());
    for (const EmailThreadProjection &shown : model->snapshot().threads)
        if (shown.id == thread.id)
            QVERIFY(shown.isUnread);
    QCOMPARE(model->lastErrorMessage().value_or(QString()), QString());
}

void TstEmailWorkspaceMailActions::eachChangeLeavesTheScreenAndTheStoreEqualInListsOfTheirOwn_data()
{
    QTest::addColumn<QString>("change");
    // Through the optimistic overlay, through the pending archive, and the shown thread's read mark.
    QTest::newRow("flag") << u"flag"_s;
    QTest::newRow("archive request") << u"archive"_s;
    QTest::newRow("the shown thread read") << u"shown"_s;
}

void TstEmailWorkspaceMailActions::eachChangeLeavesTheScreenAndTheStoreEqualInListsOfTheirOwn()
{
    QFETCH(QString, change);
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}}));
    model->setIsOffline(false);
    const QStringList ids = model->allMailRows().threadIDs();
    const auto make = [&](const QString &id) {
        const EmailThreadProjection thread = *model->allMailRows().thread(id);
        if (change == u"flag"_s) {
            QVERIFY(model->perform(MailMessageAction::flag, {thread}, std::nullopt,
                                   ThreadActionFocusPreference::automatic));
        } else if (change == u"archive"_s) {
            QVERIFY(model->perform(MailMessageAction::archive, {thread}, ids, ThreadActionFocusPreference::automatic));
        } else {
            awaitTask(model->mailActions().markDisplayedThreadRead(thread));
        }
        settle(*model);
    };
    const auto stored = [&] { return awaitTask(model->workspaceActor()->currentSnapshot()); };

    // Two changes: each leaves the screen and the store with the same values, the store (with
    // the actor, which hands its copy over for the next change) and the screen each with lists
    // of their own: the screen takes each change as a patch, not the store's lists. Through the
    // optimistic overlay the screen takes the store's result whole, unless the overlay already
    // showed that very snapshot (stamped in the same clock tick), when it keeps its own lists:
    // which of the two depends on the clock, so only the values are compared there.
    for (const QString &id : {ids.at(0), ids.at(1)}) {
        make(id);
        if (QTest::currentTestFailed())
            return;
        const EmailWorkspaceSnapshot held = stored();
        const EmailWorkspaceSnapshot reloaded = m_fixture->store->loadSnapshot(false);
        QCOMPARE(model->snapshot(), reloaded);
        QCOMPARE(held, reloaded);
        QVERIFY(held.messages.isSharedWith(reloaded.messages));
        if (change == u"flag"_s)
            continue;
        QVERIFY(!model->snapshot().messages.isSharedWith(held.messages));
        QVERIFY(!model->snapshot().threads.isSharedWith(held.threads));
    }
}

void TstEmailWorkspaceMailActions::commitsOfOneAccountRunInOrder()
{
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"d"_s, u"acct-2"_s}}));
    const auto rows = model->allMailRows();
    QVERIFY(model->perform(MailMessageAction::markRead, {*rows.rows().at(0)->thread}, std::nullopt,
                           ThreadActionFocusPreference::automatic));
    QVERIFY(model->perform(MailMessageAction::markRead, {*rows.rows().at(1)->thread}, std::nullopt,
                           ThreadActionFocusPreference::automatic));
    QVERIFY(model->perform(MailMessageAction::flag, {*rows.rows().at(2)->thread}, std::nullopt,
                           ThreadActionFocusPreference::automatic));
    QCOMPARE(model->mailActions().actionCommitGenerationsByAccountID().value(u"gmail:acct-1"_s), 2);
    QCOMPARE(model->mailActions().actionCommitGenerationsByAccountID().value(u"gmail:acct-2"_s), 1);
    settle(*model);
    QVERIFY(model->mailActions().actionCommitGenerationsByAccountID().isEmpty());
    QCOMPARE(postsTo("/api/mail/messages/read"), 2);
    // Once idle, a chain starts again at 1.
    QVERIFY(model->perform(MailMessageAction::markUnread, {*model->allMailRows().rows().at(0)->thread}, std::nullopt,
                           ThreadActionFocusPreference::automatic));
    QCOMPARE(model->mailActions().actionCommitGenerationsByAccountID().value(u"gmail:acct-1"_s), 1);
    settle(*model);
}

void TstEmailWorkspaceMailActions::theWayOutRecordsQueuedChangesAndSendsNone_data()
{
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("the application's quit") << false;
    QTest::newRow("SIGTERM to the process") << true;
}

void TstEmailWorkspaceMailActions::theWayOutRecordsQueuedChangesAndSendsNone()
{
    QFETCH(bool, bySignal);
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}}));
    // The cloud carries the archive out but its answer never comes; a read change waits behind
    // the archive in the account's chain when the user quits.
    m_mailbox.faults.append({"/api/archive", FakeMailbox::Fault::Kind::silentAfterApplying, "POST"});
    const QStringList ids = model->allMailRows().threadIDs();
    QVERIFY(model->perform(MailMessageAction::archive, {*model->allMailRows().thread(ids.at(0))}, std::nullopt,
                           ThreadActionFocusPreference::automatic));
    QTRY_COMPARE(postsTo("/api/archive"), 1);
    QVERIFY(model->perform(MailMessageAction::markRead, {*model->allMailRows().thread(ids.at(1))}, std::nullopt,
                           ThreadActionFocusPreference::automatic));
    const std::chrono::milliseconds wait(300);
    bool recorded = false;
    if (bySignal) {
        // As the desktop ends its session: the signal becomes the ordinary quit, and the way out
        // runs where the application runs it, as the event loop ends.
        HalvicQuitSignals quitSignals;
        connect(&quitSignals, &HalvicQuitSignals::received, qApp, [] { QCoreApplication::exit(0); });
        const QMetaObject::Connection way = connect(qApp, &QCoreApplication::aboutToQuit, this,
                                                    [&] { recorded = model->recordMailChangesForExit(wait); });
        QTimer::singleShot(0, this, [] { ::kill(::getpid(), SIGTERM); });
        QCoreApplication::exec();
        disconnect(way);
    } else {
        recorded = model->recordMailChangesForExit(wait);
    }
    // Recorded, though the answer to the archive never came; nothing more was sent.
    QVERIFY(recorded);
    QCOMPARE(postsTo("/api/mail/messages/read"), 0);
    const QList<EmailMailCommandEntry> entries =
        awaitTask(model->mailCommands()->journal()->entries(0, *model->activeOwnerSession()));
    QCOMPARE(entries.size(), 2);
    const auto read = std::find_if(entries.cbegin(), entries.cend(), [](const EmailMailCommandEntry &entry) {
        return entry.action == u"set_read_state";
    });
    const auto archive = std::find_if(entries.cbegin(), entries.cend(),
                                      [](const EmailMailCommandEntry &entry) { return entry.action == u"archive"; });
    QVERIFY(read != entries.cend() && archive != entries.cend());
    QVERIFY(!read->dispatchedAt);
    QCOMPARE(read->messages.size(), 1);
    QCOMPARE(read->messages.first().id, u"b"_s);
    const QString archiveID = archive->id, readID = read->id;

    // The process ends; the next one starts over the same store and the same cloud.
    m_server->clearRequests();
    model.reset();
    auto restarted = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}}));
    // The next start sends the read change under its id and finds the archive at the cloud: each
    // reached the cloud once, in the cloud's own count as in the requests.
    QTRY_COMPARE(m_mailbox.applications(readID), 1);
    QTRY_VERIFY(restarted->recordedOperations().resumeTask()
                && restarted->recordedOperations().resumeTask()->isFinished());
    QCOMPARE(postsTo("/api/mail/messages/read"), 1);
    QCOMPARE(postsTo("/api/archive"), 0);
    QCOMPARE(m_mailbox.applications(archiveID), 1);
    QVERIFY(m_mailbox.message(u"b"_s)->isRead.value_or(false));
    settle(*restarted);

    // With nothing queued the way out does not wait: the event loop does not turn.
    bool turned = false;
    QMetaObject::invokeMethod(
        this, [&turned] { turned = true; }, Qt::QueuedConnection);
    QVERIFY(restarted->recordMailChangesForExit());
    QVERIFY(!turned);
    QTRY_VERIFY(turned);
}

void TstEmailWorkspaceMailActions::aChangeOfAMessageWhoseAnswerIsDueIsRecordedOnceItComes()
{
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}}));
    // The read change of b is on its way, its archive waits behind it, and the user quits while
    // the read change's answer comes within the way out's limit: the archive is recorded, unsent.
    m_server->setHolding(true);
    const QString b = model->allMailRows().threadIDs().at(1);
    QVERIFY(model->perform(MailMessageAction::markRead, {*model->allMailRows().thread(b)}, std::nullopt,
                           ThreadActionFocusPreference::automatic));
    QTRY_COMPARE(postsTo("/api/mail/messages/read"), 1);
    QVERIFY(model->perform(MailMessageAction::archive, {*model->allMailRows().thread(b)}, std::nullopt,
                           ThreadActionFocusPreference::automatic));
    QTimer::singleShot(200, m_server.get(), [this] { m_server->releaseHeld(); });
    QVERIFY(model->recordMailChangesForExit(std::chrono::milliseconds(5000)));
    QCOMPARE(postsTo("/api/archive"), 0);
    const QList<EmailMailCommandEntry> entries =
        awaitTask(model->mailCommands()->journal()->entries(0, *model->activeOwnerSession()));
    QCOMPARE(entries.size(), 2);
    const auto archive = std::find_if(entries.cbegin(), entries.cend(),
                                      [](const EmailMailCommandEntry &entry) { return entry.action == u"archive"; });
    QVERIFY(archive != entries.cend());
    QVERIFY(!archive->dispatchedAt);
    QCOMPARE(archive->messages.first().id, u"b"_s);
    m_server->setHolding(false);
}

void TstEmailWorkspaceMailActions::aChangeBehindAnUnansweredOneIsRecordedToFollowIt_data()
{
    QTest::addColumn<bool>("lookupFailsOnce");
    QTest::addColumn<bool>("answeredInThatSession");
    QTest::newRow("the next start finds the earlier answer") << false << false;
    QTest::newRow("the earlier answer cannot be looked up at the first restart") << true << false;
    QTest::newRow("the earlier answer comes later in the first restart") << true << true;
}

void TstEmailWorkspaceMailActions::aChangeBehindAnUnansweredOneIsRecordedToFollowIt()
{
    QFETCH(bool, lookupFailsOnce);
    QFETCH(bool, answeredInThatSession);
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}}));
    // The cloud carries out the read change of b but never answers it; the archive of b waits
    // behind it when the user quits, and the way out must not wait for that answer to record it.
    m_mailbox.faults.append({"/api/mail/messages/read", FakeMailbox::Fault::Kind::silentAfterApplying, "POST"});
    const QString b = model->allMailRows().threadIDs().at(1);
    QVERIFY(model->perform(MailMessageAction::markRead, {*model->allMailRows().thread(b)}, std::nullopt,
                           ThreadActionFocusPreference::automatic));
    QTRY_COMPARE(postsTo("/api/mail/messages/read"), 1);
    QVERIFY(model->perform(MailMessageAction::archive, {*model->allMailRows().thread(b)}, std::nullopt,
                           ThreadActionFocusPreference::automatic));
    QVERIFY(model->recordMailChangesForExit(std::chrono::milliseconds(2000)));
    QCOMPARE(postsTo("/api/archive"), 0);
    const QList<EmailMailCommandEntry> entries =
        awaitTask(model->mailCommands()->journal()->entries(0, *model->activeOwnerSession()));
    QCOMPARE(entries.size(), 2);
    const auto byAction = [&entries](const QString &action) {
        return std::find_if(entries.cbegin(), entries.cend(),
                            [&action](const EmailMailCommandEntry &entry) { return entry.action == action; });
    };
    const auto read = byAction(u"set_read_state"_s), archive = byAction(u"archive"_s);
    QVERIFY(read != entries.cend() && archive != entries.cend());
    QVERIFY(read->dispatchedAt && !read->mailbox);
    QVERIFY(!archive->dispatchedAt);
    QCOMPARE(archive->messages.first().id, u"b"_s);
    QCOMPARE(archive->followsOperationIds, QStringList{read->id});
    const QString readID = read->id, archiveID = archive->id;

    model.reset();
    if (lookupFailsOnce) {
        // The cloud cannot say what became of the read change: the archive stays recorded, unsent.
        m_mailbox.faults.append({"/api/mail/commands", FakeMailbox::Fault::Kind::serverError, "GET"});
        auto blind = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}}));
        QTRY_VERIFY(blind->recordedOperations().resumeTask() && blind->recordedOperations().resumeTask()->isFinished());
        QCOMPARE(postsTo("/api/archive"), 0);
        QCOMPARE(m_mailbox.applications(archiveID), 0);
        const std::optional<EmailMailCommandEntry> waiting =
            awaitTask(blind->mailCommands()->journal()->entry(archiveID, *blind->activeOwnerSession()));
        QVERIFY(waiting && !waiting->dispatchedAt);
        // Nor does a status check of the archive send it while the read change is unanswered.
        try {
            awaitTask(blind->mailCommands()->refreshStatus(archiveID, false));
        } catch (...) {
            // What it says is the status check's own; what matters is that nothing went out.
        }
        QCOMPARE(postsTo("/api/archive"), 0);
        QVERIFY(
            !awaitTask(blind->mailCommands()->journal()->entry(archiveID, *blind->activeOwnerSession()))->dispatchedAt);
        if (answeredInThatSession) {
            // The user's status check of the read change finds its answer: the archive goes out
            // now, once, under its own id, and the next start has nothing left to send.
            m_server->clearRequests();
            awaitTask(blind->refreshMailCommandStatus(readID, false));
            QTRY_COMPARE(m_mailbox.applications(archiveID), 1);
            QTRY_VERIFY(awaitTask(blind->mailCommands()->journal()->entry(archiveID, *blind->activeOwnerSession()))
                            ->mailbox.has_value());
            QCOMPARE(postsTo("/api/archive"), 1);
            QCOMPARE(postsTo("/api/mail/messages/read"), 0);
            QCOMPARE(m_mailbox.applications(readID), 1);
            const QList<FakeHttpRequest> inSession = m_server->requests();
            const auto found = std::find_if(inSession.cbegin(), inSession.cend(), [&readID](const FakeHttpRequest &r) {
                return r.method == "GET" && r.path == "/api/mail/commands" && r.query.contains(readID.toUtf8());
            });
            const auto archived = std::find_if(inSession.cbegin(), inSession.cend(), [](const FakeHttpRequest &r) {
                return r.method == "POST" && r.path == "/api/archive";
            });
            QVERIFY(found < archived && archived != inSession.cend());
            QTRY_VERIFY(blind->mailCommands()->busyIds().isEmpty());
        }
        settle(*blind);
    }
    if (answeredInThatSession) {
        m_server->clearRequests();
        auto restarted = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}}));
        QTRY_VERIFY(restarted->recordedOperations().resumeTask()
                    && restarted->recordedOperations().resumeTask()->isFinished());
        QCOMPARE(postsTo("/api/archive"), 0);
        QCOMPARE(postsTo("/api/mail/messages/read"), 0);
        QCOMPARE(m_mailbox.applications(archiveID), 1);
        QCOMPARE(m_mailbox.applications(readID), 1);
        settle(*restarted);
        return;
    }
    // The next start looks the read change up and sends the archive only after it: each reached
    // the cloud once, in the order asked.
    m_server->clearRequests();
    auto restarted = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}}));
    QTRY_COMPARE(m_mailbox.applications(archiveID), 1);
    QTRY_VERIFY(restarted->recordedOperations().resumeTask()
                && restarted->recordedOperations().resumeTask()->isFinished());
    QCOMPARE(m_mailbox.applications(readID), 1);
    QCOMPARE(postsTo("/api/mail/messages/read"), 0);
    QCOMPARE(postsTo("/api/archive"), 1);
    const QList<FakeHttpRequest> requests = m_server->requests();
    const auto lookup = std::find_if(requests.cbegin(), requests.cend(), [&readID](const FakeHttpRequest &r) {
        return r.method == "GET" && r.path == "/api/mail/commands" && r.query.contains(readID.toUtf8());
    });
    const auto sent = std::find_if(requests.cbegin(), requests.cend(), [](const FakeHttpRequest &r) {
        return r.method == "POST" && r.path == "/api/archive";
    });
    QVERIFY(lookup != requests.cend() && sent != requests.cend());
    QVERIFY(lookup < sent);
    QVERIFY(m_mailbox.message(u"b"_s)->isRead.value_or(false));
    settle(*restarted);
}

void TstEmailWorkspaceMailActions::aChangeBehindTwoUnansweredOnesFollowsBoth()
{
    // One thread of two messages, each held by a read change of its own that was recorded and
    // never answered; the archive of the thread waits in the account's chain behind a read change
    // of another thread that the cloud never answers when the user quits. The archive holds a
    // message of each earlier read change, so it is recorded to follow both.
    EmailWorkspaceSnapshot snapshot = inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}});
    for (EmailMessageProjection &m : snapshot.messages) {
        if (m.id != u"c"_s)
            m.providerThreadId = u"pt-ab"_s;
    }
    snapshot = EmailWorkspaceSnapshot::make(snapshot.messages, EmailProjectionBuilder::threads(snapshot.messages), {},
                                            {}, Date::now());
    auto model = openModel(snapshot);
    // Recorded once the start's own walk of the journal is over, which would send them.
    QTRY_VERIFY(model->recordedOperations().resumeTask() && model->recordedOperations().resumeTask()->isFinished());
    QTRY_VERIFY(model->mailCommands()->session() && model->mailCommands()->accountIds().contains(u"acct-1"_s));
    QStringList readIDs;
    for (const EmailMessageProjection &m : model->snapshot().messages) {
        if (m.id == u"c"_s)
            continue;
        const QString id = u"read-"_s + m.id;
        awaitTask(model->mailCommands()->prepareCommand(u"set_read_state"_s, {m}, {}, id,
                                                        QList<MailReadUpdate>{{m.id, true}}));
        readIDs.append(id);
    }
    m_mailbox.faults.append({"/api/mail/messages/read", FakeMailbox::Fault::Kind::silentAfterApplying, "POST"});
    QString threadC, threadAB;
    for (const QString &id : model->allMailRows().threadIDs())
        (model->allMailRows().thread(id)->messageIDs.contains(u"c"_s) ? threadC : threadAB) = id;
    QVERIFY(model->perform(MailMessageAction::markRead, {*model->allMailRows().thread(threadC)}, std::nullopt,
                           ThreadActionFocusPreference::automatic));
    QTRY_COMPARE(postsTo("/api/mail/messages/read"), 1);
    QVERIFY(model->perform(MailMessageAction::archive, {*model->allMailRows().thread(threadAB)}, std::nullopt,
                           ThreadActionFocusPreference::automatic));
    QVERIFY(model->recordMailChangesForExit(std::chrono::milliseconds(2000)));
    QCOMPARE(postsTo("/api/archive"), 0);
    const QList<EmailMailCommandEntry> entries =
        awaitTask(model->mailCommands()->journal()->entries(0, *model->activeOwnerSession()));
    QCOMPARE(entries.size(), 4);
    const auto archive = std::find_if(entries.cbegin(), entries.cend(),
                                      [](const EmailMailCommandEntry &entry) { return entry.action == u"archive"; });
    QVERIFY(archive != entries.cend());
    QVERIFY(!archive->dispatchedAt);
    QCOMPARE(archive->messages.size(), 2);
    QStringList followed = archive->followsOperationIds;
    followed.sort();
    readIDs.sort();
    QCOMPARE(followed, readIDs);
    const QString archiveID = archive->id;

    // The next start sends both read changes before the archive: each reached the cloud once,
    // the archive last.
    model.reset();
    m_server->clearRequests();
    auto restarted = openModel(snapshot);
    QTRY_COMPARE(m_mailbox.applications(archiveID), 1);
    QTRY_VERIFY(restarted->recordedOperations().resumeTask()
                && restarted->recordedOperations().resumeTask()->isFinished());
    for (const QString &id : std::as_const(readIDs))
        QCOMPARE(m_mailbox.applications(id), 1);
    QCOMPARE(postsTo("/api/mail/messages/read"), 2);
    QCOMPARE(postsTo("/api/archive"), 1);
    const QList<FakeHttpRequest> requests = m_server->requests();
    const auto sent = std::find_if(requests.cbegin(), requests.cend(), [](const FakeHttpRequest &r) {
        return r.method == "POST" && r.path == "/api/archive";
    });
    QVERIFY(sent != requests.cend());
    QVERIFY(std::none_of(sent, requests.cend(), [](const FakeHttpRequest &r) {
        return r.method == "POST" && r.path == "/api/mail/messages/read";
    }));
    settle(*restarted);
}

void TstEmailWorkspaceMailActions::aTurnedAwayArchiveGoesOutOnceInTheSession()
{
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}}));
    model->recordedOperations().setRetryBaseDelay(std::chrono::milliseconds(50));
    // Rate limited with a time to wait, then a server error, then the connection cut before the
    // cloud did anything; the fourth attempt is taken.
    using Kind = FakeMailbox::Fault::Kind;
    m_mailbox.faults.append({"/api/archive", Kind::rateLimited, "POST", 1});
    m_mailbox.faults.append({"/api/archive", Kind::serverError, "POST"});
    m_mailbox.faults.append({"/api/archive", Kind::dropBeforeApplying, "POST"});
    QElapsedTimer clock;
    clock.start();
    QList<qint64> arrivals;
    connect(m_server.get(), &FakeCloudServer::requestReceived, this, [&] {
        const FakeHttpRequest &last = m_server->requests().constLast();
        if (last.method == "POST" && last.path == "/api/archive")
            arrivals.append(clock.elapsed());
    });
    const QString a = model->allMailRows().threadIDs().at(0);
    QVERIFY(model->perform(MailMessageAction::archive, {*model->allMailRows().thread(a)}, std::nullopt,
                           ThreadActionFocusPreference::automatic));

    const auto archiveEntry = [&]() -> std::optional<EmailMailCommandEntry> {
        for (const EmailMailCommandEntry &entry : model->mailCommands()->entries())
            if (entry.action == u"archive")
                return entry;
        return std::nullopt;
    };
    QTRY_VERIFY_WITH_TIMEOUT(archiveEntry() && archiveEntry()->mailbox, 20000);
    QCOMPARE(arrivals.size(), 4);
    // The cloud's time to wait held before the second attempt; the later ones waited too.
    QVERIFY2(arrivals.at(1) - arrivals.at(0) >= 1000, qPrintable(QString::number(arrivals.at(1) - arrivals.at(0))));
    QVERIFY(arrivals.at(2) > arrivals.at(1) && arrivals.at(3) > arrivals.at(2));
    // Every attempt under the one id, carried out once, and the thread archived here too.
    QSet<QString> operationIDs;
    for (const FakeHttpRequest &request : m_server->requests())
        if (request.method == "POST" && request.path == "/api/archive")
            operationIDs.insert(QJsonDocument::fromJson(request.body).object().value(u"operationId"_s).toString());
    QCOMPARE(operationIDs, QSet<QString>{archiveEntry()->id});
    QCOMPARE(m_mailbox.applications(archiveEntry()->id), 1);
    QVERIFY(!archiveEntry()->error);
    QTRY_VERIFY(!model->allMailRows().contains(a));
    QTRY_VERIFY(model->recordedOperations().retryTask() && model->recordedOperations().retryTask()->isFinished());
    settle(*model);
}

void TstEmailWorkspaceMailActions::theCloudsWaitHoldsAndAReturnBringsItSooner()
{
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}}));
    // No timer of its own would bring it back within the test.
    model->recordedOperations().setRetryBaseDelay(std::chrono::hours(1));
    using Kind = FakeMailbox::Fault::Kind;
    m_mailbox.faults.append({"/api/archive", Kind::rateLimited, "POST"});
    const QStringList ids = model->allMailRows().threadIDs();
    QVERIFY(model->perform(MailMessageAction::archive, {*model->allMailRows().thread(ids.at(0))}, std::nullopt,
                           ThreadActionFocusPreference::automatic));
    QTRY_VERIFY(model->mailCommands()->hasTurnedAwayOperations());
    settle(*model);
    QCOMPARE(postsTo("/api/archive"), 1);
    // The toast says what the app does with it: it goes out again by itself.
    QCOMPARE(model->statusMessage(), u"The cloud did not take this yet. Halvic is retrying it."_s);
    QCOMPARE(model->mailCommands()->entries().first().error, EmailMailCommandsViewModel::retryingText);
    // The network is back (as the offline flag shows it): it goes out now.
    model->setIsOffline(true);
    QTest::qWait(50);
    QCOMPARE(postsTo("/api/archive"), 1);
    model->setIsOffline(false);
    QTRY_COMPARE(postsTo("/api/archive"), 2);
    QTRY_VERIFY(!model->mailCommands()->hasTurnedAwayOperations());
    QTRY_VERIFY(model->recordedOperations().retryTask()->isFinished());

    // With a time to wait from the cloud, a return before it brings nothing.
    m_mailbox.faults.append({"/api/archive", Kind::rateLimited, "POST", 3600});
    QVERIFY(model->perform(MailMessageAction::archive, {*model->allMailRows().thread(ids.at(1))}, std::nullopt,
                           ThreadActionFocusPreference::automatic));
    QTRY_VERIFY(model->mailCommands()->hasTurnedAwayOperations());
    settle(*model);
    model->retryTurnedAwayOperationsSoon();
    QTest::qWait(300);
    QCOMPARE(postsTo("/api/archive"), 3);
}

void TstEmailWorkspaceMailActions::aRefusalForGoodIsShownAndNeverSent()
{
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}}));
    model->recordedOperations().setRetryBaseDelay(std::chrono::milliseconds(20));
    m_mailbox.faults.append({"/api/archive", FakeMailbox::Fault::Kind::badRequest, "POST"});
    const QString a = model->allMailRows().threadIDs().at(0);
    QVERIFY(model->perform(MailMessageAction::archive, {*model->allMailRows().thread(a)}, std::nullopt,
                           ThreadActionFocusPreference::automatic));
    settle(*model);
    QTRY_COMPARE(model->mailCommands()->entries().size(), 1);
    const EmailMailCommandEntry refused = model->mailCommands()->entries().first();
    // Shown in the history with the cloud's reason, settled, and holding its message no longer.
    QVERIFY(refused.refusedAt);
    QVERIFY(!refused.isUnresolved());
    QVERIFY2(refused.error.value_or(QString()).contains(u": Invalid request."),
             qPrintable(refused.error.value_or(QString())));
    QVERIFY(refused.error->contains(EmailMailCommandsViewModel::refusedText));
    QVERIFY2(refused.error->startsWith(u"The cloud refused this operation: "_s) && !refused.error->contains(u'{'),
             qPrintable(*refused.error));
    QCOMPARE(model->statusMessage(), u"The cloud refused this change. Mail operations says why."_s);
    model->retryTurnedAwayOperationsSoon();
    QTest::qWait(200);
    QCOMPARE(postsTo("/api/archive"), 1);
    // Nor at the next start, nor when the user asks for its status.
    model.reset();
    auto restarted = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}}));
    QTRY_VERIFY(restarted->recordedOperations().resumeTask()
                && restarted->recordedOperations().resumeTask()->isFinished());
    awaitTask(restarted->refreshMailCommandStatus(refused.id, false));
    settle(*restarted);
    QCOMPARE(postsTo("/api/archive"), 1);
    QCOMPARE(m_mailbox.applications(refused.id), 0);
    // The message is free for a new operation.
    QVERIFY(restarted->perform(MailMessageAction::archive, {*restarted->allMailRows().thread(a)}, std::nullopt,
                               ThreadActionFocusPreference::automatic));
    QTRY_COMPARE(postsTo("/api/archive"), 2);
    settle(*restarted);
}

void TstEmailWorkspaceMailActions::aRepeatedRequestIsDropped()
{
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}}));
    const auto thread = *model->allMailRows().rows().first()->thread;
    QVERIFY(model->perform(MailMessageAction::trash, {thread}, std::nullopt, ThreadActionFocusPreference::automatic));
    model->setStatusMessage(u"marker"_s);
    QVERIFY(!model->perform(MailMessageAction::trash, {thread}, std::nullopt, ThreadActionFocusPreference::automatic));
    QCOMPARE(model->statusMessage(), u"marker"_s);
    settle(*model);
    QCOMPARE(postsTo("/api/mail/messages/trash"), 1);
}

void TstEmailWorkspaceMailActions::aMultiAccountRequestRunsInTheFirstAccountsChain()
{
    auto model = openModel(inbox({{u"d"_s, u"acct-2"_s}, {u"a"_s, u"acct-1"_s}}));
    const auto rows = model->allMailRows().rows();
    QVERIFY(model->perform(MailMessageAction::trash, {*rows.at(0)->thread, *rows.at(1)->thread}, std::nullopt,
                           ThreadActionFocusPreference::automatic));
    QCOMPARE(model->mailActions().actionCommitGenerationsByAccountID().keys(), QList<QString>{u"gmail:acct-2"_s});
    settle(*model);
    QTRY_COMPARE(model->statusMessage(), u"Moved to Trash"_s);
    QCOMPARE(postsTo("/api/mail/messages/trash"), 2);
}

void TstEmailWorkspaceMailActions::undoRevertsTheLastReadChange()
{
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}}));
    const auto thread = *model->allMailRows().rows().first()->thread;
    QVERIFY(
        model->perform(MailMessageAction::markRead, {thread}, std::nullopt, ThreadActionFocusPreference::automatic));
    settle(*model);
    QTRY_COMPARE(model->statusMessage(), u"Marked read"_s);
    QVERIFY(model->canUndoLastAction());

    QSignalSpy stack(model.get(), &EmailWorkspaceViewModel::undoStackChanged);
    model->handle(EmailAppCommand::undoMailAction, HalvicAppIdentity::emailMac);
    QCOMPARE(stack.count(), 1);
    QVERIFY(!model->canUndoLastAction());
    QTRY_COMPARE(model->statusMessage(), u"Undo mark read \u2014 updated 1 thread."_s);
    QCOMPARE(model->statusToastEvent()->message, model->statusMessage());
    QVERIFY(!model->statusToastEvent()->undoLabel);
    QCOMPARE(postsTo("/api/mail/messages/read"), 2);
    const auto &messages = model->snapshot().messages;
    QVERIFY(std::all_of(messages.cbegin(), messages.cend(), [](const auto &m) { return m.isUnread; }));
    // The undo itself is not undoable, and an empty stack shows nothing.
    QVERIFY(!model->canUndoLastAction());
    model->setStatusMessage(u"marker"_s);
    model->startUndoLastAction();
    QTRY_VERIFY(model->commandTasks().isEmpty() || model->commandTasks().last()->isFinished());
    QCOMPARE(model->statusMessage(), u"marker"_s);
    settle(*model);

    // Signed out, as in the trial mailbox, the key says why nothing changes.
    model->setCloudSessionAuthorized(false);
    model->startUndoLastAction();
    QTRY_COMPARE(model->statusMessage(), u"Sign in to Halvic Cloud before changing messages."_s);
    QCOMPARE(postsTo("/api/mail/messages/read"), 2);
}

void TstEmailWorkspaceMailActions::undoRightAfterAChangeTakesItBack()
{
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}}));
    const auto thread = *model->allMailRows().rows().first()->thread;
    QVERIFY(
        model->perform(MailMessageAction::markRead, {thread}, std::nullopt, ThreadActionFocusPreference::automatic));
    // Ctrl+Z at once: the change has not reached the cloud yet, so nothing is on the stack.
    QVERIFY(!model->canUndoLastAction());
    model->handle(EmailAppCommand::undoMailAction, HalvicAppIdentity::emailMac);
    QTRY_COMPARE(model->statusMessage(), u"Undo mark read \u2014 updated 1 thread."_s);
    settle(*model);
    QCOMPARE(postsTo("/api/mail/messages/read"), 2);
    const auto &messages = model->snapshot().messages;
    QVERIFY(std::all_of(messages.cbegin(), messages.cend(), [](const auto &m) { return m.isUnread; }));
    QVERIFY(!model->canUndoLastAction());
}

void TstEmailWorkspaceMailActions::anUndoAndAShownThreadsReadMarkTakeTurns()
{
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}}));
    const QStringList ids = model->allMailRows().threadIDs();
    const auto a = *model->allMailRows().thread(ids.at(0));
    QVERIFY(model->perform(MailMessageAction::markRead, {a}, std::nullopt, ThreadActionFocusPreference::automatic));
    settle(*model);
    QVERIFY(model->canUndoLastAction());
    m_server->clearRequests();

    // The undo's request stays unanswered while the thread shown next is marked read.
    m_server->setHolding(true);
    model->handle(EmailAppCommand::undoMailAction, HalvicAppIdentity::emailMac);
    QTRY_COMPARE(m_server->requests().size(), 1);
    const auto b = *model->allMailRows().thread(ids.at(1));
    QVERIFY(b.isUnread);
    QCoro::Task<> mark = model->mailActions().markDisplayedThreadRead(b);
    // The read mark waits behind the undo in the account's chain.
    m_server->roundTrip();
    QCOMPARE(m_server->requests().size(), 1);
    m_server->setHolding(false);
    m_server->releaseHeld();
    awaitTask(std::move(mark));
    settle(*model);

    // Both changes stand on screen and in the cloud, sent in the order they were asked for.
    QCOMPARE(postsTo("/api/mail/messages/read"), 2);
    QVERIFY(m_server->requests().at(0).body.contains(R"("isRead":false)"));
    QVERIFY(m_server->requests().at(1).body.contains(R"("isRead":true)"));
    QVERIFY(model->allMailRows().thread(ids.at(0))->isUnread);
    QVERIFY(!model->allMailRows().thread(ids.at(1))->isUnread);
    for (const EmailThreadProjection &thread : model->snapshot().threads)
        QCOMPARE(thread.isUnread, thread.id == ids.at(0));
    QCOMPARE(m_mailbox.message(u"a"_s)->isRead, std::optional<bool>(false));
    QCOMPARE(m_mailbox.message(u"b"_s)->isRead, std::optional<bool>(true));
}

void TstEmailWorkspaceMailActions::adoptionKeepsLocalArchivesAndPendingChanges()
{
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}}));
    const QStringList ids = model->allMailRows().threadIDs();
    const EmailWorkspaceSnapshot stored = model->snapshot();
    // a: archived here and confirmed; b: a read change still in flight.
    model->archiveCoordinator()->markPending({ids.at(0)});
    model->archiveCoordinator()->confirm({ids.at(0)});
    const auto b = *model->allMailRows().thread(ids.at(1));
    model->localActionOverlayCoordinator()->add(MailMessageAction::markRead,
                                                {{b.id, model->allMailRows().messages(b.id)}});
    model->adoptActorSnapshot(stored);
    const auto threadOf = [&model](const QString &id) {
        const auto &threads = model->snapshot().threads;
        return *std::find_if(threads.cbegin(), threads.cend(), [&id](const auto &t) { return t.id == id; });
    };
    QVERIFY(!threadOf(ids.at(0)).isInboxThread);
    QVERIFY(!threadOf(ids.at(1)).isUnread);
    QVERIFY(threadOf(ids.at(2)).isUnread && threadOf(ids.at(2)).isInboxThread);
    QTRY_VERIFY(!model->allMailRows().contains(ids.at(0)));
    // The archive state is written back, the in-flight change is not.
    QTRY_VERIFY(model->snapshotWrites().tail() && model->snapshotWrites().tail()->isFinished());
    model->flushPendingSnapshotWritesAndWait();
    const EmailWorkspaceSnapshot written = m_fixture->store->loadSnapshot(false);
    const auto writtenThread = [&written](const QString &id) {
        return *std::find_if(written.threads.cbegin(), written.threads.cend(),
                             [&id](const auto &t) { return t.id == id; });
    };
    QVERIFY(!writtenThread(ids.at(0)).isInboxThread);
    QVERIFY(writtenThread(ids.at(1)).isUnread);

    // A confirmed archive is let go once an adopted snapshot shows its thread out of the inbox;
    // one still in the inbox, and every pending one, stay.
    QCOMPARE(model->locallyArchivedThreadIDs(), QSet<QString>{ids.at(0)});
    model->archiveCoordinator()->markPending({ids.at(2)});
    model->dropConfirmedArchives(stored);
    QCOMPARE(model->locallyArchivedThreadIDs(), QSet<QString>{ids.at(0)});
    model->dropConfirmedArchives(model->snapshot());
    QVERIFY(model->locallyArchivedThreadIDs().isEmpty());
    QCOMPARE(model->pendingArchiveThreadIDs(), QSet<QString>{ids.at(2)});
    model->localActionOverlayCoordinator()->removeAll();
    settle(*model);
}

void TstEmailWorkspaceMailActions::mailCommands_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("destination");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("status");
    /// The kind of the draft the command opened (empty: none); replies are of the focused thread.
    QTest::addColumn<QString>("draft");
    const int allMail = int(EmailDestination::allMail);
    const QString untouched = u"marker"_s;
    const QString none;
    QTest::newRow("archive") << int(EmailAppCommand::archive) << allMail << true << u"Archive requested…"_s << none;
    QTest::newRow("trash") << int(EmailAppCommand::trash) << allMail << true << u"Move to Trash requested…"_s << none;
    QTest::newRow("toggle read of an unread thread")
        << int(EmailAppCommand::toggleRead) << allMail << true << u"Marked read in background..."_s << none;
    QTest::newRow("toggle flag of an unflagged thread")
        << int(EmailAppCommand::toggleFlag) << allMail << true << u"Flagged in background..."_s << none;
    QTest::newRow("archive, empty list") << int(EmailAppCommand::archive) << allMail << false << untouched << none;
    QTest::newRow("archive in the calendar")
        << int(EmailAppCommand::archive) << int(EmailDestination::calendar) << true << untouched << none;
    QTest::newRow("toggle read in the settings")
        << int(EmailAppCommand::toggleRead) << int(EmailDestination::settings) << true << untouched << none;
    QTest::newRow("toggle flag in the feed")
        << int(EmailAppCommand::toggleFlag) << int(EmailDestination::feed) << true << untouched << none;
    QTest::newRow("print is the screen's") << int(EmailAppCommand::printThread) << allMail << true << untouched << none;
    QTest::newRow("compose") << int(EmailAppCommand::compose) << allMail << true << untouched << u"newMessage"_s;
    QTest::newRow("compose from the settings, nothing listed")
        << int(EmailAppCommand::compose) << int(EmailDestination::settings) << false << untouched << u"newMessage"_s;
    QTest::newRow("reply") << int(EmailAppCommand::reply) << allMail << true << untouched << u"reply"_s;
    QTest::newRow("reply all") << int(EmailAppCommand::replyAll) << allMail << true << untouched << u"replyAll"_s;
    QTest::newRow("forward") << int(EmailAppCommand::forward) << allMail << true << untouched << u"forward"_s;
    QTest::newRow("reply, empty list") << int(EmailAppCommand::reply) << allMail << false << untouched << none;
    QTest::newRow("forward in the calendar")
        << int(EmailAppCommand::forward) << int(EmailDestination::calendar) << true << untouched << none;
}

void TstEmailWorkspaceMailActions::mailCommands()
{
    QFETCH(int, command);
    QFETCH(int, destination);
    QFETCH(bool, selected);
    QFETCH(QString, status);
    QFETCH(QString, draft);
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}}));
    model->selection()->setDestination(EmailDestination(destination));
    // The second row, so that a reply to the first one (the fallback focus) cannot pass.
    const QString focused = model->allMailRows().threadIDs().at(1);
    if (selected) {
        model->selection()->setSelectedThreadID(focused);
    } else {
        // Without a focus the first row counts as selected: only an empty list selects nothing.
        model->selection()->setMailboxFilter(EmailMailboxFilter::trash);
        model->selection()->setSelectedThreadID(std::nullopt);
        // The screen re-derives on a mailbox change; here the test asks for it.
        model->scheduleAllMailDerivation(0);
        QTRY_VERIFY(model->allMailRows().isEmpty());
    }
    model->setStatusMessage(u"marker"_s);
    model->handle(EmailAppCommand(command), HalvicAppIdentity::emailMac);
    QCOMPARE(model->statusMessage(), status);
    const std::optional<EmailDraftWorkItem> opened = model->selectedDraft();
    QCOMPARE(opened ? toRaw(opened->kind) : QString(), draft);
    if (opened && opened->kind != EmailCompositionKind::newMessage)
        QCOMPARE(opened->sourceThreadID, focused);
    // A composition is saved as a draft of the snapshot, never sent.
    QCOMPARE(model->snapshot().drafts.size(), opened ? 1 : 0);
    settle(*model);
    if (status == u"marker"_s)
        QVERIFY(m_server->requests().isEmpty());
}

void TstEmailWorkspaceMailActions::focusAndSelectionCommands()
{
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"b"_s, u"acct-1"_s}, {u"c"_s, u"acct-1"_s}}));
    const QStringList ids = model->allMailRows().threadIDs();
    EmailSelectionCoordinator *selection = model->selection();
    const auto run = [&model](EmailAppCommand command) { model->handle(command, HalvicAppIdentity::emailMac); };

    selection->setDestination(EmailDestination::calendar);
    run(EmailAppCommand::focusSearch);
    run(EmailAppCommand::focusSearch);
    QCOMPARE(selection->destination(), EmailDestination::allMail);
    QCOMPARE(model->searchFocusRequest(), 2);
    selection->setDestination(EmailDestination::feed);
    run(EmailAppCommand::focusCommand);
    QCOMPARE(selection->destination(), EmailDestination::allMail);
    QCOMPARE(model->commandFocusRequest(), 1);

    // Moves and selection apply in All Mail only.
    selection->setSelectedThreadID(ids.at(0));
    run(EmailAppCommand::selectNextThread);
    QCOMPARE(selection->selectedThreadID(), ids.at(1));
    run(EmailAppCommand::extendSelectionDown);
    QCOMPARE(selection->selectedThreadID(), ids.at(2));
    QCOMPARE(selection->selectedThreadIDs(), (QSet<QString>{ids.at(1), ids.at(2)}));
    run(EmailAppCommand::clearSelection);
    QVERIFY(selection->selectedThreadIDs().isEmpty());
    QCOMPARE(selection->selectedThreadID(), ids.at(2));
    run(EmailAppCommand::openSettings);
    QSignalSpy destination(selection, &EmailSelectionCoordinator::destinationChanged);
    run(EmailAppCommand::openSettings);
    QCOMPARE(destination.count(), 0);
    run(EmailAppCommand::selectPreviousThread);
    run(EmailAppCommand::toggleThreadSelection);
    QCOMPARE(selection->selectedThreadID(), ids.at(2));
    QVERIFY(selection->selectedThreadIDs().isEmpty());

    // Opening the focused thread clears the search and selects it alone.
    selection->setDestination(EmailDestination::allMail);
    selection->setSearchText(u"Subject"_s);
    QTRY_COMPARE(model->allMailRows().size(), 3);
    selection->setSelectedThreadID(ids.at(1));
    run(EmailAppCommand::openSelectedThread);
    QCOMPARE(selection->searchText(), QString());
    QCOMPARE(selection->selectedThreadIDs(), QSet<QString>{ids.at(1)});
    QCOMPARE(selection->selectedThreadID(), ids.at(1));
    settle(*model);
}

void TstEmailWorkspaceMailActions::openingAThreadOutsideTheAccountLimitLiftsIt()
{
    auto model = openModel(inbox({{u"a"_s, u"acct-1"_s}, {u"d"_s, u"acct-2"_s}}));
    const auto thread = [&model](const QString &account) {
        const auto &threads = model->snapshot().threads;
        return *std::find_if(threads.cbegin(), threads.cend(), [&](const auto &t) { return t.accountId == account; });
    };
    EmailInboxScopeStore(*m_fixture->defaults).save({u"acct-1"_s});
    model->selection()->setSelectedAccountFilterIDs({u"acct-1"_s});
    model->openThread(thread(u"acct-1"_s));
    QCOMPARE(model->selection()->selectedAccountFilterIDs(), QSet<QString>{u"acct-1"_s});
    model->openThread(thread(u"acct-2"_s));
    QVERIFY(model->selection()->selectedAccountFilterIDs().isEmpty());
    QVERIFY(model->inboxScopeStore().load().isEmpty());
    QCOMPARE(model->selection()->selectedThreadID(), thread(u"acct-2"_s).id);
    QCOMPARE(model->selection()->destination(), EmailDestination::allMail);
    settle(*model);
}

QTEST_MAIN(TstEmailWorkspaceMailActions)
#include "tst_EmailWorkspaceMailActions.moc"
