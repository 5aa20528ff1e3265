#include "WorkspaceFixture.h"

#include "core/session/EmailBackendHydrationCoordinator.h"
#include "core/session/EmailLiveSyncSettings.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/workspace/EmailWorkspaceActor.h"
#include "core/workspace/EmailWorkspaceContactSuggestions.h"
#include "core/workspace/EmailWorkspaceSnapshotWrites.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/PoolWork.h"

#include <qcoro/qcorotimer.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;
using halvic::test::workspaceMessage;

Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

HalvicMailCloudClient unreachableClient()
{
    MailFetch fetch = [](MailHttpRequest) -> QCoro::Task<MailHttpResponse> {
        throw std::runtime_error("no cloud in this test");
        co_return MailHttpResponse{};
    };
    return HalvicMailCloudClient(HalvicCloudConfiguration(QUrl(u"https://cloud.test/"_s), u"tok"_s, 50), fetch);
}

EmailMessageProjection messageFrom(const QString &id, const QString &sender, double receivedAt)
{
    EmailMessageProjection message = workspaceMessage(id, receivedAt);
    message.sender = sender;
    return message;
}

bool suggests(const EmailWorkspaceViewModel &model, const QString &text, const QString &email)
{
    const QList<EmailContactSuggestion> found = model.contactSuggestions(text, 8);
    return std::any_of(found.cbegin(), found.cend(),
                       [&](const EmailContactSuggestion &suggestion) { return suggestion.email == email; });
}

EmailBackendAccount account(const QString &id, const QString &status)
{
    EmailBackendAccount account;
    account.id = id;
    account.provider = MailProvider::gmail;
    account.email = id + u"@example.com"_s;
    account.status = status;
    return account;
}

} // namespace

class TstEmailWorkspaceViewModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsEmpty_data();
    void startsEmpty();
    void accountScopeBecomesTheFilter();
    void loadsImmediatelyFromTheStores();
    void hydrationCoordinatorOnlyWithACloud();
    void initialAuthorization_data();
    void initialAuthorization();
    void equalWritesAreSilent();
    void theSelectionBeforeTheRowsIsTheFilteredThreads_data();
    void theSelectionBeforeTheRowsIsTheFilteredThreads();
    void theScreensCopyTakesChangesAsPatches_data();
    void theScreensCopyTakesChangesAsPatches();
    void newestMessages_data();
    void newestMessages();
    void snapshotWritesRunInOrder();
    void snapshotWritesDropDuringAuthoritativeReplacement();
    void draftOwnershipFollowsSessionAndOwner();
    void reportingShowsTextTwice();
    void destroyedModelLeavesNoWorkBehind();
    void aLoadWaitingOnTheActorEndsWithTheModel();
    void aStoredLoadIsSharedNotCopied();
    void contactSuggestionsFollowTheMail();
    void signOutDropsContactSuggestions();
};

void TstEmailWorkspaceViewModel::startsEmpty_data()
{
    QTest::addColumn<std::optional<qint64>>("saved");
    QTest::addColumn<double>("interval");
    QTest::newRow("nothing saved") << std::optional<qint64>() << 60.0;
    QTest::newRow("five minutes") << std::optional<qint64>(300) << 300.0;
    QTest::newRow("below the floor") << std::optional<qint64>(30) << 60.0;
}

void TstEmailWorkspaceViewModel::startsEmpty()
{
    QFETCH(std::optional<qint64>, saved);
    QFETCH(double, interval);
    test::WorkspaceFixture fixture;
    // Owner data in the store must not be read by a model that leaves loading to the initial load.
    fixture.store->saveSnapshot(EmailWorkspaceSnapshot::make({workspaceMessage(u"m1"_s)}, {}, {}, {}, Date::now()),
                                true, false);
    if (saved)
        fixture.defaults->setValue(EmailLiveSyncSettings::pollIntervalSecondsKey, *saved);
    const auto model = fixture.model();

    QCOMPARE(model->statusMessage(), u"Mail is ready."_s);
    QCOMPARE(model->liveSyncStatus().statusMessage, u"Live refresh starts when Halvic Email is active."_s);
    QCOMPARE(model->liveSyncStatus().pollInterval, interval);
    QVERIFY(!model->liveSyncStatus().isActive);
    QCOMPARE(model->snapshot().schemaVersion, qint64(3));
    QVERIFY(model->snapshot().isEmpty());
    QVERIFY(!model->hasLoadedSnapshotFromStore());
    QCOMPARE(model->storageUsage(), EmailStorageUsage());
    QCOMPARE(model->localStorageReport().messageCount, 0);
    QCOMPARE(model->undoStack().maxDepth(), 32);
    QVERIFY(model->cachedConnections().isEmpty());
    QCOMPARE(awaitTask(model->workspaceActor()->currentSnapshot()), model->snapshot());
}

