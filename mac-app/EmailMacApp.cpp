#include "EmailMacApp.h"

#include "app-core/identity/HalvicAppIdentity.h"
#include "core/session/EmailCallbackUrlRelay.h"
#include "core/session/EmailCloudAuth.h"
#include "core/session/EmailUrlSchemeRegistration.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "foundation/Bundle.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlContext>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcApp, "halvic.email.app", QtInfoMsg)

namespace halvic {

namespace {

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

} // namespace

EmailMacApp::EmailMacApp(QStringList arguments, QObject *parent)
    : QObject(parent)
    , m_arguments(std::move(arguments))
    , m_relay(std::make_unique<EmailCallbackUrlRelay>())
{
}

EmailMacApp::~EmailMacApp() = default;

bool EmailMacApp::handOffToRunningInstance()
{
    const QString scheme = Bundle::main().bundleIdentifier();
    return m_relay->forwardToRunningInstance(EmailCallbackUrlRelay::callbackUrls(m_arguments, scheme));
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
        scheme + u".desktop"_s, QCoreApplication::applicationFilePath(), scheme,
        QCoreApplication::applicationName());
    if (m_relay->listen())
        connect(m_relay.get(), &EmailCallbackUrlRelay::urlReceived, this, &handleCallback);
    for (const QUrl &url : EmailCallbackUrlRelay::callbackUrls(m_arguments, scheme))
        handleCallback(url);
}

bool EmailMacApp::start()
{
    startSignIn();
    m_workspace = EmailWorkspaceViewModel::production(HalvicAppIdentity::emailMac);
    QQmlEngine::setObjectOwnership(m_workspace.get(), QQmlEngine::CppOwnership);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->setInitialProperties({{u"workspace"_s, QVariant::fromValue(m_workspace.get())}});
    // Qt 6.4 has no default module prefix in resources: modules compiled into the
    // executable are found under qrc:/.
    m_engine->addImportPath(u"qrc:/"_s);
    m_engine->load(QUrl(u"qrc:/Halvic/EmailApp/EmailMainWindow.qml"_s));
    return !m_engine->rootObjects().isEmpty();
}

} // namespace halvic
