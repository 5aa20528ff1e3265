#include "AwaitTask.h"
#include "FakeFrontendApi.h"
#include "Thrown.h"
#include "auth/FrontendApiAuthClient.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;
using halvic::test::FakeFrontendApi;
using halvic::test::FakeHttpReply;
using halvic::test::thrownKind;

Q_DECLARE_METATYPE(halvic::HostedAuthEvent)

namespace {

const QString service = u"com.halvicworks.email.mac"_s;

HostedAuthOptions optionsFor(const FakeFrontendApi &api)
{
    HostedAuthOptions options;
    options.publishableKey = api.publishableKey();
    options.proxyUrl = api.baseUrl();
    options.keychainService = service;
    options.redirectUrl = QUrl(u"com.halvicworks.email.mac://callback"_s);
    options.callbackUrlScheme = u"com.halvicworks.email.mac"_s;
    return options;
}

QList<HostedAuthEvent> eventsOf(const QSignalSpy &spy)
{
    QList<HostedAuthEvent> events;
    for (const auto &arguments : spy)
        events.append(arguments.at(0).value<HostedAuthEvent>());
    return events;
}

} // namespace

class tst_FrontendApiAuthClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<HostedAuthEvent>(); }

    void frontendApiUrl_data();
    void frontendApiUrl();
    void passwordSignInStoresTheSessionAndSendsTheClientToken();
    void refusedSignInStoresNothing();
    void emailCodeSignInAndSignUp();
    void browserSignInAcceptsOnlyItsOwnCallbackOnce();
    void browserSignInOfANewPersonTransfersToSignUp();
    void tokensAreCachedUntilTheBufferAndRenewed();
    void concurrentTokenCallsShareOneRequest();
    void everyRequestIsPinnedAndADevelopmentInstanceGetsADevBrowser_data();
    void everyRequestIsPinnedAndADevelopmentInstanceGetsADevBrowser();
    void aDevBrowserTheServiceForgotIsReplacedOnce();
    void aSessionEndedElsewhereReadsAsSignedOut();
    void aRestartFetchesItsFirstTokenAfterTheStoredSessionsCheck_data();
    void aRestartFetchesItsFirstTokenAfterTheStoredSessionsCheck();
    void storedSessionLoadsWithoutTheNetwork();
    void badAnswersLeaveAClearErrorAndNothingStored_data();
    void badAnswersLeaveAClearErrorAndNothingStored();
    void signOutForgetsTheSessionEvenOffline();
    void aKeyringThatCannotKeepTheSessionRefusesTheSignIn();
    void aRequestOnTheWireEndsWithItsClient();
};

void tst_FrontendApiAuthClient::frontendApiUrl_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("expected");

    const QString key = u"pk_live_"_s + QString::fromLatin1("clerk.example.com$"_ba.toBase64());
    QTest::newRow("key names the host") << key << QString() << u"https://clerk.example.com/"_s;
    QTest::newRow("test key") << u"pk_test_"_s + QString::fromLatin1("a.clerk.accounts.dev$"_ba.toBase64()) << QString()
                              << u"https://a.clerk.accounts.dev/"_s;
    QTest::newRow("https proxy wins") << key << u"https://example.com/__clerk"_s << u"https://example.com/__clerk/"_s;
    QTest::newRow("loopback http proxy") << key << u"http://127.0.0.1:4000"_s << u"http://127.0.0.1:4000/"_s;
    QTest::newRow("plain http proxy elsewhere is ignored")
        << key << u"http://example.com/"_s << u"https://clerk.example.com/"_s;
    QTest::newRow("no dollar") << u"pk_live_"_s + QString::fromLatin1("clerk.example.com"_ba.toBase64()) << QString()
                               << QString();
    QTest::newRow("not base64") << u"pk_live_%%%"_s << QString() << QString();
    QTest::newRow("wrong prefix") << u"sk_live_"_s + QString::fromLatin1("clerk.example.com$"_ba.toBase64())
                                  << QString() << QString();
    QTest::newRow("a path in the host") << u"pk_live_"_s + QString::fromLatin1("evil.com/x$"_ba.toBase64()) << QString()
                                        << QString();
    QTest::newRow("user info in the host")
        << u"pk_live_"_s + QString::fromLatin1("a@evil.com$"_ba.toBase64()) << QString() << QString();
}