void TstEmailWorkspaceViewModel::accountScopeBecomesTheFilter()
{
    test::WorkspaceFixture fixture;
    fixture.defaults->setValue(EmailInboxScopeStore::defaultsKey, QStringList{u"a"_s, u"b"_s, u"a"_s});
    QCOMPARE(fixture.model()->selection()->selectedAccountFilterIDs(), (QSet<QString>{u"a"_s, u"b"_s}));
    fixture.defaults->remove(EmailInboxScopeStore::defaultsKey);
    QVERIFY(fixture.model()->selection()->selectedAccountFilterIDs().isEmpty());
}

void TstEmailWorkspaceViewModel::loadsImmediatelyFromTheStores()
{
    test::WorkspaceFixture fixture;
    const EmailWorkspaceSnapshot stored = fixture.store->saveSnapshot(
        EmailWorkspaceSnapshot::make({workspaceMessage(u"m1"_s), workspaceMessage(u"m2"_s)}, {}, {}, {}, Date::now()),
        true, false);
    EmailBackendAccountStore(*fixture.defaults).save({account(u"a1"_s, u"Connected"_s), account(u"a2"_s, u"error"_s)});
    const auto model = fixture.model(true, true);

    QVERIFY(model->hasLoadedSnapshotFromStore());
    QCOMPARE(model->snapshot(), stored);
    QCOMPARE(model->cachedConnections().size(), 2);
    QCOMPARE(model->connectedAccountCount(), 2);
    QCOMPARE(model->storageUsage().messageCount, 2);
    QVERIFY(model->storageUsage().snapshotBytes > 0);
    QCOMPARE(model->localStorageReport().connectedAccountCount, 1);
    QCOMPARE(model->localStorageReport().lastSharedUpdate, std::optional<Date>(stored.updatedAt));
    QCOMPARE(awaitTask(model->workspaceActor()->currentSnapshot()), stored);
}

void TstEmailWorkspaceViewModel::hydrationCoordinatorOnlyWithACloud()
{
    test::WorkspaceFixture fixture;
    QCOMPARE(fixture.model()->hydrationCoordinator(), nullptr);

    auto withCloud = fixture.dependencies();
    withCloud.cloudClient = unreachableClient();
    EmailWorkspaceViewModel clouded(std::move(withCloud));
    QVERIFY(clouded.hydrationCoordinator());
    QVERIFY(!clouded.hydrationCoordinator()->isRunning());

    auto given = fixture.dependencies();
    auto coordinator = std::make_unique<EmailBackendHydrationCoordinator>(unreachableClient(), *fixture.defaults, 60);
    EmailBackendHydrationCoordinator *expected = coordinator.get();
    given.hydrationCoordinator = std::move(coordinator);
    EmailWorkspaceViewModel withoutClient(std::move(given));
    QCOMPARE(withoutClient.hydrationCoordinator(), expected);
    QVERIFY(!withoutClient.cloudClient());
}

void TstEmailWorkspaceViewModel::initialAuthorization_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("hosted");
    QTest::addColumn<bool>("client");
    QTest::addColumn<bool>("authorized");
    QTest::newRow("signed in") << true << true << true << true;
    QTest::newRow("hosted sign-in, signed out, with a cloud") << false << true << true << false;
    QTest::newRow("no hosted sign-in, with a cloud") << false << false << true << true;
    QTest::newRow("no hosted sign-in, no cloud") << false << false << false << false;
}

void TstEmailWorkspaceViewModel::initialAuthorization()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, hosted);
    QFETCH(bool, client);
    QFETCH(bool, authorized);
    QCOMPARE(EmailWorkspaceViewModel::initialAuthorization(signedIn, hosted, client), authorized);
}

