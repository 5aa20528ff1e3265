/*
 * Checks that signing out of the mail workspace empties the screen and the owner's storage, and
 * that a later sign-in takes effect only after that clean-up has succeeded. The tests drive a view
 * model built from WorkspaceFixture, replace some of its storage steps with lambdas that block,
 * throw or record, and then await the model's sign-in, clean-up and load tasks. The session
 * generation ties the threads together: a mail operation carries the generation it started under,
 * so a result arriving after a sign-out must not be shown or stored. Fixture stores are replaced
 * before the model is built, because the model works on the stores it is given then.
 */
#include "WorkspaceFixture.h"

#include "core/store/EmailStorageHelpers.h"
#include "core/workspace/EmailWorkspaceActor.h"
#include "core/workspace/EmailWorkspaceDrafts.h"
#include "core/workspace/EmailWorkspaceLiveRefresh.h"
#include "core/workspace/EmailWorkspaceMailActions.h"
#include "core/workspace/EmailWorkspaceSession.h"
#include "core/workspace/EmailWorkspaceStorage.h"
#include "foundation/NotificationCenter.h"
#include "tests/support/AwaitTask.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSemaphore>

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <atomic>
#include <vector>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;
using halvic::test::workspaceMessage;

namespace {

// The fixed updatedAt keeps two drafts with the same id equal, so a draft read back from the store
// can be compared whole. The thread id follows from the id: "d1" gives "thread-d1".
EmailDraftWorkItem draft(const QString &id)
{
    EmailDraftWorkItem item;
    item.id = id;
    item.sourceThreadID = u"thread-"_s + id;
    item.accountId = u"acct-1"_s;
    item.subject = u"Unsent"_s;
    item.updatedAt = Date(800000000);
    return item;
}

// The owner is the prefix of each message id, which is how later checks tell whose mail is shown:
// ownerMail("a", 3) gives a-m0, a-m1 and a-m2, with 100, 101 and 102 as the second argument. A
// count of zero gives an empty list.
ChunkedList<EmailMessageProjection> ownerMail(const QString &owner, int count)
{
    ChunkedList<EmailMessageProjection> messages;
    for (int n = 0; n < count; ++n)
        messages.append(workspaceMessage(owner + u"-m"_s + QString::number(n), 100 + n));
    return messages;
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot named with _data first to fill the rows
// of its partner. Each test builds its own WorkspaceFixture, so none relies on the stores or the
// session another one left behind.
class TstEmailWorkspaceSignOut : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void authorizationChangesOnlyOnChange();
    void signInWaitsForTheCleanup_data();
    void signInWaitsForTheCleanup();
    void secondSignInReplacesTheFirst();
    void signOutCancelsPendingSignIn();
    void signInBeforeLoadStaysPaused();
    void ownerActivationSwitchesSealing();
    void cleanupSteps_data();
    void cleanupSteps();
    void unsavedDraftsPauseSignIn();
    void fallbackStoreKeepsRecoveredDrafts();
    void signOutAtEveryMoment_data();
    void signOutAtEveryMoment();
    void ownerSwitchNeverShowsPreviousMail();
    void signInDuringTheStoredLoadShowsTheMail();
    void switchedOwnerSeesTheirStoredMail();
};

void TstEmailWorkspaceSignOut::authorizationChangesOnlyOnChange()
{
    test::WorkspaceFixture fixture;
    const auto model = fixture.model(false);
    QSignalSpy authorization(model.get(), &EmailWorkspaceViewModel::cloudSessionAuthorizationChanged);
    const QUuid revision = model->draftExportRevision();
    // The model starts unauthorized, so this call changes nothing: the generation stays 0, the
    // export revision keeps its value and no signal is sent.
    model->setCloudSessionAuthorized(false);
    QCOMPARE(model->cloudSessionGeneration(), quint64(0));
    QCOMPARE(model->draftExportRevision(), revision);
    QCOMPARE(authorization.count(), 0);

    model->setCloudSessionAuthorized(true);
    QCOMPARE(model->cloudSessionGeneration(), quint64(1));
    QVERIFY(model->draftExportRevision() != revision);
    // Gives the session an undo entry, so that the check after the withdrawal has something that
    // must have been forgotten.
    model->mailActions().modifyUndoStack([](EmailUndoStack &stack) {
        stack.push({QUuid::createUuid(), MailMessageAction::flag, {u"t1"_s}, Date(1)});
    });
    model->setCloudSessionAuthorized(true);
    QCOMPARE(model->cloudSessionGeneration(), quint64(1));

    // Withdrawing forgets what belonged to the session.
    model->setCloudSessionAuthorized(false);
    QCOMPARE(model->cloudSessionGeneration(), quint64(2));
    QVERIFY(!model->canUndoLastAction());
    // Only the entries go; the emptied stack still has its depth limit of 32.
    QCOMPARE(model->undoStack().maxDepth(), 32);
    // Four calls but two signals: false to true, then true to false. The two calls that repeated
    // the current value sent none.
    QCOMPARE(authorization.count(), 2);
}

void TstEmailWorkspaceSignOut::signInWaitsForTheCleanup_data()
{
    QTest::addColumn<bool>("cleanupSucceeds");
    QTest::newRow("cleanup clears everything") << true;
    QTest::newRow("cleanup fails") << false;
}

// Holds the clean-up inside removeContent, signs in meanwhile, and then lets the clean-up succeed
// or throw. The sign-in must stay pending during the hold and afterwards follow the outcome of the
// clean-up.
void TstEmailWorkspaceSignOut::signInWaitsForTheCleanup()
{
    QFETCH(bool, cleanupSucceeds);
    test::WorkspaceFixture fixture;
    auto deps = fixture.dependencies(true);
    // Starts with no permits, so removeContent blocks until the test releases one. The semaphore
    // and the flag are declared before the model, and so destroyed after it, because the lambda
    // moved into the model refers to both.
    QSemaphore contentGate;
    // Atomic because the clean-up sets it on another thread while the test polls it.
    std::atomic<bool> cleanupBlocked = false;
    deps.signOutStorage.removeContent = [&contentGate, &cleanupBlocked, cleanupSucceeds] {
        cleanupBlocked = true;
        contentGate.acquire();
        if (!cleanupSucceeds)
            throw StorageError(u"Disk busy."_s);
    };
    EmailWorkspaceViewModel model(std::move(deps));
    // A sign-in on a workspace that has not loaded stays paused, as signInBeforeLoadStaysPaused
    // shows. Marking the snapshot as loaded leaves the clean-up as the only thing this sign-in
    // waits for.
    model.setHasLoadedSnapshotFromStore(true);
    int refreshes = 0;
    QObject observer;
    NotificationCenter::defaultCenter().observe(EmailWorkspaceLiveRefresh::inboxProjectionShouldRefreshNotification,
                                                &observer, [&refreshes](const Notification &) { ++refreshes; });

    model.handleCloudSignInChanged(false, HalvicAppIdentity::emailMac, false);
    // Read after the sign-out, so the later difference comes from the sign-in alone: one more if
    // it takes effect, none if the clean-up failed.
    const quint64 signedOut = model.cloudSessionGeneration();
    model.handleCloudSignInChanged(true, HalvicAppIdentity::emailMac, false);
    QCOMPARE(model.statusMessage(), EmailWorkspaceSession::signedInText);
    // The clean-up is held in its last step: the sign-in still waits for it.
    QTRY_VERIFY(cleanupBlocked.load());
    QVERIFY(!model.cloudSessionIsAuthorized());
    contentGate.release();
    // A step that throws does not surface as an exception here: the wait yields false, and the
    // pending sign-in then ends without authorizing the session or asking the inbox to refresh.
    QCOMPARE(awaitTask(model.cloudSignOutCleanupTask()->wait()), cleanupSucceeds);
    awaitTask(model.session().signInTask()->waitQuietly());
    QCOMPARE(model.cloudSessionIsAuthorized(), cleanupSucceeds);
    QCOMPARE(model.cloudSessionGeneration(), signedOut + (cleanupSucceeds ? 1 : 0));
    QCOMPARE(refreshes, cleanupSucceeds ? 1 : 0);
}

// Two sign-ins in a row behind one blocked clean-up: the newer cancels the older, and the session
// is authorized once.
void TstEmailWorkspaceSignOut::secondSignInReplacesTheFirst()
{
    test::WorkspaceFixture fixture;
    auto deps = fixture.dependencies(true);
    QSemaphore contentGate;
    deps.signOutStorage.removeContent = [&contentGate] { contentGate.acquire(); };
    EmailWorkspaceViewModel model(std::move(deps));
    model.setHasLoadedSnapshotFromStore(true);
    model.handleCloudSignInChanged(false, HalvicAppIdentity::emailMac, false);
    const quint64 signedOut = model.cloudSessionGeneration();
    model.handleCloudSignInChanged(true, HalvicAppIdentity::emailMac, false);
    // Kept in a local because the next sign-in puts its own task in the session, and the test
    // still has to see this one cancelled and finished.
    const auto first = model.session().signInTask();
    model.handleCloudSignInChanged(true, HalvicAppIdentity::emailMac, false);
    QVERIFY(first->isCancelled());
    // One permit is enough, since there was a single sign-out and so a single run of
    // removeContent.
    contentGate.release();
    awaitTask(model.session().signInTask()->waitQuietly());
    awaitTask(first->waitQuietly());
    QVERIFY(model.cloudSessionIsAuthorized());
    // One step for two sign-ins: a second step would mean that the cancelled task had authorized
    // the session as well.
    QCOMPARE(model.cloudSessionGeneration(), signedOut + 1);
}

// Signs out, in, and out again while the first clean-up is still blocked. The last event wins, so
// the waiting sign-in must end without effect even though the clean-up goes on to succeed.
void TstEmailWorkspaceSignOut::signOutCancelsPendingSignIn()
{
    test::WorkspaceFixture fixture;
    auto deps = fixture.dependencies(true);
    QSemaphore contentGate;
    deps.signOutStorage.removeContent = [&contentGate] { contentGate.acquire(); };
    EmailWorkspaceViewModel model(std::move(deps));
    model.setHasLoadedSnapshotFromStore(true);
    model.handleCloudSignInChanged(false, HalvicAppIdentity::emailMac, false);
    model.handleCloudSignInChanged(true, HalvicAppIdentity::emailMac, false);
    const auto pending = model.session().signInTask();
    model.handleCloudSignInChanged(false, HalvicAppIdentity::emailMac, false);
    // The session lets go of the task at once, without waiting for it to finish; the local copy is
    // what the test awaits below.
    QVERIFY(!model.session().signInTask());
    // Two sign-outs can each run removeContent, and each run takes one permit. With a single
    // permit a second run would block forever and the wait below would not return.
    contentGate.release(2);
    awaitTask(model.cloudSignOutCleanupTask()->wait());
    awaitTask(pending->waitQuietly());
    QVERIFY(!model.cloudSessionIsAuthorized());
    QCOMPARE(model.statusMessage(), EmailWorkspaceSession::signedOutText);
}

// With nothing loaded, the sign-in task ends instead of waiting for a load that was not started,
// and the session stays unauthorized.
void TstEmailWorkspaceSignOut::signInBeforeLoadStaysPaused()
{
    test::WorkspaceFixture fixture;
    const auto model = fixture.model(false);
    model->handleCloudSignInChanged(true, HalvicAppIdentity::emailMac, true);
    awaitTask(model->session().signInTask()->waitQuietly());
    QVERIFY(!model->cloudSessionIsAuthorized());
}

// Activating an owner through the model must reach both stores: the projection store opens a
// session and the content store can supply its staging encryption. Activating nobody takes both
// back, after which asking for the encryption throws again.
void TstEmailWorkspaceSignOut::ownerActivationSwitchesSealing()
{
    test::WorkspaceFixture fixture(false);
    fixture.contentStore =
        std::make_shared<EmailContentStore>(QUrl::fromLocalFile(fixture.dir.filePath(u"sealed"_s)),
                                            HalvicAppIdentity::emailMac, u"personal-inbox"_s, std::nullopt, true);
    const auto model = fixture.model();
    QVERIFY_THROWS_EXCEPTION(std::exception, fixture.contentStore->stagingEncryption());
    model->activateLocalStorageOwner(test::WorkspaceFixture::owner);
    QCOMPARE(fixture.store->currentSession()->owner, test::WorkspaceFixture::owner);
    QVERIFY(fixture.contentStore->stagingEncryption());
    model->activateLocalStorageOwner(std::nullopt);
    QVERIFY(!fixture.store->currentSession());
    QVERIFY_THROWS_EXCEPTION(std::exception, fixture.contentStore->stagingEncryption());
}

// The "failing" text must match a name recorded in cleanupSteps, as it selects the step that
// throws; the empty text matches none. One failing step is enough for the whole clean-up to report
// false.
void TstEmailWorkspaceSignOut::cleanupSteps_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("nothing fails") << QString() << true;
    QTest::newRow("purge") << u"purge"_s << false;
    QTest::newRow("avatars") << u"avatars"_s << false;
    QTest::newRow("content") << u"content"_s << false;
    QTest::newRow("downloads") << u"downloads"_s << false;
    QTest::newRow("rules") << u"rules"_s << false;
    QTest::newRow("shared file") << u"file"_s << false;
}

