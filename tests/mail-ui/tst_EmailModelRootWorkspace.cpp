/*
 * Drives EmailAppRootView through a workspace adapter over a real EmailWorkspaceViewModel and
 * checks which owner's mail can be seen. Account tests seed the fixture's store per owner, sign in
 * through an in-memory client and let start-up or a posted notification activate the owner. Trial
 * tests build the same chain over a synthetic mailbox and check that its mail stays out of the
 * settings and the folder. A last table-driven test changes the model or the adapter and expects
 * the adapter's matching signal. The root view points to the adapter and the adapter to the model,
 * so they are built upwards and torn down downwards.
 */
#include "AwaitTask.h"
#include "InMemoryHostedAuthClient.h"
#include "core/mail-ui/EmailAppRootView.h"
#include "core/mail-ui/EmailFixtureRootWorkspace.h"
#include "core/mail-ui/EmailModelRootWorkspace.h"
#include "core/mail-ui/EmailThreadDetailPaneModel.h"
#include "core/mail-ui/EmailWorkspaceAllMailModel.h"
#include "core/model/EmailFixtureData.h"
#include "core/session/EmailCloudAuth.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/workspace/EmailWorkspaceActor.h"
#include "core/workspace/EmailWorkspaceMailActions.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "tests/workspace/WorkspaceFixture.h"

#include <QtCore/QDirIterator>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;
using halvic::test::InMemoryHostedAuthClient;
using halvic::test::workspaceMessage;

// The root view over the real workspace model: sign-in, owner switches and sign-out reach the
// model's stores, so what the window shows belongs to the signed-in owner only.
class TstEmailModelRootWorkspace : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void signedInStartUpShowsTheOwnersMail();
    void signOutAndAnotherOwnerShowNothingOfTheFirst();
    void failedCleanupKeepsTheNextOwnerOut();
    void syntheticMailboxShowsWithoutSigningIn();
    void aShownThreadOfTheSyntheticMailboxIsReadInThisProcessOnly();
    void changesOfTheModelReachTheRootView_data();
    void changesOfTheModelReachTheRootView();

private:
    void seedOwner(const QString &owner, const QStringList &ids);
    void signIn(const QString &user);
    void signOut();
    void makeRoot(EmailWorkspaceViewModel::Dependencies dependencies);
    void startSyntheticMailbox(UserDefaults &defaults, const QString &folder);
    static void verifyNothingWritten(UserDefaults &defaults, const QString &folder);
    QStringList shownThreadAccounts() const;

    // The order matters: each object uses ones declared above it, so destruction in reverse order
    // matches cleanup() even when that has not run.
    std::unique_ptr<test::WorkspaceFixture> m_fixture;
    std::unique_ptr<InMemoryHostedAuthClient> m_client;
    std::unique_ptr<EmailWorkspaceViewModel> m_model;
    std::unique_ptr<EmailModelRootWorkspace> m_workspace;
    std::unique_ptr<EmailAppRootView> m_root;
};

void TstEmailModelRootWorkspace::init()
{
    m_fixture = std::make_unique<test::WorkspaceFixture>(false);
    m_client = std::make_unique<InMemoryHostedAuthClient>();
    EmailCloudAuth::resetForTesting();
    // Auth and model share the fixture's defaults. Only raw pointers are passed, so the fixture
    // and the client must outlive the installed auth.
    EmailCloudAuth::install({m_client.get(), m_client.get(), u"com.halvicworks.email.mac"_s, m_fixture->keychain.get(),
                             m_fixture->defaults.get()});
    // Auth is available from here on but nobody is signed in; each account test signs in on its
    // own, before or after building the root view.
    m_client->setLoaded(true);
    EmailCloudAuth::bootstrap(Bundle({{u"HALVIC_EMAIL_CLERK_PUBLISHABLE_KEY"_s, u"pk_test_abc"_s}}), {}, {});
}

// Users go before what they use: the root view, the adapter and the model first, then the auth
// layer, and only then the client and the fixture with its keychain, defaults and store.
void TstEmailModelRootWorkspace::cleanup()
{
    m_root.reset();
    m_workspace.reset();
    m_model.reset();
    EmailCloudAuth::resetForTesting();
    m_client.reset();
    m_fixture.reset();
}

