/*
 * Runs the mail view model against a store on disk and a fake or unreachable cloud, and checks how
 * mail, accounts and sync status get into it. Changes from the sync carry the generation of the
 * session they were made for, and one from an ended session is dropped. Accepted changes are saved
 * first and only then appear in the model's snapshot, so a failing store leaves the screen as it
 * was. Stored mail has to be saved before a loaded model is built, because the model picks it up
 * from there.
 */
#include "WorkspaceFixture.h"

#include "FakeCloudServer.h"
#include "FakeMailbox.h"
#include "core/session/EmailBackendHydrationCoordinator.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/store/EmailStorageHelpers.h"
#include "core/workspace/EmailWorkspaceActor.h"
#include "core/workspace/EmailWorkspaceLiveRefresh.h"
#include "core/workspace/EmailWorkspaceSession.h"
#include "core/workspace/EmailWorkspaceSnapshotWrites.h"
#include "core/workspace/EmailWorkspaceStorage.h"
#include "foundation/NotificationCenter.h"
#include "tests/support/AwaitTask.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;
using halvic::test::workspaceMessage;

namespace {

// Each request fails as if there were no network. This differs from having no cloud client at all,
// which syncNow refuses before it tries anything.
HalvicMailCloudClient unreachableClient()
{
    MailFetch fetch = [](MailHttpRequest) -> QCoro::Task<MailHttpResponse> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine.
        // Without it the exception would leave the call itself instead of coming out where the
        // task is awaited.
        throw MailTransportError(MailTransportError::Code::notConnectedToInternet);
        co_return MailHttpResponse{};
    };
    HalvicMailCloudClient client(HalvicCloudConfiguration(QUrl(u"https://cloud.test/"_s), u"tok"_s, 50), fetch);
    // A thousand nanoseconds is one microsecond, so retries of the failing requests add no
    // noticeable time to a test.
    client.retryDelayNanoseconds = 1'000;
    return client;
}

EmailBackendAccount account(const QString &id, MailProvider provider = MailProvider::gmail)
{
    EmailBackendAccount account;
    account.id = id;
    account.provider = provider;
    account.email = id + u"@example.com"_s;
    account.status = u"connected"_s;
    return account;
}

// Only the id and the inbox flag are set, which is enough for choosing the thread that gets the
// focus after a load.
EmailThreadProjection threadNamed(const QString &id, bool inbox = true)
{
    EmailThreadProjection thread;
    thread.id = id;
    thread.isInboxThread = inbox;
    return thread;
}

// Sorted, because the order of messages in a snapshot is not what these tests are about. Expected
// lists must therefore be written in sorted order too, as in m-bare, m-gone, m-prefixed.
QStringList ids(const ChunkedList<EmailMessageProjection> &messages)
{
    QStringList list;
    for (const EmailMessageProjection &message : messages)
        list.append(message.id);
    list.sort();
    return list;
}

} // namespace

// Each test sets up its own WorkspaceFixture, so files, defaults and keychain are not shared
// between rows. The two flags given to fixture.model say whether the cloud session is authorized
// and whether the stored snapshot counts as loaded; left out, the second makes a model that still
// has its initial load ahead.
class TstEmailWorkspaceHydration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handlersOfAnEndedSessionDoNothing_data();
    void handlersOfAnEndedSessionDoNothing();
    void handlersInstallOncePerGeneration();
    void authoritativePageReplacesAndKeepsFocus_data();
    void authoritativePageReplacesAndKeepsFocus();
    void failedPageIsThrownAndUnblocksWrites();
    void aCloudDateBeyondTheRangeLeavesTheRestOfThePage_data();
    void aCloudDateBeyondTheRangeLeavesTheRestOfThePage();
    void storeFailuresAreReportedNotAdopted_data();
    void storeFailuresAreReportedNotAdopted();
    void syncActivity_data();
    void syncActivity();
    void purgeComparesNormalisedKeys_data();
    void purgeComparesNormalisedKeys();
    void accountFilterRepair_data();
    void accountFilterRepair();
    void storageReloadMeasuresTheStores();
    void manualSyncRefusals_data();
    void manualSyncRefusals();
    void manualSyncReportsIssues();
    void liveRefreshStates();
    void initialLoadShowsFirstScreenThenWhole();
    void initialLoadApplies_data();
    void initialLoadApplies();
};

// One row for each handler, so that a handler which forgets to compare generations fails under its
// own name.
void TstEmailWorkspaceHydration::handlersOfAnEndedSessionDoNothing_data()
{
    QTest::addColumn<QString>("handler");
    for (const QString &handler : {u"accounts"_s, u"replace"_s, u"upsert"_s, u"remove"_s, u"activity"_s})
        QTest::newRow(qPrintable(handler)) << handler;
}