void TstEmailWorkspaceViewModel::equalWritesAreSilent()
{
    test::WorkspaceFixture fixture;
    const auto model = fixture.model();
    QSignalSpy snapshotChanged(model.get(), &EmailWorkspaceViewModel::snapshotChanged);
    QSignalSpy snapshotWritten(model.get(), &EmailWorkspaceViewModel::snapshotWritten);
    QSignalSpy status(model.get(), &EmailWorkspaceViewModel::statusMessageChanged);
    QSignalSpy request(model.get(), &EmailWorkspaceViewModel::searchFocusRequestChanged);
    QSignalSpy handled(model.get(), &EmailWorkspaceViewModel::allMailSearchFocusHandledRequestChanged);
    QSignalSpy live(model.get(), &EmailWorkspaceViewModel::liveSyncStatusChanged);

    // An equal snapshot notifies nobody, yet still restarts what is derived from it.
    model->setSnapshot(EmailWorkspaceSnapshot(model->snapshot()));
    QCOMPARE(snapshotChanged.count(), 0);
    QCOMPARE(snapshotWritten.count(), 1);
    EmailWorkspaceSnapshot changed = model->snapshot();
    changed.messages.append(workspaceMessage(u"m1"_s));
    model->setSnapshot(changed);
    QCOMPARE(snapshotChanged.count(), 1);
    QCOMPARE(snapshotWritten.count(), 2);

    model->setStatusMessage(u"Mail is ready."_s);
    model->setSearchFocusRequest(0);
    model->setAllMailSearchFocusHandledRequest(0);
    QCOMPARE(status.count() + request.count() + handled.count(), 0);
    model->setSearchFocusRequest(1);
    QCOMPARE(request.count(), 1);

    // In-place changes notify even when nothing changed.
    model->modifyAllMailSearchFocusHandledRequest([](int &) {});
    QCOMPARE(handled.count(), 1);
    model->modifyLiveSyncStatus([](EmailLiveSyncStatus &status) { status.pollInterval = 60; });
    QCOMPARE(live.count(), 1);
    // Views write through the properties with the same rule.
    model->setProperty("selectedDraftID", u"draft:1"_s);
    QCOMPARE(model->selectedDraftID(), std::optional<QString>(u"draft:1"_s));
    QSignalSpy draft(model.get(), &EmailWorkspaceViewModel::selectedDraftIDChanged);
    model->setProperty("selectedDraftID", u"draft:1"_s);
    QCOMPARE(draft.count(), 0);
    model->setProperty("selectedDraftID", QString());
    QCOMPARE(model->selectedDraftID(), std::nullopt);
    QCOMPARE(draft.count(), 1);
}

void TstEmailWorkspaceViewModel::theSelectionBeforeTheRowsIsTheFilteredThreads_data()
{
    // Messages m1 (newest) and m2 are in the inbox; m3 is archived, so out of the inbox list.
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("threads");
    QTest::addColumn<QString>("thread");
    QTest::newRow("nothing: the first listed") << QString() << QStringList() << QStringList{u"m1"_s} << u"m1"_s;
    QTest::newRow("focus on a listed one") << u"m2"_s << QStringList() << QStringList{u"m2"_s} << u"m2"_s;
    // The focused thread alone is found among every thread, listed or not.
    QTest::newRow("focus on an unlisted one") << u"m3"_s << QStringList() << QStringList() << u"m3"_s;
    QTest::newRow("focus on a gone one") << u"gone"_s << QStringList() << QStringList() << u"m1"_s;
    QTest::newRow("selection in list order")
        << u"m2"_s << QStringList{u"m2"_s, u"m1"_s, u"m3"_s} << QStringList{u"m1"_s, u"m2"_s} << u"m2"_s;
    QTest::newRow("selection of unlisted ones falls to the focus")
        << u"m2"_s << QStringList{u"m3"_s, u"gone"_s} << QStringList{u"m2"_s} << u"m2"_s;
}

