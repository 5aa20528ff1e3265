/*
 * Checks where the workspace view model finds message bodies (memory first, then the local content
 * store, then the cloud) and which cache status each outcome leaves behind. Every test builds its
 * own ContentFixture, a model over a scripted cloud, then starts a direct load, a single fetch
 * task, a warm-up or a full workspace load. Where timing matters, the cloud holds its replies: the
 * test waits until the expected number of requests is held, acts, then releases them and awaits
 * the task. Results are read from the model's state and, where it matters, from the content store
 * and the count of requests made.
 */
#include "ScriptedCloud.h"
#include "WorkspaceFixture.h"

#include "cloud/mail-records/MailMessageContent.h"
#include "core/store/EmailProjectionBuilder.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/PoolWork.h"

#include <QtCore/QJsonDocument>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;
using halvic::test::ScriptedCloud;
using halvic::test::workspaceMessage;
using Kind = halvic::EmailContentCacheStatus::Kind;
using Source = halvic::EmailContentPreloadRequest::Source;

namespace {

// The date is fixed, so two bodies built with the same id and text come from equal inputs. The
// default text serves tests that only ask whether a body is present.
EmailMessageContent body(const QString &messageID, const QString &text = u"Hello"_s)
{
    return EmailMessageContent::make(messageID, text, std::nullopt, {}, Date(500));
}

// The text carries the message id, so a test can tell a cloud body from a stored one and see that
// the reply was filed under the right message.
QByteArray cloudBody(const QString &messageID)
{
    MailMessageContent content;
    content.messageId = messageID;
    content.plainText = u"from the cloud "_s + messageID;
    content.fetchedAt = 1'700'000'000'000;
    return QJsonDocument(content.toJson()).toJson(QJsonDocument::Compact);
}

/// The message id of a content request ("…/messages/<id>/content").
QString requestedID(const MailHttpRequest &request)
{
    // A path ending in "/messages/m1/content" splits into segments ending in "m1", "content", so
    // the id is the second from the end. A path with fewer than two segments gives an empty id.
    const QStringList segments = request.url.path().split(u'/');
    return segments.size() >= 2 ? segments.at(segments.size() - 2) : QString();
}

// The defaults stand for a thread being opened: the load may go to the cloud and shows its errors.
// Passing false for the second flag makes the same load behave as a quiet background one.
EmailContentPreloadRequest request(bool allowProviderFetch = true, bool reportsErrors = true)
{
    return EmailContentPreloadRequest{Source::focusedThread, {}, allowProviderFetch, reportsErrors};
}

/// A workspace over a cloud that serves every message's body, unless told otherwise.
struct ContentFixture
{
    // The workspace and the cloud are declared before the model, which is built from both. Members
    // are destroyed in reverse order, so the model goes first; keep this order.
    test::WorkspaceFixture workspace;
    ScriptedCloud cloud;
    std::unique_ptr<EmailWorkspaceViewModel> model;

    // Passing false starts the model without an authorized cloud session. A test may replace the
    // handler later, even after the model exists, to script other replies.
    explicit ContentFixture(bool authorized = true)
    {
        cloud.handler = [](const MailHttpRequest &r) { return ScriptedCloud::Reply{200, cloudBody(requestedID(r))}; };
        auto deps = workspace.dependencies(authorized);
        deps.cloudClient = cloud.client();
        model = std::make_unique<EmailWorkspaceViewModel>(std::move(deps));
    }

    // An id without an entry yields the kind of a default-constructed status, so this cannot prove
    // that an entry is absent; for that, ask the map with contains().
    Kind kind(const QString &id) const { return model->contentCacheStatuses().value(id).kind; }
    // Counts body requests alone, so that other cloud traffic does not disturb the totals.
    qsizetype fetches() const { return cloud.count(u"/content"_s); }
};

} // namespace