void tst_FrontendApiAuthClient::frontendApiUrl()
{
    QFETCH(QString, key);
    QFETCH(QString, proxy);
    QFETCH(QString, expected);
    const auto url =
        FrontendApiAuthClient::frontendApiUrl(key, proxy.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl(proxy)));
    QCOMPARE(url ? url->toString() : QString(), expected);
}

void tst_FrontendApiAuthClient::passwordSignInStoresTheSessionAndSendsTheClientToken()
{
    FakeFrontendApi api;
    const QString userId = api.addUser(u"ada@example.com"_s, u"pa+ss word&1"_s, u"Ada"_s, u"Lovelace"_s);
    api.setActiveOrganization(userId, {u"org_9"_s, u"Analytical"_s});
    InMemoryKeychain keychain;
    FrontendApiAuthClient client(keychain);
    QSignalSpy events(&client, &HostedAuthClient::authEvent);
    client.configure(optionsFor(api));
    QVERIFY(client.isLoaded());
    QVERIFY(!client.session());

    const HostedSignInStep step = awaitTask(client.signInWithPassword(u" ada@example.com "_s, u"pa+ss word&1"_s));
    QCOMPARE(step.kind, HostedSignInStep::Kind::complete);
    QCOMPARE(eventsOf(events), QList<HostedAuthEvent>{HostedAuthEvent::signInCompleted});
    QVERIFY(client.session());
    QVERIFY(client.session()->isActive());
    QCOMPARE(client.user()->id, userId);
    QCOMPARE(client.user()->primaryEmailAddress, u"ada@example.com"_s);
    QCOMPARE(client.user()->firstName, u"Ada"_s);
    QCOMPARE(client.session()->lastActiveOrganizationId, u"org_9"_s);
    QCOMPARE(client.activeOrganizationName(), u"Analytical"_s);

    // The client token lives in the keychain only, with the client it belongs to.
    const auto stored = keychain.read({service, FrontendApiAuthClient::storageAccount(), {}});
    QVERIFY(stored);
    const QJsonObject storedJson = QJsonDocument::fromJson(*stored).object();
    QVERIFY(!storedJson.value(u"clientToken"_s).toString().isEmpty());

    const auto token = awaitTask(client.token());
    QVERIFY(token && !token->isEmpty());
    const auto &tokenRequest = api.requests().last();
    QCOMPARE(tokenRequest.header("Authorization").value_or(QByteArray()),
             storedJson.value(u"clientToken"_s).toString().toLatin1());
    for (const auto &request : api.requests())
        QVERIFY2(QUrlQuery(QString::fromUtf8(request.query)).queryItemValue(u"_is_native"_s) == u"1",
                 request.target.constData());
    QCOMPARE(events.count(), 2);
    QCOMPARE(eventsOf(events).last(), HostedAuthEvent::tokenRefreshed);
}

void tst_FrontendApiAuthClient::refusedSignInStoresNothing()
{
    FakeFrontendApi api;
    api.addUser(u"ada@example.com"_s, u"right"_s);
    InMemoryKeychain keychain;
    FrontendApiAuthClient client(keychain);
    client.configure(optionsFor(api));
    QSignalSpy events(&client, &HostedAuthClient::authEvent);
    try {
        awaitTask(client.signInWithPassword(u"ada@example.com"_s, u"wrong"_s));
        QFAIL("a wrong password signed in");
    } catch (const HostedAuthError &error) {
        QCOMPARE(error.kind(), HostedAuthError::Kind::rejected);
        QCOMPARE(error.displayMessage(), u"Password is incorrect. Try again, or use another method."_s);
    }
    QVERIFY(!client.session());
    QCOMPARE(events.count(), 0);
    QCOMPARE(api.activeSessionCount(), 0);
    QVERIFY(!awaitTask(client.token()));
}

