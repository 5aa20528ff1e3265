#include "AwaitTask.h"
#include "InMemoryHostedAuthClient.h"
#include "PoolWork.h"
#include "RecordingRootWorkspace.h"
#include "cloud/inbox-client/HalvicInboxCloudClient.h"
#include "core/mail-ui/EmailAppRootView.h"
#include "core/session/EmailCloudAuth.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "json/JsonWriter.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;
using halvic::test::InMemoryHostedAuthClient;
using halvic::test::RecordingRootWorkspace;

Q_DECLARE_METATYPE(halvic::EmailCloudAuthState)

class TstEmailAppRootView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void startUp_data();
    void startUp();
    void startUpAheadOfTheWindowRunsOnceForIt();
    void ownerCacheCheck_data();
    void ownerCacheCheck();
    void signInClearsTheOldOwnerBeforeActivatingTheNew();
    void sameOwnerAgainChangesNothing();
    void signOutWithdrawsAtOnce();
    void staleActivationStopsAndTheNewerOneProceeds();
    void failedCleanupLeavesTheOwnerInactive();
    void commandsReachTheWorkspaceExceptTheShortcutSheet_data();
    void commandsReachTheWorkspaceExceptTheShortcutSheet();
    void launcherBadgeFollowsTheUnreadCount();
    void windowWithoutLiveRefreshOnlyFlushes();
    void selectedDraftOpensOnceAndClears();
    void railSelectsDestinationsAndTheCombinedInbox();
    void accountControlsFollowTheState();
    void theOverviewIsAskedForAgainWhenTheOwnerChanges();

private:
    void configureSignIn(bool available, const QString &user = {}, const std::optional<QString> &organization = {});
    std::unique_ptr<EmailAppRootView> makeRoot(bool startsLiveRefresh = true, bool usesCloudAuthentication = true);
    void postSignIn(const EmailCloudAuthState &state);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<InMemoryKeychain> m_keychain;
    std::unique_ptr<InMemoryHostedAuthClient> m_client;
    std::unique_ptr<RecordingRootWorkspace> m_workspace;
    QList<std::optional<QString>> m_badges;
    QStringList m_openedDrafts;
    /// The Overview's client handed to the next root made; none by default.
    std::shared_ptr<const HalvicInboxCloudClient> m_inboxClient;
};

namespace {

EmailCloudAuthState signedInState(const QString &user, std::optional<QString> organization = {})
{
    return {true, u"sess_"_s + user, user, std::move(organization)};
}

} // namespace

void TstEmailAppRootView::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
    m_keychain = std::make_unique<InMemoryKeychain>();
    m_client = std::make_unique<InMemoryHostedAuthClient>();
    m_workspace = std::make_unique<RecordingRootWorkspace>();
    m_badges.clear();
    m_openedDrafts.clear();
    m_inboxClient.reset();
    EmailCloudAuth::resetForTesting();
    EmailCloudAuth::install(
        {m_client.get(), m_client.get(), u"com.halvicworks.email.mac"_s, m_keychain.get(), m_defaults.get()});
}

void TstEmailAppRootView::cleanup()
{
    EmailCloudAuth::resetForTesting();
    m_workspace.reset();
    m_client.reset();
}

void TstEmailAppRootView::configureSignIn(bool available, const QString &user,
                                          const std::optional<QString> &organization)
{
    if (!user.isEmpty())
        m_client->signInAs(user, u"sess_"_s + user, organization);
    m_client->setLoaded(true);
    if (available)
        EmailCloudAuth::bootstrap(Bundle({{u"HALVIC_EMAIL_CLERK_PUBLISHABLE_KEY"_s, u"pk_test_abc"_s}}), {}, {});
}

std::unique_ptr<EmailAppRootView> TstEmailAppRootView::makeRoot(bool startsLiveRefresh, bool usesCloudAuthentication)
{
    EmailAppRootView::Dependencies dependencies;
    dependencies.workspace = m_workspace.get();
    dependencies.startsLiveRefresh = startsLiveRefresh;
    dependencies.usesCloudAuthentication = usesCloudAuthentication;
    dependencies.defaults = m_defaults.get();
    dependencies.setDockBadge = [this](const std::optional<QString> &label) { m_badges.append(label); };
    dependencies.openDraftWindow = [this](const QString &id) { m_openedDrafts.append(id); };
    dependencies.observesApplicationState = false;
    dependencies.inboxClient = m_inboxClient;
    return std::make_unique<EmailAppRootView>(std::move(dependencies));
}

