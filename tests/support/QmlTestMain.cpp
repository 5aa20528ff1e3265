/*
 * Runs the Qt Quick tests with view models built over in-memory and loopback doubles. One static
 * fixture object serves every engine of the run, so its stores, its fake server and the list of
 * opened addresses carry over from one test file to the next. Sign-in has two separate clients:
 * one behind the view model a test asks for, and one installed process-wide, which has to be
 * bootstrapped before it can be signed in.
 */
#include "FakeCloudServer.h"
#include "FakeMailbox.h"
#include "InMemoryHostedAuthClient.h"
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "cloud/mail-records/MailAccountDto.h"
#include "core/reading/EmailMailWebEngine.h"
#include "core/session/EmailAccountColorStore.h"
#include "core/session/EmailBackendAccountStore.h"
#include "core/session/EmailCloudAuth.h"
#include "core/session/EmailCloudSignInViewModel.h"
#include "core/session/EmailConnectionsViewModel.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"
#include "keychain/InMemoryKeychain.h"

#include "FakeAllMailModel.h"
#include "JournalQmlFixtures.h"
#include "RootViewQmlFixtures.h"
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

#include <QtQml/QQmlEngine>
#include <QtQuickTest/quicktest.h>

#include <memory>

using namespace Qt::StringLiterals;

/// What Qt Quick tests need that QML cannot make: view models over in-memory doubles
/// ("import Halvic.Testing", singleton `Fixtures`).
class QmlFixtures : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList openedUrls READ openedUrls NOTIFY openedUrlsChanged)
public:
    QmlFixtures()
        : m_defaults(m_dir.filePath(u"defaults.json"_s))
        , m_colorStore(m_defaults)
        , m_accountStore(m_defaults)
    {
        m_client.addAccount(u"ada@example.com"_s, u"right"_s);
    }

    QStringList openedUrls() const { return m_opened; }

    /// A sign-in model over an in-memory client that knows ada@example.com / "right".
    Q_INVOKABLE halvic::EmailCloudSignInViewModel *signInViewModel()
    {
        // The client is shared between calls, so a session left by an earlier test is dropped
        // first.
        m_client.setSession(std::nullopt);
        // The model has no parent, so QML takes ownership of it. The lambda may keep `this`
        // because the fixtures are static and outlive the engines.
        return new halvic::EmailCloudSignInViewModel(&m_client, [this](const QUrl &url) {
            m_opened.append(url.toString());
            Q_EMIT openedUrlsChanged();
            return true;
        });
    }
    Q_INVOKABLE QString lastEmailCode() const { return m_client.lastEmailCode(); }
    Q_INVOKABLE bool isSignedIn() const { return m_client.session().has_value(); }

    /// A connections model over a loopback fake cloud that lists `cloudAccountsJson` (cloud records).
    Q_INVOKABLE halvic::EmailConnectionsViewModel *connectionsViewModel(const QString &cloudAccountsJson)
    {
        m_mailbox = std::make_unique<halvic::test::FakeMailbox>();
        // Text that is not a JSON array gives an empty array here, so the fake mailbox gets no
        // accounts.
        for (const QJsonValue &value : QJsonDocument::fromJson(cloudAccountsJson.toUtf8()).array())
            m_mailbox->addAccount(halvic::MailAccountDto::fromJson(value));
        m_mailbox->install(m_server);
        // The account store lives as long as the fixtures: it is overwritten so that accounts kept
        // for an earlier model do not carry over.
        m_accountStore.save({});
        halvic::EmailConnectionsViewModel::Environment environment;
        environment.client = std::make_shared<halvic::HalvicMailCloudClient>(
            halvic::HalvicCloudConfiguration(m_server.baseUrl(), std::nullopt, 50),
            halvic::HalvicMailCloudClient::networkAccessFetch(),
            []() -> QCoro::Task<std::optional<QString>> { co_return u"token"_s; });
        environment.colorStore = &m_colorStore;
        environment.accountStore = &m_accountStore;
        environment.cloudAccessIsAuthorized = [] { return true; };
        environment.currentOwner = [] { return std::optional<QString>(u"u1:personal"_s); };
        environment.integrationsUrl = QUrl(u"https://cloud.example.com/settings/integrations"_s);
        environment.openUrl = [this](const QUrl &url) {
            m_opened.append(url.toString());
            Q_EMIT openedUrlsChanged();
            return true;
        };
        return new halvic::EmailConnectionsViewModel(environment);
    }
    /// Configures the process-wide sign-in over a second in-memory client, loaded and signed out.
    Q_INVOKABLE void bootstrapSignIn()
    {
        // The process-wide sign-in was given raw pointers to the previous client, so it is reset
        // before the next line destroys that client.
        halvic::EmailCloudAuth::resetForTesting();
        m_appClient = std::make_unique<halvic::test::InMemoryHostedAuthClient>();
        m_appClient->addAccount(u"ada@example.com"_s, u"right"_s);
        m_appClient->setLoaded(true);
        // The one client is passed twice because it implements both HostedAuthClient and
        // HostedSignInFlow.
        halvic::EmailCloudAuth::install(
            {m_appClient.get(), m_appClient.get(), u"com.halvicworks.email.mac"_s, &m_keychain, &m_defaults});
        halvic::EmailCloudAuth::bootstrap(halvic::Bundle({{u"HALVIC_EMAIL_CLERK_PUBLISHABLE_KEY"_s, u"pk_test_x"_s}}),
                                          {}, {});
    }
    /// Signs the process-wide client in as if the sign-in view had completed.
    Q_INVOKABLE void completeAppSignIn()
    {
        // The client is null until bootstrapSignIn() has run, so that call must come first. The
        // session is set before the event, so a listener that reads it on the event finds the
        // user.
        m_appClient->signInAs(u"u1"_s, u"s1"_s, std::nullopt, u"ada@example.com"_s);
        m_appClient->emitEvent(halvic::HostedAuthEvent::signInCompleted);
    }
    Q_INVOKABLE int appSignOutCount() const { return m_appClient ? m_appClient->signOutCount() : 0; }
    Q_INVOKABLE void resetSignIn()
    {
        halvic::EmailCloudAuth::resetForTesting();
        m_appClient.reset();
    }

    Q_INVOKABLE QString storedColorCode(const QString &accountId) const
    {
        return m_colorStore.colorCode(accountId).value_or(QString());
    }