void tst_FrontendApiAuthClient::emailCodeSignInAndSignUp()
{
    FakeFrontendApi api;
    api.addUser(u"ada@example.com"_s, u"right"_s);
    InMemoryKeychain keychain;
    FrontendApiAuthClient client(keychain);
    client.configure(optionsFor(api));
    QSignalSpy events(&client, &HostedAuthClient::authEvent);

    HostedSignInStep step = awaitTask(client.startEmailCodeSignIn(u"ada@example.com"_s));
    QCOMPARE(step.kind, HostedSignInStep::Kind::needsEmailCode);
    QCOMPARE(step.emailAddress, u"ada@example.com"_s);
    QCOMPARE(thrownKind<HostedAuthError>([&] { awaitTask(client.attemptEmailCode(u"000000"_s)); }),
             HostedAuthError::Kind::rejected);
    QVERIFY(!client.session());
    step = awaitTask(client.attemptEmailCode(api.lastEmailCode(u"ada@example.com"_s)));
    QCOMPARE(step.kind, HostedSignInStep::Kind::complete);
    QVERIFY(client.session());
    QCOMPARE(eventsOf(events),
             (QList<HostedAuthEvent>{HostedAuthEvent::signInNeedsContinuation, HostedAuthEvent::signInCompleted}));
    // The code was for one sign-in only.
    QCOMPARE(thrownKind<HostedAuthError>([&] { awaitTask(client.attemptEmailCode(u"123456"_s)); }),
             HostedAuthError::Kind::unexpectedCallback);

    awaitTask(client.signOut());
    events.clear();
    QCOMPARE(thrownKind<HostedAuthError>([&] { awaitTask(client.signUpWithPassword(u"ada@example.com"_s, u"x"_s)); }),
             HostedAuthError::Kind::rejected);
    step = awaitTask(client.signUpWithPassword(u"grace@example.com"_s, u"long enough"_s));
    QCOMPARE(step.kind, HostedSignInStep::Kind::needsEmailCode);
    awaitTask(client.attemptEmailCode(api.lastEmailCode(u"grace@example.com"_s)));
    QCOMPARE(client.user()->primaryEmailAddress, u"grace@example.com"_s);
    QCOMPARE(eventsOf(events),
             (QList<HostedAuthEvent>{HostedAuthEvent::signUpNeedsContinuation, HostedAuthEvent::signUpCompleted}));
}

void tst_FrontendApiAuthClient::browserSignInAcceptsOnlyItsOwnCallbackOnce()
{
    FakeFrontendApi api;
    api.addUser(u"ada@example.com"_s, u"right"_s);
    InMemoryKeychain keychain;
    FrontendApiAuthClient client(keychain);
    client.configure(optionsFor(api));

    // Nothing pending: any callback is refused without asking the service.
    const qsizetype before = api.requests().size();
    QCOMPARE(thrownKind<HostedAuthError>([&] {
                 awaitTask(
                     client.handleUrl(QUrl(u"com.halvicworks.email.mac://callback?rotating_token_nonce=x&state=y"_s)));
             }),
             HostedAuthError::Kind::unexpectedCallback);
    QCOMPARE(api.requests().size(), before);

    const QUrl page = awaitTask(client.startBrowserSignIn(HostedOAuthProvider::google));
    QVERIFY(page.isValid());
    const auto &start = api.requests().last();
    QVERIFY(start.body.contains("strategy=oauth_google"));
    const QUrl callback = api.completeBrowserSignIn(page, u"ada@example.com"_s);
    QCOMPARE(callback.scheme(), u"com.halvicworks.email.mac"_s);
    QVERIFY(!QUrlQuery(callback).queryItemValue(u"state"_s).isEmpty());

    // A forged callback with another state is refused and does not use up the pending sign-in.
    QUrl forged = callback;
    QUrlQuery forgedQuery(forged);
    forgedQuery.removeAllQueryItems(u"state"_s);
    forgedQuery.addQueryItem(u"state"_s, u"guess"_s);
    forged.setQuery(forgedQuery);
    QCOMPARE(thrownKind<HostedAuthError>([&] { awaitTask(client.handleUrl(forged)); }),
             HostedAuthError::Kind::unexpectedCallback);
    QVERIFY(!client.session());

    // Scheme and host compare without regard to case, as URL schemes and hosts do.
    QUrl upper = callback;
    upper.setHost(u"CALLBACK"_s);
    awaitTask(client.handleUrl(upper));
    QVERIFY(client.session());
    QCOMPARE(client.user()->primaryEmailAddress, u"ada@example.com"_s);
    QCOMPARE(thrownKind<HostedAuthError>([&] { awaitTask(client.handleUrl(callback)); }),
             HostedAuthError::Kind::unexpectedCallback);
}