void TstEmailWorkspaceViewModel::theSelectionBeforeTheRowsIsTheFilteredThreads()
{
    QFETCH(QString, focused);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, threads);
    QFETCH(QString, thread);
    test::WorkspaceFixture fixture;
    const auto model = fixture.model();
    ChunkedList<EmailMessageProjection> messages{workspaceMessage(u"m1"_s, 3000), workspaceMessage(u"m2"_s, 2000),
                                                 workspaceMessage(u"m3"_s, 1000)};
    messages[2].labels = {u"ARCHIVE"_s};
    const ChunkedList<EmailThreadProjection> built = EmailProjectionBuilder::threads(messages);
    // The identifiers of the threads of those messages.
    const auto threadOf = [&](const QString &messageID) -> QString {
        for (const EmailThreadProjection &candidate : built)
            if (candidate.messageIDs.contains(messageID))
                return candidate.id;
        return u"thread of "_s + messageID;
    };
    // The derivation runs on the pool: held there until the answers before the rows are checked.
    test::PoolHold hold;
    model->setSnapshot(EmailWorkspaceSnapshot::make(messages, built, {}, {}, Date(4000)));
    QSet<QString> selection;
    for (const QString &id : std::as_const(selected))
        selection.insert(threadOf(id));
    model->selection()->setSelectedThreadIDs(selection);
    if (!focused.isEmpty())
        model->selection()->setSelectedThreadID(threadOf(focused));
    // Asked before the rows of the new mail are derived: answered from the filtered threads.
    QVERIFY(model->allMailRows().isEmpty());
    QStringList answered;
    for (const EmailThreadProjection &found : model->selectedThreads())
        answered.append(found.id);
    const std::optional<EmailThreadProjection> single = model->selectedThread();
    QStringList expected;
    for (const QString &id : std::as_const(threads))
        expected.append(threadOf(id));
    QCOMPARE(answered, expected);
    QVERIFY(single);
    QCOMPARE(single->id, threadOf(thread));
    // The same as once the filtered threads' lookups exist.
    model->currentFilteredThreadsCache();
    answered.clear();
    for (const EmailThreadProjection &found : model->selectedThreads())
        answered.append(found.id);
    QCOMPARE(answered, expected);
    hold.release();
    // And once the rows are there.
    QTRY_VERIFY(!model->allMailRows().isEmpty());
    answered.clear();
    for (const EmailThreadProjection &found : model->selectedThreads())
        answered.append(found.id);
    QCOMPARE(answered, expected);
}

void TstEmailWorkspaceViewModel::theScreensCopyTakesChangesAsPatches_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("patches");
    // What the screen shows when the change's result arrives: the change's starting point, or
    // something a patch must not be applied to; and the patches handed over with the result.
    QTest::newRow("one change") << u"start"_s << 1;
    QTest::newRow("two changes one after the other") << u"start"_s << 2;
    QTest::newRow("no patch") << u"start"_s << 0;
    QTest::newRow("another time") << u"stamp"_s << 1;
    QTest::newRow("another draft") << u"draft"_s << 1;
    QTest::newRow("the changed message differs") << u"message"_s << 1;
    QTest::newRow("a second patch that does not follow") << u"start"_s << -2;
}

void TstEmailWorkspaceViewModel::theScreensCopyTakesChangesAsPatches()
{
    QFETCH(QString, shown);
    QFETCH(int, patches);
    test::WorkspaceFixture fixture;
    fixture.store->saveBackendPage({workspaceMessage(u"m1"_s, 10), workspaceMessage(u"m2"_s, 20)}, Date::now());
    const EmailWorkspaceSnapshot start = fixture.store->loadSnapshot(false);
    std::optional<EmailWorkspaceSnapshotPatch> first;
    std::optional<EmailWorkspaceSnapshotPatch> second;
    const EmailWorkspaceSnapshot flagged =
        fixture.store->applyMessageActions({{MailMessageAction::flag, start.messages.at(0)}}, nullptr, &first);
    const EmailWorkspaceSnapshot read =
        fixture.store->applyMessageActions({{MailMessageAction::markRead, start.messages.at(1)}}, nullptr, &second);
    QVERIFY(first && second);
    QList<EmailWorkspaceSnapshotPatch> handed;
    if (patches >= 1)
        handed = {*first};
    if (patches == 2)
        handed.append(*second);
    if (patches == -2)
        handed = {*first, *first};
    const EmailWorkspaceSnapshot result = patches == 2 ? read : flagged;

    // The screen's copy in lists of its own, as the model keeps it between changes.
    EmailWorkspaceSnapshot screen = start;
    screen.messages = ChunkedList<EmailMessageProjection>(start.messages.cbegin(), start.messages.cend());
    screen.threads = ChunkedList<EmailThreadProjection>(start.threads.cbegin(), start.threads.cend());
    if (shown == u"stamp"_s)
        screen.updatedAt = screen.updatedAt.addingSeconds(1);
    else if (shown == u"draft"_s)
        screen.drafts.append(EmailDraftWorkItem());
    else if (shown == u"message"_s)
        screen.messages[0].subject = u"Edited"_s;
    const auto model = fixture.model();
    model->setSnapshot(screen);
    QSignalSpy changed(model.get(), &EmailWorkspaceViewModel::snapshotChanged);
    QSignalSpy written(model.get(), &EmailWorkspaceViewModel::snapshotWritten);

    // The calendar and the list derived from the screen's lists hold them as well.
    const EmailWorkspaceSnapshot derivedFrom = model->snapshot();
    model->setSnapshot(result, handed);
    QCOMPARE(model->snapshot(), result);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(written.count(), 1);
    // Patched, the screen writes only into chunks of its own, leaving what the list derived from
    // as it was; a result no patch brings the screen to is taken whole, shared with the store.
    const bool patched = shown == u"start"_s && patches > 0;
    QCOMPARE(derivedFrom, screen);
    QCOMPARE(model->snapshot().messages.isSharedWith(result.messages), !patched);
    QCOMPARE(model->snapshot().threads.isSharedWith(result.threads), !patched);
}

