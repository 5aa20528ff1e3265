#pragma once

#include "auth/HostedAuthClient.h"
#include "auth/HostedSignInFlow.h"

#include <QtCore/QHash>
#include <QtCore/QList>

#include <optional>

namespace halvic::test {

/// A hosted sign-in client that lives in memory and does what the test tells it: no network, no
/// keychain. Sign-in steps succeed for the accounts added with `addAccount` and publish a session
/// with the matching events, as the real client does.
class InMemoryHostedAuthClient final : public HostedAuthClient, public HostedSignInFlow
{
    Q_OBJECT
public:
    explicit InMemoryHostedAuthClient(QObject *parent = nullptr);

    // HostedAuthClient
    void configure(const HostedAuthOptions &options) override;
    bool isLoaded() const override { return m_loaded; }
    std::optional<HostedAuthSession> session() const override { return m_session; }
    std::optional<HostedAuthUser> user() const override;
    std::optional<QString> activeOrganizationName() const override { return m_organizationName; }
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

    // Scripting
    void setLoaded(bool loaded);
    /// Replaces the session without any event (a test emits the event it wants).
    void setSession(std::optional<HostedAuthSession> session) { m_session = std::move(session); }
    /// A signed-in active session of a user with that id and the given organisation.
    void signInAs(const QString &userId, const QString &sessionId, std::optional<QString> organizationId = {},
                  const QString &emailAddress = {});
    void setOrganizationName(std::optional<QString> name) { m_organizationName = std::move(name); }
    void emitEvent(HostedAuthEvent event) { Q_EMIT authEvent(event); }
    /// What `token` answers; "token-<n>" by default while a session exists.
    void setToken(std::optional<QString> token) { m_fixedToken = std::move(token); }
    void setTokenError(std::optional<HostedAuthError> error) { m_tokenError = std::move(error); }
    void setSignOutError(std::optional<HostedAuthError> error) { m_signOutError = std::move(error); }
    void setHandleUrlError(std::optional<HostedAuthError> error) { m_handleUrlError = std::move(error); }
    void addAccount(const QString &emailAddress, const QString &password);
    /// The code the last e-mail-code step "sent".
    QString lastEmailCode() const { return m_emailCode; }

    int configureCount() const { return m_configureCount; }
    const HostedAuthOptions &options() const { return m_options; }
    int tokenRequestCount() const { return m_tokenRequests; }
    const QList<HostedAuthTokenOptions> &tokenRequests() const { return m_tokenOptions; }
    int signOutCount() const { return m_signOutCount; }
    const QList<QUrl> &handledUrls() const { return m_handledUrls; }

private:
    HostedSignInStep complete(const QString &emailAddress, HostedAuthEvent event);

    bool m_loaded = false;
    std::optional<HostedAuthSession> m_session;
    std::optional<QString> m_organizationName;
    std::optional<QString> m_fixedToken;
    std::optional<HostedAuthError> m_tokenError;
    std::optional<HostedAuthError> m_signOutError;
    std::optional<HostedAuthError> m_handleUrlError;
    QHash<QString, QString> m_accounts;
    QString m_pendingEmail;
    bool m_pendingSignUp = false;
    QString m_pendingPassword;
    QString m_emailCode;
    HostedAuthOptions m_options;
    int m_configureCount = 0;
    int m_tokenRequests = 0;
    QList<HostedAuthTokenOptions> m_tokenOptions;
    int m_signOutCount = 0;
    QList<QUrl> m_handledUrls;
    int m_counter = 0;
};

} // namespace halvic::test
