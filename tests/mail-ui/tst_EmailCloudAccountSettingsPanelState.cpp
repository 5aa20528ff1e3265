/*
 * Checks what the cloud account panel in settings says, and which of its sheets stay open, as the
 * account state changes. Each test installs a new in-memory client, keychain and defaults file
 * into the process-wide EmailCloudAuth, and configure() settles the sign-in before the panel is
 * built. Later changes reach the panel as posted sign-in notifications or through
 * setCloudBackendAuthorized(), and the tests then read back its badge, texts and flags.
 */
#include "InMemoryHostedAuthClient.h"
#include "core/mail-ui/EmailCloudAccountSettingsPanelState.h"
#include "core/session/EmailCloudAuth.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::InMemoryHostedAuthClient;

class TstEmailCloudAccountSettingsPanelState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void cardFollowsTheAccountState_data();
    void cardFollowsTheAccountState();
    void signInNotificationsCloseTheMatchingSheetAndSayWhatHappened();
    void unavailableOffersNoSignIn();

private:
    void configure(bool available, std::optional<QString> user, std::optional<QString> organization = {},
                   const QString &email = {});
    void postSignIn(const EmailCloudAuthState &state);

    // Declared before the defaults whose file lies in it: members are destroyed in reverse order,
    // so the folder is removed last.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<InMemoryKeychain> m_keychain;
    std::unique_ptr<InMemoryHostedAuthClient> m_client;
};

void TstEmailCloudAccountSettingsPanelState::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
    m_keychain = std::make_unique<InMemoryKeychain>();
    m_client = std::make_unique<InMemoryHostedAuthClient>();
    // EmailCloudAuth keeps its state for the whole process, so whatever an earlier test
    // bootstrapped is dropped before the new client goes in.
    EmailCloudAuth::resetForTesting();
    EmailCloudAuth::install(
        {m_client.get(), m_client.get(), u"com.halvicworks.email.mac"_s, m_keychain.get(), m_defaults.get()});
}

// The auth layer was handed raw pointers, so it is reset before the client it points to is
// destroyed.
void TstEmailCloudAccountSettingsPanelState::cleanup()
{
    EmailCloudAuth::resetForTesting();
    m_client.reset();
}

// Signs the client in without posting a notification, so a panel built afterwards has to find the
// account by itself. Without a user the client is loaded but has no session. With available false
// the bootstrap is skipped, and that alone must leave isAvailable() false.
void TstEmailCloudAccountSettingsPanelState::configure(bool available, std::optional<QString> user,
                                                       std::optional<QString> organization, const QString &email)
{
    if (user)
        m_client->signInAs(*user, u"sess_1"_s, organization, email);
    m_client->setLoaded(true);
    if (available)
        EmailCloudAuth::bootstrap(Bundle({{u"HALVIC_EMAIL_CLERK_PUBLISHABLE_KEY"_s, u"pk_test_abc"_s}}), {}, {});
    QCOMPARE(EmailCloudAuth::isAvailable(), available);
}

// Posts the state as the notification's user info and leaves m_client alone, so a test that wants
// both to agree has to change the client first.
void TstEmailCloudAccountSettingsPanelState::postSignIn(const EmailCloudAuthState &state)
{
    NotificationCenter::defaultCenter().post(QString::fromUtf16(EmailCloudAuth::signInDidChangeNotification), nullptr,
                                             state.userInfo());
}

