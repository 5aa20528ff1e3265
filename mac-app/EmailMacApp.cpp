#include "EmailMacApp.h"

#include "EmailMacWindowRecoveryController.h"
#include "HalvicAppleUpdates/HalvicMacUpdater.h"
#include "app-core/desktop/HalvicQuitSignals.h"
#include "app-core/identity/HalvicAppIdentity.h"
#include "app-core/theme/HalvicEnvironment.h"
#include "cloud/inbox-client/HalvicInboxCloudClient.h"
#include "core/compose/EmailComposeRouting.h"
#include "core/drafts/EmailDraftExportSettingsViewModel.h"
#include "core/drafts/EmailMailCommandHistoryViewModel.h"
#include "core/mail-ui/EmailAppRootView.h"
#include "core/mail-ui/EmailFixtureRootWorkspace.h"
#include "core/mail-ui/EmailModelRootWorkspace.h"
#include "core/mail-ui/EmailRootWorkspace.h"
#include "core/model/EmailFixtureData.h"
#include "core/reading/EmailMailWebEngine.h"
#include "core/session/EmailCallbackUrlRelay.h"
#include "core/session/EmailCloudAuth.h"
#include "core/session/EmailUrlSchemeRegistration.h"
#include "core/workspace/EmailFirstScreenFrames.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QSessionManager>
#include <QtGui/QWindow>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickWindow>

#include <chrono>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcApp, "halvic.email.app", QtInfoMsg)

namespace halvic {

namespace {

// How long the work that can wait after the whole load waits for the frame that shows its rows.
constexpr std::chrono::milliseconds deferredWorkWaitsAtMost{1000};
// How long the reading pane's web views wait for that frame, from the start: a start that shows
// no whole list (nothing stored yet) gets them then.
constexpr std::chrono::milliseconds webViewsWaitAtMost{3000};

HalvicProcessEnvironment processEnvironment()
{
    HalvicProcessEnvironment environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &name : system.keys())
        environment.insert(name, system.value(name));
    return environment;
}

void handleCallback(const QUrl &url)
{
    [](QUrl url) -> QCoro::Task<> {
        const bool handled = co_await EmailCloudAuth::handleOpenURL(url);
        if (!handled)
            qCInfo(lcApp, "A URL handed to the application was not a sign-in this process waits for.");
    }(url);
}

const QString frameKey = EmailMacWindowRecoveryController::frameAutosaveName + u"/geometry"_s;

QUrl mainWindowUrl()
{
    return QUrl(u"qrc:/Halvic/EmailApp/EmailMainWindow.qml"_s);
}

} // namespace

EmailMacApp::EmailMacApp(QStringList arguments, QObject *parent)
    : QObject(parent)
    , m_arguments(std::move(arguments))
    , m_relay(std::make_unique<EmailCallbackUrlRelay>())
{
}

EmailMacApp::~EmailMacApp()
{
    // The windows go first: they read the root view's state until they are gone.
    m_engine.reset();
    m_rootState.reset();
    m_rootWorkspace.reset();
    m_workspace.reset();
    // A request the cloud still held (a message body's, say) ends here, while what waits on it can
    // still unwind: left to the application's own end, it would keep its waits and their store.
    EmailWorkspaceViewModel::endRequestsLeftOpen();
    m_fixtureDefaults.reset();
    m_fixtureFolder.reset();
}

bool EmailMacApp::handOffToRunningInstance()
{
    const QString scheme = Bundle::main().bundleIdentifier();
    return m_relay->forwardToRunningInstance(EmailCallbackUrlRelay::callbackUrls(m_arguments, scheme));
}

void EmailMacApp::listenForOtherStarts()
{
    // One process per user, whether or not sign-in is configured: a later start hands over.
    if (m_relay->listen()) {
        connect(m_relay.get(), &EmailCallbackUrlRelay::urlReceived, this, &handleCallback);
        connect(m_relay.get(), &EmailCallbackUrlRelay::activationRequested, this, [this] {
            if (m_recovery)
                m_recovery->recoverWindows();
        });
    }
}

void EmailMacApp::startSignIn()
{
    EmailCloudAuth::bootstrap(Bundle::main(), processEnvironment(), m_arguments);
    const QString scheme = Bundle::main().bundleIdentifier();
    if (!EmailCloudAuth::isAvailable() || scheme.isEmpty())
        return;
    // The browser returns sign-ins to "<identifier>://callback": the desktop must know whom to start.
    EmailUrlSchemeRegistration::ensureRegistered(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/applications"_s,
        scheme + u".desktop"_s, QCoreApplication::applicationFilePath(), scheme, QCoreApplication::applicationName());
    for (const QUrl &url : EmailCallbackUrlRelay::callbackUrls(m_arguments, scheme))
        handleCallback(url);
}

