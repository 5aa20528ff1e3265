// What the workspace model loads and renders for the mail window: the messages of a thread, the
// warm-up around the focus, the mailbox preload, the rendered documents with their generations,
// and marking a shown thread read.
#include "tests/workspace/WorkspaceFixture.h"

#include "AwaitTask.h"
#include "FakeCloudServer.h"
#include "FakeMailbox.h"
#include "PoolWork.h"
#include "core/mail-ui/EmailThreadDetailPaneModel.h"
#include "core/mail-ui/EmailWorkspaceAllMailModel.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/workspace/EmailWorkspaceMailActions.h"
#include "core/workspace/EmailWorkspaceReading.h"

#include <QtCore/QElapsedTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::test;
using namespace Qt::StringLiterals;

namespace {

/// `count` unread inbox threads of one message each ("m00", "m01", …), newest first.
ChunkedList<EmailMessageProjection> inboxMessages(int count)
{
    ChunkedList<EmailMessageProjection> messages;
    for (int n = 0; n < count; ++n) {
        EmailMessageProjection m = workspaceMessage(u"m%1"_s.arg(n, 2, 10, QChar(u'0')), 100000 - n * 100);
        m.isUnread = true;
        m.labels = {u"INBOX"_s, u"unread"_s};
        messages.append(m);
    }
    return messages;
}

EmailWorkspaceSnapshot snapshotOf(const ChunkedList<EmailMessageProjection> &messages)
{
    return EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date::now());
}

EmailMessageContent body(const QString &messageID)
{
    return EmailMessageContent::make(messageID, u"Body of "_s + messageID, std::nullopt, {}, Date(500));
}

MailMessageDto cloudMessage(const EmailMessageProjection &message)
{
    MailMessageDto dto;
    dto.id = message.id;
    dto.accountId = message.accountId;
    dto.provider = u"gmail"_s;
    dto.providerMessageId = message.providerMessageId.toString();
    dto.threadId = message.providerThreadId;
    dto.receivedAt = 1'765'000'000'000;
    dto.updatedAt = dto.receivedAt;
    dto.labels = QStringList{u"INBOX"_s};
    dto.state = u"active"_s;
    return dto;
}

} // namespace

class TstEmailWorkspaceContentDisplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void messagesOfAThread();
    void threadsAroundTheFocus_data();
    void threadsAroundTheFocus();
    void focusMoveWarmsTheFocusAndItsNeighbours();
    void mailboxPreloadTakesFocusNeighboursThenTheTop();
    void delayedMailboxPreloadRunsOnceAfterTheLastCall();
    void shownDocumentFollowsTheFocusedThread();
    void neighbourDocumentsAreCompleteOnly();
    void neighbourDocumentsLeanTheWayTheFocusLastMoved();
    void signOutDropsTheDocuments();
    void autoMarkRead_data();
    void autoMarkRead();
    void anUnreadMarkOfTheReadThreadSticks();
    void aPendingReadMarkEndsWithTheModel();
    void aBodyFetchTheCloudHoldsEndsWithTheRequests();

private:
    /// A model over `messages` in the store; with `cloud` it reaches the fake mailbox.
    std::unique_ptr<EmailWorkspaceViewModel> openModel(const ChunkedList<EmailMessageProjection> &messages,
                                                       bool cloud = false);
    /// Ends every warm-up the model started and gives the ids of the messages it asked for.
    QSet<QString> warmedMessageIDs(EmailWorkspaceViewModel &model);
    /// Waits until no warm-up, body fetch or document build of the model runs.
    static void settle(EmailWorkspaceViewModel &model);
    static QString rowID(EmailWorkspaceViewModel &model, int row) { return model.allMailRows().threadIDs().at(row); }
    int postsTo(const QByteArray &path) const;

    std::unique_ptr<WorkspaceFixture> m_fixture;
    std::unique_ptr<FakeCloudServer> m_server;
    FakeMailbox m_mailbox;
};

void TstEmailWorkspaceContentDisplay::init()
{
    m_fixture = std::make_unique<WorkspaceFixture>();
    m_server = std::make_unique<FakeCloudServer>();
    m_mailbox = FakeMailbox();
}

void TstEmailWorkspaceContentDisplay::cleanup()
{
    m_server.reset();
    m_fixture.reset();
}

