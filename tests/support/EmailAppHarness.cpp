/*
 * Brings the application up and down inside a test process, over fake sign-in and cloud servers.
 * setUp() makes the folder, defaults, keychains and servers that last for the whole test, while
 * startApp() builds the model, workspace, root state and QML engine on top of them, each from the
 * one before. quitApp() takes down only that upper layer, so another startApp() finds the same
 * stores and keys. The cloud's handler, signIn() and signOut() share `currentMailbox`, which
 * decides whose mail is served.
 */
#include "EmailAppHarness.h"

#include "AwaitTask.h"
#include "MainWindowViews.h"
#include "cloud/context/HalvicCloudSessionBridge.h"
#include "cloud/inbox-client/HalvicInboxCloudClient.h"
#include "core/compose/EmailComposeRouting.h"
#include "core/drafts/EmailDraftExportSettingsViewModel.h"
#include "core/drafts/EmailMailCommandHistoryViewModel.h"
#include "core/session/EmailCloudAuth.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailFeedRuleStore.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailProjectionStore.h"
#include "foundation/Bundle.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace halvic::test {

EmailAppHarness::EmailAppHarness(QUrl mainWindow)
    : m_mainWindow(std::move(mainWindow))
{
}

// Harmless after an explicit tearDown(): the pointers are null by then and the missing `dir` ends
// the second run early.
EmailAppHarness::~EmailAppHarness()
{
    tearDown();
}

// A failed QVERIFY returns from this function alone. The caller goes on unless it checks
// QTest::currentTestFailed(), and the cloud is then not made yet.
void EmailAppHarness::setUp()
{
    dir = std::make_unique<QTemporaryDir>();
    defaults = std::make_unique<UserDefaults>(dir->filePath(u"defaults.json"_s));
    keychain = std::make_unique<InMemoryKeychain>();
    storeKeychain = std::make_shared<InMemoryKeychain>();

    frontend = std::make_unique<FakeFrontendApi>();
    auth = std::make_unique<FrontendApiAuthClient>(*keychain);
    // EmailCloudAuth is reached through static calls, so it is reset before it receives raw
    // pointers to this harness's objects. tearDown() resets it again before those objects go.
    EmailCloudAuth::resetForTesting();
    EmailCloudAuth::install({auth.get(), auth.get(), u"com.halvicworks.email.mac"_s, keychain.get(), defaults.get()});
    const HalvicProcessEnvironment environment{{u"HALVIC_EMAIL_CLERK_PUBLISHABLE_KEY"_s, frontend->publishableKey()},
                                               {u"HALVIC_EMAIL_CLERK_PROXY_URL"_s, frontend->baseUrl().toString()}};
    EmailCloudAuth::bootstrap(Bundle({{u"HALVIC_EMAIL_CLERK_PUBLISHABLE_KEY"_s, frontend->publishableKey()}}),
                              environment, {u"halvic-email"_s, u"--halvic-email-env-overrides"_s});
    // awaitTask() runs a nested event loop for up to 30 seconds, then throws instead of failing
    // the QVERIFY.
    QVERIFY(awaitTask(EmailCloudAuth::waitUntilLoaded()));

    // Each person's mail lives in a mailbox of their own; the cloud answers from the one of
    // whoever signed in last.
    cloud = std::make_unique<FakeCloudServer>();
    // The mailbox is looked up at each request, so signIn() can change it while the server runs.
    // With nobody signed in, the reply is a 503.
    cloud->setHandler([this](const FakeHttpRequest &request) {
        if (!currentMailbox)
            return FakeHttpReply::json(503, R"({"error":"unavailable"})"_ba);
        return currentMailbox->handle(request);
    });
}

void EmailAppHarness::tearDown()
{
    // Comes first because the model's last writes go to stores inside `dir`, which is deleted at
    // the end.
    quitApp();
    if (!dir)
        return;
    EmailCloudAuth::resetForTesting();
    cloud.reset();
    auth.reset();
    frontend.reset();
    currentMailbox = nullptr;
    keychain.reset();
    defaults.reset();
    dir.reset();
}

void EmailAppHarness::addUser(const QString &email, const QString &password)
{
    frontend->addUser(email, password);
}

