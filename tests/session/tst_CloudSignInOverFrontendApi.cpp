#include "AwaitTask.h"
#include "FakeCloudServer.h"
#include "FakeFrontendApi.h"
#include "FakeMailbox.h"
#include "auth/FrontendApiAuthClient.h"
#include "cloud/context/HalvicCloudSessionBridge.h"
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "core/session/EmailCloudAuth.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;

// The application's sign-in end to end: the real client over the loopback Frontend API, the
// process-wide state, the session bridge and a cloud request carrying the session token.
class tst_CloudSignInOverFrontendApi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { EmailCloudAuth::resetForTesting(); }
    void loopbackOnlyThroughTheGate_data();
    void loopbackOnlyThroughTheGate();
};

void tst_CloudSignInOverFrontendApi::loopbackOnlyThroughTheGate_data()
{
    QTest::addColumn<bool>("gate");
    QTest::newRow("with the override argument") << true;
    QTest::newRow("without it") << false;
}

void tst_CloudSignInOverFrontendApi::loopbackOnlyThroughTheGate()
{
    QFETCH(bool, gate);
    test::FakeFrontendApi api;
    api.addUser(u"ada@example.com"_s, u"right"_s);
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(u"defaults.json"_s));
    InMemoryKeychain keychain;
    FrontendApiAuthClient client(keychain);
    EmailCloudAuth::resetForTesting();
    EmailCloudAuth::install({&client, &client, u"com.halvicworks.email.mac"_s, &keychain, &defaults});
    // The key names a host nothing listens on, so only the proxy can reach the fake.
    const QString key = u"pk_test_"_s + QString::fromLatin1("127.0.0.1:1$"_ba.toBase64());
    const HalvicProcessEnvironment environment{{u"HALVIC_EMAIL_CLERK_PUBLISHABLE_KEY"_s, key},
                                               {u"HALVIC_EMAIL_CLERK_PROXY_URL"_s, api.baseUrl().toString()}};
    const QStringList arguments =
        gate ? QStringList{u"halvic-email"_s, u"--halvic-email-env-overrides"_s} : QStringList{u"halvic-email"_s};
    // Without the gate the environment is not read at all; the resource then names the key.
    EmailCloudAuth::bootstrap(Bundle({{u"HALVIC_EMAIL_CLERK_PUBLISHABLE_KEY"_s, key}}), environment, arguments);
    QVERIFY(EmailCloudAuth::isAvailable());
    QVERIFY(awaitTask(EmailCloudAuth::waitUntilLoaded()));
    QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);

    if (!gate) {
        // The key's host is reached over https only; the loopback fake never sees a request.
        try {
            awaitTask(EmailCloudAuth::signInFlow()->signInWithPassword(u"ada@example.com"_s, u"right"_s));
            QFAIL("signed in past the gate");
        } catch (const HostedAuthError &error) {
            QCOMPARE(error.kind(), HostedAuthError::Kind::offline);
        }
        QVERIFY(api.requests().isEmpty());
        QVERIFY(!EmailCloudAuth::isSignedIn());
        return;
    }

    awaitTask(EmailCloudAuth::signInFlow()->signInWithPassword(u"ada@example.com"_s, u"right"_s));
    QVERIFY(EmailCloudAuth::isSignedIn());
    QTRY_VERIFY(!posted.isEmpty());
    QVERIFY(EmailCloudAuth::state(posted.last().at(0).value<Notification>()).isSignedIn);
    QCOMPARE(EmailCloudAuth::signedInLabel(), u"ada@example.com"_s);
    QVERIFY(EmailCloudAuth::currentState().localStorageOwner()->endsWith(u":personal"_s));

    // The cloud client takes its bearer from the bridge, which asks the signed-in session.
    test::FakeCloudServer cloud;
    test::FakeMailbox mailbox;
    mailbox.install(cloud);
    HalvicMailCloudClient mail(HalvicCloudConfiguration(cloud.baseUrl(), std::nullopt, 50),
                               HalvicMailCloudClient::networkAccessFetch());
    awaitTask(mail.listAccounts());
    const QByteArray authorization = cloud.requests().last().header("Authorization").value_or(QByteArray());
    QVERIFY(authorization.startsWith("Bearer "));
    QCOMPARE(authorization.count('.'), 2);
    QVERIFY(HalvicCloudSessionBridge::shared().isSignedIn());

    awaitTask(EmailCloudAuth::signOut());
    QVERIFY(!EmailCloudAuth::isSignedIn());
    QCOMPARE(awaitTask(HalvicCloudSessionBridge::shared().sessionToken()), std::nullopt);
    QCOMPARE(keychain.itemCount(), 0);
    QVERIFY(!EmailCloudAuth::state(posted.last().at(0).value<Notification>()).isSignedIn);
}

QTEST_GUILESS_MAIN(tst_CloudSignInOverFrontendApi)
#include "tst_CloudSignInOverFrontendApi.moc"
