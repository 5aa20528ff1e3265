#pragma once

#include "foundation/UserFacingError.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <chrono>
#include <optional>

namespace halvic {

/// Everything the client is configured with once at launch.
struct HostedAuthOptions
{
    QString publishableKey;
    /// Where requests go instead of the host the publishable key names.
    std::optional<QUrl> proxyUrl;
    /// Keychain service under which the client keeps its stored session.
    QString keychainService;
    /// Where the browser returns after a sign-in with another provider: "<scheme>://callback".
    QUrl redirectUrl;
    QString callbackUrlScheme;

    bool operator==(const HostedAuthOptions &) const = default;
};

struct HostedAuthUser
{
    QString id;
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<QString> primaryEmailAddress;
    /// Every address of the user, in the service's order.
    QStringList emailAddresses;

    bool operator==(const HostedAuthUser &) const = default;
};

struct HostedAuthSession
{
    QString id;
    /// The service's own word; only "active" counts as a usable session.
    QString status;
    std::optional<HostedAuthUser> user;
    std::optional<QString> lastActiveOrganizationId;

    bool isActive() const { return status == u"active"; }
    bool operator==(const HostedAuthSession &) const = default;
};

enum class HostedAuthEvent {
    signInCompleted,
    signInNeedsContinuation,
    signUpCompleted,
    signUpNeedsContinuation,
    signedOut,
    sessionChanged,
    tokenRefreshed,
    accountDeleted,
};

struct HostedAuthTokenOptions
{
    /// A cached token that expires within this time is renewed first.
    std::chrono::seconds expirationBuffer{10};
    bool skipCache = false;
};

/// A failure of the sign-in service, with a sentence a person can act on.
class HostedAuthError : public UserFacingError
{
public:
    enum class Kind {
        /// Nothing answered: no connection, a timeout, a refused connection.
        offline,
        /// The service refused the request and said why (wrong password, wrong code, …).
        rejected,
        /// The service failed (5xx) or answered something that is not its documented shape.
        invalidResponse,
        /// The client was used before it was configured, or with an unusable key.
        notConfigured,
        /// No secret service answered, so the session cannot be kept.
        keychainUnavailable,
        /// A callback URL that no sign-in of this process is waiting for.
        unexpectedCallback,
    };

    HostedAuthError(Kind kind, QString message = {});

    Kind kind() const { return m_kind; }
    /// The service's own message for `rejected`; empty otherwise.
    const QString &serviceMessage() const { return m_message; }
    QString displayMessage() const override;

private:
    Kind m_kind;
    QString m_message;
};

/// The hosted sign-in service as the app uses it: its stored session, the signed-in user, the
/// session token for the cloud, sign-out and the browser callback. Used from the GUI thread only.
class HostedAuthClient : public QObject
{
    Q_OBJECT
public:
    explicit HostedAuthClient(QObject *parent = nullptr);
    ~HostedAuthClient() override;

    /// Starts loading the stored session. Called once; a second call is ignored.
    virtual void configure(const HostedAuthOptions &options) = 0;
    /// True once the stored session has been read, whether or not the network answered.
    virtual bool isLoaded() const = 0;

    virtual std::optional<HostedAuthSession> session() const = 0;
    virtual std::optional<HostedAuthUser> user() const = 0;
    /// The name of the active organisation of the current session, when it has one.
    virtual std::optional<QString> activeOrganizationName() const = 0;

    /// The current session's token for the cloud, or none without a session. Throws HostedAuthError.
    virtual QCoro::Task<std::optional<QString>> token(HostedAuthTokenOptions options = {}) = 0;
    /// Ends every session of this client. Throws HostedAuthError; the local session is gone
    /// either way.
    virtual QCoro::Task<> signOut() = 0;
    /// Completes the pending browser sign-in that `url` answers. Throws HostedAuthError
    /// (`unexpectedCallback` when no sign-in of this process waits for exactly this URL).
    virtual QCoro::Task<> handleUrl(QUrl url) = 0;

Q_SIGNALS:
    void loadedChanged();
    /// The service's events, in the order they happened.
    void authEvent(halvic::HostedAuthEvent event);
};

} // namespace halvic
