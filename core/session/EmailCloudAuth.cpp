/*
 * Keeps one sign-in client for the process and turns its session into a small published state.
 * Bootstrap reads the configuration, configures the client, gives the cloud session bridge a token
 * source and starts an observer. From then on, client events lead to `publish`, which recomputes
 * the state, updates the bridge and posts a notification when something changed. Tokens, labels
 * and tenant keys are read from the client on demand, not from the last published state.
 * Dependencies belong in place before bootstrap, which returns at once after it has succeeded.
 */
#include "EmailCloudAuth.h"

#include "app-core/secrets/HalvicSecretStore.h"
#include "auth/FrontendApiAuthClient.h"
#include "auth/HostedAuthClient.h"
#include "cloud/context/HalvicCloudSessionBridge.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "keychain/SecretServiceKeychain.h"

#include <qcoro/qcorotimer.h>

#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <memory>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcCloudAuth, "halvic.email.auth", QtInfoMsg)

namespace halvic {

namespace {

// The state behind the static methods. The pointers in `dependencies` are not owned, so an
// installed client, keychain and defaults must outlive their use here.
struct ProcessState
{
    EmailCloudAuth::Dependencies dependencies;
    bool isAvailable = false;
    EmailCloudAuthState lastPublished;
    /// Owns the observer's connections; replaced to cancel the previous observer.
    std::unique_ptr<QObject> observer;
    // The application's own client and keychain, made on first use when nothing was installed.
    std::unique_ptr<Keychain> ownKeychain;
    // Declared after the keychain it is built on, so it is destroyed first.
    std::unique_ptr<FrontendApiAuthClient> ownClient;
};

ProcessState &process()
{
    static ProcessState state;
    return state;
}

HostedAuthClient *installedClient()
{
    return process().dependencies.client;
}

/// The gated environment first (present decides; blank means none), then the information
/// resource (a string, trimmed, non-empty).
std::optional<QString> configuredValue(const Bundle &bundle, const HalvicProcessEnvironment &gated, const QString &key,
                                       bool *fromEnvironment = nullptr)
{
    if (fromEnvironment)
        *fromEnvironment = false;
    if (gated.contains(key)) {
        const QString value = gated.value(key).trimmed();
        if (fromEnvironment)
            *fromEnvironment = true;
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }
    if (const auto value = bundle.string(key)) {
        const QString trimmed = value->trimmed();
        return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    }
    return std::nullopt;
}

void postState(const EmailCloudAuthState &state)
{
    NotificationCenter::defaultCenter().post(QString::fromUtf16(EmailCloudAuth::signInDidChangeNotification), nullptr,
                                             state.userInfo());
}

} // namespace

QString EmailCloudAuth::signedInUserInfoKey()
{
    return u"signedIn"_s;
}

// Replaces the whole set. After a successful bootstrap this neither configures the new client nor
// moves the observer to it.
void EmailCloudAuth::install(Dependencies dependencies)
{
    process().dependencies = dependencies;
}

void EmailCloudAuth::resetForTesting()
{
    // The observer goes first, so that no client event reaches `publish` while the rest is taken
    // down. The dependencies are cleared before the owned objects they may point to are destroyed,
    // and the client goes before its keychain.
    ProcessState &state = process();
    state.observer.reset();
    state.isAvailable = false;
    state.lastPublished = {};
    state.dependencies = {};
    state.ownClient.reset();
    state.ownKeychain.reset();
    HalvicCloudSessionBridge::shared().uninstall();
}

std::optional<QString> EmailCloudAuth::publishableKey(const Bundle &bundle, const HalvicProcessEnvironment &environment,
                                                      const QStringList &arguments)
{
    const HalvicProcessEnvironment gated = HalvicCloudEnvironmentOverrides::gatedEnvironment(environment, arguments);
    const QString key = u"HALVIC_EMAIL_CLERK_PUBLISHABLE_KEY"_s;
    // Either source holding this name settles the matter, even with a blank value: the older name
    // is tried when the newer one is absent from both.
    if (gated.contains(key) || bundle.string(key))
        return configuredValue(bundle, gated, key);
    // The older name, read from the information resource only.
    if (const auto value = bundle.string(u"CLERK_PUBLISHABLE_KEY"_s)) {
        const QString trimmed = value->trimmed();
        return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    }
    return std::nullopt;
}

std::optional<QUrl> EmailCloudAuth::proxyUrl(const Bundle &bundle, const HalvicProcessEnvironment &environment,
                                             const QStringList &arguments)
{
    const HalvicProcessEnvironment gated = HalvicCloudEnvironmentOverrides::gatedEnvironment(environment, arguments);
    bool fromEnvironment = false;
    const auto value = configuredValue(bundle, gated, u"HALVIC_EMAIL_CLERK_PROXY_URL"_s, &fromEnvironment);
    if (!value)
        return std::nullopt;
    const QUrl url(*value, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    // The client token travels to this address: https, or plain http to this machine only when
    // a developer opened the gate for a local run.
    if (url.scheme() == u"https")
        return url;
    // An http loopback address from the bundle is refused; the same address from the gated
    // environment passes. QUrl lower-cases the scheme while parsing, so a plain comparison is
    // enough.
    if (url.scheme() == u"http" && fromEnvironment && isLoopbackHost(url.host()))
        return url;
    qCWarning(lcCloudAuth, "Ignoring a sign-in proxy that is not https.");
    return std::nullopt;
}

void EmailCloudAuth::cleanUpLegacyDeviceToken(HalvicSecretStore &secretStore, UserDefaults &defaults)
{
    secretStore.remove(HalvicSecretKey::emailCloud);
    defaults.remove(u"halvic.email.cloud.baseURLOverride"_s);
}

void EmailCloudAuth::bootstrap(const Bundle &bundle, const HalvicProcessEnvironment &environment,
                               const QStringList &arguments)
{
    ProcessState &state = process();
    if (state.isAvailable)
        return;
    const auto key = publishableKey(bundle, environment, arguments);
    if (!key)
        return;

    // The client decides for the whole set: when it is missing, a keychain, defaults or identifier
    // installed without it are overwritten as well.
    if (!state.dependencies.client) {
        state.ownKeychain = std::make_unique<SecretServiceKeychain>();
        state.ownClient = std::make_unique<FrontendApiAuthClient>(*state.ownKeychain);
        state.dependencies.client = state.ownClient.get();
        state.dependencies.signInFlow = state.ownClient.get();
        state.dependencies.keychain = state.ownKeychain.get();
        state.dependencies.mainBundleIdentifier = Bundle::main().bundleIdentifier();
        state.dependencies.defaults = &UserDefaults::standard();
    }
    Dependencies &dependencies = state.dependencies;

    if (dependencies.keychain && dependencies.defaults) {
        HalvicSecretStore legacy(u"com.halvicworks.halvic.secrets"_s, HalvicKeychainAccessGroup::defaultIdentifier(),
                                 dependencies.defaults, dependencies.keychain);
        cleanUpLegacyDeviceToken(legacy, *dependencies.defaults);
    }

    HostedAuthOptions options;
    options.publishableKey = *key;
    options.proxyUrl = proxyUrl(bundle, environment, arguments);
    options.keychainService = dependencies.mainBundleIdentifier;
    options.callbackUrlScheme = dependencies.mainBundleIdentifier;
    options.redirectUrl = QUrl(dependencies.mainBundleIdentifier + u"://callback"_s);
    dependencies.client->configure(options);

    // Must precede the observer: `currentState` reports signed out while this is false, so the
    // first published state would be wrong.
    state.isAvailable = true;
    HalvicCloudSessionBridge::shared().install([](bool skipCache) { return sessionToken(skipCache); });
    startAuthObserver();
}

bool EmailCloudAuth::isAvailable()
{
    return process().isAvailable;
}

HostedAuthClient *EmailCloudAuth::client()
{
    return process().isAvailable ? installedClient() : nullptr;
}

HostedSignInFlow *EmailCloudAuth::signInFlow()
{
    return process().isAvailable ? process().dependencies.signInFlow : nullptr;
}

// Computed afresh from the client on each call. A client still loading, an inactive session and a
// session without a user count as signed out, so callers need no separate check.
EmailCloudAuthState EmailCloudAuth::currentState()
{
    HostedAuthClient *client = installedClient();
    if (!process().isAvailable || !client || !client->isLoaded())
        return EmailCloudAuthState::signedOut();
    const auto session = client->session();
    if (!session || !session->isActive() || !session->user)
        return EmailCloudAuthState::signedOut();
    EmailCloudAuthState state;
    state.isSignedIn = true;
    state.sessionID = session->id;
    state.userID = session->user->id;
    state.organizationID = session->lastActiveOrganizationId;
    return state;
}

// The bridge is updated before the notification goes out, so receivers find both in step. The
// state is remembered even when `notify` is false, so a later unforced call with an equal state
// posts nothing.
void EmailCloudAuth::publish(bool notify, bool force)
{
    const EmailCloudAuthState state = currentState();
    HalvicCloudSessionBridge::shared().setSignedIn(state.isSignedIn);
    const bool changed = state != process().lastPublished;
    process().lastPublished = state;
    if (notify && (force || changed))
        postState(state);
}

void EmailCloudAuth::startAuthObserver()
{
    ProcessState &state = process();
    // Replacing the context object drops the earlier connections and a first publish still queued
    // on it, so starting again does not leave two observers.
    state.observer = std::make_unique<QObject>();
    QObject *context = state.observer.get();
    HostedAuthClient *client = installedClient();
    if (!client)
        return;

    const auto follow = [context, client] {
        // The first state is always posted once, changed or not.
        publish(true, true);
        QObject::connect(client, &HostedAuthClient::authEvent, context, [](HostedAuthEvent event) {
            switch (event) {
            case HostedAuthEvent::signInNeedsContinuation:
            case HostedAuthEvent::signUpNeedsContinuation:
            case HostedAuthEvent::tokenRefreshed: return;
            case HostedAuthEvent::signInCompleted:
            case HostedAuthEvent::signUpCompleted:
            case HostedAuthEvent::signedOut:
            case HostedAuthEvent::sessionChanged:
            case HostedAuthEvent::accountDeleted: break;
            }
            publish(true, false);
        });
    };
    if (client->isLoaded()) {
        QTimer::singleShot(0, context, follow);
        return;
    }
    // Shared by the copies of the lambda: if `loadedChanged` fires again, the first state is not
    // forced out twice and the event handler is not connected twice.
    auto started = std::make_shared<bool>(false);
    QObject::connect(client, &HostedAuthClient::loadedChanged, context, [client, follow, started] {
        if (*started || !client->isLoaded())
            return;
        *started = true;
        follow();
    });
}

// Polls up to 101 times with 100 sleeps of 50 ms in between, so it gives up after about 5 seconds.
// False means the time ran out, not that nobody is signed in; without a configured sign-in there
// is nothing to wait for and the answer is true.
QCoro::Task<bool> EmailCloudAuth::waitUntilLoaded()
{
    if (!isAvailable())
        co_return true;
    for (int sleeps = 0; sleeps <= 100; ++sleeps) {
        HostedAuthClient *client = installedClient();
        if (client && client->isLoaded())
            co_return true;
        if (sleeps == 100)
            break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    }
    co_return false;
}

// Gives none without asking the client when signed out, still loading or not configured. An
// exception from the client passes to the caller and leaves the bridge as it was.
QCoro::Task<std::optional<QString>> EmailCloudAuth::sessionToken(bool skipCache)
{
    HalvicCloudSessionBridge &bridge = HalvicCloudSessionBridge::shared();
    if (!currentState().isSignedIn) {
        bridge.setSignedIn(false);
        co_return std::nullopt;
    }
    QPointer<HostedAuthClient> client = installedClient();
    HostedAuthTokenOptions options;
    options.expirationBuffer = std::chrono::seconds(10);
    options.skipCache = skipCache;
    const std::optional<QString> token = co_await client->token(options);
    // The session can end while the token is awaited, so the state is read again. A missing token
    // counts as signed out even if the session still looks active.
    bridge.setSignedIn(token ? currentState().isSignedIn : false);
    co_return token;
}

QCoro::Task<> EmailCloudAuth::signOut()
{
    if (!isAvailable())
        co_return;
    QPointer<HostedAuthClient> client = installedClient();
    try {
        co_await client->signOut();
    } catch (const std::exception &) {
        // The local session is gone whatever the service said; the state is published anyway.
        qCInfo(lcCloudAuth, "The sign-in service did not confirm the sign-out.");
    }
    // Posts nothing if the client's own event already published the same state during the await.
    publish(true, false);
}

// True means the client processed the URL without throwing, not that someone is now signed in. The
// URL is taken by value so that it lives across the await.
QCoro::Task<bool> EmailCloudAuth::handleOpenURL(QUrl url)
{
    if (!isAvailable())
        co_return false;
    const QString identifier = process().dependencies.mainBundleIdentifier;
    if (identifier.isEmpty() || url.scheme().compare(identifier, Qt::CaseInsensitive) != 0
        || url.host().compare(u"callback"_s, Qt::CaseInsensitive) != 0)
        co_return false;
    QPointer<HostedAuthClient> client = installedClient();
    try {
        co_await client->handleUrl(url);
    } catch (const std::exception &) {
        co_return false;
    }
    co_return true;
}

EmailCloudAuthState EmailCloudAuth::state(const Notification &notification)
{
    return EmailCloudAuthState::fromUserInfo(notification.userInfo);
}

std::optional<QString> EmailCloudAuth::signedInLabel()
{
    HostedAuthClient *client = installedClient();
    if (!currentState().isSignedIn || !client)
        return std::nullopt;
    const auto user = client->user();
    if (!user)
        return std::nullopt;
    if (user->primaryEmailAddress)
        return *user->primaryEmailAddress;
    if (!user->emailAddresses.isEmpty())
        return user->emailAddresses.first();
    // A missing part is left out rather than joined as empty, so a last name `Lee` alone gives
    // `Lee` with no leading space.
    QStringList names;
    if (user->firstName)
        names.append(*user->firstName);
    if (user->lastName)
        names.append(*user->lastName);
    const QString joined = names.join(u' ');
    if (!joined.isEmpty())
        return joined;
    return user->id;
}

std::optional<QString> EmailCloudAuth::activeOrganizationName()
{
    HostedAuthClient *client = installedClient();
    if (!currentState().isSignedIn || !client)
        return std::nullopt;
    return client->activeOrganizationName();
}

// Separates users and, for one user, organizations: user `u1` alone gives
// `generation:zovo-v1:tenant:u1`, and with organization `o1` the key ends in `u1:o1`. A blank
// organization counts as none; a blank user gives no key, so unidentified users do not share one.
std::optional<QString> EmailCloudAuth::generationTenantKey()
{
    HostedAuthClient *client = installedClient();
    if (!currentState().isSignedIn || !client)
        return std::nullopt;
    const auto session = client->session();
    if (!session || !session->isActive() || !session->user)
        return std::nullopt;
    const QString user = session->user->id.trimmed();
    if (user.isEmpty())
        return std::nullopt;
    QString tenant = user;
    if (session->lastActiveOrganizationId) {
        const QString organization = session->lastActiveOrganizationId->trimmed();
        if (!organization.isEmpty())
            tenant += u':' + organization;
    }
    return u"generation:zovo-v1:tenant:"_s + tenant;
}

} // namespace halvic
