/*
 * Drives the static sign-in state of EmailCloudAuth against in-memory doubles of the hosted auth
 * client and the keychain, with defaults kept in a temporary folder. init() clears that state and
 * installs the doubles; a test then bootstraps with a key, changes the double's session and emits
 * events. Results are read back from EmailCloudAuth, from HalvicCloudSessionBridge and from the
 * notifications a spy has recorded. Changing the double's session does not post anything by
 * itself: an event has to follow before a new state is announced.
 */
#include "AwaitTask.h"
#include "InMemoryHostedAuthClient.h"
#include "PoolWork.h"
#include "cloud/context/HalvicCloudSessionBridge.h"
#include "core/session/EmailCloudAuth.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;
using halvic::test::InMemoryHostedAuthClient;

namespace {

// Environment values count only when this argument is among those passed in.
const QString gate = u"--halvic-email-env-overrides"_s;
// Besides naming the program, this value is expected as the keychain service and as the scheme of
// the callback URL.
const QString bundleId = u"com.halvicworks.email.mac"_s;
const QString keyName = u"HALVIC_EMAIL_CLERK_PUBLISHABLE_KEY"_s;

} // namespace

// QtTest runs init() before and cleanup() after every test function, and again for each data row,
// so no row sees the state of another. A slot ending in _data fills the table for the slot of the
// same name.
class tst_EmailCloudAuth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void publishableKey_data();
    void publishableKey();
    void proxyUrl_data();
    void proxyUrl();
    void unconfiguredDoesNothing();
    void bootstrapConfiguresOnceAndRemovesRetiredItems();
    void firstStateIsPostedOnceLoadedThenOnlyChanges();
    void stateNeedsAnActiveSessionWithAUser();
    void sessionTokenFollowsTheSignInAndPassesErrors();
    void signOutPostsOnlyAChange();
    void handleOpenURL_data();
    void handleOpenURL();
    void signedInLabel_data();
    void signedInLabel();
    void ownerAndTenantKey();
    void stateFromNotification_data();
    void stateFromNotification();

private:
    void bootstrapWithClient();
    QList<EmailCloudAuthState> postedStates() const;

    // EmailCloudAuth is given raw pointers to the defaults, keychain and client, so these objects
    // must live until resetForTesting() has run.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<InMemoryKeychain> m_keychain;
    std::unique_ptr<InMemoryHostedAuthClient> m_client;
    // Records every notification posted to the default centre, whatever its name; postedStates()
    // does the filtering.
    std::unique_ptr<QSignalSpy> m_posted;
};

void tst_EmailCloudAuth::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
    m_keychain = std::make_unique<InMemoryKeychain>();
    m_client = std::make_unique<InMemoryHostedAuthClient>();
    EmailCloudAuth::resetForTesting();
    // One double fills the first two places, so a session set on it is seen through both.
    EmailCloudAuth::install({m_client.get(), m_client.get(), bundleId, m_keychain.get(), m_defaults.get()});
    // The spy comes last, so that nothing posted during the reset or the installation is counted
    // by a test.
    m_posted = std::make_unique<QSignalSpy>(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
}

void tst_EmailCloudAuth::cleanup()
{
    // The shared state is cleared while the client it points to still exists; only then is the
    // client destroyed.
    EmailCloudAuth::resetForTesting();
    m_posted.reset();
    m_client.reset();
}

// The key sits in the bundle, so neither the environment nor the gate argument is needed. Whether
// a test signs in or sets loaded before or after this call decides what the first state is.
void tst_EmailCloudAuth::bootstrapWithClient()
{
    EmailCloudAuth::bootstrap(Bundle({{keyName, u"pk_test_abc"_s}}), {}, {});
    QVERIFY(EmailCloudAuth::isAvailable());
}

// Rebuilds the list from the spy on each call, so sizes are running totals since init(). States
// are decoded from the user info of each notification, which also checks that what is posted can
// be read back.
QList<EmailCloudAuthState> tst_EmailCloudAuth::postedStates() const
{
    QList<EmailCloudAuthState> states;
    for (const auto &arguments : *m_posted) {
        const auto notification = arguments.at(0).value<Notification>();
        if (notification.name == QString::fromUtf16(EmailCloudAuth::signInDidChangeNotification))
            states.append(EmailCloudAuth::state(notification));
    }
    return states;
}

