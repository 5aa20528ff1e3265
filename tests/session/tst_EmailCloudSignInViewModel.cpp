/*
 * Drives EmailCloudSignInViewModel through password, emailed-code and browser sign-in and checks
 * the stage, busy flag, error text and signedIn signal it exposes. The account tests run against
 * an in-memory client, while the unanswered-service test uses the real FrontendApiAuthClient and a
 * fake HTTP service. The in-memory client, the opened URLs and the opener's result belong to the
 * test object, so they are shared between tests and init() has to reset them. Outcomes of requests
 * are awaited with the QTRY macros, whereas refused input is checked straight after the call.
 */
#include "FakeFrontendApi.h"
#include "InMemoryHostedAuthClient.h"
#include "auth/FrontendApiAuthClient.h"
#include "core/session/EmailCloudSignInViewModel.h"
#include "keychain/InMemoryKeychain.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::InMemoryHostedAuthClient;

class tst_EmailCloudSignInViewModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void missingInputIsRefusedBeforeAnyRequest_data();
    void missingInputIsRefusedBeforeAnyRequest();
    void passwordSignIn();
    void emailCodeAndSignUp();
    void browserSignIn();
    void withoutSignInConfigured();
    void aServiceThatNeverAnswersEndsInAnError();
    void openableUrls_data();
    void openableUrls();

private:
    InMemoryHostedAuthClient m_client;
    QList<QUrl> m_opened;
    bool m_openSucceeds = true;
    // Records the URL before returning the configured result, so an attempt that fails to open
    // still counts in m_opened. The lambda captures this, which is sound because each model is a
    // local of a test slot and dies before the test object.
    EmailCloudSignInViewModel::UrlOpener opener()
    {
        return [this](const QUrl &url) {
            m_opened.append(url);
            return m_openSucceeds;
        };
    }
};

// Qt Test runs this before each test function and each data row. Clearing the session matters
// because m_client is shared: one left by an earlier sign-in would make the missing-input test's
// check for no session fail.
void tst_EmailCloudSignInViewModel::init()
{
    m_client.addAccount(u"ada@example.com"_s, u"right"_s);
    m_client.setSession(std::nullopt);
    m_opened.clear();
    m_openSucceeds = true;
}

void tst_EmailCloudSignInViewModel::missingInputIsRefusedBeforeAnyRequest_data()
{
    // A step packs the call and its arguments into one string: "password:address|password" or
    // "code:address". The blank rows show that an address of spaces counts as missing.
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("message");
    QTest::newRow("no address") << u"password:|x"_s << u"Enter your email address."_s;
    QTest::newRow("blank address") << u"password:  |x"_s << u"Enter your email address."_s;
    QTest::newRow("no password") << u"password:ada@example.com|"_s << u"Enter your password."_s;
    QTest::newRow("code without address") << u"code: "_s << u"Enter your email address."_s;
}

void tst_EmailCloudSignInViewModel::missingInputIsRefusedBeforeAnyRequest()
{
    QFETCH(QString, step);
    QFETCH(QString, message);
    EmailCloudSignInViewModel model(&m_client, opener());
    QSignalSpy busy(&model, &EmailCloudSignInViewModel::busyChanged);
    // Takes everything after the first colon, so "password:|x" gives "|x", which then splits at
    // the bar into an empty address and the password "x".
    const QString argument = step.section(u':', 1);
    if (step.startsWith(u"password"))
        model.submitPassword(argument.section(u'|', 0, 0), argument.section(u'|', 1));
    else
        model.sendEmailCode(argument);
    QCOMPARE(model.errorMessage(), message);
    // Busy must not even flicker: a spy count of zero also rules out a change to true and back,
    // which reading busy() afterwards would miss.
    QCOMPARE(busy.count(), 0);
    QVERIFY(!m_client.session());
}

void tst_EmailCloudSignInViewModel::passwordSignIn()
{
    EmailCloudSignInViewModel model(&m_client, opener());
    QSignalSpy signedIn(&model, &EmailCloudSignInViewModel::signedIn);
    model.submitPassword(u"ada@example.com"_s, u"wrong"_s);
    QTRY_VERIFY(!model.busy());
    QCOMPARE(model.errorMessage(), u"Password is incorrect. Try again, or use another method."_s);
    QCOMPARE(signedIn.count(), 0);

    // The spaces around the address are deliberate: this attempt must still reach the account
    // stored without them, and it must clear the error left by the wrong password.
    model.submitPassword(u" ada@example.com "_s, u"right"_s);
    QTRY_COMPARE(signedIn.count(), 1);
    QVERIFY(model.errorMessage().isEmpty());
    QCOMPARE(model.stage(), u"credentials"_s);
    QVERIFY(m_client.session());
}