void TstEmailAppRootView::postSignIn(const EmailCloudAuthState &state)
{
    // What the sign-in client says now, then the notification that announces it.
    if (state.isSignedIn)
        m_client->signInAs(*state.userID, *state.sessionID, state.organizationID);
    else
        m_client->setSession(std::nullopt);
    NotificationCenter::defaultCenter().post(QString::fromUtf16(EmailCloudAuth::signInDidChangeNotification), nullptr,
                                             state.userInfo());
}

void TstEmailAppRootView::startUp_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("cached");
    QTest::addColumn<bool>("usesCloudAuthentication");
    QTest::addColumn<bool>("cleanupSucceeds");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<QString>("cachedAfter");

    QTest::newRow("first launch signed in")
        << true << u"u1"_s << QString() << true << true
        << QStringList{u"owner:u1:personal"_s, u"signOutCleanup"_s,         u"owner:u1:personal"_s, u"load"_s,
                       u"authorize:true"_s,    u"signInChanged:true:live"_s}
        << true << u"u1:personal"_s;
    QTest::newRow("same owner as cached: authorised before loading")
        << true << u"u1"_s << u"u1:personal"_s << true << true
        << QStringList{u"owner:u1:personal"_s, u"authorize:true"_s, u"load"_s, u"authorize:true"_s,
                       u"signInChanged:true:live"_s}
        << true << u"u1:personal"_s;
    QTest::newRow("signed out with sign-in available: clean-up, no live refresh")
        << true << QString() << u"u1:personal"_s << true << true
        << QStringList{u"owner:none"_s, u"signOutCleanup"_s, u"owner:none"_s, u"load"_s, u"authorize:false"_s} << false
        << u"u1:personal"_s;
    QTest::newRow("no sign-in in this build, a cloud client")
        << false << QString() << QString() << true << true
        << QStringList{u"owner:none"_s, u"authorize:true"_s, u"load"_s, u"authorize:true"_s, u"startLiveRefresh"_s}
        << true << QString();
    QTest::newRow("without cloud authentication while signed in")
        << true << u"u1"_s << QString() << false << true
        << QStringList{u"authorize:true"_s, u"load"_s, u"authorize:true"_s, u"signInChanged:true:live"_s} << true
        << QString();
    QTest::newRow("clean-up fails: nothing loads")
        << true << u"u2"_s << u"u1:personal"_s << true << false
        << QStringList{u"owner:u2:personal"_s, u"signOutCleanup"_s, u"resetToSignedOut"_s} << false << u"u1:personal"_s;
}

void TstEmailAppRootView::startUp()
{
    QFETCH(bool, available);
    QFETCH(QString, user);
    QFETCH(QString, cached);
    QFETCH(bool, usesCloudAuthentication);
    QFETCH(bool, cleanupSucceeds);
    QFETCH(QStringList, calls);
    QFETCH(bool, authorized);
    QFETCH(QString, cachedAfter);
    if (!cached.isEmpty())
        m_defaults->setValue(EmailAppRootView::cacheOwnerKey, cached);
    configureSignIn(available, user);
    m_workspace->cleanupSucceeds = cleanupSucceeds;
    auto root = makeRoot(true, usesCloudAuthentication);
    awaitTask(root->runStartUp());
    QCOMPARE(m_workspace->calls, calls);
    QCOMPARE(root->cloudBackendIsAuthorized(), authorized);
    QCOMPARE(m_defaults->string(EmailAppRootView::cacheOwnerKey).value_or(QString()), cachedAfter);
}

void TstEmailAppRootView::startUpAheadOfTheWindowRunsOnceForIt()
{
    configureSignIn(true, u"u1"_s);
    auto root = makeRoot(true, false);
    const auto loads = [this] { return m_workspace->calls.count(u"load"_s); };
    root->startUpAheadOfWindow();
    QTRY_COMPARE(loads(), 1);
    QTRY_VERIFY(m_workspace->calls.contains(u"signInChanged:true:live"_s));
    // The first window's own start finds it under way.
    root->startUp();
    QVERIFY(test::flushQueuedWork());
    QCOMPARE(loads(), 1);
    // A window shown again later starts it again, as without the early start.
    root->startUp();
    QTRY_COMPARE(loads(), 2);
}