void TstEmailWorkspaceViewModel::newestMessages_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("unchanged");
    QTest::newRow("one over the limit") << 501 << 500 << false;
    QTest::newRow("exactly the limit") << 500 << 500 << true;
    QTest::newRow("under the limit") << 3 << 500 << true;
}

void TstEmailWorkspaceViewModel::newestMessages()
{
    QFETCH(int, count);
    QFETCH(int, limit);
    QFETCH(bool, unchanged);
    // Stored oldest first, with pairs of equal dates whose ids run against the list order.
    ChunkedList<EmailMessageProjection> messages;
    for (int n = 0; n < count; ++n)
        messages.append(workspaceMessage(u"m%1"_s.arg(count - n, 4, 10, QChar(u'0')), n / 2));
    const ChunkedList<EmailMessageProjection> newest =
        EmailWorkspaceContactSuggestions::newestMessages(messages, limit);
    if (unchanged) {
        QCOMPARE(newest, messages);
        return;
    }
    QCOMPARE(newest.size(), limit);
    for (qsizetype i = 1; i < newest.size(); ++i) {
        const auto &a = newest.at(i - 1);
        const auto &b = newest.at(i);
        QVERIFY(a.receivedAt > b.receivedAt || (a.receivedAt == b.receivedAt && a.id < b.id));
    }
    // The one left out is the oldest.
    QCOMPARE(newest.last().receivedAt, Date(0));
    QVERIFY(!newest.contains(messages.first()));
}

void TstEmailWorkspaceViewModel::snapshotWritesRunInOrder()
{
    test::WorkspaceFixture fixture;
    const auto model = fixture.model();
    QStringList log;
    model->snapshotWrites().enqueue([&log]() -> QCoro::Task<> {
        log.append(u"first started"_s);
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        log.append(u"first done"_s);
    });
    model->snapshotWrites().enqueue([&log]() -> QCoro::Task<> {
        log.append(u"second"_s);
        co_return;
    });
    awaitTask(model->snapshotWrites().tail()->wait());
    QCOMPARE(log, (QStringList{u"first started"_s, u"first done"_s, u"second"_s}));
}

void TstEmailWorkspaceViewModel::snapshotWritesDropDuringAuthoritativeReplacement()
{
    test::WorkspaceFixture fixture;
    const auto model = fixture.model();
    bool ran = false;
    model->setIsApplyingAuthoritativeBackendReplacement(true);
    model->snapshotWrites().enqueue([&ran]() -> QCoro::Task<> {
        ran = true;
        co_return;
    });
    QVERIFY(!model->snapshotWrites().tail());
    model->setIsApplyingAuthoritativeBackendReplacement(false);
    QVERIFY(test::flushQueuedWork());
    QVERIFY(!ran);
}

void TstEmailWorkspaceViewModel::draftOwnershipFollowsSessionAndOwner()
{
    test::WorkspaceFixture fixture;
    QVERIFY(!fixture.model(false)->draftEditorOwnership());

    auto model = fixture.model();
    const auto ownership = model->draftEditorOwnership();
    QVERIFY(ownership);
    QVERIFY((*ownership)());
    // Another owner's database: a composer of the first one may no longer save.
    fixture.store->activateOwner(u"user_2"_s);
    QVERIFY(!(*ownership)());
    fixture.store->activateOwner(std::nullopt);
    const auto withoutOwner = model->draftEditorOwnership();
    QVERIFY((*withoutOwner)());
    model.reset();
    QVERIFY(!(*withoutOwner)());
}