void tst_FrontendApiAuthClient::browserSignInOfANewPersonTransfersToSignUp()
{
    FakeFrontendApi api;
    InMemoryKeychain keychain;
    FrontendApiAuthClient client(keychain);
    client.configure(optionsFor(api));
    QSignalSpy events(&client, &HostedAuthClient::authEvent);
    const QUrl page = awaitTask(client.startBrowserSignIn(HostedOAuthProvider::microsoft));
    QVERIFY(api.requests().last().body.contains("strategy=oauth_microsoft"));
    awaitTask(client.handleUrl(api.completeBrowserSignIn(page, u"new@example.com"_s)));
    QCOMPARE(client.user()->primaryEmailAddress, u"new@example.com"_s);
    QCOMPARE(eventsOf(events).last(), HostedAuthEvent::signUpCompleted);
}

void tst_FrontendApiAuthClient::tokensAreCachedUntilTheBufferAndRenewed()
{
    FakeFrontendApi api;
    api.addUser(u"ada@example.com"_s, u"right"_s);
    InMemoryKeychain keychain;
    FrontendApiAuthClient client(keychain);
    client.configure(optionsFor(api));
    awaitTask(client.signInWithPassword(u"ada@example.com"_s, u"right"_s));

    const auto first = awaitTask(client.token());
    const auto second = awaitTask(client.token());
    QCOMPARE(api.tokenRequestCount(), 1);
    QCOMPARE(second, first);
    awaitTask(client.token({std::chrono::seconds(10), true}));
    QCOMPARE(api.tokenRequestCount(), 2);

    // A token that expires within the buffer is renewed before it is handed out.
    api.setTokenLifetimeSeconds(5);
    awaitTask(client.token({std::chrono::seconds(10), true}));
    awaitTask(client.token());
    QCOMPARE(api.tokenRequestCount(), 4);
}

void tst_FrontendApiAuthClient::concurrentTokenCallsShareOneRequest()
{
    FakeFrontendApi api;
    api.addUser(u"ada@example.com"_s, u"right"_s);
    InMemoryKeychain keychain;
    FrontendApiAuthClient client(keychain);
    client.configure(optionsFor(api));
    awaitTask(client.signInWithPassword(u"ada@example.com"_s, u"right"_s));
    QSignalSpy events(&client, &HostedAuthClient::authEvent);

    // Both start before the service answers, as the app's start and the sign-in's first sync do.
    const auto tokenRequestsSent = [&api] {
        return int(std::count_if(api.requests().cbegin(), api.requests().cend(),
                                 [](const auto &request) { return request.path.endsWith("/tokens"); }));
    };
    api.server().setHolding(true);
    QCoro::Task<std::optional<QString>> first = client.token();
    QCoro::Task<std::optional<QString>> second = client.token({std::chrono::seconds(10), true});
    QTRY_COMPARE(tokenRequestsSent(), 1);
    QVERIFY(!first.isReady());
    QVERIFY(!second.isReady());
    api.server().releaseHeld();
    const std::optional<QString> firstToken = awaitTask(std::move(first));
    const std::optional<QString> secondToken = awaitTask(std::move(second));
    QVERIFY(firstToken && !firstToken->isEmpty());
    QCOMPARE(secondToken, firstToken);
    QCOMPARE(api.tokenRequestCount(), 1);
    QCOMPARE(eventsOf(events), QList<HostedAuthEvent>{HostedAuthEvent::tokenRefreshed});

    // A failure reaches every waiter, and the next call asks again.
    api.setOutage(FakeHttpReply::json(503, "{}"_ba));
    QCoro::Task<std::optional<QString>> failing = client.token({std::chrono::seconds(10), true});
    QCoro::Task<std::optional<QString>> failingToo = client.token({std::chrono::seconds(10), true});
    QCOMPARE(thrownKind<HostedAuthError>([&] { awaitTask(std::move(failing)); }),
             HostedAuthError::Kind::invalidResponse);
    QCOMPARE(thrownKind<HostedAuthError>([&] { awaitTask(std::move(failingToo)); }),
             HostedAuthError::Kind::invalidResponse);
    api.setOutage(std::nullopt);
    QVERIFY(awaitTask(client.token({std::chrono::seconds(10), true})));
}