void tst_EmailCloudSignInViewModel::emailCodeAndSignUp()
{
    EmailCloudSignInViewModel model(&m_client, opener());
    QSignalSpy signedIn(&model, &EmailCloudSignInViewModel::signedIn);
    model.sendEmailCode(u"ada@example.com"_s);
    QTRY_COMPARE(model.stage(), u"emailCode"_s);
    QCOMPARE(model.codeSentTo(), u"ada@example.com"_s);
    model.submitCode(u" "_s);
    QCOMPARE(model.errorMessage(), u"Enter the code from the email."_s);
    // A wrong code keeps the model on the emailCode stage, so the code already sent can still be
    // entered without asking for a new one.
    model.submitCode(u"999999"_s);
    QTRY_COMPARE(model.errorMessage(), u"Incorrect code"_s);
    QCOMPARE(model.stage(), u"emailCode"_s);
    model.submitCode(m_client.lastEmailCode());
    QTRY_COMPARE(signedIn.count(), 1);
    QCOMPARE(model.stage(), u"credentials"_s);

    // The first half left a session in the client. It is dropped so that the second half starts
    // signed out, while the same model and spy carry on, which is why the signedIn count expected
    // at the end is 2.
    m_client.setSession(std::nullopt);
    model.setMode(u"signUp"_s);
    QCOMPARE(model.mode(), u"signUp"_s);
    // An unknown mode is ignored and the current one stays, rather than falling back to a default.
    model.setMode(u"nonsense"_s);
    QCOMPARE(model.mode(), u"signUp"_s);
    // In signUp mode a password submission does not sign in directly: it leads to the emailCode
    // stage, and the emailed code completes the account.
    model.submitPassword(u"new@example.com"_s, u"long enough"_s);
    QTRY_COMPARE(model.stage(), u"emailCode"_s);
    model.submitCode(m_client.lastEmailCode());
    QTRY_COMPARE(signedIn.count(), 2);
    QCOMPARE(m_client.user()->primaryEmailAddress, u"new@example.com"_s);
}

void tst_EmailCloudSignInViewModel::browserSignIn()
{
    EmailCloudSignInViewModel model(&m_client, opener());
    model.continueWith(u"google"_s);
    QTRY_COMPARE(model.stage(), u"browser"_s);
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened.first().scheme(), u"https"_s);
    // Waiting for the browser is not a busy state, and cancel() leads from it back to the
    // credentials.
    QVERIFY(!model.busy());
    model.cancel();
    QCOMPARE(model.stage(), u"credentials"_s);

    m_openSucceeds = false;
    model.continueWith(u"microsoft"_s);
    QTRY_VERIFY(!model.errorMessage().isEmpty());
    QCOMPARE(model.stage(), u"credentials"_s);
    model.continueWith(u"myspace"_s);
    // Google and the failed Microsoft attempt make two entries; the unsupported provider name adds
    // none.
    QCOMPARE(m_opened.size(), 2);
}

void tst_EmailCloudSignInViewModel::withoutSignInConfigured()
{
    // A null client is a supported state: submitting reports the missing configuration instead of
    // dereferencing it.
    EmailCloudSignInViewModel model(nullptr, opener());
    QVERIFY(!model.isAvailable());
    model.submitPassword(u"ada@example.com"_s, u"right"_s);
    QCOMPARE(model.errorMessage(), u"Sign-in is not configured for this build."_s);
    QVERIFY(!model.busy());
}

void tst_EmailCloudSignInViewModel::aServiceThatNeverAnswersEndsInAnError()
{
    // The real client against a service that takes the connection and never answers a byte.
    test::FakeFrontendApi api;
    // A production instance: a development one first makes its dev browser, a request every
    // attempt shares, so the second attempt would wait for the first one's own request limit.
    api.setProductionInstance(true);
    api.addUser(u"ada@example.com"_s, u"right"_s);
    InMemoryKeychain keychain;
    FrontendApiAuthClient client(keychain);
    HostedAuthOptions options;
    options.publishableKey = api.publishableKey();
    options.proxyUrl = api.baseUrl();
    options.keychainService = u"com.halvicworks.email.mac"_s;
    options.redirectUrl = QUrl(u"com.halvicworks.email.mac://callback"_s);
    options.callbackUrlScheme = u"com.halvicworks.email.mac"_s;
    client.configure(options);
    test::FakeHttpReply silent;
    silent.silent = true;
    api.setOutage(silent);

    EmailCloudSignInViewModel model(&client, opener());
    // Set before submitting, and kept well below the 10-second wait further down so that the
    // model's own limit ends the attempt.
    model.setAnswerTimeout(std::chrono::milliseconds(1500));
    QSignalSpy signedIn(&model, &EmailCloudSignInViewModel::signedIn);
    model.submitPassword(u"ada@example.com"_s, u"right"_s);
    QVERIFY(model.busy());
    // Proves that the request reached the service, so the error that follows comes from silence
    // and not from a failed connection.
    QTRY_VERIFY(!api.requests().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!model.busy(), 10000);
    QCOMPARE(model.errorMessage(),
             u"The sign-in service did not answer in time. Check the connection and try again."_s);
    QCOMPARE(model.stage(), u"credentials"_s);
    QCOMPARE(signedIn.count(), 0);

    // Once the service answers again, the next attempt signs in.
    api.setOutage(std::nullopt);
    model.submitPassword(u"ada@example.com"_s, u"right"_s);
    QTRY_COMPARE_WITH_TIMEOUT(signedIn.count(), 1, 10000);
    QVERIFY(model.errorMessage().isEmpty());
}

void tst_EmailCloudSignInViewModel::openableUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("openable");
    // Plain http passes for the loopback address but not for another host, and https is refused
    // once the URL carries user info.
    QTest::newRow("https") << u"https://accounts.example.com/o/oauth2"_s << true;
    QTest::newRow("loopback http") << u"http://127.0.0.1:8080/authorize"_s << true;
    QTest::newRow("plain http") << u"http://accounts.example.com/"_s << false;
    QTest::newRow("file") << u"file:///etc/passwd"_s << false;
    QTest::newRow("script") << u"javascript:alert(1)"_s << false;
    QTest::newRow("user info") << u"https://user@example.com/"_s << false;
}

void tst_EmailCloudSignInViewModel::openableUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, openable);
    QCOMPARE(EmailCloudSignInViewModel::isOpenableUrl(QUrl(url)), openable);
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_EmailCloudSignInViewModel)
#include "tst_EmailCloudSignInViewModel.moc"