void TstEmailWorkspaceHydration::handlersOfAnEndedSessionDoNothing()
{
    QFETCH(QString, handler);
    test::WorkspaceFixture fixture;
    const auto model = fixture.model(true, true);
    // The handlers are bound to the generation of this moment. After signing out and in again the
    // model is authorized once more, so the outdated generation is the only thing left that can
    // stop them.
    const EmailBackendHydrationHandlers stale = model->makeHydrationHandlers(model->cloudSessionGeneration());
    model->setCloudSessionAuthorized(false);
    model->setCloudSessionAuthorized(true);
    // The spies are created after the session changed, so signals caused by signing out and in are
    // not counted.
    QSignalSpy snapshot(model.get(), &EmailWorkspaceViewModel::snapshotWritten);
    QSignalSpy live(model.get(), &EmailWorkspaceViewModel::liveSyncStatusChanged);
    QSignalSpy connections(model.get(), &EmailWorkspaceViewModel::cachedConnectionsChanged);
    if (handler == u"accounts"_s)
        awaitTask(stale.accountsChanged({account(u"a1"_s)}));
    else if (handler == u"replace"_s)
        awaitTask(stale.replaceMessages({workspaceMessage(u"m1"_s)}));
    else if (handler == u"upsert"_s)
        awaitTask(stale.upsertMessages({workspaceMessage(u"m1"_s)}));
    else if (handler == u"remove"_s)
        awaitTask(stale.removeMessages({u"m1"_s}));
    else
        awaitTask(stale.activityChanged(EmailBackendSyncActivity{true, u"Syncing"_s}));
    QCOMPARE(snapshot.count() + live.count() + connections.count(), 0);
    // Silence on screen is not enough: the messages of an ended session must not have reached the
    // store either.
    QVERIFY(fixture.store->loadSnapshot(false).messages.isEmpty());
}

// Handlers are installed for the current generation and only while the session is authorized. The
// model remembers for which generation it did so.
void TstEmailWorkspaceHydration::handlersInstallOncePerGeneration()
{
    test::WorkspaceFixture fixture;
    auto deps = fixture.dependencies(true);
    deps.cloudClient = unreachableClient();
    EmailWorkspaceViewModel model(std::move(deps));
    model.setCachedConnections({account(u"kept"_s)});
    awaitTask(model.installHydrationHandlers());
    QCOMPARE(model.hydrationHandlersGeneration(), std::optional<quint64>(model.cloudSessionGeneration()));
    // The coordinator knows no accounts yet: the cached ones stay.
    QCOMPARE(model.cachedConnections().first().id, u"kept"_s);
    model.setCloudSessionAuthorized(false);
    awaitTask(model.installHydrationHandlers());
    // Signing out moved the generation on by one and the call made while signed out installed
    // nothing, so the remembered generation is now one behind.
    QCOMPARE(model.hydrationHandlersGeneration(), std::optional<quint64>(model.cloudSessionGeneration() - 1));
    model.setCloudSessionAuthorized(true);
    awaitTask(model.installHydrationHandlers());
    QCOMPARE(model.hydrationHandlersGeneration(), std::optional<quint64>(model.cloudSessionGeneration()));
}

// A replacement may take away the thread the user is reading. The focus stays on it nevertheless,
// and a thread is chosen only when there was no focus.
void TstEmailWorkspaceHydration::authoritativePageReplacesAndKeepsFocus_data()
{
    QTest::addColumn<std::optional<QString>>("focused");
    QTest::addColumn<std::optional<QString>>("expected");
    QTest::newRow("focused thread stays, even when gone")
        << std::optional<QString>(u"gone"_s) << std::optional<QString>(u"gone"_s);
    QTest::newRow("nothing focused: the first thread")
        << std::optional<QString>() << std::optional<QString>(u"first"_s);
}