std::unique_ptr<EmailWorkspaceViewModel>
TstEmailWorkspaceContentDisplay::openModel(const ChunkedList<EmailMessageProjection> &messages, bool cloud)
{
    const EmailWorkspaceSnapshot snapshot = snapshotOf(messages);
    m_fixture->store->saveSnapshot(snapshot, true, false);
    EmailWorkspaceViewModel::Dependencies deps = m_fixture->dependencies(true, true);
    QList<EmailBackendAccount> connections;
    if (cloud) {
        MailAccountDto account;
        account.id = u"acct-1"_s;
        account.provider = u"gmail"_s;
        account.email = u"acct-1@example.com"_s;
        account.status = u"connected"_s;
        m_mailbox.addAccount(account);
        connections.append(EmailBackendAccount::fromDto(account, std::nullopt));
        for (const EmailMessageProjection &message : messages)
            m_mailbox.addMessage(cloudMessage(message));
        m_mailbox.install(*m_server);
        HalvicMailCloudClient client(HalvicCloudConfiguration(m_server->baseUrl(), u"tok"_s, 50),
                                     HalvicMailCloudClient::networkAccessFetch());
        client.retryDelayNanoseconds = 1'000'000;
        deps.cloudClient = client;
    }
    auto model = std::make_unique<EmailWorkspaceViewModel>(std::move(deps));
    model->setCachedConnections(connections);
    model->selection()->setDestination(EmailDestination::allMail);
    const qsizetype inboxThreads = std::count_if(snapshot.threads.cbegin(), snapshot.threads.cend(),
                                                 [](const auto &t) { return t.isInboxThread; });
    [&] { QTRY_COMPARE(model->allMailRows().size(), inboxThreads); }();
    [&] { QTRY_VERIFY(!model->isDerivingAllMail()); }();
    return model;
}

QSet<QString> TstEmailWorkspaceContentDisplay::warmedMessageIDs(EmailWorkspaceViewModel &model)
{
    [&] {
        QTRY_VERIFY(model.preloadCoordinator().warmupTask() && model.preloadCoordinator().warmupTask()->isFinished());
    }();
    const QList<QString> keys = model.contentCacheStatuses().keys();
    return QSet<QString>(keys.cbegin(), keys.cend());
}

void TstEmailWorkspaceContentDisplay::settle(EmailWorkspaceViewModel &model)
{
    QTest::qWait(10);
    const auto &warmup = model.preloadCoordinator().warmupTask();
    QTRY_VERIFY(!warmup || warmup->isFinished());
    QTRY_VERIFY(model.preloadCoordinator().fetchTasks().isEmpty() && !model.reading().isBuildingRenderDocuments());
}

int TstEmailWorkspaceContentDisplay::postsTo(const QByteArray &path) const
{
    int count = 0;
    for (const FakeHttpRequest &request : m_server->requests())
        count += request.method == "POST" && request.path == path ? 1 : 0;
    return count;
}

void TstEmailWorkspaceContentDisplay::messagesOfAThread()
{
    // An archived thread of two messages, stored newest first: not a row of the inbox.
    ChunkedList<EmailMessageProjection> messages = inboxMessages(2);
    for (const auto &[id, at] : QList<std::pair<QString, double>>{{u"late"_s, 900}, {u"early"_s, 800}}) {
        EmailMessageProjection m = workspaceMessage(id, at);
        m.providerThreadId = u"pt-archived"_s;
        m.labels = {u"archived"_s};
        messages.append(m);
    }
    auto model = openModel(messages);
    const auto threadOf = [&model](const QString &messageID) {
        for (const auto &thread : model->snapshot().threads)
            if (thread.messageIDs.contains(messageID))
                return thread;
        return EmailThreadProjection();
    };
    const EmailThreadProjection row = threadOf(u"m01"_s);
    const EmailThreadProjection archived = threadOf(u"late"_s);
    QVERIFY(model->allMailRows().contains(row.id));
    QVERIFY(!model->allMailRows().contains(archived.id));

    QCOMPARE(model->messages(row).size(), 1);
    QCOMPARE(model->messages(row).first().id, u"m01"_s);
    // Outside the rows the mailbox index answers, oldest first.
    QStringList ids;
    for (const auto &m : model->messages(archived))
        ids << m.id;
    QCOMPARE(ids, (QStringList{u"early"_s, u"late"_s}));
    EmailThreadProjection unknown;
    unknown.id = u"nowhere"_s;
    QVERIFY(model->messages(unknown).isEmpty());

    // Several threads: the rows' messages first, then the others in the order asked.
    ids.clear();
    for (const auto &m : model->messages(QStringList{archived.id, u"nowhere"_s, row.id}))
        ids << m.id;
    QCOMPARE(ids, (QStringList{u"m01"_s, u"early"_s, u"late"_s}));
}