void tst_FrontendApiAuthClient::everyRequestIsPinnedAndADevelopmentInstanceGetsADevBrowser_data()
{
    QTest::addColumn<bool>("production");
    QTest::newRow("development instance (pk_test_)") << false;
    QTest::newRow("production instance (pk_live_)") << true;
}

void tst_FrontendApiAuthClient::everyRequestIsPinnedAndADevelopmentInstanceGetsADevBrowser()
{
    QFETCH(bool, production);
    FakeFrontendApi api;
    api.setProductionInstance(production);
    api.addUser(u"ada@example.com"_s, u"right"_s);
    InMemoryKeychain keychain;
    {
        FrontendApiAuthClient client(keychain);
        client.configure(optionsFor(api));
        awaitTask(client.signInWithPassword(u"ada@example.com"_s, u"right"_s));
        QVERIFY(awaitTask(client.token()));
        awaitTask(client.signOut());
        // The return from the provider's page reads the session from a GET answer's client,
        // which the instance's default version leaves out.
        const QUrl page = awaitTask(client.startBrowserSignIn(HostedOAuthProvider::google));
        awaitTask(client.handleUrl(api.completeBrowserSignIn(page, u"ada@example.com"_s)));
        QCOMPARE(client.user()->primaryEmailAddress, u"ada@example.com"_s);
    }
    // A restart keeps the dev browser with the session: its check of the stored client needs none.
    const QByteArray lastBrowser =
        QUrlQuery(QString::fromUtf8(api.requests().last().query)).queryItemValue(u"__clerk_db_jwt"_s).toLatin1();
    const qsizetype before = api.requests().size();
    FrontendApiAuthClient restarted(keychain);
    restarted.configure(optionsFor(api));
    QTRY_COMPARE(api.requests().size(), before + 1);
    QCOMPARE(api.requests().last().path, "/v1/client"_ba);
    QCOMPARE(QUrlQuery(QString::fromUtf8(api.requests().last().query)).queryItemValue(u"__clerk_db_jwt"_s).toLatin1(),
             lastBrowser);
    QVERIFY(restarted.session());

    QStringList browsers;
    for (const auto &request : api.requests()) {
        const QUrlQuery query(QString::fromUtf8(request.query));
        QCOMPARE(query.queryItemValue(u"__clerk_api_version"_s), FrontendApiAuthClient::apiVersion());
        QVERIFY(!request.header("Clerk-API-Version"));
        if (request.path == "/v1/dev_browser")
            continue;
        const QString browser = query.queryItemValue(u"__clerk_db_jwt"_s);
        QCOMPARE(browser.isEmpty(), production);
        if (!browser.isEmpty() && !browsers.contains(browser))
            browsers.append(browser);
    }
    // One dev browser before the first request, and a new one after the sign-out ended the client.
    QCOMPARE(api.devBrowserCount(), production ? 0 : 2);
    QCOMPARE(browsers.size(), production ? 0 : 2);
    QCOMPARE(api.requests().first().path, production ? "/v1/client/sign_ins"_ba : "/v1/dev_browser"_ba);
}