// The sources are tried in order: the environment if gated, the same name in the bundle, then the
// older name in the bundle. A source that is present but blank ends the search with no key, while
// a missing one passes it on.
void tst_EmailCloudAuth::publishableKey_data()
{
    QTest::addColumn<QVariantMap>("bundle");
    QTest::addColumn<HalvicProcessEnvironment>("environment");
    QTest::addColumn<bool>("gated");
    QTest::addColumn<QString>("expected");

    // The spaces around the value are deliberate: " pk_env " has to come out as "pk_env".
    const HalvicProcessEnvironment env{{keyName, u" pk_env "_s}};
    QTest::newRow("environment without the gate is ignored") << QVariantMap() << env << false << QString();
    QTest::newRow("environment through the gate")
        << QVariantMap{{keyName, u"pk_plist"_s}} << env << true << u"pk_env"_s;
    // The blank override hides pk_plist, so a gated run can switch the key off altogether.
    QTest::newRow("blank environment means no key")
        << QVariantMap{{keyName, u"pk_plist"_s}} << HalvicProcessEnvironment{{keyName, u"  \n"_s}} << true << QString();
    QTest::newRow("information resource")
        << QVariantMap{{keyName, u"\tpk_plist\n"_s}} << HalvicProcessEnvironment() << false << u"pk_plist"_s;
    QTest::newRow("blank first key does not fall back")
        << QVariantMap{{keyName, u" "_s}, {u"CLERK_PUBLISHABLE_KEY"_s, u"pk_old"_s}} << HalvicProcessEnvironment()
        << false << QString();
    QTest::newRow("older key as the last source")
        << QVariantMap{{u"CLERK_PUBLISHABLE_KEY"_s, u"pk_old"_s}} << HalvicProcessEnvironment() << false << u"pk_old"_s;
    // The number 42 is not read as text. Unlike a blank string it counts as absent, so the search
    // goes on to the older key.
    QTest::newRow("a value that is not a string counts as missing")
        << QVariantMap{{keyName, 42}, {u"CLERK_PUBLISHABLE_KEY"_s, u"pk_old"_s}} << HalvicProcessEnvironment() << false
        << u"pk_old"_s;
    // The gate is open here, yet the older name is still not read from the environment.
    QTest::newRow("older key only from the resource")
        << QVariantMap() << HalvicProcessEnvironment{{u"CLERK_PUBLISHABLE_KEY"_s, u"pk_env"_s}} << true << QString();
}

void tst_EmailCloudAuth::publishableKey()
{
    QFETCH(QVariantMap, bundle);
    QFETCH(HalvicProcessEnvironment, environment);
    QFETCH(bool, gated);
    QFETCH(QString, expected);
    const auto key =
        EmailCloudAuth::publishableKey(Bundle(bundle), environment, gated ? QStringList{gate} : QStringList());
    // A missing key and an empty one compare equal here, so an empty expectation stands for no
    // key.
    QCOMPARE(key.value_or(QString()), expected);
}

// There is no gate column because the test always passes the gate. What differs is the source, and
// plain http is accepted only for a loopback address that comes from the environment.
void tst_EmailCloudAuth::proxyUrl_data()
{
    QTest::addColumn<QVariantMap>("bundle");
    QTest::addColumn<HalvicProcessEnvironment>("environment");
    QTest::addColumn<QString>("expected");

    const QString name = u"HALVIC_EMAIL_CLERK_PROXY_URL"_s;
    QTest::newRow("https from the resource") << QVariantMap{{name, u" https://example.com/__clerk "_s}}
                                             << HalvicProcessEnvironment() << u"https://example.com/__clerk"_s;
    QTest::newRow("loopback http through the gate")
        << QVariantMap() << HalvicProcessEnvironment{{name, u"http://127.0.0.1:5000"_s}} << u"http://127.0.0.1:5000"_s;
    // The address is the one accepted in the row above; only its source has changed.
    QTest::newRow("loopback http from the resource is refused")
        << QVariantMap{{name, u"http://127.0.0.1:5000"_s}} << HalvicProcessEnvironment() << QString();
    QTest::newRow("plain http elsewhere is refused")
        << QVariantMap() << HalvicProcessEnvironment{{name, u"http://example.com"_s}} << QString();
    QTest::newRow("not a URL") << QVariantMap{{name, u"::nope"_s}} << HalvicProcessEnvironment() << QString();
    // As with the key, a blank environment value wins over a valid address in the bundle.
    QTest::newRow("blank environment means none")
        << QVariantMap{{name, u"https://example.com"_s}} << HalvicProcessEnvironment{{name, u" "_s}} << QString();
}