// Qt Test runs the private slots as tests, except that a slot ending in _data fills the table for
// the test sharing its name. The class has no fields, so no state passes from one test to the
// next.
class TstEmailWorkspaceContent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void memoryThenDiskThenCloud();
    void legacyBodyIsMigrated();
    void concurrentRequestsShareOneFetch();
    void signedOutMarksMissing();
    void fetchFailures_data();
    void fetchFailures();
    void goneMessageIsRemoved();
    void fetchWindowIsFour();
    void signOutDuringFetchKeepsNothing();
    void cancelledAfterStoreReadAppliesNothing();
    void warmupLimitsAndReplacement();
    void loadWarmsTheFocusedThreadFromThisDevice();
    void initialLoadWarmsTheFocusAndTheFirstVisible_data();
    void initialLoadWarmsTheFocusAndTheFirstVisible();
    void signOutCleanupWaitsForRunningFetches();
};

// Gives each of three messages a different starting point: "mem" is in memory, "disk" is only in
// the content store, and "net" is in neither.
void TstEmailWorkspaceContent::memoryThenDiskThenCloud()
{
    ContentFixture f;
    f.workspace.contentStore->saveMessageContent(body(u"disk"_s, u"Stored"_s));
    f.model->applyMessageContent(body(u"mem"_s), EmailContentCacheStatus::memoryCached());
    // Read after "mem" has been filed, so the later comparison counts only what the load itself
    // changes.
    const int revision = f.model->messageContentRevision();
    QSignalSpy loading(f.model.get(), &EmailWorkspaceViewModel::loadingContentMessageIDsChanged);

    awaitTask(f.model->loadStoredMessageContents(
        request(), {workspaceMessage(u"mem"_s), workspaceMessage(u"disk"_s), workspaceMessage(u"net"_s)}));

    QCOMPARE(f.kind(u"mem"_s), Kind::memoryCached);
    QCOMPARE(f.kind(u"disk"_s), Kind::diskCached);
    QCOMPARE(f.model->messageContents().value(u"disk"_s).plainText, u"Stored"_s);
    // "net" is also saved to the store by this load, yet its status is memoryCached; diskCached
    // marks a body that was read from the store.
    QCOMPARE(f.kind(u"net"_s), Kind::memoryCached);
    QCOMPARE(f.model->messageContents().value(u"net"_s).plainText, u"from the cloud net"_s);
    // Only the body neither in memory nor stored went to the cloud; it is kept for next time.
    QCOMPARE(f.fetches(), 1);
    QCOMPARE(requestedID(f.cloud.requests.first()), u"net"_s);
    QCOMPARE(f.workspace.contentStore->messageContent(u"net"_s)->plainText, u"from the cloud net"_s);
    // One step for "disk" and one for "net". "mem" was already in place and adds none.
    QCOMPARE(f.model->messageContentRevision(), revision + 2);
    QVERIFY(f.model->loadingContentMessageIDs().isEmpty());
    // The loading set has to fill and empty again, which takes at least two signals.
    QVERIFY(loading.size() >= 2);
    QVERIFY(f.model->preloadCoordinator().fetchTasks().isEmpty());

    // The same body filed again changes no revision.
    f.model->applyMessageContent(f.model->messageContents().value(u"net"_s), EmailContentCacheStatus::memoryCached());
    QCOMPARE(f.model->messageContentRevision(), revision + 2);
}

// The body is stored under the provider's message id instead of the message's own id. The load
// must find it there and file it under "m1" without asking the cloud.
void TstEmailWorkspaceContent::legacyBodyIsMigrated()
{
    ContentFixture f;
    const EmailMessageProjection message = workspaceMessage(u"m1"_s);
    f.workspace.contentStore->saveMessageContent(body(message.providerMessageId.toString(), u"Legacy"_s));
    // The same message is listed twice, so the load also has to cope with duplicates.
    awaitTask(f.model->loadStoredMessageContents(request(), {message, message}));
    QCOMPARE(f.kind(u"m1"_s), Kind::diskCached);
    QCOMPARE(f.model->messageContents().value(u"m1"_s).plainText, u"Legacy"_s);
    QCOMPARE(f.fetches(), 0);
}