void TstEmailWorkspaceContentDisplay::threadsAroundTheFocus_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("focus"); // a row; -1 nothing focused; -2 a thread the list does not hold
    QTest::addColumn<int>("direction");
    QTest::addColumn<bool>("includingFocused");
    QTest::addColumn<QList<int>>("expected"); // rows; -2 the outside thread

    QTest::newRow("down: after first, then before") << 8 << 3 << 1 << false << QList<int>{3, 4, 5, 6, 7, 2, 1, 0};
    QTest::newRow("up: before first, then after") << 8 << 3 << -1 << false << QList<int>{3, 2, 1, 0, 4, 5, 6, 7};
    QTest::newRow("the rest of the list adds nothing new") << 8 << 3 << 1 << true << QList<int>{3, 4, 5, 6, 7, 2, 1, 0};
    QTest::newRow("five each side, nearest first")
        << 20 << 10 << 1 << false << QList<int>{10, 11, 12, 13, 14, 15, 9, 8, 7, 6, 5};
    QTest::newRow("with the rest of the list")
        << 14 << 10 << 1 << true << QList<int>{10, 11, 12, 13, 9, 8, 7, 6, 5, 0, 1, 2, 3, 4};
    QTest::newRow("no focus: the first row anchors") << 4 << -1 << 1 << false << QList<int>{0, 1, 2, 3};
    QTest::newRow("a focus the list does not hold stays alone") << 4 << -2 << 1 << false << QList<int>{-2};
    QTest::newRow("... and the list follows with the flag") << 3 << -2 << 1 << true << QList<int>{-2, 0, 1, 2};
}

void TstEmailWorkspaceContentDisplay::threadsAroundTheFocus()
{
    QFETCH(int, rows);
    QFETCH(int, focus);
    QFETCH(int, direction);
    QFETCH(bool, includingFocused);
    QFETCH(QList<int>, expected);
    auto model = openModel(inboxMessages(rows));
    if (focus >= 0)
        model->selection()->setSelectedThreadID(rowID(*model, focus));
    else if (focus == -2)
        model->selection()->setSelectedThreadID(u"elsewhere"_s);
    QStringList wanted;
    for (int row : expected)
        wanted << (row == -2 ? u"elsewhere"_s : rowID(*model, row));
    QCOMPARE(model->reading().threadIDsAroundFocusedThread(direction, includingFocused), wanted);
}

void TstEmailWorkspaceContentDisplay::focusMoveWarmsTheFocusAndItsNeighbours()
{
    auto model = openModel(inboxMessages(20));
    model->setLastThreadNavigationDirection(-1);
    // A run of focus moves warms only where it stops, with the direction of travel.
    model->focusThread(rowID(*model, 3), true, false);
    model->focusThread(rowID(*model, 10), true, false);
    QVERIFY(!model->preloadCoordinator().warmupTask());
    QSet<QString> expected;
    for (int row : {10, 9, 8, 7, 6, 5, 11, 12, 13, 14, 15})
        expected << u"m%1"_s.arg(row, 2, 10, QChar(u'0'));
    QCOMPARE(warmedMessageIDs(*model), expected);
}

void TstEmailWorkspaceContentDisplay::mailboxPreloadTakesFocusNeighboursThenTheTop()
{
    auto model = openModel(inboxMessages(60));
    model->selection()->setSelectedThreadID(rowID(*model, 55));
    model->preloadMailboxContent(0);
    // The focus and its neighbours (rows 50 to 59), then the top of the list up to 48 threads.
    QSet<QString> expected;
    for (int row = 0; row < 60; ++row)
        if (row >= 50 || row < 38)
            expected << u"m%1"_s.arg(row, 2, 10, QChar(u'0'));
    QCOMPARE(warmedMessageIDs(*model), expected);
}