// Fills one owner's stored mail before any model exists. The owner has to be active while messages
// are merged, and is deactivated at the end so that a test starts with no active owner and must
// get there by signing in.
void TstEmailModelRootWorkspace::seedOwner(const QString &owner, const QStringList &ids)
{
    ChunkedList<EmailMessageProjection> messages;
    // The size is read before the append, so the second argument grows by one per message: m1 gets
    // 1000, m2 1001, m3 1002.
    for (const QString &id : ids)
        messages.append(workspaceMessage(id, 1000 + messages.size(), owner));
    m_fixture->store->activateOwner(owner);
    m_fixture->store->mergeMessages(messages, Date(5000));
    m_fixture->store->activateOwner(std::nullopt);
}

// Changes the client before posting, so that code reacting to the notification finds the new
// session already in place. There is no organization, and the tests expect user u2 to become owner
// "u2:personal".
void TstEmailModelRootWorkspace::signIn(const QString &user)
{
    m_client->signInAs(user, u"sess_"_s + user, std::nullopt);
    const EmailCloudAuthState state{true, u"sess_"_s + user, user, std::nullopt};
    NotificationCenter::defaultCenter().post(QString::fromUtf16(EmailCloudAuth::signInDidChangeNotification), nullptr,
                                             state.userInfo());
}

// Same order as signIn(): the session is gone before the notification, which carries a
// default-constructed state, is posted.
void TstEmailModelRootWorkspace::signOut()
{
    m_client->setSession(std::nullopt);
    NotificationCenter::defaultCenter().post(QString::fromUtf16(EmailCloudAuth::signInDidChangeNotification), nullptr,
                                             EmailCloudAuthState().userInfo());
}

// Builds model, adapter and root view but does not run start-up; tests that need an owner
// activated await runStartUp() themselves. The dock badge callback does nothing and application
// state is not observed, so neither plays a part in the results.
void TstEmailModelRootWorkspace::makeRoot(EmailWorkspaceViewModel::Dependencies dependencies)
{
    m_model = std::make_unique<EmailWorkspaceViewModel>(std::move(dependencies));
    m_workspace = std::make_unique<EmailModelRootWorkspace>(m_model.get(), HalvicAppIdentity::emailMac);
    EmailAppRootView::Dependencies root;
    root.workspace = m_workspace.get();
    root.defaults = m_fixture->defaults.get();
    root.setDockBadge = [](const std::optional<QString> &) {};
    root.observesApplicationState = false;
    m_root = std::make_unique<EmailAppRootView>(std::move(root));
}

// Collects accounts from both places threads can be shown from, the snapshot and the optional
// initial display, so that another owner's mail is noticed in either. Duplicates are removed:
// three threads of one owner give a single entry.
QStringList TstEmailModelRootWorkspace::shownThreadAccounts() const
{
    QStringList accounts;
    for (const EmailThreadProjection &thread : m_model->snapshot().threads)
        accounts.append(thread.accountId);
    if (const auto &display = m_model->initialDisplay())
        for (const EmailThreadProjection &thread : display->threads)
            accounts.append(thread.accountId);
    accounts.removeDuplicates();
    return accounts;
}

void TstEmailModelRootWorkspace::signedInStartUpShowsTheOwnersMail()
{
    seedOwner(u"u1:personal"_s, {u"m1"_s, u"m2"_s, u"m3"_s});
    // The cached owner equals the one signing in, so start-up has no other owner's data to clear
    // and can show the stored mail.
    m_fixture->defaults->setValue(EmailAppRootView::cacheOwnerKey, u"u1:personal"_s);
    m_client->signInAs(u"u1"_s, u"sess_u1"_s, std::nullopt);
    makeRoot(m_fixture->dependencies(false));

    awaitTask(m_root->runStartUp());
    QVERIFY(m_model->hasLoadedSnapshotFromStore());
    QCOMPARE(int(m_model->snapshot().threads.size()), 3);
    QCOMPARE(shownThreadAccounts(), QStringList{u"u1:personal"_s});
    QVERIFY(m_model->cloudSessionIsAuthorized());
    QCOMPARE(m_model->activeOwnerSession()->owner, u"u1:personal"_s);
    QCOMPARE(m_root->cloudAccountState(), EmailRootAccountState::ready);
}