void TstEmailWorkspaceContent::concurrentRequestsShareOneFetch()
{
    ContentFixture f;
    f.cloud.holding = true;
    // The second argument differs between the two calls, yet both must return the same task: a
    // running fetch is shared by message, whatever that flag says.
    const auto first = f.model->contentFetchTask(workspaceMessage(u"m1"_s), false);
    const auto second = f.model->contentFetchTask(workspaceMessage(u"m1"_s), true);
    QCOMPARE(first, second);
    // No event loop turn has passed since the calls, so the loading state must be set within
    // contentFetchTask itself, not when the request goes out.
    QCOMPARE(f.kind(u"m1"_s), Kind::loading);
    QCOMPARE(f.model->loadingContentMessageIDs(), QSet<QString>{u"m1"_s});
    QTRY_COMPARE(f.cloud.waiting, 1);
    f.cloud.release();
    const auto content = awaitTask(first->wait());
    QCOMPARE(content->plainText, u"from the cloud m1"_s);
    QCOMPARE(f.fetches(), 1);
    QVERIFY(f.model->loadingContentMessageIDs().isEmpty());

    // Once in memory, asking again answers from memory.
    const auto third = f.model->contentFetchTask(workspaceMessage(u"m1"_s), true);
    QCOMPARE(awaitTask(third->wait())->plainText, u"from the cloud m1"_s);
    QCOMPARE(f.fetches(), 1);
}

// Without a session only the cloud step drops out. A stored body is still shown, and a message
// found nowhere ends as missing, not as failed or still loading.
void TstEmailWorkspaceContent::signedOutMarksMissing()
{
    ContentFixture f(false);
    f.workspace.contentStore->saveMessageContent(body(u"disk"_s));
    awaitTask(f.model->loadStoredMessageContents(request(), {workspaceMessage(u"disk"_s), workspaceMessage(u"a"_s)}));
    QCOMPARE(f.kind(u"disk"_s), Kind::diskCached);
    QCOMPARE(f.kind(u"a"_s), Kind::missing);
    QVERIFY(f.model->loadingContentMessageIDs().isEmpty());
    QCOMPARE(f.fetches(), 0);
}

void TstEmailWorkspaceContent::fetchFailures_data()
{
    QTest::addColumn<bool>("reportsErrors");
    QTest::newRow("opening a thread") << true;
    QTest::newRow("background warm-up") << false;
}

void TstEmailWorkspaceContent::fetchFailures()
{
    QFETCH(bool, reportsErrors);
    ContentFixture f;
    // The reply has status 200 but cannot be parsed, so the failure arises while decoding the
    // body, not from the HTTP status.
    f.cloud.handler = [](const MailHttpRequest &) { return ScriptedCloud::Reply{200, "not json"}; };
    awaitTask(f.model->loadStoredMessageContents(request(true, reportsErrors), {workspaceMessage(u"m1"_s)}));
    const EmailContentCacheStatus status = f.model->contentCacheStatuses().value(u"m1"_s);
    QCOMPARE(status.kind, Kind::failed);
    QVERIFY(!status.failureMessage.isEmpty());
    // The status records the failure in both rows; only the workspace-wide error depends on the
    // flag. Comparing with nullopt shows that no error was set at all, as opposed to one with
    // empty text.
    QCOMPARE(f.model->lastErrorMessage(), reportsErrors ? std::optional(status.failureMessage) : std::nullopt);
    QVERIFY(f.model->loadingContentMessageIDs().isEmpty());
    QVERIFY(!f.model->messageContents().contains(u"m1"_s));
}

// A 410 reply means the message is gone for good, so the model drops it from the snapshot and
// keeps its neighbour "m2".
void TstEmailWorkspaceContent::goneMessageIsRemoved()
{
    ContentFixture f;
    const ChunkedList<EmailMessageProjection> messages{workspaceMessage(u"m1"_s), workspaceMessage(u"m2"_s, 2000)};
    awaitTask(f.model->replaceHydratedMessages(messages, f.model->cloudSessionGeneration()));
    QCOMPARE(f.model->snapshot().messages.size(), 2);
    // The replacement warms the stored bodies of the focus; that quiet warm-up ends first, so only
    // the fetch below decides what the message shows.
    if (const auto warmup = f.model->preloadCoordinator().warmupTask())
        awaitTask(warmup->wait());
    f.cloud.handler = [](const MailHttpRequest &) { return ScriptedCloud::Reply{410, "{}"}; };

    awaitTask(f.model->loadStoredMessageContents(request(), {messages.first()}));

    // The status entry outlives the message: it is still there after the snapshot has lost "m1".
    QCOMPARE(f.model->contentCacheStatuses().value(u"m1"_s),
             EmailContentCacheStatus::failed(u"This message no longer exists \u2014 removing it."_s));
    QCOMPARE(f.model->snapshot().messages.size(), 1);
    QCOMPARE(f.model->snapshot().messages.first().id, u"m2"_s);
    // Stays unset even though request() asks for errors to be reported, because a vanished message
    // is handled by removing it.
    QVERIFY(!f.model->lastErrorMessage());
}