void TstEmailAppRootView::ownerCacheCheck_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<EmailCloudAuthState>("state");
    QTest::addColumn<QString>("cached");
    QTest::addColumn<int>("check");
    const int notApplicable = int(EmailCloudOwnerCacheCheck::notApplicable);
    const int same = int(EmailCloudOwnerCacheCheck::sameOwner);
    const int cleanup = int(EmailCloudOwnerCacheCheck::needsCleanup);
    QTest::newRow("sign-in unavailable") << false << signedInState(u"u1"_s) << u"u1:personal"_s << notApplicable;
    QTest::newRow("signed out") << true << EmailCloudAuthState() << u"u1:personal"_s << cleanup;
    QTest::newRow("no user") << true << EmailCloudAuthState{true, u"s"_s, std::nullopt, std::nullopt}
                             << u"u1:personal"_s << cleanup;
    QTest::newRow("nothing cached") << true << signedInState(u"u1"_s) << QString() << cleanup;
    QTest::newRow("same owner") << true << signedInState(u"u1"_s, u"org1"_s) << u"u1:org1"_s << same;
    QTest::newRow("now in an organisation") << true << signedInState(u"u1"_s, u"org1"_s) << u"u1:personal"_s << cleanup;
    QTest::newRow("another user") << true << signedInState(u"u2"_s) << u"u1:personal"_s << cleanup;
}

void TstEmailAppRootView::ownerCacheCheck()
{
    QFETCH(bool, available);
    QFETCH(EmailCloudAuthState, state);
    QFETCH(QString, cached);
    QFETCH(int, check);
    if (!cached.isEmpty())
        m_defaults->setValue(EmailAppRootView::cacheOwnerKey, cached);
    configureSignIn(available);
    auto root = makeRoot();
    QCOMPARE(int(root->cacheOwnerCheck(state)), check);
}

void TstEmailAppRootView::signInClearsTheOldOwnerBeforeActivatingTheNew()
{
    configureSignIn(true);
    auto root = makeRoot();
    root->setCloudSignInPresented(true);
    postSignIn(signedInState(u"u1"_s));
    QVERIFY(!root->isCloudSignInPresented());
    QVERIFY(root->isCloudSignedIn());
    QTRY_COMPARE(m_workspace->calls,
                 (QStringList{u"signInChanged:false:live"_s, u"owner:u1:personal"_s, u"signInChanged:true:live"_s}));
    QVERIFY(root->cloudBackendIsAuthorized());
    QCOMPARE(m_defaults->string(EmailAppRootView::cacheOwnerKey), u"u1:personal"_s);

    // Switching organisation is another owner: the same sequence again.
    m_workspace->calls.clear();
    postSignIn(signedInState(u"u1"_s, u"org1"_s));
    QTRY_COMPARE(m_workspace->calls,
                 (QStringList{u"signInChanged:false:live"_s, u"owner:u1:org1"_s, u"signInChanged:true:live"_s}));
    QCOMPARE(m_defaults->string(EmailAppRootView::cacheOwnerKey), u"u1:org1"_s);
}

void TstEmailAppRootView::sameOwnerAgainChangesNothing()
{
    configureSignIn(true, u"u1"_s);
    auto root = makeRoot();
    QVERIFY(root->isCloudSignedIn());
    postSignIn(signedInState(u"u1"_s));
    QTest::qWait(0);
    QVERIFY(m_workspace->calls.isEmpty());
}

void TstEmailAppRootView::signOutWithdrawsAtOnce()
{
    configureSignIn(true, u"u1"_s);
    auto root = makeRoot();
    awaitTask(root->runStartUp());
    QVERIFY(root->cloudBackendIsAuthorized());
    m_workspace->calls.clear();
    postSignIn(EmailCloudAuthState());
    QCOMPARE(m_workspace->calls, QStringList{u"signInChanged:false:live"_s});
    QVERIFY(!root->cloudBackendIsAuthorized());
    QCOMPARE(root->accountStateText(), u"signedOut"_s);
    // The device still knows whose data it held; only a sign-in replaces it.
    QCOMPARE(m_defaults->string(EmailAppRootView::cacheOwnerKey), u"u1:personal"_s);
}

