#pragma once

#include "HostedAuthClient.h"
#include "HostedSignInFlow.h"
#include "concurrency/SharedOutcome.h"

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace halvic {

class Keychain;

/// The hosted sign-in service over its Frontend API, as the service's native clients use it:
/// form-encoded requests under "/v1" marked "_is_native=1", every one pinned to the API version
/// this client reads (`apiVersion`), and the client token carried in the "Authorization" header
/// both ways. A development instance ("pk_test_" key) first gets a dev browser, whose token goes
/// with every later request. The client token, the dev browser and the last client the service
/// described are kept together in the keychain (service = the options' keychain service), never
/// anywhere else, so a start without network restores the signed-in state at once.
/// Concurrent token() calls for one session share one request, and a token is asked for only once
/// the check of a stored session, which starts with the configuration, has its answer.
class FrontendApiAuthClient final : public HostedAuthClient, public HostedSignInFlow
{
    Q_OBJECT
public:
    /// `keychain` must outlive the client.
    explicit FrontendApiAuthClient(Keychain &keychain, QObject *parent = nullptr);
    ~FrontendApiAuthClient() override;

    /// The keychain account under which the stored session is kept.
    static QString storageAccount();
    /// The Frontend API version whose answers this client reads: every GET answer still carries
    /// the client (later versions leave it out unless asked).
    static QString apiVersion();
    /// Where requests go: the proxy when it is usable (https, or http to a loopback host), else
    /// the host the publishable key names. None for a key that names no host.
    static std::optional<QUrl> frontendApiUrl(const QString &publishableKey, const std::optional<QUrl> &proxyUrl);

    // HostedAuthClient
    void configure(const HostedAuthOptions &options) override;
    bool isLoaded() const override { return m_loaded; }
    std::optional<HostedAuthSession> session() const override;
    std::optional<HostedAuthUser> user() const override;
    std::optional<QString> activeOrganizationName() const override;
    QCoro::Task<std::optional<QString>> token(HostedAuthTokenOptions options = {}) override;
    QCoro::Task<> signOut() override;
    QCoro::Task<> handleUrl(QUrl url) override;

    // HostedSignInFlow
    QCoro::Task<HostedSignInStep> signInWithPassword(QString identifier, QString password) override;
    QCoro::Task<HostedSignInStep> startEmailCodeSignIn(QString identifier) override;
    QCoro::Task<HostedSignInStep> signUpWithPassword(QString emailAddress, QString password) override;
    QCoro::Task<HostedSignInStep> attemptEmailCode(QString code) override;
    QCoro::Task<QUrl> startBrowserSignIn(HostedOAuthProvider provider) override;
    void cancelPendingSignIn() override;

    /// Asks the service for the client again (the session may have ended elsewhere). Throws
    /// HostedAuthError; the state is left as it was then.
    QCoro::Task<> reload();

    struct Organization
    {
        QString id;
        QString name;
        bool operator==(const Organization &) const = default;
    };
    /// What the service last said about this client, reduced to what the app reads.
    struct ClientState
    {
        std::optional<HostedAuthSession> session;
        QList<Organization> organizations;
        bool operator==(const ClientState &) const = default;
    };

private:
    struct Reply
    {
        int status = 0;
        QJsonObject body;
        QByteArray clientToken;
    };
    struct Pending
    {
        enum class Kind { none, signIn, signUp, browser };
        Kind kind = Kind::none;
        QString id;
        QString state;
        QUrl redirectUrl;
    };

    /// A service address the client talks to or sends the browser to: https, or http to a
    /// loopback host; never one with user info.
    static bool isSafeServiceUrl(const QUrl &url);
    QCoro::Task<Reply> send(QByteArray method, QString path, QUrlQuery form, QUrlQuery query = {});
    QCoro::Task<Reply> exchange(QByteArray method, QString path, QUrlQuery form, QUrlQuery query);
    /// The dev browser of a development instance: the stored one, or one the service makes now
    /// (once, whoever asks meanwhile).
    QCoro::Task<QByteArray> devBrowser();
    QCoro::Task<> createDevBrowser(std::shared_ptr<SharedOutcome<QByteArray>> outcome);
    /// Fetches the session's token and hands it to every waiter of `outcome`.
    QCoro::Task<> fetchToken(QString sessionId, std::shared_ptr<SharedOutcome<std::optional<QString>>> outcome);
    QCoro::Task<std::optional<QString>> requestToken(QString sessionId);
    /// Adopts the client of a successful answer: stored first, then published with `event`
    /// (or sessionChanged/signedOut when the session changed and no event is given).
    void adopt(const Reply &reply, std::optional<HostedAuthEvent> event);
    void persist(const QByteArray &clientToken, const QJsonObject &clientJson);
    void adoptClientToken(const QByteArray &token);
    void adoptDevBrowser(const QByteArray &browser);
    void loadStored();
    void publish(ClientState state, std::optional<HostedAuthEvent> event);
    void requireConfigured() const;

    Keychain &m_keychain;
    QNetworkAccessManager *m_network;
    HostedAuthOptions m_options;
    std::optional<QUrl> m_baseUrl;
    bool m_configured = false;
    /// A "pk_test_" key: every request carries the dev browser.
    bool m_developmentInstance = false;
    QByteArray m_devBrowser;
    std::shared_ptr<SharedOutcome<QByteArray>> m_devBrowserOutcome;
    bool m_loaded = false;
    QByteArray m_clientToken;
    /// The client exactly as the service last described it; stored with the token.
    QJsonObject m_clientJson;
    ClientState m_state;
    Pending m_pending;
    /// Raised by every sign-out and every new sign-in step, so answers to older requests are dropped.
    quint64 m_generation = 0;
    struct CachedToken
    {
        QString jwt;
        qint64 expiresAt = 0;
    };
    QHash<QString, CachedToken> m_tokens;
    /// The check of the stored session that the configuration started; ends with its answer or
    /// its failure (false), and token requests wait for it.
    std::shared_ptr<SharedOutcome<bool>> m_storedSessionCheck;
    /// The token request under way for a session; later callers wait for it.
    QHash<QString, std::shared_ptr<SharedOutcome<std::optional<QString>>>> m_tokenRequests;
};

} // namespace halvic