void TstEmailWorkspaceContent::fetchWindowIsFour()
{
    ContentFixture f;
    f.cloud.holding = true;
    ChunkedList<EmailMessageProjection> messages;
    for (int i = 0; i < 8; ++i)
        messages.append(workspaceMessage(u"m"_s + QString::number(i)));
    auto load = f.model->loadStoredMessageContents(request(), messages);
    QTRY_COMPARE(f.cloud.waiting, 4);
    // Gives a fifth fetch every chance to start. Without this, the count could read four merely
    // because the next request had not arrived yet.
    QVERIFY(test::flushQueuedWork());
    QCOMPARE(f.cloud.waiting, 4);
    QCOMPARE(f.fetches(), 4);
    // Each fetch that ends lets the next one start.
    f.cloud.holding = false;
    f.cloud.release();
    awaitTask(std::move(load));
    QCOMPARE(f.fetches(), 8);
    for (const auto &message : messages)
        QCOMPARE(f.kind(message.id), Kind::memoryCached);
}

// The held reply is a valid body and is released only after the sign-out, so nothing but the lost
// session can explain why it is dropped. Dropping it is not reported as an error.
void TstEmailWorkspaceContent::signOutDuringFetchKeepsNothing()
{
    ContentFixture f;
    f.cloud.holding = true;
    auto load = f.model->loadStoredMessageContents(request(), {workspaceMessage(u"m1"_s)});
    QTRY_COMPARE(f.cloud.waiting, 1);
    f.model->setCloudSessionAuthorized(false);
    f.cloud.release();
    awaitTask(std::move(load));
    // The body of the earlier sign-in is neither shown nor stored for whoever comes next.
    QVERIFY(!f.model->messageContents().contains(u"m1"_s));
    QVERIFY(!f.workspace.contentStore->messageContent(u"m1"_s));
    QVERIFY(f.model->loadingContentMessageIDs().isEmpty());
    QVERIFY(!f.model->lastErrorMessage());
}

// "disk" could be served from the store and "net" from the cloud, so empty memory and zero fetches
// show that both steps were skipped. The cancelled load still completes and can be awaited.
void TstEmailWorkspaceContent::cancelledAfterStoreReadAppliesNothing()
{
    ContentFixture f;
    f.workspace.contentStore->saveMessageContent(body(u"disk"_s));
    // Cancelled before the stored read ends; cancelling after the call could come after a read that finished at once.
    CancellationToken token;
    token.cancel();
    auto load =
        f.model->loadStoredMessageContents(request(), {workspaceMessage(u"disk"_s), workspaceMessage(u"net"_s)}, token);
    awaitTask(std::move(load));
    QVERIFY(f.model->messageContents().isEmpty());
    QCOMPARE(f.fetches(), 0);
}