void TstEmailWorkspaceHydration::authoritativePageReplacesAndKeepsFocus()
{
    QFETCH(std::optional<QString>, focused);
    QFETCH(std::optional<QString>, expected);
    test::WorkspaceFixture fixture;
    // The old message is stored before the model is built. Its absence after the page shows that
    // the page replaced the mail and was not merged into it.
    fixture.store->saveSnapshot(EmailWorkspaceSnapshot::make({workspaceMessage(u"old"_s)}, {}, {}, {}, Date::now()),
                                true, false);
    const auto model = fixture.model(true, true);
    model->selection()->setSelectedThreadID(focused);
    EmailMessageProjection first = workspaceMessage(u"new"_s, 500);
    awaitTask(model->replaceHydratedMessages({first}, model->cloudSessionGeneration()));
    QCOMPARE(ids(model->snapshot().messages), QStringList{u"new"_s});
    QVERIFY(model->hasLoadedSnapshotFromStore());
    // The flag is up only while a page is being applied. If it stayed up, later snapshot writes
    // would remain blocked.
    QVERIFY(!model->isApplyingAuthoritativeBackendReplacement());
    // Thread ids come out of the projection and are not known when the table is written, so
    // "first" stands in the row until the snapshot can supply the real id.
    if (expected == u"first"_s)
        expected = model->snapshot().threads.first().id;
    QCOMPARE(model->selection()->selectedThreadID(), expected);
    // The actor keeps a snapshot of its own, and it has to agree with the one on screen after the
    // replacement.
    QCOMPARE(awaitTask(model->workspaceActor()->currentSnapshot()), model->snapshot());
}

void TstEmailWorkspaceHydration::failedPageIsThrownAndUnblocksWrites()
{
    test::WorkspaceFixture fixture;
    const auto model = fixture.model(true, true);
    const EmailWorkspaceSnapshot before = model->snapshot();
    // With no owner active the store has no open database, so saving the page fails.
    fixture.store->activateOwner(std::nullopt);
    // A page that cannot be stored is thrown to the caller, whereas failed upserts, removals and
    // purges are reported through lastErrorMessage. The blocking flag has to come down on this
    // path as well, and the snapshot stays as it was.
    QVERIFY_THROWS_EXCEPTION(
        StorageError,
        awaitTask(model->replaceHydratedMessages({workspaceMessage(u"m1"_s)}, model->cloudSessionGeneration())));
    QVERIFY(!model->isApplyingAuthoritativeBackendReplacement());
    QCOMPARE(model->snapshot(), before);
}

void TstEmailWorkspaceHydration::aCloudDateBeyondTheRangeLeavesTheRestOfThePage_data()
{
    QTest::addColumn<qint64>("receivedAt");
    QTest::addColumn<bool>("kept");
    // Milliseconds since 1970: the last instant of year 9999, and the first ones past it.
    QTest::newRow("the last millisecond of 9999") << qint64(253'402'300'799'999) << true;
    QTest::newRow("the first millisecond of 10000") << qint64(253'402'300'800'000) << false;
    // This still fits into a qint64, whose limit is about 9.22e18, but multiplying it by a
    // thousand would overflow. The range therefore has to be checked before any conversion to a
    // finer unit.
    QTest::newRow("far past 10000") << qint64(9'000'000'000'000'000'000) << false;
    // Year 1 begins at -62,135,596,800,000 ms. This value is 63,158,400,000 ms earlier, which is
    // 731 days.
    QTest::newRow("before year 1") << qint64(-62'198'755'200'000) << false;
}

void TstEmailWorkspaceHydration::aCloudDateBeyondTheRangeLeavesTheRestOfThePage()
{
    QFETCH(qint64, receivedAt);
    QFETCH(bool, kept);
    test::FakeCloudServer server;
    test::FakeMailbox mailbox;
    mailbox.addAccount(test::cloudAccount(u"a1"_s));
    // Two messages with ordinary dates stand around the odd one, so the test notices if a bad date
    // cuts the page short as well as if it spoils the whole of it.
    mailbox.addMessage(test::inboxMessage(u"before"_s, u"a1"_s, 1'700'000'000'000, u"Before"_s));
    mailbox.addMessage(test::inboxMessage(u"odd"_s, u"a1"_s, receivedAt, u"Odd date"_s));
    mailbox.addMessage(test::inboxMessage(u"after"_s, u"a1"_s, 1'700'000'100'000, u"After"_s));
    mailbox.install(server);
    HalvicMailCloudClient client(HalvicCloudConfiguration(server.baseUrl(), u"tok"_s, 50),
                                 HalvicMailCloudClient::networkAccessFetch());

    // The page as the sync reads it, stored as the sync stores it.
    const MailMessageListResponse page = awaitTask(client.listEmails({}, 50, {}, {}, false));
    ChunkedList<EmailMessageProjection> messages;
    // Each record of the page becomes one message, with no filter here. A message missing from the
    // result was therefore already left out while the response was read.
    for (const MailMessageDto &record : page.items)
        messages.append(EmailMessageProjection::fromCloudMessage(record));
    QStringList expected{u"after"_s, u"before"_s};
    if (kept)
        expected.append(u"odd"_s);
    QStringList received = ids(messages);
    received.sort();
    expected.sort();
    QCOMPARE(received, expected);

    test::WorkspaceFixture fixture;
    {
        const auto model = fixture.model(true, true);
        awaitTask(model->replaceHydratedMessages(messages, model->cloudSessionGeneration()));
        QCOMPARE(model->snapshot().messages.size(), expected.size());
        // The replacement can leave snapshot writes in the queue. They have to finish before the
        // model goes away and the files are opened a second time.
        if (const auto tail = model->snapshotWrites().tail())
            awaitTask(tail->waitQuietly());
    }
    // The next start: a new store over the same files reads every stored message back.
    EmailProjectionStore reopened(fixture.defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt,
                                  std::nullopt, QUrl::fromLocalFile(fixture.dir.filePath(u"tenants"_s)), std::nullopt,
                                  std::make_shared<EmailKeychainLocalKeys>(fixture.keychain), std::nullopt);
    // The new store shares the defaults, the tenants folder and the keychain with the first one,
    // but has nothing in memory. The owner has to be activated before loading, since that opens
    // the database holding the mail.
    reopened.activateOwner(test::WorkspaceFixture::owner);
    QStringList stored = ids(reopened.loadSnapshot(false).messages);
    stored.sort();
    QCOMPARE(stored, expected);
}