void tst_EmailCloudAuth::proxyUrl()
{
    QFETCH(QVariantMap, bundle);
    QFETCH(HalvicProcessEnvironment, environment);
    QFETCH(QString, expected);
    const auto url = EmailCloudAuth::proxyUrl(Bundle(bundle), environment, {gate});
    QCOMPARE(url ? url->toString() : QString(), expected);
}

void tst_EmailCloudAuth::unconfiguredDoesNothing()
{
    // The key is in the environment but the gate argument is missing, so there is no key and the
    // client is never configured.
    EmailCloudAuth::bootstrap(Bundle({}), {{keyName, u"pk_env"_s}}, {});
    QVERIFY(!EmailCloudAuth::isAvailable());
    QCOMPARE(m_client->configureCount(), 0);
    // The double is signed in and loaded, so the negative answers below can come only from the
    // missing configuration.
    m_client->signInAs(u"u1"_s, u"s1"_s);
    m_client->setLoaded(true);
    QVERIFY(!EmailCloudAuth::isSignedIn());
    // Waiting ends with true even without a configuration, so a caller is not left hanging.
    QVERIFY(awaitTask(EmailCloudAuth::waitUntilLoaded()));
    QCOMPARE(awaitTask(EmailCloudAuth::sessionToken()), std::nullopt);
    QVERIFY(!awaitTask(EmailCloudAuth::handleOpenURL(QUrl(bundleId + u"://callback"_s))));
    awaitTask(EmailCloudAuth::signOut());
    QCOMPARE(m_client->signOutCount(), 0);
    // Queued work is run first; a notification still waiting in the queue would otherwise slip
    // past the check.
    QVERIFY(test::flushQueuedWork());
    QVERIFY(postedStates().isEmpty());
    QVERIFY(!HalvicCloudSessionBridge::shared().isInstalled());

    // A later call with a key reads the configuration again.
    bootstrapWithClient();
    QCOMPARE(m_client->configureCount(), 1);
}

void tst_EmailCloudAuth::bootstrapConfiguresOnceAndRemovesRetiredItems()
{
    // Both retired items are planted before bootstrap. This is the only entry in the keychain, so
    // a count of 0 afterwards proves its removal.
    m_keychain->write({u"com.halvicworks.halvic.secrets"_s, u"halvic_email_cloud_api_token"_s, {}}, "old"_ba);
    m_defaults->setValue(u"halvic.email.cloud.baseURLOverride"_s, u"https://old.example"_s);
    // The two settings come from different sources, the key from the bundle and the proxy from the
    // gated environment, which is what makes the loopback http address acceptable.
    EmailCloudAuth::bootstrap(Bundle({{keyName, u"pk_plist"_s}}),
                              {{u"HALVIC_EMAIL_CLERK_PROXY_URL"_s, u"http://127.0.0.1:7000/"_s}}, {gate});
    QCOMPARE(m_client->configureCount(), 1);
    const HostedAuthOptions &options = m_client->options();
    QCOMPARE(options.publishableKey, u"pk_plist"_s);
    QCOMPARE(options.proxyUrl, QUrl(u"http://127.0.0.1:7000/"_s));
    QCOMPARE(options.keychainService, bundleId);
    QCOMPARE(options.redirectUrl, QUrl(bundleId + u"://callback"_s));
    QCOMPARE(options.callbackUrlScheme, bundleId);
    QCOMPARE(m_keychain->itemCount(), 0);
    QVERIFY(!m_defaults->contains(u"halvic.email.cloud.baseURLOverride"_s));
    QVERIFY(HalvicCloudSessionBridge::shared().isInstalled());

    // The second call brings another key but changes nothing: the count stays at 1 and the first
    // key remains in the options.
    EmailCloudAuth::bootstrap(Bundle({{keyName, u"pk_other"_s}}), {}, {});
    QCOMPARE(m_client->configureCount(), 1);
    QCOMPARE(m_client->options().publishableKey, u"pk_plist"_s);
}