// Runs the sign-out with steps that note their name and then do the real removal, making one of
// them throw per row. That shows both which steps were attempted and what is really gone from the
// disk.
void TstEmailWorkspaceSignOut::cleanupSteps()
{
    QFETCH(QString, failing);
    QFETCH(bool, cleared);
    test::WorkspaceFixture fixture;
    const QString sharedRoot = fixture.dir.filePath(u"shared"_s);
    QVERIFY(QDir().mkpath(sharedRoot));
    // A store with a shared location, so that the sign-out has shared files to delete. It replaces
    // the fixture's store before the dependencies are made from it.
    fixture.store = std::make_shared<EmailProjectionStore>(
        fixture.defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt,
        EmailSharedStorageLocation{QUrl::fromLocalFile(sharedRoot)},
        QUrl::fromLocalFile(fixture.dir.filePath(u"tenants"_s)), std::nullopt,
        std::make_shared<EmailKeychainLocalKeys>(fixture.keychain), std::nullopt);
    fixture.store->activateOwner(test::WorkspaceFixture::owner);
    // Creates every shared file, so that their absence at the end proves a removal.
    for (const QString &name : EmailWorkspaceSession::sharedStateFileNames) {
        QFile file(QDir(sharedRoot).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QFile download(fixture.dir.filePath(u"content/downloads/invoice.pdf"_s));
    QVERIFY(QDir().mkpath(fixture.dir.filePath(u"content/downloads"_s)));
    QVERIFY(download.open(QIODevice::WriteOnly));
    download.close();

    QStringList ran;
    auto deps = fixture.dependencies(true);
    // Wraps a step so that it records its name first and may then fail, which means a failing step
    // still counts as attempted. The name and the real step are captured by copy because they are
    // parameters of this lambda and the returned function outlives the call.
    const auto step = [&](const QString &name, std::function<void()> real) {
        return [&ran, name, failing, real] {
            ran.append(name);
            if (failing == name)
                throw StorageError(name + u" failed"_s);
            // The avatar step has no real removal behind it, and calling an empty std::function
            // would throw and look like a failed step.
            if (real)
                real();
        };
    };
    // Built from the same stores the model uses, so the wrapped steps act on the files prepared
    // above.
    const auto defaults =
        EmailWorkspaceViewModel::defaultSignOutStorage(fixture.store, fixture.contentStore, fixture.ruleStore);
    deps.signOutStorage.purgeCloudIdentityCache = step(u"purge"_s, defaults.purgeCloudIdentityCache);
    deps.signOutStorage.clearSenderAvatars = step(u"avatars"_s, {});
    deps.signOutStorage.removeContent = step(u"content"_s, defaults.removeContent);
    deps.signOutStorage.removeDownloads = step(u"downloads"_s, defaults.removeDownloads);
    deps.signOutStorage.deactivateRules = step(u"rules"_s, defaults.deactivateRules);
    // Called once for each path, unlike the other steps, so the number of "file" entries tells how
    // far the file removal got.
    deps.signOutStorage.removeFile = [&ran, failing, defaults](const QString &path) {
        ran.append(u"file"_s);
        if (failing == u"file"_s)
            throw StorageError(u"file failed"_s);
        defaults.removeFile(path);
    };
    EmailWorkspaceViewModel model(std::move(deps));
    // Puts mail, an account and a selection on the screen, so that the checks right after the
    // sign-out have something that must have vanished.
    model.setSnapshot(EmailWorkspaceSnapshot::make(ownerMail(u"a"_s, 3), {}, {}, {}, Date::now()));
    model.setCachedConnections({EmailBackendAccount()});
    model.selection()->setSelectedThreadID(u"t1"_s);

    model.handleCloudSignInChanged(false, HalvicAppIdentity::emailMac, false);
    // The screen is empty at once, before any storage work.
    QVERIFY(model.snapshot().isEmpty());
    QVERIFY(model.cachedConnections().isEmpty());
    QCOMPARE(model.selection()->selectedThreadID(), std::nullopt);
    QCOMPARE(model.liveSyncStatus().statusMessage, EmailWorkspaceLiveRefresh::signInForLiveRefreshText);

    QCOMPARE(awaitTask(model.cloudSignOutCleanupTask()->wait()), cleared);
    // Every removal is attempted, whichever failed; a failing file stops only the other files.
    QCOMPARE(ran.mid(0, 5), (QStringList{u"purge"_s, u"avatars"_s, u"content"_s, u"downloads"_s, u"rules"_s}));
    // Three shared files give three entries. If the first removal throws, the other two are not
    // tried and one entry remains.
    QCOMPARE(ran.count(u"file"_s), failing == u"file"_s ? 1 : 3);
    // The owner's session is closed on every row, even when a step has failed.
    QVERIFY(!fixture.store->currentSession());
    QVERIFY(model.snapshot().isEmpty());
    // The folder goes unless its own step failed; a failure in "content", for example, must not
    // keep the downloads on disk.
    if (failing != u"downloads"_s)
        QVERIFY(!QFileInfo::exists(fixture.dir.filePath(u"content/downloads"_s)));
    if (failing.isEmpty()) {
        for (const QString &name : EmailWorkspaceSession::sharedStateFileNames)
            QVERIFY(!QFileInfo::exists(QDir(sharedRoot).filePath(name)));
    }
}

// When drafts cannot be saved, the sign-out must stop before removing anything, keep them as a
// recovery and hold back later sign-ins. Once the storage works again, a second sign-out has to
// save that recovery and finish.
void TstEmailWorkspaceSignOut::unsavedDraftsPauseSignIn()
{
    // A store that keeps the workspace in the defaults and a shared copy: every write fails
    // while the shared copy's folder is a plain file.
    test::WorkspaceFixture fixture;
    const QString sharedFolder = fixture.dir.filePath(u"shared"_s);
    QVERIFY(QDir().mkpath(sharedFolder));
    fixture.store = std::make_shared<EmailProjectionStore>(
        fixture.defaults.get(), EmailProjectionStore::workspaceSnapshotKey,
        QUrl::fromLocalFile(sharedFolder + u"/snapshot.json"_s), std::nullopt, std::nullopt, std::nullopt,
        std::make_shared<EmailKeychainLocalKeys>(fixture.keychain), std::nullopt);
    QStringList ran;
    auto deps = fixture.dependencies(true);
    deps.signOutStorage.purgeCloudIdentityCache = [&ran] { ran.append(u"purge"_s); };
    EmailWorkspaceViewModel model(std::move(deps));
    model.setHasLoadedSnapshotFromStore(true);
    EmailWorkspaceSnapshot withDrafts = EmailProjectionStore::emptySnapshot();
    withDrafts.drafts = {draft(u"d1"_s)};
    model.setSnapshot(withDrafts);
    // Swaps the folder for a plain file of the same name, so that shared/snapshot.json can no
    // longer be written. This comes after the drafts are set, since only the sign-out's own save
    // is meant to fail.
    QVERIFY(QDir(sharedFolder).removeRecursively());
    QFile blocker(sharedFolder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QVERIFY(!awaitTask(model.handleCloudSignOut(HalvicAppIdentity::emailMac)));
    // Nothing was removed, and the edits wait for the next attempt.
    QVERIFY(ran.isEmpty());
    QVERIFY(model.drafts().signOutRecovery());
    QCOMPARE(model.drafts().signOutRecovery()->drafts, withDrafts.drafts);
    QCOMPARE(model.lastErrorMessage(), std::optional<QString>(EmailWorkspaceDrafts::unsavedEditsText));
    QCOMPARE(model.statusMessage(), EmailWorkspaceSession::signOutPausedText);
    // The drafts leave the screen even though they are not saved; from here on the recovery holds
    // them for the next attempt.
    QVERIFY(model.snapshot().drafts.isEmpty());
    // A sign-in stays paused behind the failed cleanup.
    model.handleCloudSignInChanged(true, HalvicAppIdentity::emailMac, false);
    awaitTask(model.session().signInTask()->waitQuietly());
    QVERIFY(!model.cloudSessionIsAuthorized());

    // Storage back: the next sign-out writes the pending recovery, not the (empty) drafts of its moment.
    QVERIFY(QFile::remove(sharedFolder));
    QVERIFY(awaitTask(model.handleCloudSignOut(HalvicAppIdentity::emailMac)));
    QVERIFY(!model.drafts().signOutRecovery());
    QCOMPARE(ran, QStringList{u"purge"_s});
    // Read from the store rather than the model, to prove that the first attempt's draft survived
    // both the failed write and the later purge step.
    QCOMPARE(fixture.store->loadSnapshot(false).drafts, withDrafts.drafts);
}

// A store kept only in the defaults has mail and drafts in one snapshot. The sign-out must write
// it back with the drafts but without the messages: two messages and one draft before, no message
// and that draft after.
void TstEmailWorkspaceSignOut::fallbackStoreKeepsRecoveredDrafts()
{
    test::WorkspaceFixture fixture;
    fixture.store = std::make_shared<EmailProjectionStore>(
        fixture.defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::make_shared<EmailKeychainLocalKeys>(fixture.keychain), std::nullopt);
    fixture.store->saveSnapshot(
        EmailWorkspaceSnapshot::make(ownerMail(u"a"_s, 2), {}, {draft(u"d1"_s)}, {}, Date::now()), true, false);
    const auto model = fixture.model(true, true);
    // Confirms that the draft was loaded, so that finding it in the store later says something
    // about the sign-out.
    QCOMPARE(model->snapshot().drafts.size(), 1);
    QVERIFY(awaitTask(model->handleCloudSignOut(HalvicAppIdentity::emailMac)));
    const EmailWorkspaceSnapshot stored = fixture.store->loadSnapshot(false);
    QVERIFY(stored.messages.isEmpty());
    QCOMPARE(stored.drafts.size(), 1);
    QCOMPARE(stored.drafts.first().id, u"d1"_s);
    QVERIFY(model->snapshot().isEmpty());
}

// Makes 16 rows: four actor operations at three moments each, and two worker-thread operations at
// two moments each. The names read like "upsert / during".
void TstEmailWorkspaceSignOut::signOutAtEveryMoment_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("moment");
    // The actor's operations are held inside and just after the store call; the load and the
    // storage reload run on worker threads of their own and are signed out under while they run.
    for (const QString &operation : {u"replace"_s, u"upsert"_s, u"remove"_s, u"accounts"_s}) {
        for (const QString &moment : {u"before"_s, u"during"_s, u"after"_s})
            QTest::newRow(qPrintable(operation + u" / "_s + moment)) << operation << moment;
    }
    for (const QString &operation : {u"load"_s, u"reload"_s}) {
        for (const QString &moment : {u"before"_s, u"running"_s})
            QTest::newRow(qPrintable(operation + u" / "_s + moment)) << operation << moment;
    }
}

// Signs out before, inside or just after one operation that brings in or changes the owner's data.
// Whatever the timing, the screen must end up empty and the store must hold no mail.
void TstEmailWorkspaceSignOut::signOutAtEveryMoment()
{
    QFETCH(QString, operation);
    QFETCH(QString, moment);
    test::WorkspaceFixture fixture;
    fixture.store->saveSnapshot(EmailWorkspaceSnapshot::make(ownerMail(u"a"_s, 3), {}, {}, {}, Date::now()), true,
                                false);
    auto deps = fixture.dependencies(true, operation != u"load"_s);
    EmailWorkspaceViewModel model(std::move(deps));
    model.setCachedConnections({});
    // Taken before any sign-out. In the "before" rows the operation therefore starts with a
    // generation that is already out of date and must have no effect.
    const quint64 generation = model.cloudSessionGeneration();

    // The worker is held inside the first operation ("during") or stopped just after it ("after").
    QSemaphore entered, release, finished;
    // Lets a hook act once. A later operation passing the first hook would otherwise block in
    // acquire, with no permit left to free it.
    std::atomic<bool> armed = true;
    model.workspaceActor()->setOperationHooks(
        [&] {
            if (moment == u"during"_s && armed.exchange(false)) {
                entered.release();
                release.acquire();
            }
        },
        [&] {
            if (moment == u"after"_s && armed.exchange(false))
                finished.release();
        });
    const auto signOut = [&] { model.handleCloudSignInChanged(false, HalvicAppIdentity::emailMac, false); };
    if (moment == u"before"_s)
        signOut();

    // A coroutine lambda reads its captures through the closure object, so it is kept in a named
    // local that lives until the task has been awaited. Calling a temporary lambda would leave the
    // captures dangling at the first suspension.
    auto operate = [&]() -> QCoro::Task<> {
        // Arguments are named first: GCC 12 can destroy a temporary in a co_await operand twice.
        const ChunkedList<EmailMessageProjection> page = ownerMail(u"b"_s, 2);
        // The id of the first message saved at the start, so the removal has a real target.
        const QStringList removing{u"a-m0"_s};
        EmailBackendAccount other;
        other.id = u"acct-2"_s;
        other.provider = MailProvider::gmail;
        const QList<EmailBackendAccount> accounts{other};
        if (operation == u"replace"_s) {
            co_await model.replaceHydratedMessages(page, generation);
        } else if (operation == u"upsert"_s) {
            co_await model.upsertHydratedMessages(page, generation);
        } else if (operation == u"remove"_s) {
            co_await model.removeMessages(removing, generation);
        } else if (operation == u"accounts"_s) {
            co_await model.applyHydratedAccounts(accounts, generation);
        } else if (operation == u"load"_s) {
            co_await model.loadForInitialDisplay(HalvicAppIdentity::emailMac);
        } else {
            model.scheduleStorageUsageReload();
            // There may be no reload task to wait for, so the pointer is tested first.
            if (const auto reload = model.storage().usageReloadTask())
                co_await reload->waitQuietly();
        }
    };
    // A QCoro task starts running when it is called, not when it is awaited. The operation is thus
    // already under way when the sign-out comes below.
    QCoro::Task<> running = operate();
    if (moment == u"during"_s) {
        // The time limit turns a hook that is never reached into a failed check instead of a test
        // that hangs.
        QVERIFY(entered.tryAcquire(1, 5000));
        signOut();
        release.release();
    } else if (moment == u"after"_s) {
        // Waiting on the semaphore blocks this thread without running its event loop, so nothing
        // queued to it can run between the end of the store call and the sign-out.
        QVERIFY(finished.tryAcquire(1, 5000));
        signOut();
    } else if (moment == u"running"_s) {
        signOut();
    }
    awaitTask(std::move(running));
    QVERIFY(awaitTask(model.cloudSignOutCleanupTask()->wait()));

    // Nothing of the owner is shown, and nothing of it is left in the store.
    QVERIFY(model.snapshot().isEmpty());
    QVERIFY(!model.initialDisplay());
    QCOMPARE(model.storageUsage(), EmailStorageUsage());
    QVERIFY(model.cachedConnections().isEmpty());
    // The sign-out left no owner active, so the owner is activated again to look into their own
    // storage.
    fixture.store->activateOwner(test::WorkspaceFixture::owner);
    QVERIFY(fixture.store->loadSnapshot(false).messages.isEmpty());
}

// Switches between two owners for twelve rounds and inspects every snapshot and initial display as
// it is announced. A message of another owner counts as a violation even if it is shown only for a
// moment and replaced at once.
void TstEmailWorkspaceSignOut::ownerSwitchNeverShowsPreviousMail()
{
    test::WorkspaceFixture fixture(false);
    const auto model = fixture.model(false);
    // Has to be set before each call that may change the screen, because the check compares
    // against it as the signals arrive.
    QString shownOwner;
    int violations = 0;
    // Counts instead of asserting: a failed QVERIFY would return only from this lambda and let the
    // rounds go on.
    const auto check = [&] {
        for (const EmailMessageProjection &message : model->snapshot().messages)
            violations += message.id.startsWith(shownOwner + u'-') ? 0 : 1;
        if (const auto &display = model->initialDisplay()) {
            for (const EmailMessageProjection &message : display->messages)
                violations += message.id.startsWith(shownOwner + u'-') ? 0 : 1;
        }
    };
    connect(model.get(), &EmailWorkspaceViewModel::snapshotChanged, model.get(), check);
    connect(model.get(), &EmailWorkspaceViewModel::initialDisplayChanged, model.get(), check);

    // Even rounds use owner-a and odd ones owner-b. Rounds 2, 5, 8 and 11 sign out during the
    // load, which hits a, b, a and b, so both owners go through both paths.
    for (int round = 0; round < 12; ++round) {
        const QString owner = round % 2 ? u"owner-b"_s : u"owner-a"_s;
        fixture.store->activateOwner(owner);
        fixture.store->saveSnapshot(EmailWorkspaceSnapshot::make(ownerMail(owner, 40), {}, {}, {}, Date::now()), true,
                                    false);
        shownOwner = owner;
        model->activateLocalStorageOwner(owner);
        QCoro::Task<> loading = model->loadForInitialDisplay(HalvicAppIdentity::emailMac);
        if (round % 3 == 2) {
            // Switched away while the load still reads: its result must never appear.
            shownOwner = u"nobody"_s;
            model->handleCloudSignInChanged(false, HalvicAppIdentity::emailMac, false);
            awaitTask(std::move(loading));
            QVERIFY(awaitTask(model->cloudSignOutCleanupTask()->wait()));
            continue;
        }
        awaitTask(std::move(loading));
        // Authorizes directly, without a sign-in, so that the page deliveries below run under a
        // live session's generation.
        model->setCloudSessionAuthorized(true);
        // Pages of this owner still arriving while the owner signs out.
        const quint64 generation = model->cloudSessionGeneration();
        // Four pages of 2, 3, 4 and 5 messages are all started before the sign-out and awaited
        // after it. From then on the expected owner is "nobody", which no message id begins with,
        // so any late page on the screen is a violation.
        std::vector<QCoro::Task<>> deliveries;
        for (int page = 0; page < 4; ++page)
            deliveries.push_back(model->upsertHydratedMessages(ownerMail(owner, 2 + page), generation));
        shownOwner = u"nobody"_s;
        model->handleCloudSignInChanged(false, HalvicAppIdentity::emailMac, false);
        for (QCoro::Task<> &delivery : deliveries)
            awaitTask(std::move(delivery));
        QVERIFY(awaitTask(model->cloudSignOutCleanupTask()->wait()));
        QVERIFY(model->snapshot().isEmpty());
        // Lets the next round start as not loaded, like the first.
        model->setHasLoadedSnapshotFromStore(false);
    }
    QCOMPARE(violations, 0);
}

namespace {

/// Stores `count` messages of `owner` in their own database and leaves no owner active.
void storeOwnerMail(test::WorkspaceFixture &fixture, const QString &owner, int count)
{
    fixture.store->activateOwner(owner);
    fixture.store->saveSnapshot(EmailWorkspaceSnapshot::make(ownerMail(owner, count), {}, {}, {}, Date::now()), true,
                                false);
    fixture.store->activateOwner(std::nullopt);
}

// Takes the part of the id before the first dash, so "ada-m0" gives "ada". It suits only owners
// without a dash: "owner-a-m0" would give "owner". An empty snapshot gives an empty set.
QSet<QString> shownOwners(const EmailWorkspaceViewModel &model)
{
    QSet<QString> owners;
    for (const EmailMessageProjection &message : model.snapshot().messages)
        owners.insert(message.id.section(u'-', 0, 0));
    return owners;
}

} // namespace

void TstEmailWorkspaceSignOut::signInDuringTheStoredLoadShowsTheMail()
{
    // Started signed out (a browser sign-in arrives while the window's first load still reads).
    test::WorkspaceFixture fixture(false);
    storeOwnerMail(fixture, u"ada"_s, 3);
    const auto model = fixture.model(false);
    // Started but not awaited, so that the sign-in below arrives while the load is still open; the
    // next check confirms that it is.
    QCoro::Task<> loading = model->loadForInitialDisplay(HalvicAppIdentity::emailMac);
    QVERIFY(!model->hasLoadedSnapshotFromStore());
    // What the root view does for the sign-in: the owner's stores, then the sign-in change.
    model->activateLocalStorageOwner(u"ada"_s);
    model->handleCloudSignInChanged(true, HalvicAppIdentity::emailMac, false);
    awaitTask(std::move(loading));
    awaitTask(model->session().signInTask()->waitQuietly());
    // The read of nobody's stores was dropped and made again for her: the window shows her mail
    // and the sign-in took effect, instead of loading until the next start.
    QVERIFY(model->hasLoadedSnapshotFromStore());
    QCOMPARE(model->snapshot().messages.size(), 3);
    QCOMPARE(shownOwners(*model), QSet<QString>{u"ada"_s});
    QVERIFY(model->cloudSessionIsAuthorized());
}

// One owner's mail is on screen when she signs out and another signs in. The test starts no load
// for the second owner itself: the sign-in has to do that and finish it before it takes effect.
void TstEmailWorkspaceSignOut::switchedOwnerSeesTheirStoredMail()
{
    test::WorkspaceFixture fixture(false);
    storeOwnerMail(fixture, u"ada"_s, 3);
    storeOwnerMail(fixture, u"bob"_s, 2);
    const auto model = fixture.model(false);
    model->activateLocalStorageOwner(u"ada"_s);
    awaitTask(model->loadForInitialDisplay(HalvicAppIdentity::emailMac));
    model->setCloudSessionAuthorized(true);
    QCOMPARE(shownOwners(*model), QSet<QString>{u"ada"_s});

    // She signs out and he signs in, in the running application (no cloud here at all).
    QSet<QString> everShown;
    // Connected once her mail is already on screen, so it gathers only what is shown from her
    // sign-out on. The emptied snapshot adds nothing, while a single late message of hers would
    // leave "ada" in the set for good.
    connect(model.get(), &EmailWorkspaceViewModel::snapshotChanged, model.get(),
            [&] { everShown.unite(shownOwners(*model)); });
    model->handleCloudSignInChanged(false, HalvicAppIdentity::emailMac, false);
    QVERIFY(awaitTask(model->cloudSignOutCleanupTask()->wait()));
    model->activateLocalStorageOwner(u"bob"_s);
    model->handleCloudSignInChanged(true, HalvicAppIdentity::emailMac, false);
    // The sign-in itself has started a load of the stored mail, which must be there before its
    // task is awaited.
    QVERIFY(model->session().storedLoadTask());
    awaitTask(model->session().signInTask()->waitQuietly());
    // His stored mail is shown by the time the sign-in takes effect, hers never again.
    QCOMPARE(shownOwners(*model), QSet<QString>{u"bob"_s});
    QVERIFY(model->cloudSessionIsAuthorized());
    QCOMPARE(everShown, QSet<QString>{u"bob"_s});
}

// Runs the tests on a QCoreApplication, without a GUI; the tasks and QTRY_VERIFY need its event
// loop. The moc output is included below because the Q_OBJECT class is declared in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TstEmailWorkspaceSignOut)
#include "tst_EmailWorkspaceSignOut.moc"