// All three operations save before they show anything, so the same broken store must lead to the
// same result for each: an error message and an unchanged snapshot.
void TstEmailWorkspaceHydration::storeFailuresAreReportedNotAdopted_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("upsert") << u"upsert"_s;
    QTest::newRow("remove") << u"remove"_s;
    QTest::newRow("purge") << u"purge"_s;
}

void TstEmailWorkspaceHydration::storeFailuresAreReportedNotAdopted()
{
    QFETCH(QString, operation);
    // Reads work, every save fails: the shared copy's folder has become a plain file.
    test::WorkspaceFixture fixture;
    const QString sharedFolder = fixture.dir.filePath(u"shared"_s);
    QVERIFY(QDir().mkpath(sharedFolder));
    // Replaces the store of the fixture with one that keeps its snapshot in a plain file in the
    // shared folder. This must happen before fixture.model is called, because the model takes the
    // store it finds there.
    fixture.store = std::make_shared<EmailProjectionStore>(
        fixture.defaults.get(), EmailProjectionStore::workspaceSnapshotKey,
        QUrl::fromLocalFile(sharedFolder + u"/snapshot.json"_s), std::nullopt, std::nullopt, std::nullopt,
        std::make_shared<EmailKeychainLocalKeys>(fixture.keychain), std::nullopt);
    // The message x1 belongs to an account that is not connected. Without it the purge would have
    // nothing to remove and would return false without ever trying to save.
    fixture.store->saveSnapshot(
        EmailWorkspaceSnapshot::make({workspaceMessage(u"m1"_s), workspaceMessage(u"x1"_s, 5, u"gone"_s)}, {}, {}, {},
                                     Date::now()),
        true, false);
    const auto model = fixture.model(true, true);
    model->setCachedConnections({account(u"acct-1"_s)});
    const EmailWorkspaceSnapshot before = model->snapshot();
    // Done only after the model has loaded. With a file where the folder was, the snapshot's path
    // can no longer be created or written.
    QVERIFY(QDir(sharedFolder).removeRecursively());
    QFile blocker(sharedFolder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const quint64 generation = model->cloudSessionGeneration();
    if (operation == u"upsert"_s)
        awaitTask(model->upsertHydratedMessages({workspaceMessage(u"m2"_s)}, generation));
    else if (operation == u"remove"_s)
        awaitTask(model->removeMessages({u"m1"_s}, generation));
    else
        QVERIFY(!awaitTask(model->purgeDataForDisconnectedAccounts(false, generation)));
    // The change must not be shown when it could not be saved, or the screen would hold mail that
    // is different after the next start.
    QCOMPARE(model->snapshot(), before);
    QVERIFY(model->lastErrorMessage());
    QVERIFY(!model->lastErrorMessage()->isEmpty());
}

// Each row starts with "Earlier." as the error on screen. A running sync without an error leaves
// it alone, as it does not know yet how it will end; a finished one replaces or clears it.
void TstEmailWorkspaceHydration::syncActivity_data()
{
    QTest::addColumn<bool>("syncing");
    QTest::addColumn<std::optional<QString>>("error");
    QTest::addColumn<std::optional<QString>>("shownError");
    QTest::addColumn<bool>("stamped");
    using S = std::optional<QString>;
    QTest::newRow("error while syncing shows")
        << true << S(u"Mail refresh failed."_s) << S(u"Mail refresh failed."_s) << false;
    QTest::newRow("syncing without error keeps the old one") << true << S() << S(u"Earlier."_s) << false;
    QTest::newRow("done without error clears") << false << S() << S() << true;
    QTest::newRow("done with error shows") << false << S(u"Offline."_s) << S(u"Offline."_s) << true;
}

void TstEmailWorkspaceHydration::syncActivity()
{
    QFETCH(bool, syncing);
    QFETCH(std::optional<QString>, error);
    QFETCH(std::optional<QString>, shownError);
    QFETCH(bool, stamped);
    test::WorkspaceFixture fixture;
    const auto model = fixture.model(true, true);
    model->setLastErrorMessage(u"Earlier."_s);
    EmailBackendSyncActivity activity;
    activity.isSyncing = syncing;
    activity.message = u"Pulled 3 changes."_s;
    activity.lastErrorMessage = error;
    // Only the last row counts as offline. The flag is passed on as given, and is checked
    // separately from the text of the error.
    activity.isOffline = error == u"Offline."_s;
    awaitTask(model->applySyncActivity(activity, model->cloudSessionGeneration()));
    QCOMPARE(model->lastErrorMessage(), shownError);
    QCOMPARE(model->liveSyncStatus().isSyncing, syncing);
    QCOMPARE(model->liveSyncStatus().statusMessage, activity.message);
    // The time of completion is set when the activity is no longer running, also when it ended
    // with an error.
    QCOMPARE(model->liveSyncStatus().lastCompletedAt.has_value(), stamped);
    QCOMPARE(model->isOffline(), activity.isOffline);
    // Holds in the rows with a running sync too: activity in the background shows in
    // liveSyncStatus, while isSyncing does not follow it.
    QVERIFY(!model->isSyncing());
}

void TstEmailWorkspaceHydration::purgeComparesNormalisedKeys_data()
{
    QTest::addColumn<QStringList>("connected");
    QTest::addColumn<bool>("allowEmpty");
    QTest::addColumn<bool>("purged");
    QTest::addColumn<QStringList>("left");
    const QStringList all{u"m-bare"_s, u"m-gone"_s, u"m-prefixed"_s};
    // The stored accounts are "gmail:abc", "def" and "old". Compared without the provider prefix,
    // "abc" matches the first and "def" the second, so only the message of "old" goes.
    QTest::newRow("connection id without the provider prefix keeps its mail")
        << QStringList{u"abc"_s, u"def"_s} << false << true << QStringList{u"m-bare"_s, u"m-prefixed"_s};
    // The return value says whether mail was removed. With all three accounts connected there is
    // none to remove, so it is false although nothing failed.
    QTest::newRow("everything connected") << QStringList{u"abc"_s, u"def"_s, u"old"_s} << false << false << all;
    // An empty list of connections may only mean that the accounts are not known yet. Unless the
    // caller allows emptying, it must not delete all mail; the next row gives that permission.
    QTest::newRow("no connections, not to empty") << QStringList() << false << false << all;
    QTest::newRow("no connections, to empty") << QStringList() << true << true << QStringList();
}

void TstEmailWorkspaceHydration::purgeComparesNormalisedKeys()
{
    QFETCH(QStringList, connected);
    QFETCH(bool, allowEmpty);
    QFETCH(bool, purged);
    QFETCH(QStringList, left);
    test::WorkspaceFixture fixture;
    fixture.store->saveSnapshot(EmailWorkspaceSnapshot::make({workspaceMessage(u"m-prefixed"_s, 1, u"gmail:abc"_s),
                                                              workspaceMessage(u"m-bare"_s, 2, u"def"_s),
                                                              workspaceMessage(u"m-gone"_s, 3, u"old"_s)},
                                                             {}, {}, {}, Date::now()),
                                true, false);
    const auto model = fixture.model(true, true);
    QList<EmailBackendAccount> accounts;
    for (const QString &id : connected)
        accounts.append(account(id));
    model->setCachedConnections(accounts);
    // A focus that matches no thread, so that a purge has something to repair. Rows in which
    // nothing is purged do not check it.
    model->selection()->setSelectedThreadID(u"no-such-thread"_s);
    QCOMPARE(awaitTask(model->purgeDataForDisconnectedAccounts(allowEmpty, model->cloudSessionGeneration())), purged);
    QCOMPARE(ids(model->snapshot().messages), left);
    // Screen and store are compared with the same list, so mail that is only hidden and comes back
    // at the next start would be noticed.
    QCOMPARE(ids(fixture.store->loadSnapshot(false).messages), left);
    if (purged) {
        // A focus on a thread that is gone moves to one that is there, or goes.
        const auto focus = model->selection()->selectedThreadID();
        QCOMPARE(focus.has_value(), !model->snapshot().threads.isEmpty());
    }
}

// The filter is cut down to the connected accounts, and one that then covers all of them becomes
// empty, which means no filter. {a, b} with a and c connected leaves {a}; with only a connected it
// would also leave {a}, but that is every account, so nothing remains.
void TstEmailWorkspaceHydration::accountFilterRepair_data()
{
    QTest::addColumn<QStringList>("filter");
    QTest::addColumn<QStringList>("connected");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("no filter stays none") << QStringList() << QStringList{u"a"_s} << QStringList();
    QTest::newRow("a disconnected account leaves the filter")
        << QStringList{u"a"_s, u"b"_s} << QStringList{u"a"_s, u"c"_s} << QStringList{u"a"_s};
    QTest::newRow("filter of every connected account is no filter")
        << QStringList{u"a"_s, u"b"_s} << QStringList{u"a"_s} << QStringList();
    QTest::newRow("no connections keeps nothing") << QStringList{u"a"_s} << QStringList() << QStringList();
}

void TstEmailWorkspaceHydration::accountFilterRepair()
{
    QFETCH(QStringList, filter);
    QFETCH(QStringList, connected);
    QFETCH(QStringList, expected);
    test::WorkspaceFixture fixture;
    const auto model = fixture.model();
    model->selection()->setSelectedAccountFilterIDs({filter.begin(), filter.end()});
    model->repairAccountFilter({connected.begin(), connected.end()});
    QCOMPARE(model->selection()->selectedAccountFilterIDList(), expected);
    // Read back through a new store object over the same defaults, so the repaired filter must
    // have been saved and not just changed in the selection.
    QCOMPARE(EmailInboxScopeStore(*fixture.defaults).load(), (QSet<QString>{expected.begin(), expected.end()}));
}

void TstEmailWorkspaceHydration::storageReloadMeasuresTheStores()
{
    test::WorkspaceFixture fixture;
    fixture.store->saveSnapshot(EmailWorkspaceSnapshot::make({workspaceMessage(u"m1"_s)}, {}, {}, {}, Date::now()),
                                true, false);
    QVERIFY(QDir().mkpath(fixture.dir.filePath(u"content/bodies"_s)));
    QFile body(fixture.dir.filePath(u"content/bodies/m1.json"_s));
    QVERIFY(body.open(QIODevice::WriteOnly));
    // Exactly 1000 bytes, so the content figures further down can be compared with a known size.
    // The file is closed before the reload, so its bytes are on disk when the folder is measured.
    QCOMPARE(body.write(QByteArray(1000, 'x')), qint64(1000));
    body.close();
    const auto model = fixture.model(true, true);
    // The first figures of a load leave the content store unmeasured.
    QCOMPARE(model->storageUsage().contentFileCount, 0);
    model->scheduleStorageUsageReload();
    // The measuring runs as a task of its own, and the task is gone when the figures are in place.
    // The wait keeps the event loop going and gives up after ten seconds.
    QVERIFY(QTest::qWaitFor([&] { return !model->storage().usageReloadTask(); }, 10000));
    QCOMPARE(model->storageUsage().messageCount, 1);
    QCOMPARE(model->storageUsage().contentFileCount, 1);
    QCOMPARE(model->storageUsage().contentBytes, 1000);
    // The size of the stored snapshot depends on how it is written, so only its being there is
    // checked. The content bytes are compared exactly.
    QVERIFY(model->storageUsage().snapshotBytes > 0);
    QCOMPARE(model->localStorageReport().contentBytes, 1000);
    QCOMPARE(model->localStorageReport().messageCount, 1);
}

// The reasons are tried in this order: no session, then accounts not loaded, then no cloud client.
// Only the last can be put right in the settings, so only that one takes the user there.
void TstEmailWorkspaceHydration::manualSyncRefusals_data()
{
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("toSettings");
    QTest::newRow("signed out") << false << true << u"Sign in to Halvic Cloud to sync mail."_s << false;
    QTest::newRow("not loaded") << true << false << u"Loading mail accounts..."_s << false;
    QTest::newRow("no cloud") << true << true << u"Sign in to Halvic Cloud in Settings to sync mail."_s << true;
}

void TstEmailWorkspaceHydration::manualSyncRefusals()
{
    QFETCH(bool, authorized);
    QFETCH(bool, loaded);
    QFETCH(QString, status);
    QFETCH(bool, toSettings);
    test::WorkspaceFixture fixture;
    const auto model = fixture.model(authorized, loaded);
    awaitTask(model->syncNow(HalvicAppIdentity::emailMac));
    QCOMPARE(model->statusMessage(), status);
    // A refusal must not leave the model marked as syncing, or the user would see a sync that
    // never started.
    QVERIFY(!model->isSyncing());
    QCOMPARE(model->selection()->destination() == EmailDestination::settings, toSettings);
}

// Here a client exists, so the manual sync really starts, fails on the network and has to finish
// in good order.
void TstEmailWorkspaceHydration::manualSyncReportsIssues()
{
    test::WorkspaceFixture fixture;
    auto deps = fixture.dependencies(true, true);
    deps.cloudClient = unreachableClient();
    EmailWorkspaceViewModel model(std::move(deps));
    // Declared before the observer, because the callback refers to it and locals are destroyed in
    // reverse order.
    int refreshes = 0;
    QObject observer;
    NotificationCenter::defaultCenter().observe(EmailWorkspaceLiveRefresh::inboxProjectionShouldRefreshNotification,
                                                &observer, [&refreshes](const Notification &) { ++refreshes; });
    awaitTask(model.syncNow(HalvicAppIdentity::emailMac));
    // The cloud could not be reached: the coordinator reported it as activity.
    QVERIFY(model.lastErrorMessage());
    QCOMPARE(model.statusMessage(), u"Sync finished with issues."_s);
    // A sync that ended with issues is still a completed one: it gets its time, ends the syncing
    // state and asks for the inbox to be refreshed once.
    QVERIFY(model.liveSyncStatus().lastCompletedAt);
    QVERIFY(!model.isSyncing());
    QCOMPARE(refreshes, 1);
}

// Goes through the states in turn: signed out, live refresh does not become active; authorized but
// without a client, it is active and still shows the text asking to sign in; stopped, it is
// inactive with the paused text.
void TstEmailWorkspaceHydration::liveRefreshStates()
{
    test::WorkspaceFixture fixture;
    const auto signedOut = fixture.model(false);
    signedOut->startLiveRefresh(HalvicAppIdentity::emailMac);
    QVERIFY(!signedOut->liveSyncStatus().isActive);
    QCOMPARE(signedOut->liveSyncStatus().statusMessage, EmailWorkspaceLiveRefresh::signInForLiveRefreshText);

    const auto noCloud = fixture.model(true);
    noCloud->startLiveRefresh(HalvicAppIdentity::emailMac);
    QVERIFY(noCloud->liveSyncStatus().isActive);
    QCOMPARE(noCloud->liveSyncStatus().statusMessage, EmailWorkspaceLiveRefresh::signInForLiveRefreshText);
    // A text that starting would not set by itself. It survives the resume, which shows that
    // resuming an active refresh does not start it afresh and overwrite the status.
    noCloud->modifyLiveSyncStatus([](EmailLiveSyncStatus &status) { status.statusMessage = u"Pulled."_s; });
    noCloud->resumeLiveRefresh(HalvicAppIdentity::emailMac);
    QCOMPARE(noCloud->liveSyncStatus().statusMessage, u"Pulled."_s);
    noCloud->liveRefresh().stop();
    QVERIFY(!noCloud->liveSyncStatus().isActive);
    QCOMPARE(noCloud->liveSyncStatus().statusMessage, u"Live refresh is paused while Halvic Email is inactive."_s);
    // What the settings offer is shown as given; the coordinator keeps its own bounds.
    noCloud->liveRefresh().updateSettings(EmailLiveSyncSettings(300));
    QCOMPARE(noCloud->liveSyncStatus().pollInterval, 300.0);
}

void TstEmailWorkspaceHydration::initialLoadShowsFirstScreenThenWhole()
{
    test::WorkspaceFixture fixture;
    ChunkedList<EmailMessageProjection> messages;
    // Numbers are padded to three digits, as in m007, so the ids sort like the numbers. There must
    // be more threads than fit on the first screen, or the first screen and the whole could not be
    // told apart.
    for (int n = 0; n < 300; ++n)
        messages.append(workspaceMessage(u"m%1"_s.arg(n, 3, 10, QChar(u'0')), n));
    const EmailWorkspaceSnapshot stored = fixture.store->saveSnapshot(
        EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date::now()), true,
        false);
    const auto model = fixture.model(true);
    // Records each value of the initial display as it changes. The first screen is replaced at the
    // end of the load, so looking at the model afterwards would miss it.
    QList<std::optional<EmailWorkspaceFirstScreen>> displays;
    connect(model.get(), &EmailWorkspaceViewModel::initialDisplayChanged, model.get(),
            [&] { displays.append(model->initialDisplay()); });
    QSignalSpy snapshots(model.get(), &EmailWorkspaceViewModel::snapshotChanged);
    awaitTask(model->loadForInitialDisplay(HalvicAppIdentity::emailMac));
    QCOMPARE(displays.size(), 2);
    QVERIFY(displays.first());
    QCOMPARE(displays.first()->threads.size(), EmailWorkspaceSession::firstScreenThreadCount);
    QCOMPARE(displays.first()->threads, stored.threads.first(EmailWorkspaceSession::firstScreenThreadCount));
    // The first screen is withdrawn once the whole snapshot is in place, so the last change
    // carries no value.
    QVERIFY(!displays.last());
    // The first screen is never a snapshot: nothing counted or saved from it.
    QCOMPARE(snapshots.count(), 1);
    QCOMPARE(model->snapshot(), stored);
    QVERIFY(model->hasLoadedSnapshotFromStore());
    QCOMPARE(awaitTask(model->workspaceActor()->currentSnapshot()), stored);

    // Loaded once: a second call changes nothing.
    awaitTask(model->loadForInitialDisplay(HalvicAppIdentity::emailMac));
    // Still the two changes of the first load: the first screen appearing and going away.
    QCOMPARE(displays.size(), 2);
}