void tst_EmailCloudAuth::firstStateIsPostedOnceLoadedThenOnlyChanges()
{
    // The session exists before bootstrap but the client has not loaded, so the sign-in must stay
    // hidden until it has.
    m_client->signInAs(u"u1"_s, u"s1"_s, u"o1"_s);
    bootstrapWithClient();
    QVERIFY(test::flushQueuedWork());
    // Not loaded: nothing is signed in and nothing is posted yet.
    QVERIFY(!EmailCloudAuth::isSignedIn());
    QVERIFY(postedStates().isEmpty());

    m_client->setLoaded(true);
    // Loading is noticed through the event loop, hence the wait. The counts after emitEvent
    // further down are compared at once, because those posts happen during the call.
    QTRY_COMPARE(postedStates().size(), 1);
    EmailCloudAuthState expected{true, u"s1"_s, u"u1"_s, u"o1"_s};
    QCOMPARE(postedStates().first(), expected);
    QVERIFY(HalvicCloudSessionBridge::shared().isSignedIn());

    // Events that leave the state as it was post nothing; a new organisation alone posts.
    m_client->emitEvent(HostedAuthEvent::sessionChanged);
    m_client->emitEvent(HostedAuthEvent::tokenRefreshed);
    // From here on the session names o2, yet the count stays at 1: neither tokenRefreshed nor
    // signInNeedsContinuation leads to a post, even though the state now differs. sessionChanged
    // does.
    m_client->signInAs(u"u1"_s, u"s1"_s, u"o2"_s);
    m_client->emitEvent(HostedAuthEvent::tokenRefreshed);
    m_client->emitEvent(HostedAuthEvent::signInNeedsContinuation);
    QCOMPARE(postedStates().size(), 1);
    m_client->emitEvent(HostedAuthEvent::sessionChanged);
    QCOMPARE(postedStates().size(), 2);
    expected.organizationID = u"o2"_s;
    QCOMPARE(postedStates().last(), expected);

    // The session is removed before the event, because the posted state is taken from the client
    // when the event arrives.
    m_client->setSession(std::nullopt);
    m_client->emitEvent(HostedAuthEvent::accountDeleted);
    QCOMPARE(postedStates().size(), 3);
    QCOMPARE(postedStates().last(), EmailCloudAuthState::signedOut());
    QVERIFY(!HalvicCloudSessionBridge::shared().isSignedIn());
}

void tst_EmailCloudAuth::stateNeedsAnActiveSessionWithAUser()
{
    m_client->setLoaded(true);
    bootstrapWithClient();
    // Each session lacks one thing: this one has a user but is not active, the next is active but
    // has no user. Only the third has both. No event is emitted, so the state is read from the
    // client on each call.
    m_client->setSession(HostedAuthSession{u"s1"_s, u"pending"_s, HostedAuthUser{u"u1"_s}, std::nullopt});
    QVERIFY(!EmailCloudAuth::isSignedIn());
    m_client->setSession(HostedAuthSession{u"s1"_s, u"active"_s, std::nullopt, std::nullopt});
    QVERIFY(!EmailCloudAuth::isSignedIn());
    m_client->setSession(HostedAuthSession{u"s1"_s, u"active"_s, HostedAuthUser{u"u1"_s}, std::nullopt});
    QCOMPARE(EmailCloudAuth::currentState(), (EmailCloudAuthState{true, u"s1"_s, u"u1"_s, std::nullopt}));
}

void tst_EmailCloudAuth::sessionTokenFollowsTheSignInAndPassesErrors()
{
    m_client->setLoaded(true);
    bootstrapWithClient();
    HalvicCloudSessionBridge &bridge = HalvicCloudSessionBridge::shared();

    // The bridge is told by hand that someone is signed in while the client has no session. Asking
    // for a token corrects the flag, and the client receives no request.
    bridge.setSignedIn(true);
    QCOMPARE(awaitTask(bridge.sessionToken()), std::nullopt);
    QVERIFY(!bridge.isSignedIn());
    QCOMPARE(m_client->tokenRequestCount(), 0);

    m_client->signInAs(u"u1"_s, u"s1"_s);
    // No event followed the sign-in, so it is the token request that brings the bridge's flag up
    // to date.
    QCOMPARE(awaitTask(bridge.sessionToken()), u"token-1"_s);
    QVERIFY(bridge.isSignedIn());
    // An ordinary request allows the cache and asks for a token with at least 10 seconds left.
    QCOMPARE(m_client->tokenRequests().last().expirationBuffer, std::chrono::seconds(10));
    QVERIFY(!m_client->tokenRequests().last().skipCache);
    // After the cloud refused a token the bridge asks the service past its cache.
    QCOMPARE(awaitTask(bridge.sessionToken(true)), u"token-2"_s);
    QVERIFY(m_client->tokenRequests().last().skipCache);

    m_client->setToken(std::optional<QString>());
    m_client->setTokenError(HostedAuthError(HostedAuthError::Kind::offline));
    try {
        // The error passes through the bridge to the caller. An empty result means signed out, so
        // turning a failure into one would hide the difference.
        awaitTask(bridge.sessionToken());
        QFAIL("a failed token request returned");
    } catch (const HostedAuthError &error) {
        QCOMPARE(error.kind(), HostedAuthError::Kind::offline);
    }
    // Being offline does not end the sign-in, so the flag stays set after the error.
    QVERIFY(bridge.isSignedIn());
}