void TstEmailWorkspaceContentDisplay::delayedMailboxPreloadRunsOnceAfterTheLastCall()
{
    auto model = openModel(inboxMessages(3));
    QElapsedTimer clock;
    clock.start();
    for (int call = 0; call < 3; ++call) {
        if (call > 0)
            QTest::qWait(100);
        model->preloadMailboxContent(250);
    }
    const qint64 lastCall = clock.elapsed();
    // Each call moved the one wait: the preload starts a whole wait after the last call (a coarse timer
    // may fire up to 5% early), not after the first.
    QVERIFY(QTest::qWaitFor([&model] { return model->preloadCoordinator().warmupTask() != nullptr; }, 10000));
    QCOMPARE_GE(clock.elapsed(), lastCall + 225);
    QCOMPARE(warmedMessageIDs(*model).size(), 3);
    const std::shared_ptr<WorkspaceTask<>> first = model->preloadCoordinator().warmupTask();
    // It ran once: a preload asked for now, with the same wait, is the next one to start.
    model->preloadMailboxContent(250);
    QSet<const WorkspaceTask<> *> started;
    QVERIFY(QTest::qWaitFor(
        [&] {
            started.insert(model->preloadCoordinator().warmupTask().get());
            return model->preloadCoordinator().warmupTask() != first;
        },
        10000));
    QCOMPARE(started.size(), 2);
}

void TstEmailWorkspaceContentDisplay::shownDocumentFollowsTheFocusedThread()
{
    auto model = openModel(inboxMessages(3));
    const auto threadAt = [&model](int row) { return *model->allMailRows().thread(rowID(*model, row)); };
    const auto settled = [&model] { QTRY_VERIFY(!model->reading().isBuildingRenderDocuments()); };
    const EmailThreadProjection a = threadAt(0);
    const EmailThreadProjection b = threadAt(1);

    model->focusThread(a.id, true, false);
    model->refreshSelectedThreadRenderDocument(a, model->messages(a), {});
    settled();
    QVERIFY(model->selectedThreadRenderDocument());
    QCOMPARE(model->selectedThreadRenderDocument()->threadID, a.id);
    QCOMPARE(model->selectedThreadRenderDocument()->missingMessageIDs, QStringList{u"m00"_s});

    // Another thread: the first one's page goes at once.
    model->focusThread(b.id, true, false);
    model->refreshSelectedThreadRenderDocument(b, model->messages(b), {u"m01"_s});
    QVERIFY(!model->selectedThreadRenderDocument());
    settled();
    QCOMPARE(model->selectedThreadRenderDocument()->loadingMessageIDs, QStringList{u"m01"_s});

    // The same thread again: its page stays until the new one is ready; only the newest
    // request of a burst is kept.
    model->applyMessageContent(body(u"m01"_s), EmailContentCacheStatus::memoryCached());
    model->refreshSelectedThreadRenderDocument(b, model->messages(b), {u"m01"_s});
    model->refreshSelectedThreadRenderDocument(b, model->messages(b), {});
    QCOMPARE(model->selectedThreadRenderDocument()->threadID, b.id);
    settled();
    QVERIFY(model->selectedThreadRenderDocument()->isComplete());
    QVERIFY(model->selectedThreadRenderDocument()->loadingMessageIDs.isEmpty());

    // A build for a thread the user has left is dropped.
    model->refreshSelectedThreadRenderDocument(b, model->messages(b), {u"m01"_s});
    model->focusThread(a.id, true, false);
    settled();
    QVERIFY(model->selectedThreadRenderDocument()->loadingMessageIDs.isEmpty());
    settle(*model);
}

void TstEmailWorkspaceContentDisplay::neighbourDocumentsAreCompleteOnly()
{
    auto model = openModel(inboxMessages(4));
    for (const QString &id : {u"m00"_s, u"m01"_s, u"m03"_s})
        model->applyMessageContent(body(id), EmailContentCacheStatus::memoryCached());
    model->selection()->setSelectedThreadID(rowID(*model, 1));
    QSignalSpy changed(model.get(), &EmailWorkspaceViewModel::threadPreloadRenderDocumentsChanged);
    model->refreshThreadPreloadDocuments(false);
    QTRY_VERIFY(!model->reading().isBuildingRenderDocuments());
    QStringList threads;
    for (const auto &document : model->threadPreloadRenderDocuments())
        threads << document.threadID;
    // The focus first, then its neighbours downwards, then upwards; row 2 has no body yet.
    QCOMPARE(threads, (QStringList{rowID(*model, 1), rowID(*model, 3), rowID(*model, 0)}));
    QCOMPARE(changed.size(), 1);
    // The same result again notifies nobody.
    model->refreshThreadPreloadDocuments(false);
    QTRY_VERIFY(!model->reading().isBuildingRenderDocuments());
    QCOMPARE(changed.size(), 1);
}