void TstEmailWorkspaceViewModel::reportingShowsTextTwice()
{
    test::WorkspaceFixture fixture;
    const auto model = fixture.model();
    model->report(u"Done."_s);
    const auto first = model->statusToastEvent();
    model->report(u"Done."_s);
    QCOMPARE(model->statusMessage(), u"Done."_s);
    QVERIFY(first && model->statusToastEvent());
    // The same text again is a new toast.
    QVERIFY(first->id != model->statusToastEvent()->id);
    QCOMPARE(model->statusToastEvent()->undoLabel, std::nullopt);
    QCOMPARE(model->lastErrorMessage(), std::nullopt);
    model->reportFailure(u"Failed."_s, std::make_exception_ptr(StorageError(u"Disk full."_s)));
    QCOMPARE(model->lastErrorMessage(), std::optional<QString>(u"Disk full."_s));
    QCOMPARE(model->statusMessage(), u"Failed."_s);
}

void TstEmailWorkspaceViewModel::destroyedModelLeavesNoWorkBehind()
{
    test::WorkspaceFixture fixture;
    fixture.store->saveSnapshot(EmailWorkspaceSnapshot::make({workspaceMessage(u"m1"_s)}, {}, {}, {}, Date::now()),
                                true, false);
    auto model = fixture.model(true, true);
    // A search waiting for its debounce, a derivation and a storage measurement on the pool, and
    // the stored load reading: all still under way when the model goes.
    model->scheduleAllMailDerivation(60000);
    model->scheduleAllMailDerivation(0);
    model->scheduleAllMailDerivation(60000);
    // (A measurement the pool finishes at once is done before the call returns: nothing to wait for.)
    model->scheduleStorageUsageReload();
    const auto loading = model->startStoredLoad();
    QVERIFY(!loading->isFinished());
    QVERIFY(fixture.store.use_count() > 1);
    model.reset();
    QVERIFY(loading->isFinished());
    // Without a turn of the event loop, nothing of the model holds the stores any more. A pool
    // thread may still be letting go of its finished job, so it gets a moment, but no events.
    QDeadlineTimer deadline(5000);
    while ((fixture.store.use_count() > 1 || fixture.contentStore.use_count() > 1) && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    QCOMPARE(fixture.store.use_count(), 1);
    QCOMPARE(fixture.contentStore.use_count(), 1);
}

void TstEmailWorkspaceViewModel::aLoadWaitingOnTheActorEndsWithTheModel()
{
    test::WorkspaceFixture fixture;
    const ChunkedList<EmailMessageProjection> messages{workspaceMessage(u"m1"_s)};
    fixture.store->saveSnapshot(
        EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date::now()), true,
        false);
    auto model = fixture.model(true, false);
    // The actor's worker is held inside the load's hand-over of the workspace it read.
    QSemaphore entered, release;
    std::atomic<int> operations = 0;
    model->workspaceActor()->setOperationHooks(
        [&] {
            ++operations;
            entered.release();
            release.acquire();
        },
        {});
    const auto loading = model->startStoredLoad();
    QTRY_VERIFY_WITH_TIMEOUT(entered.available() > 0, 10000);
    // Both reads are done (the first screen is shown), the load's coroutine waits on the actor.
    QVERIFY(model->initialDisplay().has_value());
    QVERIFY(!loading->isFinished());
    // The worker finishes, but no turn of the event loop follows: the model's end alone must end
    // the wait, or the coroutine stays suspended for good with the stores it holds.
    release.release();
    model.reset();
    QVERIFY(loading->isFinished());
    QCOMPARE(operations.load(), 1);
    // A pool thread may still be letting go of a finished read: a moment, but no events.
    QDeadlineTimer deadline(5000);
    while (fixture.store.use_count() > 1 && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    QCOMPARE(fixture.store.use_count(), 1);
}

void TstEmailWorkspaceViewModel::aStoredLoadIsSharedNotCopied()
{
    test::WorkspaceFixture fixture;
    const ChunkedList<EmailMessageProjection> messages{workspaceMessage(u"m1"_s), workspaceMessage(u"m2"_s)};
    fixture.store->saveSnapshot(
        EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date::now()), true,
        false);
    const auto model = fixture.model(true, false);
    awaitTask(model->loadForInitialDisplay(HalvicAppIdentity::emailMac));
    // The readying is queued once the loaded rows are listed; this is queued after it, so it
    // has run by then.
    QTRY_VERIFY(!model->isDerivingAllMail());
    const EmailWorkspaceSnapshot held = awaitTask(model->workspaceActor()->currentSnapshot());
    const EmailWorkspaceSnapshot stored = fixture.store->loadSnapshot(false);
    QCOMPARE(model->snapshot(), stored);
    QCOMPARE(held, stored);
    // The actor, the screen and the store share the loaded lists: the readying copies none of
    // them, and a change copies only the chunks it writes into.
    QVERIFY(held.messages.isSharedWith(stored.messages));
    QVERIFY(held.threads.isSharedWith(stored.threads));
    QVERIFY(model->snapshot().messages.isSharedWith(stored.messages));
    QVERIFY(model->snapshot().threads.isSharedWith(stored.threads));
}