void tst_FrontendApiAuthClient::aDevBrowserTheServiceForgotIsReplacedOnce()
{
    FakeFrontendApi api;
    api.addUser(u"ada@example.com"_s, u"right"_s);
    InMemoryKeychain keychain;
    FrontendApiAuthClient client(keychain);
    client.configure(optionsFor(api));
    awaitTask(client.signInWithPassword(u"ada@example.com"_s, u"right"_s));
    QCOMPARE(api.devBrowserCount(), 1);

    api.forgetDevBrowsers();
    QVERIFY(awaitTask(client.token({std::chrono::seconds(10), true})));
    QCOMPARE(api.devBrowserCount(), 1);
    QCOMPARE(api.tokenRequestCount(), 1);
    const QUrlQuery stored(QString::fromUtf8(api.requests().last().query));
    QCOMPARE(stored.queryItemValue(u"__clerk_db_jwt"_s),
             QJsonDocument::fromJson(*keychain.read({service, FrontendApiAuthClient::storageAccount(), {}}))
                 .object()
                 .value(u"devBrowser"_s)
                 .toString());
}

void tst_FrontendApiAuthClient::aSessionEndedElsewhereReadsAsSignedOut()
{
    FakeFrontendApi api;
    api.addUser(u"ada@example.com"_s, u"right"_s);
    InMemoryKeychain keychain;
    FrontendApiAuthClient client(keychain);
    client.configure(optionsFor(api));
    awaitTask(client.signInWithPassword(u"ada@example.com"_s, u"right"_s));
    QSignalSpy events(&client, &HostedAuthClient::authEvent);
    api.revokeAllSessions();
    QCOMPARE(awaitTask(client.token()), std::nullopt);
    QVERIFY(!client.session());
    QCOMPARE(eventsOf(events), QList<HostedAuthEvent>{HostedAuthEvent::signedOut});
}

void tst_FrontendApiAuthClient::aRestartFetchesItsFirstTokenAfterTheStoredSessionsCheck_data()
{
    QTest::addColumn<bool>("rotatesEveryAnswer");
    QTest::addColumn<bool>("endedElsewhere");
    // A service that gives a new client token with every answer takes a token request sent with
    // the same token as the check for a stranger's, and the user would be signed out.
    QTest::newRow("new client token with every answer") << true << false;
    // The check finds the session gone: no token is asked for it.
    QTest::newRow("session ended elsewhere") << false << true;
}

void tst_FrontendApiAuthClient::aRestartFetchesItsFirstTokenAfterTheStoredSessionsCheck()
{
    QFETCH(bool, rotatesEveryAnswer);
    QFETCH(bool, endedElsewhere);
    FakeFrontendApi api;
    api.addUser(u"ada@example.com"_s, u"right"_s);
    InMemoryKeychain keychain;
    {
        FrontendApiAuthClient first(keychain);
        first.configure(optionsFor(api));
        awaitTask(first.signInWithPassword(u"ada@example.com"_s, u"right"_s));
    }
    api.setRotatesTokenOnEveryAnswer(rotatesEveryAnswer);
    if (endedElsewhere)
        api.revokeAllSessions();
    const int tokenRequestsBefore = api.tokenRequestCount();
    const qsizetype requestsBefore = api.requests().size();

    FrontendApiAuthClient restarted(keychain);
    QSignalSpy events(&restarted, &HostedAuthClient::authEvent);
    // The check starts with the configuration; the app asks for a token at once.
    restarted.configure(optionsFor(api));
    const std::optional<QString> token = awaitTask(restarted.token());

    if (endedElsewhere) {
        QCOMPARE(token, std::nullopt);
        QVERIFY(!restarted.session());
        QCOMPARE(eventsOf(events), QList<HostedAuthEvent>{HostedAuthEvent::signedOut});
        QCOMPARE(api.tokenRequestCount(), tokenRequestsBefore);
        return;
    }
    QVERIFY(token && !token->isEmpty());
    QVERIFY(restarted.session());
    QVERIFY(!eventsOf(events).contains(HostedAuthEvent::signedOut));
    QCOMPARE(api.tokenRequestCount(), tokenRequestsBefore + 1);
    // The check, then the token request with the token the check's answer named.
    QCOMPARE(api.requests().size(), requestsBefore + 2);
    const auto &check = api.requests().at(requestsBefore);
    const auto &tokenRequest = api.requests().at(requestsBefore + 1);
    QCOMPARE(check.method, "GET"_ba);
    QVERIFY(tokenRequest.path.endsWith("/tokens"));
    QVERIFY(tokenRequest.header("Authorization") != check.header("Authorization"));
}