void TstEmailWorkspaceContentDisplay::neighbourDocumentsLeanTheWayTheFocusLastMoved()
{
    auto model = openModel(inboxMessages(4));
    for (const QString &id : {u"m00"_s, u"m01"_s, u"m03"_s})
        model->applyMessageContent(body(id), EmailContentCacheStatus::memoryCached());
    model->selection()->setSelectedThreadID(rowID(*model, 1));
    model->setLastThreadNavigationDirection(-1);
    model->refreshThreadPreloadDocuments(false);
    QTRY_VERIFY(!model->reading().isBuildingRenderDocuments());
    QStringList threads;
    for (const auto &document : model->threadPreloadRenderDocuments())
        threads << document.threadID;
    // After a move up: the focus, its neighbours upwards, then downwards.
    QCOMPARE(threads, (QStringList{rowID(*model, 1), rowID(*model, 0), rowID(*model, 3)}));
}

void TstEmailWorkspaceContentDisplay::signOutDropsTheDocuments()
{
    auto model = openModel(inboxMessages(2));
    model->applyMessageContent(body(u"m00"_s), EmailContentCacheStatus::memoryCached());
    const EmailThreadProjection a = *model->allMailRows().thread(rowID(*model, 0));
    model->focusThread(a.id, true, false);
    model->refreshSelectedThreadRenderDocument(a, model->messages(a), {});
    model->refreshThreadPreloadDocuments(false);
    QTRY_VERIFY(!model->reading().isBuildingRenderDocuments());
    QVERIFY(model->selectedThreadRenderDocument());
    QCOMPARE(model->threadPreloadRenderDocuments().size(), 1);

    // A build still running when the session ends shows nothing of it afterwards.
    model->refreshSelectedThreadRenderDocument(a, model->messages(a), {});
    model->setCloudSessionAuthorized(false);
    QVERIFY(!model->selectedThreadRenderDocument());
    QVERIFY(model->threadPreloadRenderDocuments().isEmpty());
    // The build ends on the pool and hands its document back through the event loop.
    QVERIFY(test::flushQueuedWork());
    QVERIFY(!model->selectedThreadRenderDocument());
    settle(*model);
}

void TstEmailWorkspaceContentDisplay::autoMarkRead_data()
{
    QTest::addColumn<bool>("unread");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("allMail");
    QTest::addColumn<bool>("marked");
    QTest::newRow("unread, alone, in All Mail") << true << 1 << true << true;
    QTest::newRow("two selected") << true << 2 << true << false;
    QTest::newRow("another destination") << true << 1 << false << false;
    QTest::newRow("already read") << false << 1 << true << false;
}

void TstEmailWorkspaceContentDisplay::autoMarkRead()
{
    QFETCH(bool, unread);
    QFETCH(int, selected);
    QFETCH(bool, allMail);
    QFETCH(bool, marked);
    ChunkedList<EmailMessageProjection> messages = inboxMessages(2);
    if (!unread) {
        messages[0].isUnread = false;
        messages[0].labels = {u"INBOX"_s};
    }
    auto model = openModel(messages, true);
    const QString shown = rowID(*model, 0);
    model->focusThread(shown, true, false);
    if (selected == 2)
        model->selection()->setSelectedThreadIDs({shown, rowID(*model, 1)});
    if (!allMail)
        model->selection()->setDestination(EmailDestination::settings);
    const auto isUnread = [&model, &shown] {
        for (const auto &thread : model->snapshot().threads)
            if (thread.id == shown)
                return thread.isUnread;
        return false;
    };

    model->autoMarkReadOnDisplay(shown);
    // Nothing is shown before the commit returns.
    QCOMPARE(isUnread(), unread);
    QCOMPARE(model->reading().autoMarkReadTasks().size(), marked ? 1 : 0);
    QTRY_VERIFY(std::all_of(model->reading().autoMarkReadTasks().cbegin(), model->reading().autoMarkReadTasks().cend(),
                            [](const auto &task) { return task->isFinished(); }));
    QCOMPARE(postsTo("/api/mail/messages/read"), marked ? 1 : 0);
    QCOMPARE(isUnread(), unread && !marked);
    if (marked)
        QCOMPARE(m_mailbox.message(u"m00"_s)->isRead, std::optional<bool>(true));
    // An unknown thread is no thread to mark.
    model->autoMarkReadOnDisplay(u"nowhere"_s);
    QCOMPARE(model->reading().autoMarkReadTasks().size(), marked ? 1 : 0);
    settle(*model);
}