void TstEmailModelRootWorkspace::signOutAndAnotherOwnerShowNothingOfTheFirst()
{
    seedOwner(u"u1:personal"_s, {u"m1"_s, u"m2"_s});
    seedOwner(u"u2:personal"_s, {u"n1"_s});
    m_fixture->defaults->setValue(EmailAppRootView::cacheOwnerKey, u"u1:personal"_s);
    m_client->signInAs(u"u1"_s, u"sess_u1"_s, std::nullopt);
    makeRoot(m_fixture->dependencies(false));
    awaitTask(m_root->runStartUp());
    QCOMPARE(int(m_model->snapshot().threads.size()), 2);

    // Signing out empties the screen at once, before the clean-up has finished.
    signOut();
    QVERIFY(m_model->snapshot().threads.isEmpty());
    QVERIFY(!m_model->cloudSessionIsAuthorized());
    QVERIFY(m_workspace->hasSignOutCleanupTask());
    // Waits for the clean-up and also requires its result to be true, meaning it succeeded; the
    // next owner's activation depends on that.
    QVERIFY(awaitTask(m_workspace->signOutCleanupResult()));
    QVERIFY(m_model->snapshot().isEmpty());

    // The next owner's activation waits for that clean-up; the window then shows the mail stored
    // for that owner on this device (here there is no cloud), and at no moment the first owner's.
    QSet<QString> everShown;
    // Looks at the screen on every change, not just at the end, so even a brief appearance of the
    // first owner's mail would stay in the set.
    const auto record = [&] {
        const QStringList shown = shownThreadAccounts();
        everShown.unite(QSet<QString>(shown.cbegin(), shown.cend()));
    };
    connect(m_model.get(), &EmailWorkspaceViewModel::snapshotWritten, this, record);
    connect(m_model.get(), &EmailWorkspaceViewModel::initialDisplayChanged, this, record);
    signIn(u"u2"_s);
    // Activation goes on after the notification returns, so this keeps the event loop running
    // until the session is authorized.
    QTRY_VERIFY(m_model->cloudSessionIsAuthorized());
    QCOMPARE(m_model->activeOwnerSession()->owner, u"u2:personal"_s);
    QCOMPARE(shownThreadAccounts(), QStringList{u"u2:personal"_s});
    // Equality asks for two things: u1 was not seen at any recorded change, and u2 was seen at
    // least once, which an empty set would fail.
    QCOMPARE(everShown, QSet<QString>{u"u2:personal"_s});
    QCOMPARE(m_fixture->defaults->string(EmailAppRootView::cacheOwnerKey), u"u2:personal"_s);

    // The first owner's database was emptied by the clean-up: signing in again finds nothing.
    m_fixture->store->activateOwner(u"u1:personal"_s);
    QVERIFY(m_fixture->store->loadSnapshot(false).messages.isEmpty());
}

// The cached owner is u1 but u2 signs in, so start-up must clear u1's data first. When that fails,
// u2 stays unauthorized, the account reads as paused and no threads are shown, not even u2's own
// stored mail.
void TstEmailModelRootWorkspace::failedCleanupKeepsTheNextOwnerOut()
{
    seedOwner(u"u1:personal"_s, {u"m1"_s});
    seedOwner(u"u2:personal"_s, {u"n1"_s});
    m_fixture->defaults->setValue(EmailAppRootView::cacheOwnerKey, u"u1:personal"_s);
    m_client->signInAs(u"u2"_s, u"sess_u2"_s, std::nullopt);
    EmailWorkspaceViewModel::Dependencies dependencies = m_fixture->dependencies(false);
    // Replaces just one step of the clean-up; the exception makes the whole clean-up count as
    // failed.
    dependencies.signOutStorage.removeContent = [] { throw std::runtime_error("content folder is locked"); };
    makeRoot(std::move(dependencies));

    // Another owner than the cached one at start-up: the clean-up runs first and fails.
    awaitTask(m_root->runStartUp());
    QVERIFY(!m_model->cloudSessionIsAuthorized());
    QCOMPARE(m_root->cloudAccountState(), EmailRootAccountState::paused);
    QVERIFY(shownThreadAccounts().isEmpty());
    // The device still names the owner whose data it could not clear.
    QCOMPARE(m_fixture->defaults->string(EmailAppRootView::cacheOwnerKey), u"u1:personal"_s);
}