void TstEmailAppRootView::staleActivationStopsAndTheNewerOneProceeds()
{
    configureSignIn(true);
    auto root = makeRoot();
    m_workspace->cleanupRunning = true;
    postSignIn(signedInState(u"u1"_s));
    postSignIn(signedInState(u"u2"_s));
    QTest::qWait(0);
    QCOMPARE(m_workspace->calls, (QStringList{u"signInChanged:false:live"_s, u"signInChanged:false:live"_s}));
    m_workspace->finishCleanup(true);
    QTRY_COMPARE(m_workspace->calls.size(), 4);
    QCOMPARE(m_workspace->calls.mid(2), (QStringList{u"owner:u2:personal"_s, u"signInChanged:true:live"_s}));
    QCOMPARE(m_defaults->string(EmailAppRootView::cacheOwnerKey), u"u2:personal"_s);
}

void TstEmailAppRootView::failedCleanupLeavesTheOwnerInactive()
{
    m_defaults->setValue(EmailAppRootView::cacheOwnerKey, u"u0:personal"_s);
    configureSignIn(true);
    auto root = makeRoot();
    m_workspace->cleanupRunning = true;
    postSignIn(signedInState(u"u1"_s));
    m_workspace->finishCleanup(false);
    QTest::qWait(0);
    QCOMPARE(m_workspace->calls, QStringList{u"signInChanged:false:live"_s});
    QVERIFY(!root->cloudBackendIsAuthorized());
    QCOMPARE(root->accountStateText(), u"paused"_s);
    QCOMPARE(m_defaults->string(EmailAppRootView::cacheOwnerKey), u"u0:personal"_s);
}

void TstEmailAppRootView::commandsReachTheWorkspaceExceptTheShortcutSheet_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("sheet");
    QTest::newRow("archive") << QVariant(u"archive"_s) << QStringList{u"command:archive"_s} << false;
    QTest::newRow("save as PDF is passed on too")
        << QVariant(u"saveThreadPDF"_s) << QStringList{u"command:saveThreadPDF"_s} << false;
    QTest::newRow("keyboard shortcuts") << QVariant(u"showKeyboardShortcuts"_s) << QStringList() << true;
    QTest::newRow("capitalised") << QVariant(u"Archive"_s) << QStringList() << false;
    QTest::newRow("empty") << QVariant(QString()) << QStringList() << false;
    QTest::newRow("number") << QVariant(7) << QStringList() << false;
}

void TstEmailAppRootView::commandsReachTheWorkspaceExceptTheShortcutSheet()
{
    QFETCH(QVariant, value);
    QFETCH(QStringList, calls);
    QFETCH(bool, sheet);
    configureSignIn(false);
    auto root = makeRoot();
    NotificationCenter::defaultCenter().post(u"HalvicEmailCommand"_s, nullptr, {{u"command"_s, value}});
    QCOMPARE(m_workspace->calls, calls);
    QCOMPARE(root->isKeyboardShortcutsPresented(), sheet);
}

void TstEmailAppRootView::launcherBadgeFollowsTheUnreadCount()
{
    configureSignIn(false);
    auto root = makeRoot();
    m_workspace->setUnreadCount(5);
    m_workspace->setUnreadCount(0);
    m_workspace->setUnreadCount(-2);
    QCOMPARE(m_badges, (QList<std::optional<QString>>{std::nullopt, u"5"_s, std::nullopt, std::nullopt}));
}

void TstEmailAppRootView::windowWithoutLiveRefreshOnlyFlushes()
{
    configureSignIn(false);
    auto root = makeRoot(false);
    root->handleScenePhaseChange(EmailAppRootView::ScenePhase::active);
    NotificationCenter::defaultCenter().post(u"HalvicEmailConnectionsDidChange"_s);
    root->handleScenePhaseChange(EmailAppRootView::ScenePhase::background);
    QCOMPARE(m_workspace->calls, QStringList{u"flush"_s});

    m_workspace->calls.clear();
    auto live = makeRoot(true);
    live->handleScenePhaseChange(EmailAppRootView::ScenePhase::active);
    live->handleScenePhaseChange(EmailAppRootView::ScenePhase::inactive);
    QCOMPARE(m_workspace->calls, (QStringList{u"resumeLiveRefresh"_s, u"flush"_s}));
}

void TstEmailAppRootView::selectedDraftOpensOnceAndClears()
{
    configureSignIn(false);
    m_workspace->drafts = {u"d1"_s};
    auto root = makeRoot();
    m_workspace->selectDraft(u"d1"_s);
    QCOMPARE(m_openedDrafts, QStringList{u"d1"_s});
    QCOMPARE(m_workspace->draftID, std::nullopt);
    // Selecting it again raises the same window again.
    m_workspace->selectDraft(u"d1"_s);
    QCOMPARE(m_openedDrafts, (QStringList{u"d1"_s, u"d1"_s}));
    // A draft that does not exist is left selected.
    m_workspace->selectDraft(u"gone"_s);
    QCOMPARE(m_openedDrafts.size(), 2);
    QCOMPARE(m_workspace->draftID, u"gone"_s);
}