void TstEmailWorkspaceContentDisplay::anUnreadMarkOfTheReadThreadSticks()
{
    auto model = openModel(inboxMessages(3), true);
    EmailWorkspaceAllMailModel screen;
    screen.setWorkspace(model.get());
    EmailThreadDetailPaneModel pane;
    pane.setModel(&screen);
    const QString read = rowID(*model, 0);
    const QString next = rowID(*model, 1);
    const auto isUnread = [&model](const QString &id) {
        for (const auto &thread : model->snapshot().threads)
            if (thread.id == id)
                return thread.isUnread;
        return false;
    };
    model->focusThread(read, true, false);
    QTRY_VERIFY_WITH_TIMEOUT(!isUnread(read), 10000);

    // The user marks the thread unread again: the focus moves on to the next one, which is shown
    // and read in its turn; the unread mark stays, here and in the cloud.
    const ChunkedList<EmailThreadProjection> targets{*model->allMailRows().thread(read)};
    QVERIFY(model->perform(MailMessageAction::markUnread, targets, model->allMailRows().threadIDs(),
                           ThreadActionFocusPreference::automatic));
    QCOMPARE(model->selection()->selectedThreadID(), std::optional<QString>(next));
    QTRY_VERIFY_WITH_TIMEOUT(!isUnread(next) && model->pendingLocalActionThreadIDs().isEmpty(), 10000);
    // The next thread was marked read by a wait that started after any wait for the first one, and
    // its change has reached the cloud: a late mark of the first would have come before.
    QVERIFY(test::flushQueuedWork());
    QVERIFY(isUnread(read));
    QCOMPARE(m_mailbox.message(u"m00"_s)->isRead, std::optional<bool>(false));
    QCOMPARE(m_mailbox.message(u"m01"_s)->isRead, std::optional<bool>(true));
    settle(*model);
}

QTEST_MAIN(TstEmailWorkspaceContentDisplay)
void TstEmailWorkspaceContentDisplay::aPendingReadMarkEndsWithTheModel()
{
    auto model = openModel(inboxMessages(2), true);
    const QString shown = rowID(*model, 0);
    model->focusThread(shown, true, false);
    model->autoMarkReadOnDisplay(shown);
    QCOMPARE(model->reading().autoMarkReadTasks().size(), 1);
    QCOMPARE(model->mailActions().actionCommitTasksByAccountID().size(), 1);
    const std::weak_ptr<WorkspaceTask<>> mark = model->reading().autoMarkReadTasks().constFirst();
    const std::weak_ptr<WorkspaceTask<>> commit = model->mailActions().actionCommitTasksByAccountID().cbegin().value();
    // Gone before the event loop turns again, as when a run or the process ends: a task still
    // suspended would keep its coroutine frames, and they the task, for good.
    model.reset();
    QVERIFY(mark.expired());
    QVERIFY(commit.expired());
    // The commit ended before it began: nothing goes out after the model.
    QVERIFY(test::flushQueuedWork());
    QCOMPARE(postsTo("/api/mail/messages/read"), 0);
}

void TstEmailWorkspaceContentDisplay::aBodyFetchTheCloudHoldsEndsWithTheRequests()
{
    // The cloud holds every body: the warm-up's fetch lanes wait on them when the model goes.
    m_server->holdWhere([](const FakeHttpRequest &request) { return request.path.endsWith("/content"); });
    auto model = openModel(inboxMessages(3), true);
    model->focusThread(rowID(*model, 0), true, false);
    QTRY_VERIFY(model->preloadCoordinator().warmupTask() && !model->preloadCoordinator().fetchTasks().isEmpty());
    const std::weak_ptr<WorkspaceTask<>> warmup = model->preloadCoordinator().warmupTask();
    QList<std::weak_ptr<EmailContentPreloadCoordinator::FetchTask>> fetches;
    for (const auto &fetch : model->preloadCoordinator().fetchTasks())
        fetches.append(fetch);
    QTRY_VERIFY(std::count_if(m_server->requests().cbegin(), m_server->requests().cend(),
                              [](const FakeHttpRequest &request) { return request.path.endsWith("/content"); })
                >= fetches.size());
    model.reset();
    QVERIFY(!warmup.expired());

    // As at the application's end: no turn of the event loop comes after.
    EmailWorkspaceViewModel::endRequestsLeftOpen();
    QVERIFY(warmup.expired());
    for (const auto &fetch : fetches)
        QVERIFY(fetch.expired());
    // Nothing but the fixture holds the body store any longer.
    QCOMPARE(m_fixture->contentStore.use_count(), 1);
    QVERIFY(test::flushQueuedWork());
}

#include "tst_EmailWorkspaceContentDisplay.moc"