void tst_FrontendApiAuthClient::storedSessionLoadsWithoutTheNetwork()
{
    FakeFrontendApi api;
    api.addUser(u"ada@example.com"_s, u"right"_s);
    InMemoryKeychain keychain;
    QString sessionId;
    {
        FrontendApiAuthClient first(keychain);
        first.configure(optionsFor(api));
        awaitTask(first.signInWithPassword(u"ada@example.com"_s, u"right"_s));
        sessionId = first.session()->id;
    }
    // Offline start: loaded at once from the keychain, and the failed check changes nothing.
    api.setOutage(FakeHttpReply::dropped());
    FrontendApiAuthClient second(keychain);
    QSignalSpy events(&second, &HostedAuthClient::authEvent);
    second.configure(optionsFor(api));
    QVERIFY(second.isLoaded());
    QCOMPARE(second.session()->id, sessionId);
    QTRY_VERIFY(api.requests().last().path == "/v1/client");
    QTest::qWait(50);
    QCOMPARE(second.session()->id, sessionId);
    QCOMPARE(events.count(), 0);

    // Back online, a session ended elsewhere is noticed by the check at start.
    api.setOutage(std::nullopt);
    api.revokeAllSessions();
    FrontendApiAuthClient third(keychain);
    QSignalSpy thirdEvents(&third, &HostedAuthClient::authEvent);
    third.configure(optionsFor(api));
    QVERIFY(third.session());
    QTRY_VERIFY(!third.session());
    QCOMPARE(eventsOf(thirdEvents), QList<HostedAuthEvent>{HostedAuthEvent::signedOut});
}

void tst_FrontendApiAuthClient::badAnswersLeaveAClearErrorAndNothingStored_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<int>("kind");

    QTest::newRow("500") << 500 << "{\"errors\":[]}"_ba << false << int(HostedAuthError::Kind::invalidResponse);
    QTest::newRow("garbage") << 200 << "<html>oops"_ba << false << int(HostedAuthError::Kind::invalidResponse);
    QTest::newRow("a client that is not one")
        << 200 << "{\"response\":{\"status\":\"complete\"},\"client\":{\"sessions\":7}}"_ba << false
        << int(HostedAuthError::Kind::invalidResponse);
    QTest::newRow("session without id")
        << 200 << "{\"response\":{\"status\":\"complete\"},\"client\":{\"sessions\":[{\"status\":\"active\"}]}}"_ba
        << false << int(HostedAuthError::Kind::invalidResponse);
    QTest::newRow("refusal without reason") << 422 << "{}"_ba << false << int(HostedAuthError::Kind::invalidResponse);
    QTest::newRow("dropped connection") << 0 << QByteArray() << true << int(HostedAuthError::Kind::offline);
}