void EmailMacApp::startUpdates()
{
    m_updater = std::make_unique<HalvicMacUpdater>();
    HalvicEnvironment &environment = HalvicEnvironment::shared();
    if (m_updater->canCheckForUpdates()) {
        HalvicMacUpdater *updater = m_updater.get();
        environment.setInstallUpdateAction([updater] { updater->installUpdate(); });
    }
    environment.setUpdateAvailability(m_updater->updateAvailability());
    connect(m_updater.get(), &HalvicMacUpdater::updateAvailabilityChanged, this,
            [this] { HalvicEnvironment::shared().setUpdateAvailability(m_updater->updateAvailability()); });
}

bool EmailMacApp::start()
{
    const HalvicProcessEnvironment environment = processEnvironment();
    const bool fixture = EmailFixtureData::isPerformanceFixtureLaunchEnabled(m_arguments, environment);
    listenForOtherStarts();
    if (!fixture)
        startSignIn();
    startUpdates();

    EmailAppRootView::Dependencies dependencies;
    if (fixture) {
        // The synthetic mailbox instead of an account: nothing of it outlives the process, and
        // no sign-in starts.
        m_fixtureFolder = std::make_unique<QTemporaryDir>();
        if (!m_fixtureFolder->isValid())
            return false;
        m_fixtureDefaults = std::make_unique<UserDefaults>(m_fixtureFolder->filePath(QStringLiteral("defaults.json")));
        m_workspace = EmailWorkspaceViewModel::performanceFixture(*m_fixtureDefaults, m_fixtureFolder->path());
        const qint64 threadCount = EmailFixtureData::performanceFixtureThreadCount(m_arguments, environment);
        qCInfo(lcApp) << "Showing the synthetic mailbox of" << threadCount << "threads.";
        m_rootWorkspace = std::make_unique<EmailFixtureRootWorkspace>(m_workspace.get(), HalvicAppIdentity::emailMac,
                                                                      threadCount, Date::now());
        dependencies.usesCloudAuthentication = false;
        dependencies.defaults = m_fixtureDefaults.get();
    } else {
        m_workspace = EmailWorkspaceViewModel::production(HalvicAppIdentity::emailMac);
        m_rootWorkspace = std::make_unique<EmailModelRootWorkspace>(m_workspace.get(), HalvicAppIdentity::emailMac);
        if (std::optional<HalvicInboxCloudClient> inboxClient = HalvicInboxCloudClient::configuredFromEnvironment())
            dependencies.inboxClient = std::make_shared<const HalvicInboxCloudClient>(std::move(*inboxClient));
        dependencies.overviewStore = m_workspace->store();
    }
    QQmlEngine::setObjectOwnership(m_workspace.get(), QQmlEngine::CppOwnership);
    dependencies.workspace = m_rootWorkspace.get();
    m_rootState = std::make_unique<EmailAppRootView>(std::move(dependencies));

    m_engine = std::make_unique<QQmlApplicationEngine>();
    // Qt 6.4 has no default module prefix in resources: modules compiled into the
    // executable are found under qrc:/.
    m_engine->addImportPath(u"qrc:/"_s);
    m_composeRouting = EmailComposeRouting::install(m_workspace.get(), m_engine.get());
    m_recovery = std::make_unique<EmailMacWindowRecoveryController>(EmailMacWindowRecoveryController::Dependencies{
        [] { return QGuiApplication::topLevelWindows(); },
        [this] { return openMainWindow(); },
        [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; },
    });
    // The owner's stored mail is read on the pool while the window's QML is made, so that the
    // first frame can show it. The whole of it is read right after the first screen's threads,
    // not once they are drawn: the window's making and its first frame leave a core idle most of
    // that time (the render thread's first frame compiles its shaders), and the first rows came
    // as soon with it while the whole list came about a third of a second sooner.
    m_workspace->setDeferredWorkWaitsForWholeList(deferredWorkWaitsAtMost);
    m_workspace->setWebViewsWaitForWholeList(webViewsWaitAtMost);
    m_rootState->startUpAheadOfWindow();
    {
        // The main window's QML is compiled while OpenGL is still being set up on a thread of its
        // own: making the window needs OpenGL, compiling it does not. The engine keeps what it
        // compiled for the window's making while this component holds it.
        const QQmlComponent mainWindowType(m_engine.get(), mainWindowUrl());
        if (!openMainWindow())
            return false;
    }
    connect(qApp, &QCoreApplication::aboutToQuit, this, &EmailMacApp::saveFrame);
    // In this order: the changes asked for last are recorded before the drafts' flush.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &EmailMacApp::recordMailChangesBeforeQuit);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &EmailMacApp::flushDraftsBeforeQuit);
    followEndsFromOutside();
    m_recovery->recoverWindows();
    return true;
}