void tst_EmailCloudAuth::signOutPostsOnlyAChange()
{
    m_client->setLoaded(true);
    bootstrapWithClient();
    // The first state is posted once loaded even though it is signed out, so counting starts at 1.
    QTRY_COMPARE(postedStates().size(), 1);
    awaitTask(EmailCloudAuth::signOut());
    QCOMPARE(m_client->signOutCount(), 1);
    // The sign-out reached the client, but the state was signed out before and after, so nothing
    // is added.
    QCOMPARE(postedStates().size(), 1);

    m_client->signInAs(u"u1"_s, u"s1"_s);
    m_client->emitEvent(HostedAuthEvent::signInCompleted);
    QCOMPARE(postedStates().size(), 2);
    m_client->setSignOutError(HostedAuthError(HostedAuthError::Kind::offline));
    // The client fails, yet awaitTask does not throw: signOut() keeps the error to itself.
    awaitTask(EmailCloudAuth::signOut());
    // The double itself emits signedOut (posted once); the failure is ignored and adds nothing.
    QCOMPARE(postedStates().size(), 3);
    QCOMPARE(postedStates().last(), EmailCloudAuthState::signedOut());
}

// The last two columns are separate because a URL can reach the client and still not count as
// handled, as in the final row.
void tst_EmailCloudAuth::handleOpenURL_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("clientFails");
    QTest::addColumn<bool>("handled");
    QTest::addColumn<bool>("reachesClient");

    QTest::newRow("callback") << bundleId + u"://callback?x=1"_s << false << true << true;
    // Scheme and host are matched without regard to case; QUrl lower-cases both when it parses the
    // text.
    QTest::newRow("other letter case") << u"COM.HalvicWorks.Email.MAC://CALLBACK"_s << false << true << true;
    QTest::newRow("other host") << bundleId + u"://settings"_s << false << false << false;
    QTest::newRow("other scheme") << u"https://callback"_s << false << false << false;
    // The client's error becomes a plain false and does not reach the caller as an exception.
    QTest::newRow("client refuses") << bundleId + u"://callback"_s << true << false << true;
}

void tst_EmailCloudAuth::handleOpenURL()
{
    QFETCH(QString, url);
    QFETCH(bool, clientFails);
    QFETCH(bool, handled);
    QFETCH(bool, reachesClient);
    m_client->setLoaded(true);
    bootstrapWithClient();
    if (clientFails)
        m_client->setHandleUrlError(HostedAuthError(HostedAuthError::Kind::unexpectedCallback));
    QCOMPARE(awaitTask(EmailCloudAuth::handleOpenURL(QUrl(url))), handled);
    QCOMPARE(m_client->handledUrls().size(), reachesClient ? 1 : 0);
}

// The rows go down the order of preference: primary address, first listed address, names, user id.
// The first row also fills the later choices, which shows that the primary address wins.
void tst_EmailCloudAuth::signedInLabel_data()
{
    QTest::addColumn<QString>("primary");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("expected");

    QTest::newRow("primary address") << u"p@example.com"_s << QStringList{u"a@example.com"_s} << u"Ada"_s << QString()
                                     << u"p@example.com"_s;
    QTest::newRow("first address") << QString() << QStringList{u"a@example.com"_s, u"b@example.com"_s} << u"Ada"_s
                                   << QString() << u"a@example.com"_s;
    QTest::newRow("both names") << QString() << QStringList() << u"Ada"_s << u"Lovelace"_s << u"Ada Lovelace"_s;
    // With one name missing, no separating space may be left in front of the other.
    QTest::newRow("last name only") << QString() << QStringList() << QString() << u"Lovelace"_s << u"Lovelace"_s;
    QTest::newRow("nothing but the id") << QString() << QStringList() << QString() << QString() << u"u1"_s;
}