void tst_FrontendApiAuthClient::badAnswersLeaveAClearErrorAndNothingStored()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, drop);
    QFETCH(int, kind);
    FakeFrontendApi api;
    // No dev browser: the scripted answer meets the sign-in itself.
    api.setProductionInstance(true);
    api.addUser(u"ada@example.com"_s, u"right"_s);
    InMemoryKeychain keychain;
    FrontendApiAuthClient client(keychain);
    client.configure(optionsFor(api));
    QSignalSpy events(&client, &HostedAuthClient::authEvent);
    api.failNext(drop ? FakeHttpReply::dropped() : FakeHttpReply::json(status, body));
    // The network layer sends a request again once when its connection closed before any answer.
    if (drop)
        api.failNext(FakeHttpReply::dropped());
    try {
        awaitTask(client.signInWithPassword(u"ada@example.com"_s, u"right"_s));
        QFAIL("a bad answer signed in");
    } catch (const HostedAuthError &error) {
        QCOMPARE(int(error.kind()), kind);
        QVERIFY(!error.displayMessage().isEmpty());
    }
    QVERIFY(!client.session());
    QCOMPARE(events.count(), 0);
    QCOMPARE(keychain.itemCount(), 0);
    // The client recovers once the service answers properly again.
    awaitTask(client.signInWithPassword(u"ada@example.com"_s, u"right"_s));
    QVERIFY(client.session());
}

void tst_FrontendApiAuthClient::signOutForgetsTheSessionEvenOffline()
{
    FakeFrontendApi api;
    api.addUser(u"ada@example.com"_s, u"right"_s);
    InMemoryKeychain keychain;
    FrontendApiAuthClient client(keychain);
    client.configure(optionsFor(api));
    awaitTask(client.signInWithPassword(u"ada@example.com"_s, u"right"_s));
    QSignalSpy events(&client, &HostedAuthClient::authEvent);
    awaitTask(client.signOut());
    QCOMPARE(api.requests().last().method, "DELETE"_ba);
    QCOMPARE(api.requests().last().path, "/v1/client/sessions"_ba);
    QCOMPARE(api.activeSessionCount(), 0);
    QVERIFY(!client.session());
    QCOMPARE(keychain.itemCount(), 0);
    QCOMPARE(eventsOf(events), QList<HostedAuthEvent>{HostedAuthEvent::signedOut});

    awaitTask(client.signInWithPassword(u"ada@example.com"_s, u"right"_s));
    api.setOutage(FakeHttpReply::dropped());
    QCOMPARE(thrownKind<HostedAuthError>([&] { awaitTask(client.signOut()); }), HostedAuthError::Kind::offline);
    QVERIFY(!client.session());
    QCOMPARE(keychain.itemCount(), 0);
}

void tst_FrontendApiAuthClient::aKeyringThatCannotKeepTheSessionRefusesTheSignIn()
{
    FakeFrontendApi api;
    api.addUser(u"ada@example.com"_s, u"right"_s);
    InMemoryKeychain keychain;
    FrontendApiAuthClient client(keychain);
    client.configure(optionsFor(api));
    keychain.setUnavailable(true);
    QCOMPARE(
        thrownKind<HostedAuthError>([&] { awaitTask(client.signInWithPassword(u"ada@example.com"_s, u"right"_s)); }),
        HostedAuthError::Kind::keychainUnavailable);
    QVERIFY(!client.session());
}

void tst_FrontendApiAuthClient::aRequestOnTheWireEndsWithItsClient()
{
    // A client that goes (the application quits, a test ends) while the service has not answered:
    // whoever waits for the request learns it ended, instead of waiting for ever.
    FakeFrontendApi api;
    api.addUser(u"ada@example.com"_s, u"right"_s);
    api.server().setHolding(true);
    InMemoryKeychain keychain;
    auto client = std::make_unique<FrontendApiAuthClient>(keychain);
    client->configure(optionsFor(api));
    QCoro::Task<HostedSignInStep> signIn = client->signInWithPassword(u"ada@example.com"_s, u"right"_s);
    QTRY_COMPARE(api.requests().size(), 1);
    QVERIFY(!signIn.isReady());

    client.reset();
    QVERIFY(signIn.isReady());
    QCOMPARE(thrownKind<HostedAuthError>([&] { awaitTask(std::move(signIn)); }), HostedAuthError::Kind::offline);
    QCOMPARE(keychain.itemCount(), 0);
}

QTEST_GUILESS_MAIN(tst_FrontendApiAuthClient)
#include "tst_FrontendApiAuthClient.moc"