// Builds the chain for the synthetic mailbox and runs start-up, with cloud authentication turned
// off in the root view. The caller owns defaults and folder, and the members keep using them, so
// the caller must reset root view, adapter and model before those locals go.
void TstEmailModelRootWorkspace::startSyntheticMailbox(UserDefaults &defaults, const QString &folder)
{
    m_model = EmailWorkspaceViewModel::performanceFixture(defaults, folder);
    // The 40 and the date are repeated by the test that builds the expected snapshot; change them
    // in both places or the comparison fails.
    m_workspace =
        std::make_unique<EmailFixtureRootWorkspace>(m_model.get(), HalvicAppIdentity::emailMac, 40, Date(800000000));
    EmailAppRootView::Dependencies root;
    root.workspace = m_workspace.get();
    root.usesCloudAuthentication = false;
    root.defaults = &defaults;
    root.setDockBadge = [](const std::optional<QString> &) {};
    root.observesApplicationState = false;
    m_root = std::make_unique<EmailAppRootView>(std::move(root));
    awaitTask(m_root->runStartUp());
}

// Nothing of the synthetic mail is written: no database, no saved snapshot, no owner.
void TstEmailModelRootWorkspace::verifyNothingWritten(UserDefaults &defaults, const QString &folder)
{
    QVERIFY(!defaults.contains(EmailProjectionStore::workspaceSnapshotKey));
    QVERIFY(!defaults.contains(EmailAppRootView::cacheOwnerKey));
    // Searches subfolders too. The settings file is the one file allowed, and any other fails with
    // its path in the message.
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QVERIFY2(path.endsWith(u"defaults.json"_s), qPrintable(path));
    }
}

void TstEmailModelRootWorkspace::syntheticMailboxShowsWithoutSigningIn()
{
    // The fixture starts without sign-in even where sign-in is configured for the build.
    EmailCloudAuth::resetForTesting();
    // The folder comes before the defaults stored in it, so at the end of the test the defaults
    // are destroyed first.
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(u"defaults.json"_s));
    startSyntheticMailbox(defaults, folder.path());
    const EmailWorkspaceSnapshot expected = EmailFixtureData::largeMailboxSnapshot(40, Date(800000000));
    QCOMPARE(int(m_model->snapshot().threads.size()), 40);
    QCOMPARE(m_model->snapshot().messages, expected.messages);
    QCOMPARE(int(m_model->cachedConnections().size()), 1);
    // Start-up also selects a thread, the first of the generated mailbox.
    QCOMPARE(m_model->selection()->selectedThreadID(), std::optional<QString>(expected.threads.first().id));
    QVERIFY(!m_model->cloudSessionIsAuthorized());
    QVERIFY(!m_model->cloudClient().has_value());
    QVERIFY(!m_model->activeOwnerSession().has_value());

    // Waits for delayed writes first; checking earlier could pass simply because a write had not
    // happened yet.
    m_model->flushPendingSnapshotWritesAndWait();
    verifyNothingWritten(defaults, folder.path());
    // The model and the root view read the settings above: they go first.
    m_root.reset();
    m_workspace.reset();
    m_model.reset();
}

