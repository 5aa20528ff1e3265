#pragma once

#include "EmailCloudAuthState.h"
#include "cloud/context/HalvicCloudConfiguration.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <optional>

namespace halvic {

class Bundle;
class HalvicSecretStore;
class HostedAuthClient;
class HostedSignInFlow;
class Keychain;
class UserDefaults;
struct Notification;

/// The one owner of the user's sign-in to the cloud: configures the hosted sign-in client at
/// launch, hands the cloud its bearer token through the session bridge, follows the client's
/// events and posts "HalvicEmailCloudSignInDidChange" whenever who is signed in changes.
/// Process-wide and GUI-thread only; every member is static.
class EmailCloudAuth
{
public:
    /// What the process-wide state runs on. The application installs none and gets the real
    /// client over the desktop's secret service; tests install their own before `bootstrap`.
    struct Dependencies
    {
        HostedAuthClient *client = nullptr;
        /// The sign-in steps of our own view; may be null where no view signs in.
        HostedSignInFlow *signInFlow = nullptr;
        /// The application's own identifier: keychain service and callback URL scheme.
        QString mainBundleIdentifier;
        /// Where the retired cloud secret is removed from.
        Keychain *keychain = nullptr;
        UserDefaults *defaults = nullptr;
    };

    static constexpr char16_t signInDidChangeNotification[] = u"HalvicEmailCloudSignInDidChange";
    static QString signedInUserInfoKey();

    /// Replaces the dependencies; only before `bootstrap` (or after `resetForTesting`).
    static void install(Dependencies dependencies);
    /// Forgets everything process-wide (availability, last state, observer, bridge provider).
    static void resetForTesting();

    /// Configures the client once from the publishable key; without a key sign-in stays
    /// unavailable and a later call tries again.
    static void bootstrap(const Bundle &bundle, const HalvicProcessEnvironment &environment,
                          const QStringList &arguments);
    static void cleanUpLegacyDeviceToken(HalvicSecretStore &secretStore, UserDefaults &defaults);

    /// The key and proxy `bootstrap` would use; exposed for the settings and for tests.
    static std::optional<QString> publishableKey(const Bundle &bundle, const HalvicProcessEnvironment &environment,
                                                 const QStringList &arguments);
    static std::optional<QUrl> proxyUrl(const Bundle &bundle, const HalvicProcessEnvironment &environment,
                                        const QStringList &arguments);

    static bool isAvailable();
    static EmailCloudAuthState currentState();
    static bool isSignedIn() { return currentState().isSignedIn; }
    /// True once the client has loaded its stored session (at most about five seconds).
    static QCoro::Task<bool> waitUntilLoaded();
    /// The bearer token of the current session; errors of the client pass through. `skipCache`
    /// asks the sign-in service for a new token rather than the one kept from before.
    static QCoro::Task<std::optional<QString>> sessionToken(bool skipCache = false);
    static QCoro::Task<> signOut();
    /// True when `url` was this app's sign-in callback and completed the pending sign-in.
    static QCoro::Task<bool> handleOpenURL(QUrl url);

    static EmailCloudAuthState state(const Notification &notification);
    static bool signedIn(const Notification &notification) { return state(notification).isSignedIn; }

    static std::optional<QString> signedInLabel();
    static std::optional<QString> activeOrganizationName();
    static std::optional<QString> generationTenantKey();

    /// The installed sign-in steps for our own view; null before `bootstrap` configured a client.
    static HostedSignInFlow *signInFlow();
    static HostedAuthClient *client();

private:
    static void publish(bool notify, bool force);
    static void startAuthObserver();
};

} // namespace halvic