QWindow *EmailMacApp::openMainWindow()
{
    // No window is made before OpenGL is set up and its shared context installed.
    EmailMailWebEngine::installSharedContext();
    saveFrame();
    m_engine->setInitialProperties({
        {u"rootState"_s, QVariant::fromValue(m_rootState.get())},
        {u"workspace"_s, QVariant::fromValue(m_workspace.get())},
        {u"mailCommandHistory"_s,
         QVariant::fromValue(m_composeRouting ? m_composeRouting->mailCommandHistory() : nullptr)},
        {u"draftRecovery"_s, QVariant::fromValue(m_composeRouting ? m_composeRouting->draftRecovery() : nullptr)},
        {u"canCheckForUpdates"_s, m_updater->canCheckForUpdates()},
    });
    const qsizetype before = m_engine->rootObjects().size();
    m_engine->load(mainWindowUrl());
    if (m_engine->rootObjects().size() == before)
        return nullptr;
    auto *window = qobject_cast<QWindow *>(m_engine->rootObjects().constLast());
    if (!window)
        return nullptr;
    // The window is QML: its signal is known by name only.
    connect(window, SIGNAL(checkForUpdatesRequested()), this, SLOT(checkForUpdates()));
    if (auto *quickWindow = qobject_cast<QQuickWindow *>(window))
        followFirstScreenFrames(m_workspace.get(), quickWindow);
    restoreFrame(window);
    m_mainWindow = window;
    return window;
}

void EmailMacApp::checkForUpdates()
{
    m_updater->checkForUpdates();
}

void EmailMacApp::restoreFrame(QWindow *window)
{
    const QRect frame = QSettings().value(frameKey).toRect();
    // A frame from another screen layout that no longer fits is not restored.
    if (frame.isValid() && frame.width() >= window->minimumWidth() && frame.height() >= window->minimumHeight())
        window->setGeometry(frame);
}

void EmailMacApp::followEndsFromOutside()
{
    // A termination request (the desktop's logout, a service manager, Ctrl+C in a terminal) and
    // the session's end take the same way out as the quit command: without it the process ended
    // with the changes asked for last in memory only. The exit is unconditional, as the request
    // that led to it: no window gets to refuse it.
    m_quitSignals = std::make_unique<HalvicQuitSignals>();
    connect(m_quitSignals.get(), &HalvicQuitSignals::received, this, [](int number) {
        qCInfo(lcApp) << "Quitting on signal" << number;
        QCoreApplication::exit(0);
    });
    // The session manager asks for the data before it ends the process, and may end it as soon as
    // this request is answered (its die cuts the quit's own waits short): what the user asked for
    // is recorded inside the request. The exit is queued, as the application must not end inside it.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) {
        qCInfo(lcApp, "Quitting at the end of the desktop's session.");
        recordMailChangesBeforeQuit();
        flushDraftsBeforeQuit();
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
}

void EmailMacApp::recordMailChangesBeforeQuit()
{
    // Bounded as well: a change whose turn never comes must not keep the application open.
    if (m_workspace && !m_workspace->recordMailChangesForExit())
        qCWarning(lcApp, "A mail change was still not recorded when the application quit.");
}

void EmailMacApp::flushDraftsBeforeQuit()
{
    // Bounded: a stuck disk must not keep the application from quitting.
    if (m_workspace && !m_workspace->flushDraftsForExit())
        qCWarning(lcApp, "A draft was still being saved when the application quit.");
}

void EmailMacApp::saveFrame()
{
    if (m_mainWindow && m_mainWindow->isVisible() && !(m_mainWindow->windowStates() & Qt::WindowMinimized))
        QSettings().setValue(frameKey, m_mainWindow->geometry());
}

} // namespace halvic