// A thread shown alone for 0.4 s is marked read in the trial too, as it is for an account; with
// no cloud and no store behind the synthetic mailbox, only this process's copies change.
void TstEmailModelRootWorkspace::aShownThreadOfTheSyntheticMailboxIsReadInThisProcessOnly()
{
    EmailCloudAuth::resetForTesting();
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(u"defaults.json"_s));
    startSyntheticMailbox(defaults, folder.path());
    // A copy, so the list of unread threads and the ids picked from it stay as they were when the
    // live snapshot changes.
    const EmailWorkspaceSnapshot before = m_model->snapshot();
    QStringList unread;
    for (const EmailThreadProjection &thread : before.threads)
        if (thread.isUnread)
            unread.append(thread.id);
    // Three are needed to pick from: index 1 is shown and the last stays unshown. With only two,
    // both would be the same thread. Index 0 is passed over, as start-up may already have selected
    // it.
    QVERIFY2(unread.size() >= 3, qPrintable(unread.join(u',')));
    const QString shown = unread.at(1);
    const QString neverShown = unread.last();
    // Searches the current snapshot at each call, since marking a thread read changes the
    // snapshot; a thread copied earlier would keep its old flag.
    const auto thread = [this](const QString &id) {
        for (const EmailThreadProjection &candidate : m_model->snapshot().threads)
            if (candidate.id == id)
                return candidate;
        return EmailThreadProjection();
    };
    const qint64 badgeBefore = m_workspace->unreadMailBadgeCount();

    // The pane is joined to the model through the screen. Both have to be connected before the
    // thread is focused, so that it counts as shown.
    EmailWorkspaceAllMailModel screen;
    screen.setWorkspace(m_model.get());
    EmailThreadDetailPaneModel pane;
    pane.setModel(&screen);
    m_model->selection()->setDestination(EmailDestination::allMail);
    m_model->focusThread(shown, true, false);
    // Runs the event loop so the dwell time can pass; the limit of 10 seconds leaves ample room
    // for slow machines and ends the wait as soon as the flag changes.
    QTRY_VERIFY_WITH_TIMEOUT(!thread(shown).isUnread, 10000);
    // The thread's flag is not enough: each message in it must be found in the snapshot and be
    // read as well.
    for (const QString &id : thread(shown).messageIDs) {
        const auto message = std::find_if(m_model->snapshot().messages.cbegin(), m_model->snapshot().messages.cend(),
                                          [&](const EmailMessageProjection &m) { return m.id == id; });
        QVERIFY(message != m_model->snapshot().messages.cend());
        QVERIFY2(!message->isUnread, qPrintable(id));
    }
    QVERIFY(thread(neverShown).isUnread);
    // Compared with the earlier count and not with a fixed number, as the size of the drop depends
    // on the generated mail.
    QVERIFY(m_workspace->unreadMailBadgeCount() < badgeBefore);
    // The actor holds the same mail, so a later change starts from the read thread.
    EmailWorkspaceSnapshot held = awaitTask(m_model->workspaceActor()->currentSnapshot());
    QCOMPARE(held, m_model->snapshot());
    QVERIFY(!m_model->statusMessage().contains(u"Sign in"_s));

    m_model->flushPendingSnapshotWritesAndWait();
    verifyNothingWritten(defaults, folder.path());
    m_root.reset();
    m_workspace.reset();
    m_model.reset();
}

// Each row names a change and the adapter signal it must cause, written without parentheses.
// Account scope and mailbox share one signal.
void TstEmailModelRootWorkspace::changesOfTheModelReachTheRootView_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("signal");
    QTest::newRow("destination") << u"destination"_s << u"destinationChanged"_s;
    QTest::newRow("account scope") << u"scope"_s << u"accountFilterChanged"_s;
    QTest::newRow("mailbox") << u"mailbox"_s << u"accountFilterChanged"_s;
    QTest::newRow("syncing") << u"syncing"_s << u"isSyncingChanged"_s;
    QTest::newRow("live sync status") << u"status"_s << u"liveSyncStatusChanged"_s;
    QTest::newRow("undo") << u"undo"_s << u"undoLabelChanged"_s;
    QTest::newRow("selected draft") << u"draft"_s << u"selectedDraftIDChanged"_s;
    QTest::newRow("unread mail") << u"unread"_s << u"unreadMailBadgeCountChanged"_s;
}