void TstEmailWorkspaceContent::warmupLimitsAndReplacement()
{
    ContentFixture f;
    f.cloud.holding = true;
    ChunkedList<EmailMessageProjection> messages;
    // Indices 50 to 59 wrap round to 0 to 9, so 52 gives "m2" again.
    for (int i = 0; i < 60; ++i)
        messages.append(workspaceMessage(u"m"_s + QString::number(i % 50 == i ? i : i - 50)));
    // With provider fetches off, this warm-up finishes although the cloud is holding. Nothing is
    // stored, but each message it considers leaves a status, which makes the limit countable.
    f.model->startContentWarmup(Source::focusedThread, messages, false, false);
    const auto focused = f.model->preloadCoordinator().warmupTask();
    QVERIFY(focused);
    awaitTask(focused->wait());
    // 60 messages naming 50 ids: the first 48 distinct ones.
    QCOMPARE(f.model->contentCacheStatuses().size(), 48);
    QVERIFY(f.model->contentCacheStatuses().contains(u"m47"_s));
    QVERIFY(!f.model->contentCacheStatuses().contains(u"m48"_s));

    // Fetching is allowed here, so the held request keeps this warm-up running until it is
    // replaced.
    f.model->startContentWarmup(Source::focusedThread, {workspaceMessage(u"a"_s)}, true, false);
    const auto running = f.model->preloadCoordinator().warmupTask();
    QTRY_COMPARE(f.cloud.waiting, 1);
    // A new focus cancels the running warm-up; another source leaves it alone.
    f.model->startContentWarmup(Source::focusedThread, {workspaceMessage(u"c"_s)}, true, false);
    QVERIFY(running->isCancelled());
    const auto replacing = f.model->preloadCoordinator().warmupTask();
    // Two, not one: the cancelled warm-up's request is still held while the new one sends its own.
    QTRY_COMPARE(f.cloud.waiting, 2);
    f.model->startContentWarmup(Source::inbox, {workspaceMessage(u"b"_s)}, false, false);
    QVERIFY(!replacing->isCancelled());
    // Nothing to warm: the running warm-up stays.
    const auto last = f.model->preloadCoordinator().warmupTask();
    f.model->startContentWarmup(Source::focusedThread, {}, true, false);
    QCOMPARE(f.model->preloadCoordinator().warmupTask(), last);
    // Every warm-up is let go and awaited, the cancelled one included, so that none is still
    // running when the fixture is destroyed.
    f.cloud.holding = false;
    f.cloud.release();
    awaitTask(running->wait());
    awaitTask(replacing->wait());
    awaitTask(last->wait());
}

void TstEmailWorkspaceContent::loadWarmsTheFocusedThreadFromThisDevice()
{
    ContentFixture f;
    const ChunkedList<EmailMessageProjection> stored{workspaceMessage(u"older"_s, 1000),
                                                     workspaceMessage(u"newer"_s, 2000)};
    // The threads are derived from the same messages that are saved, so the snapshot's thread list
    // and messages agree.
    f.workspace.store->saveSnapshot(
        EmailWorkspaceSnapshot::make(stored, EmailProjectionBuilder::threads(stored), {}, {}, Date::now()), true,
        false);
    f.workspace.contentStore->saveMessageContent(body(u"older"_s, u"Stored older"_s));
    f.workspace.contentStore->saveMessageContent(body(u"newer"_s, u"Stored newer"_s));

    // Nothing was selected beforehand, so the load has to choose a focus itself, and the selection
    // must be there as soon as the call returns.
    f.model->load(HalvicAppIdentity::emailMac);
    const std::optional<QString> focused = f.model->selection()->selectedThreadID();
    QVERIFY(focused);
    const ChunkedList<EmailMessageProjection> shown = f.model->messages(QStringList{*focused});
    QCOMPARE(shown.size(), 1);
    const auto warmup = f.model->preloadCoordinator().warmupTask();
    QVERIFY(warmup);
    awaitTask(warmup->wait());
    // The expected text follows whichever message is shown, so the test does not depend on which
    // of the two threads gets the focus.
    QCOMPARE(f.model->messageContents().value(shown.first().id).plainText,
             shown.first().id == u"older"_s ? u"Stored older"_s : u"Stored newer"_s);
    // A load never reaches the cloud for bodies.
    QCOMPARE(f.fetches(), 0);
}

void TstEmailWorkspaceContent::signOutCleanupWaitsForRunningFetches()
{
    ContentFixture f;
    f.cloud.holding = true;
    f.model->startContentWarmup(Source::focusedThread, {workspaceMessage(u"m1"_s)}, true, false);
    QTRY_COMPARE(f.cloud.waiting, 1);

    // Signing out cancels the warm-up, but its request remains held by the cloud, so the clean-up
    // has something to wait for.
    f.model->handleCloudSignInChanged(false, HalvicAppIdentity::emailMac, false);
    const auto cleanup = f.model->cloudSignOutCleanupTask();
    QVERIFY(cleanup);
    // The cancelled fetch is still on the wire: the clean-up must not clear storage under it (all
    // it could do without the fetch has run once the pool and the event queue are idle).
    QVERIFY(test::flushQueuedWork());
    QVERIFY(!cleanup->isFinished());

    f.cloud.holding = false;
    f.cloud.release();
    // The clean-up can finish, and report success, only after the held fetch has ended. The late
    // reply must leave no body in the store.
    QVERIFY(awaitTask(cleanup->wait()));
    QVERIFY(!f.workspace.contentStore->messageContent(u"m1"_s));
}