void TstEmailAppRootView::railSelectsDestinationsAndTheCombinedInbox()
{
    configureSignIn(false);
    auto root = makeRoot();
    root->selectDestination(u"allMail"_s);
    QVERIFY(m_workspace->calls.isEmpty());
    root->selectDestination(u"calendar"_s);
    QCOMPARE(root->destinationTitle(), u"Calendar"_s);
    m_workspace->combinedInbox = false;
    root->selectMail();
    QCOMPARE(m_workspace->calls,
             (QStringList{u"destination:calendar"_s, u"destination:allMail"_s, u"combinedInbox"_s}));
    m_workspace->calls.clear();
    root->selectMail();
    QVERIFY(m_workspace->calls.isEmpty());
}

void TstEmailAppRootView::accountControlsFollowTheState()
{
    configureSignIn(true, u"u1"_s);
    auto root = makeRoot();
    // Signed in but not yet authorised: All Mail hides the header.
    QCOMPARE(root->accountStateText(), u"paused"_s);
    QVERIFY(!root->showsRootHeader());
    awaitTask(root->runStartUp());
    QCOMPARE(root->accountStateText(), u"ready"_s);
    m_workspace->setSyncing(true);
    QCOMPARE(root->accountStateText(), u"syncing"_s);
    QCOMPARE(root->syncStatusText(), u"Finishing sync\u2026"_s);
    root->selectDestination(u"settings"_s);
    QVERIFY(root->showsRootHeader());
    QCOMPARE(root->undoTitle(), u"Undo"_s);
    m_workspace->newestUndoLabel = u"Undo archive"_s;
    QCOMPARE(root->undoTitle(), u"Undo archive"_s);
}

void TstEmailAppRootView::theOverviewIsAskedForAgainWhenTheOwnerChanges()
{
    // The cloud offers the Overview to u1 and not to u2 (404); the token is the signed-in user's,
    // and none while nobody is signed in.
    int tokenAsks = 0;
    QStringList askedBy;
    const auto token = [&tokenAsks]() -> QCoro::Task<std::optional<QString>> {
        ++tokenAsks;
        const std::optional<QString> user = EmailCloudAuth::currentState().userID;
        co_return user ? std::optional<QString>(u"token-"_s + *user) : std::nullopt;
    };
    const auto cloud = [&askedBy](MailHttpRequest request) -> QCoro::Task<MailHttpResponse> {
        const QByteArray bearer = request.header("Authorization").value_or(QByteArray());
        askedBy.append(QString::fromUtf8(bearer.mid(bearer.indexOf("token-") + 6)));
        MailHttpResponse response;
        if (request.url.path().endsWith(u"/configuration") && bearer == "Bearer token-u1") {
            response.statusCode = 200;
            response.body = json::encode(QJsonObject{{u"configuration"_s, InboxConfigurationSnapshot().toJson()}});
        } else {
            response.statusCode = 404;
            response.body = "{}";
        }
        co_return response;
    };
    m_inboxClient = std::make_shared<const HalvicInboxCloudClient>(
        HalvicCloudConfiguration(QUrl(u"https://cloud.invalid/"_s), std::nullopt, 50), cloud, token);

    configureSignIn(true);
    auto root = makeRoot();
    awaitTask(root->runStartUp());
    // Signed out at start: the check asks for a token, gets none and reaches no cloud.
    QTRY_COMPARE(tokenAsks, 1);
    QCOMPARE(root->inboxCapability(), u"unknown"_s);
    QVERIFY(askedBy.isEmpty());

    postSignIn(signedInState(u"u1"_s));
    QTRY_COMPARE(root->inboxCapability(), u"enabled"_s);
    QCOMPARE(askedBy, QStringList{u"u1"_s});

    // Another owner: what the first was offered goes with it, and the new owner is asked.
    postSignIn(signedInState(u"u2"_s));
    QTRY_COMPARE(root->inboxCapability(), u"disabled"_s);
    QCOMPARE(askedBy, (QStringList{u"u1"_s, u"u2"_s}));
    QVERIFY(!root->railDestinations().contains(u"feed"_s));
}

QTEST_MAIN(TstEmailAppRootView)
#include "tst_EmailAppRootView.moc"