// Runs without sign-in or start-up: each branch makes one kind of change and reads it back through
// the adapter, and some also through the root view. The signal check at the end is common to all
// rows.
void TstEmailModelRootWorkspace::changesOfTheModelReachTheRootView()
{
    QFETCH(QString, change);
    QFETCH(QString, signal);
    makeRoot(m_fixture->dependencies(false));
    const QMetaObject *meta = m_workspace->metaObject();
    // The lookup needs the full signature, so "isSyncing" has to be found as "isSyncingChanged()".
    // A name that does not exist gives an invalid method, the spy counts nothing and the final
    // check fails.
    const QMetaMethod method = meta->method(meta->indexOfSignal(qPrintable(signal + u"()"_s)));
    QSignalSpy spy(m_workspace.get(), method);
    EmailSelectionCoordinator *selection = m_model->selection();
    if (change == u"destination") {
        selection->setDestination(EmailDestination::settings);
        QCOMPARE(m_workspace->destination(), EmailDestination::settings);
    } else if (change == u"scope") {
        selection->setSelectedAccountFilterIDs({u"a"_s, u"b"_s});
        QCOMPARE(m_workspace->selectedAccountFilterCount(), 2);
    } else if (change == u"mailbox") {
        // Leaves the combined inbox through the model and returns through the adapter, so both
        // directions are covered.
        selection->setMailboxFilter(EmailMailboxFilter::trash);
        QVERIFY(!m_workspace->showsCombinedInbox());
        m_workspace->selectCombinedInbox();
        QCOMPARE(selection->mailboxFilter(), EmailMailboxFilter::combinedInbox);
    } else if (change == u"syncing") {
        m_model->setIsSyncing(true);
        QVERIFY(m_workspace->isSyncing());
    } else if (change == u"status") {
        m_model->modifyLiveSyncStatus([](EmailLiveSyncStatus &status) { status.statusMessage = u"Refreshing"_s; });
        QCOMPARE(m_workspace->liveSyncStatus().statusMessage, u"Refreshing"_s);
    } else if (change == u"undo") {
        // With nothing to undo, the root view falls back to the plain title; after the push it
        // takes the entry's own label.
        QCOMPARE(m_root->undoTitle(), u"Undo"_s);
        EmailUndoEntry entry;
        entry.originalAction = MailMessageAction::archive;
        entry.threadIDs = {u"t1"_s};
        m_model->mailActions().modifyUndoStack([&](EmailUndoStack &stack) { stack.push(entry); });
        QCOMPARE(m_workspace->undoLabel(), entry.label());
        QCOMPARE(m_root->undoTitle(), entry.label());
    } else if (change == u"unread") {
        ChunkedList<EmailMessageProjection> messages{workspaceMessage(u"m1"_s), workspaceMessage(u"m2"_s, 2000)};
        // The flags are set before the snapshot is made, because the threads are built from these
        // same messages.
        for (EmailMessageProjection &message : messages)
            message.isUnread = true;
        m_model->setSnapshot(
            EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date(5000)));
        // QCOMPARE wants equal types on both sides: the adapter counts in qint64, the root view in
        // int.
        QCOMPARE(m_workspace->unreadMailBadgeCount(), qint64(2));
        QCOMPARE(m_root->unreadMailBadgeCount(), 2);
    } else if (change == u"draft") {
        // The selected id is kept even though no such draft exists; selecting does not create one,
        // as hasDraft() confirms.
        m_workspace->setSelectedDraftID(u"draft-1"_s);
        QCOMPARE(m_model->selectedDraftID(), std::optional<QString>(u"draft-1"_s));
        QVERIFY(!m_workspace->hasDraft(u"draft-1"_s));
    }
    // At least one, not exactly one: a row may change the value more than once, as the mailbox row
    // does by going to trash and back.
    QVERIFY(spy.count() >= 1);
}

// Uses a QCoreApplication, so the root view is tested here without a GUI application.
QTEST_GUILESS_MAIN(TstEmailModelRootWorkspace)
#include "tst_EmailModelRootWorkspace.moc"