void tst_EmailCloudAuth::signedInLabel()
{
    QFETCH(QString, primary);
    QFETCH(QStringList, addresses);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, expected);
    m_client->setLoaded(true);
    bootstrapWithClient();
    // Nobody is signed in yet, so there is no label at all, not an empty one.
    QCOMPARE(EmailCloudAuth::signedInLabel(), std::nullopt);
    HostedAuthUser user;
    user.id = u"u1"_s;
    // An empty column leaves the optional field unset, so these rows test missing values, not
    // empty strings.
    if (!primary.isEmpty())
        user.primaryEmailAddress = primary;
    user.emailAddresses = addresses;
    if (!first.isEmpty())
        user.firstName = first;
    if (!last.isEmpty())
        user.lastName = last;
    m_client->setSession(HostedAuthSession{u"s1"_s, u"active"_s, user, std::nullopt});
    QCOMPARE(EmailCloudAuth::signedInLabel(), expected);
}

void tst_EmailCloudAuth::ownerAndTenantKey()
{
    QCOMPARE(EmailCloudAuthState::signedOut().localStorageOwner(), std::nullopt);
    // The owner joins user and organisation with a colon, and "personal" takes the place of a
    // missing organisation.
    QCOMPARE((EmailCloudAuthState{true, u"s"_s, u"u1"_s, std::nullopt}.localStorageOwner()), u"u1:personal"_s);
    QCOMPARE((EmailCloudAuthState{true, u"s"_s, u"u1"_s, u"o9"_s}.localStorageOwner()), u"u1:o9"_s);

    m_client->setLoaded(true);
    bootstrapWithClient();
    QCOMPARE(EmailCloudAuth::generationTenantKey(), std::nullopt);
    // Ids are trimmed for the key: " u1 " becomes "u1", and the blank organisation counts as none.
    // Nothing like "personal" is added here, so the key ends after the user.
    m_client->signInAs(u" u1 "_s, u"s1"_s, u" "_s);
    QCOMPARE(EmailCloudAuth::generationTenantKey(), u"generation:zovo-v1:tenant:u1"_s);
    m_client->signInAs(u"u1"_s, u"s1"_s, u" o9\n"_s);
    QCOMPARE(EmailCloudAuth::generationTenantKey(), u"generation:zovo-v1:tenant:u1:o9"_s);
    m_client->setOrganizationName(u"Analytical"_s);
    QCOMPARE(EmailCloudAuth::activeOrganizationName(), u"Analytical"_s);
    // Without a session no name is returned, although the double was given one just before.
    m_client->setSession(std::nullopt);
    QCOMPARE(EmailCloudAuth::activeOrganizationName(), std::nullopt);
}

// A signed-in state needs a true boolean, a session id and a user id; only the organisation may be
// missing.
void tst_EmailCloudAuth::stateFromNotification_data()
{
    QTest::addColumn<QVariantMap>("userInfo");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("organization");

    QTest::newRow("complete") << QVariantMap{{u"signedIn"_s, true},
                                             {u"sessionID"_s, u"s"_s},
                                             {u"userID"_s, u"u"_s},
                                             {u"organizationID"_s, u"o"_s}}
                              << true << u"o"_s;
    QTest::newRow("no organisation") << QVariantMap{{u"signedIn"_s, true},
                                                    {u"sessionID"_s, u"s"_s},
                                                    {u"userID"_s, u"u"_s}}
                                     << true << QString();
    // QVariant would convert the text "true" to a boolean, so this row shows that the stored type
    // is checked.
    QTest::newRow("signedIn as text") << QVariantMap{{u"signedIn"_s, u"true"_s},
                                                     {u"sessionID"_s, u"s"_s},
                                                     {u"userID"_s, u"u"_s}}
                                      << false << QString();
    QTest::newRow("user id missing") << QVariantMap{{u"signedIn"_s, true}, {u"sessionID"_s, u"s"_s}} << false
                                     << QString();
    QTest::newRow("no user info") << QVariantMap() << false << QString();
}

void tst_EmailCloudAuth::stateFromNotification()
{
    QFETCH(QVariantMap, userInfo);
    QFETCH(bool, signedIn);
    QFETCH(QString, organization);
    // The notification is named "x", so the result depends on the user info alone and callers have
    // to check the name themselves.
    const EmailCloudAuthState state = EmailCloudAuth::state(Notification{u"x"_s, nullptr, userInfo});
    QCOMPARE(state.isSignedIn, signedIn);
    QCOMPARE(state.organizationID.value_or(QString()), organization);
    // The whole state must be the signed-out one. In the row without a user id, the session id "s"
    // that was given must not survive.
    if (!signedIn)
        QCOMPARE(state, EmailCloudAuthState::signedOut());
}

QTEST_GUILESS_MAIN(tst_EmailCloudAuth)
#include "tst_EmailCloudAuth.moc"