// Needs setUp(), and quitApp() before a second start: assigning `model` destroys the old one while
// the old workspace and engine are still built on it.
void EmailAppHarness::startApp(bool withInboxClient)
{
    // The model as the application makes it, with its stores in the test's folder; a later
    // start opens the same stores with the same keys.
    EmailWorkspaceViewModel::Dependencies dependencies(*defaults);
    auto keys = std::make_shared<EmailKeychainLocalKeys>(storeKeychain);
    dependencies.store = std::make_shared<EmailProjectionStore>(
        defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
        QUrl::fromLocalFile(dir->filePath(u"tenants"_s)), std::nullopt, keys, std::nullopt);
    dependencies.contentStore =
        std::make_shared<EmailContentStore>(QUrl::fromLocalFile(dir->filePath(u"content"_s)),
                                            HalvicAppIdentity::emailMac, u"personal-inbox"_s, std::nullopt, true);
    dependencies.ruleStore =
        std::make_shared<EmailFeedRuleStore>(defaults.get(), EmailFeedRuleStore::customRulesKey, std::nullopt);
    HalvicMailCloudClient client(HalvicCloudConfiguration(cloud->baseUrl(), std::nullopt, 50),
                                 HalvicMailCloudClient::networkAccessFetch());
    client.readTokensFrom(HalvicCloudSessionBridge::shared());
    dependencies.cloudClient = std::move(client);
    // Taken from the sign-in state at this moment, so signing in before or after the start gives
    // the model a different beginning.
    dependencies.cloudSessionIsAuthorized = EmailWorkspaceViewModel::initialAuthorization(
        EmailCloudAuth::currentState().isSignedIn, EmailCloudAuth::isAvailable(), true);
    model = std::make_unique<EmailWorkspaceViewModel>(std::move(dependencies));
    model->selection()->setDestination(EmailDestination::allMail);
    workspace = std::make_unique<EmailModelRootWorkspace>(model.get(), HalvicAppIdentity::emailMac);
    EmailAppRootView::Dependencies root;
    root.workspace = workspace.get();
    root.defaults = defaults.get();
    root.setDockBadge = [](const std::optional<QString> &) {};
    root.observesApplicationState = false;
    if (withInboxClient) {
        // As the application's client: the session's token, read at every request.
        root.inboxClient = std::make_shared<const HalvicInboxCloudClient>(
            HalvicCloudConfiguration(cloud->baseUrl(), std::nullopt, 50), &HalvicInboxCloudClient::urlSessionFetch);
        root.overviewStore = model->store();
    }
    rootState = std::make_unique<EmailAppRootView>(std::move(root));
    openWindow();
}

// Also fine when the application was never started, as resetting a null pointer does nothing.
void EmailAppHarness::quitApp()
{
    if (model) {
        model->recordMailChangesForExit();
        model->flushPendingSnapshotWritesAndWait();
    }
    // Goes before the objects its QML was given as properties. The window is one of the engine's
    // root objects and dies with it, hence the cleared pointer.
    engine.reset();
    window = nullptr;
    rootState.reset();
    workspace.reset();
    model.reset();
}

void EmailAppHarness::openWindow()
{
    engine = std::make_unique<QQmlApplicationEngine>();
    // As the application does: the compose windows' routing, with the history and draft recovery.
    EmailComposeRouting *routing = EmailComposeRouting::install(model.get(), engine.get());
    QVERIFY(routing);
    // Must precede load(): initial properties are applied while the root object is being created.
    engine->setInitialProperties({{u"rootState"_s, QVariant::fromValue(rootState.get())},
                                  {u"workspace"_s, QVariant::fromValue(model.get())},
                                  {u"mailCommandHistory"_s, QVariant::fromValue(routing->mailCommandHistory())},
                                  {u"draftRecovery"_s, QVariant::fromValue(routing->draftRecovery())}});
    engine->load(m_mainWindow);
    QVERIFY(!engine->rootObjects().isEmpty());
    window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(awaitMainWindowViews(window));
}

// The mailbox is set before the sign-in, so requests that follow at once already find it. It is
// not owned and must outlive its use by the cloud. A refused sign-in is rethrown by awaitTask().
void EmailAppHarness::signIn(const QString &email, const QString &password, FakeMailbox *mailbox)
{
    currentMailbox = mailbox;
    awaitTask(EmailCloudAuth::signInFlow()->signInWithPassword(email, password));
    QVERIFY(EmailCloudAuth::isSignedIn());
}

// The mailbox stays until the sign-out has finished, so requests made on the way are still
// answered from it.
void EmailAppHarness::signOut()
{
    awaitTask(EmailCloudAuth::signOut());
    currentMailbox = nullptr;
    QVERIFY(!EmailCloudAuth::isSignedIn());
}

QQuickItem *EmailAppHarness::item(const QString &name) const
{
    return window ? window->findChild<QQuickItem *>(name) : nullptr;
}

QQuickItem *EmailAppHarness::shownItem(const QString &name) const
{
    return window ? shownItem(window->contentItem(), name) : nullptr;
}

// Searches level by level, so of two visible matches the one nearer to `root` wins. isVisible() is
// false below a hidden ancestor, which rules out items on hidden pages.
QQuickItem *EmailAppHarness::shownItem(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem *candidate = pending.takeFirst();
        if (candidate->objectName() == name && candidate->isVisible())
            return candidate;
        pending += candidate->childItems();
    }
    return nullptr;
}

// Neither starts the application nor signs in: until the test calls signIn() with `mailbox`, the
// cloud answers 503. Both members are held by pointer, so their addresses survive the return.
AdaAtTheWindow adaAtTheWindow(const QUrl &mainWindow)
{
    AdaAtTheWindow made{std::make_unique<EmailAppHarness>(mainWindow), std::make_unique<FakeMailbox>()};
    made.app->setUp();
    made.app->addUser(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"));
    made.mailbox->now = QDateTime::currentMSecsSinceEpoch();
    made.mailbox->addAccount(cloudAccount(QStringLiteral("acct-ada"), QStringLiteral("ada@example.com")));
    return made;
}

} // namespace halvic::test