void TstEmailWorkspaceContent::initialLoadWarmsTheFocusAndTheFirstVisible_data()
{
    QTest::addColumn<int>("focusedRow");
    QTest::addColumn<QList<int>>("warmedRows");
    // Twelve places in all, with the focus taking one. With row 15 focused, eleven are left for
    // rows 0 to 10, and row 11 drops out. A focusedRow of -1 selects nothing beforehand.
    const QList<int> firstTwelve{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    QTest::newRow("nothing focused: the first twelve") << -1 << firstTwelve;
    QTest::newRow("a focus among them is counted once") << 3 << firstTwelve;
    QTest::newRow("a focus further down, then the first eleven")
        << 15 << QList<int>{15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
}

void TstEmailWorkspaceContent::initialLoadWarmsTheFocusAndTheFirstVisible()
{
    QFETCH(int, focusedRow);
    QFETCH(QList<int>, warmedRows);
    ContentFixture f;
    // Twenty inbox threads of one message each, row n holding "mNN"; every body is stored but
    // the second row's, which the warm-up must not fetch.
    ChunkedList<EmailMessageProjection> stored;
    for (int n = 0; n < 20; ++n) {
        // Ids are padded to two digits, so row 3 is "m03". Times fall by 10 per row, from 5000 to
        // 4810, which keeps the newest-first list in row order.
        stored.append(workspaceMessage(u"m%1"_s.arg(n, 2, 10, QChar(u'0')), 5000 - n * 10));
        if (n != 1)
            f.workspace.contentStore->saveMessageContent(body(stored.last().id));
    }
    const ChunkedList<EmailThreadProjection> threads = EmailProjectionBuilder::threads(stored);
    f.workspace.store->saveSnapshot(EmailWorkspaceSnapshot::make(stored, threads, {}, {}, Date::now()), true, false);
    // Finds the thread through its message, so the test need not know how the builder forms thread
    // ids. An unknown row gives an empty id.
    const auto threadOfRow = [&threads](int row) {
        const QString messageID = u"m%1"_s.arg(row, 2, 10, QChar(u'0'));
        for (const EmailThreadProjection &thread : threads)
            if (thread.messageIDs.contains(messageID))
                return thread.id;
        return QString();
    };
    // Selected before the load, which must then keep this focus instead of choosing its own.
    if (focusedRow >= 0)
        f.model->selection()->setSelectedThreadID(threadOfRow(focusedRow));

    awaitTask(f.model->loadForInitialDisplay(HalvicAppIdentity::emailMac));
    // With nothing preselected, -1 becomes 0: the load is expected to focus the first row.
    QCOMPARE(f.model->selection()->selectedThreadID(), std::optional<QString>(threadOfRow(std::max(focusedRow, 0))));
    // The warm-up starts from the loaded rows, once they are listed.
    QTRY_VERIFY(!f.model->isDerivingAllMail());
    const auto warmup = f.model->preloadCoordinator().warmupTask();
    QVERIFY(warmup);
    awaitTask(warmup->wait());
    // Row 1 takes up one of the twelve places but has no stored body, so eleven ids are expected
    // in every case.
    QSet<QString> expected;
    for (int row : std::as_const(warmedRows))
        if (row != 1)
            expected.insert(u"m%1"_s.arg(row, 2, 10, QChar(u'0')));
    const QList<QString> loaded = f.model->messageContents().keys();
    QCOMPARE(QSet<QString>(loaded.cbegin(), loaded.cend()), expected);
    // Stored bodies only: the missing one stays missing, and nothing went to the cloud.
    QCOMPARE(f.fetches(), 0);
}

// Runs the tests under a QCoreApplication, which supplies the event loop without needing a
// display. The moc include below is required because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(TstEmailWorkspaceContent)
#include "tst_EmailWorkspaceContent.moc"