// The user and organization cells may be empty; the test turns those into std::nullopt before it
// calls configure().
void TstEmailCloudAccountSettingsPanelState::cardFollowsTheAccountState_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("organization");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("detail");
    QTest::newRow("unavailable") << false << QString() << QString() << QString() << false << u"Unavailable"_s << false
                                 << u"Sign in is unavailable because this build is missing its Halvic Cloud "
                                    u"configuration."_s;
    QTest::newRow("signed out") << true << QString() << QString() << QString() << false << u"Signed Out"_s << false
                                << u"Sign in with your Halvic account to sync mail and use the zoomable inbox."_s;
    // Same account as the next row; only the missing backend authorization turns "Signed In" into
    // "Paused".
    QTest::newRow("paused") << true << u"user_1"_s << QString() << QString() << false << u"Paused"_s << false
                            << u"Your Clerk account is signed in, but local account cleanup did not finish. Mail "
                               u"refresh remains paused to protect account data."_s;
    QTest::newRow("signed in without an organisation")
        << true << u"user_1"_s << QString() << QString() << true << u"Signed In"_s << true << u"Signed in as user_1."_s;
    // The detail line prefers the email to the user id and shows the organization's name, not
    // org_1.
    QTest::newRow("signed in with an organisation")
        << true << u"user_1"_s << u"org_1"_s << u"ada@example.com"_s << true << u"Signed In"_s << true
        << u"Signed in as ada@example.com (Analytical Engines)."_s;
}

void TstEmailCloudAccountSettingsPanelState::cardFollowsTheAccountState()
{
    QFETCH(bool, available);
    QFETCH(QString, user);
    QFETCH(QString, organization);
    QFETCH(QString, email);
    QFETCH(bool, authorized);
    QFETCH(QString, badge);
    QFETCH(bool, success);
    QFETCH(QString, detail);
    // The name is set before signing in, so it is already there when the panel is built.
    if (!organization.isEmpty())
        m_client->setOrganizationName(u"Analytical Engines"_s);
    configure(available, user.isEmpty() ? std::nullopt : std::optional(user),
              organization.isEmpty() ? std::nullopt : std::optional(organization), email);
    EmailCloudAccountSettingsPanelState panel;
    panel.setCloudBackendAuthorized(authorized);
    QCOMPARE(panel.badge(), badge);
    QCOMPARE(panel.isSuccessTone(), success);
    QCOMPARE(panel.detailLine(), detail);
    // No notification has arrived, so there is no event to report, whatever the account state.
    QVERIFY(!panel.showsStatusMessage());
}

void TstEmailCloudAccountSettingsPanelState::signInNotificationsCloseTheMatchingSheetAndSayWhatHappened()
{
    configure(true, std::nullopt);
    EmailCloudAccountSettingsPanelState panel;
    panel.setShowCloudSignIn(true);
    QCOMPARE(panel.accountState(), u"signedOut"_s);

    m_client->signInAs(u"user_1"_s, u"sess_1"_s);
    postSignIn({true, u"sess_1"_s, u"user_1"_s, std::nullopt});
    QVERIFY(!panel.showCloudSignIn());
    QCOMPARE(panel.statusMessage(), u"Signed in. Mail and the zoomable inbox are refreshing now."_s);
    // Not yet authorised: paused, and the message waits.
    QCOMPARE(panel.accountState(), u"paused"_s);
    QVERIFY(!panel.showsStatusMessage());
    // The message was stored when the notification came; authorization only lets it show, with no
    // second notification.
    panel.setCloudBackendAuthorized(true);
    QVERIFY(panel.showsStatusMessage());
    QVERIFY(panel.statusIsSuccess());

    // The client still holds user_1 from here on, so the signed-out state expected below has to
    // come from the posted notification.
    panel.setShowUserProfile(true);
    // A session without a user counts as signed out.
    postSignIn({true, u"sess_1"_s, std::nullopt, std::nullopt});
    QVERIFY(!panel.showUserProfile());
    QCOMPARE(panel.accountState(), u"signedOut"_s);
    QCOMPARE(panel.statusMessage(), u"Signed out. Cloud features are paused on this device."_s);
    // Unlike the sign-in message, this one shows at once, although the account is now signed out.
    QVERIFY(panel.showsStatusMessage());
    QVERIFY(!panel.statusIsSuccess());
}

void TstEmailCloudAccountSettingsPanelState::unavailableOffersNoSignIn()
{
    configure(false, std::nullopt);
    EmailCloudAccountSettingsPanelState panel;
    QVERIFY(!panel.isAvailable());
    QCOMPARE(panel.signInHelpText(),
             u"Sign in is unavailable because this build is missing its Halvic Cloud configuration."_s);
}

// Runs on a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstEmailCloudAccountSettingsPanelState)
#include "tst_EmailCloudAccountSettingsPanelState.moc"