// The status text depends on whether an account is known, and the focus on whether there is an
// inbox thread. The error of the latest failed run is shown in both rows.
void TstEmailWorkspaceHydration::initialLoadApplies_data()
{
    QTest::addColumn<bool>("withAccount");
    QTest::addColumn<bool>("inboxThread");
    QTest::addColumn<QString>("status");
    QTest::newRow("no account") << false << true << EmailWorkspaceViewModel::connectAccountText;
    QTest::newRow("an account") << true << false << EmailWorkspaceViewModel::readyToSyncText;
}

void TstEmailWorkspaceHydration::initialLoadApplies()
{
    QFETCH(bool, withAccount);
    QFETCH(bool, inboxThread);
    QFETCH(QString, status);
    test::WorkspaceFixture fixture;
    EmailWorkspaceSnapshot snapshot = EmailProjectionStore::emptySnapshot();
    // Two failed runs, started at 10 and at 20. The one from 20 is the latest, so its message is
    // the one the user must see.
    EmailSyncRun older;
    older.id = u"r1"_s;
    older.status = EmailSyncStatus::failed;
    older.startedAt = Date(10);
    older.errorMessage = u"Older failure."_s;
    EmailSyncRun newer = older;
    newer.id = u"r2"_s;
    newer.startedAt = Date(20);
    newer.errorMessage = u"Newer failure."_s;
    snapshot.syncRuns = {older, newer};
    fixture.store->saveSnapshot(snapshot, true, false);
    // Saved to the defaults before the model is built and the result is loaded, since the accounts
    // are read from there.
    if (withAccount)
        EmailBackendAccountStore(*fixture.defaults).save({account(u"acct-1"_s)});
    const auto model = fixture.model(true);

    EmailInitialLoadResult result = EmailWorkspaceSession::loadInitialResult(
        *fixture.store, *fixture.ruleStore, EmailBackendAccountStore(*fixture.defaults),
        EmailAccountColorStore(*fixture.defaults));
    QCOMPARE(result.latestFailedRun->id, u"r2"_s);
    // The stored snapshot has no threads, so they are put into the loaded result by hand. The
    // thread outside the inbox comes first on purpose, so that taking simply the first one would
    // be noticed.
    result.snapshot.threads = {threadNamed(u"t-first"_s, false), threadNamed(u"t-inbox"_s, inboxThread)};
    model->applyInitialLoad(result);
    QCOMPARE(model->statusMessage(), status);
    QCOMPARE(model->lastErrorMessage(), std::optional<QString>(u"Newer failure."_s));
    // A thread in the inbox is preferred even when it is not the first, so the row with an inbox
    // thread expects t-inbox. Without one the focus falls back to the first thread, t-first.
    QCOMPARE(model->selection()->selectedThreadID(), std::optional<QString>(inboxThread ? u"t-inbox"_s : u"t-first"_s));
}

// Provides a core application without a GUI, which gives the awaited tasks and timers their event
// loop. The moc output is included below because the Q_OBJECT class is defined in this source and
// not in a header.
QTEST_GUILESS_MAIN(TstEmailWorkspaceHydration)
#include "tst_EmailWorkspaceHydration.moc"