Q_SIGNALS:
    void openedUrlsChanged();

private:
    // Declared first because the defaults file lies in it: members are built in this order and
    // destroyed in reverse, so the directory is removed only after the stores are gone.
    QTemporaryDir m_dir;
    halvic::UserDefaults m_defaults;
    halvic::EmailAccountColorStore m_colorStore;
    halvic::EmailBackendAccountStore m_accountStore;
    halvic::test::InMemoryHostedAuthClient m_client;
    halvic::test::FakeCloudServer m_server;
    halvic::InMemoryKeychain m_keychain;
    std::unique_ptr<halvic::test::InMemoryHostedAuthClient> m_appClient;
    std::unique_ptr<halvic::test::FakeMailbox> m_mailbox;
    QStringList m_opened;
};

class QmlTestSetup : public QObject
{
    Q_OBJECT
public:
    // Runs before the application object exists, as the test's main() constructs the setup first.
    QmlTestSetup() { halvic::EmailMailWebEngine::prepareApplication(); }

public Q_SLOTS:
    // Qt Quick Test calls this slot by name, once for each QML test file, with that file's own
    // engine.
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/"));
        static QmlFixtures fixtures;
        qmlRegisterSingletonInstance("Halvic.Testing", 1, 0, "Fixtures", &fixtures);
        halvic::test::JournalQmlFixtures::registerIn(engine);
        halvic::test::AllMailQmlFixtures::registerIn(engine);
        halvic::test::RootViewQmlFixtures::registerIn(engine);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(halvic, QmlTestSetup)

#include "QmlTestMain.moc"