void TstEmailWorkspaceViewModel::contactSuggestionsFollowTheMail()
{
    test::WorkspaceFixture fixture;
    fixture.store->saveSnapshot(
        EmailWorkspaceSnapshot::make({messageFrom(u"m1"_s, u"Ada Byron <ada@example.com>"_s, 1000)}, {}, {}, {},
                                     Date::now()),
        true, false);

    // Loaded at construction: the stored correspondents are offered at once.
    const auto immediate = fixture.model(true, true);
    QVERIFY(suggests(*immediate, u"ad"_s, u"ada@example.com"_s));

    // Loaded later: nothing before the load, the stored people after it, and a refresh queued.
    const auto model = fixture.model();
    QVERIFY(!suggests(*model, u"ad"_s, u"ada@example.com"_s));
    model->load(HalvicAppIdentity::emailMac);
    QVERIFY(suggests(*model, u"ad"_s, u"ada@example.com"_s));
    QVERIFY(model->isContactSuggestionRefreshPending());

    // The refresh reads the mail as it was when it was scheduled; a newer schedule replaces it.
    EmailWorkspaceSnapshot withZed = model->snapshot();
    withZed.messages.append(messageFrom(u"m2"_s, u"Zed Quinn <zed@example.com>"_s, 2000));
    model->setSnapshot(withZed);
    model->scheduleContactSuggestionRefresh(60'000);
    model->scheduleContactSuggestionRefresh(0);
    // Mail the screen takes after the schedule waits for a refresh of its own.
    EmailWorkspaceSnapshot withYan = model->snapshot();
    withYan.messages.append(messageFrom(u"m3"_s, u"Yan Li <yan@example.com>"_s, 3000));
    model->setSnapshot(withYan);
    QVERIFY(!suggests(*model, u"ze"_s, u"zed@example.com"_s));
    QTRY_VERIFY(suggests(*model, u"ze"_s, u"zed@example.com"_s));
    QVERIFY(!model->isContactSuggestionRefreshPending());
    QVERIFY(!suggests(*model, u"ya"_s, u"yan@example.com"_s));
    QVERIFY(suggests(*model, u"ad"_s, u"ada@example.com"_s));
}

void TstEmailWorkspaceViewModel::signOutDropsContactSuggestions()
{
    test::WorkspaceFixture fixture;
    fixture.store->saveSnapshot(
        EmailWorkspaceSnapshot::make({messageFrom(u"m1"_s, u"Ada Byron <ada@example.com>"_s, 1000)}, {}, {}, {},
                                     Date::now()),
        true, false);
    const auto model = fixture.model(true, true);
    model->scheduleContactSuggestionRefresh(0);
    QVERIFY(model->isContactSuggestionRefreshPending());

    model->handleCloudSignInChanged(false, HalvicAppIdentity::emailMac, false);
    QTRY_VERIFY(model->contactSuggestionIndex().suggestions().isEmpty());
    QVERIFY(!model->isContactSuggestionRefreshPending());
    // The refresh queued before the sign-out never brings the previous owner's people back: its
    // index is built on the pool and handed back through the event loop.
    QVERIFY(test::flushQueuedWork());
    QVERIFY(model->contactSuggestionIndex().suggestions().isEmpty());
}

QTEST_GUILESS_MAIN(TstEmailWorkspaceViewModel)
#include "tst_EmailWorkspaceViewModel.moc"
