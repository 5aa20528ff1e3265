#pragma once

#include "FakeCloudServer.h"

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <optional>

namespace halvic::test {

/// The hosted sign-in service's Frontend API as a native client uses it, on a loopback socket:
/// form-encoded requests under "/v1", the client token in the "Authorization" header both ways
/// (every answer names the current one; a new one replaces it when a session of the client starts
/// or ends, and only the current one is accepted), password and e-mailed-code sign-in, sign-up
/// with an e-mailed code, browser sign-in finished by a rotating-token nonce, session tokens and
/// sign-out.
/// Unknown paths answer 404; a request without a known client token gets a fresh client.
/// Like the service, it answers in the API version a request names ("__clerk_api_version" or the
/// "Clerk-API-Version" header, never both; an unknown one is refused), else in the instance's
/// default, the newest, whose GET answers carry the client only when "_include_client=true" asks.
/// As a development instance (the default) it refuses every request but the dev browser's own
/// ("POST /v1/dev_browser") unless "__clerk_db_jwt" names a dev browser it made.
class FakeFrontendApi : public QObject
{
    Q_OBJECT
public:
    struct Organization
    {
        QString id;
        QString name;
    };

    explicit FakeFrontendApi(QObject *parent = nullptr);
    ~FakeFrontendApi() override;

    /// "http://127.0.0.1:<port>/": the proxy URL a test configures the client with.
    QUrl baseUrl() const;
    /// A publishable key that names this server's host (the client still needs the proxy URL to
    /// reach it over plain http): "pk_test_" for a development instance, else "pk_live_".
    QString publishableKey() const;
    /// A production instance: no dev browser, and a request for one is refused.
    void setProductionInstance(bool production) { m_production = production; }
    /// The version the instance answers in when a request names none.
    static QString defaultApiVersion();
    int devBrowserCount() const { return int(m_devBrowsers.size()); }
    /// Forgets every dev browser, as the service does when a development instance is reset.
    void forgetDevBrowsers() { m_devBrowsers.clear(); }

    /// Adds a user who can sign in; returns the user id ("user_…").
    QString addUser(const QString &emailAddress, const QString &password, const QString &firstName = {},
                    const QString &lastName = {});
    /// Makes the user a member of the organisation and the one its new sessions start in.
    void setActiveOrganization(const QString &userId, const Organization &organization);

    /// The last code "e-mailed" to an address; empty when none went out.
    QString lastEmailCode(const QString &emailAddress) const;
    /// What the provider's page does once the person signed in there as `emailAddress`: the
    /// callback URL the browser is sent to (the sign-in's redirect URL with its nonce), or an empty
    /// URL when no browser sign-in was started from `externalUrl`.
    QUrl completeBrowserSignIn(const QUrl &externalUrl, const QString &emailAddress);

    /// A stricter service that gives the client a new token with every answer (and accepts only
    /// the newest): requests that overlap with the same token then meet a stranger's refusal.
    void setRotatesTokenOnEveryAnswer(bool rotates) { m_rotatesEveryAnswer = rotates; }

    /// Seconds a session token lives (60 by default, as the service's tokens do).
    void setTokenLifetimeSeconds(int seconds) { m_tokenLifetime = seconds; }
    int tokenRequestCount() const { return m_tokenRequests; }
    /// Ends every session of every client, as a sign-out on another device or by an administrator.
    void revokeAllSessions();
    /// Active sessions across all clients.
    int activeSessionCount() const;

    /// The next answer, whatever the request (500, garbage, a dropped connection).
    void failNext(FakeHttpReply reply) { m_server.enqueue(std::move(reply)); }
    /// While set, every request gets this answer.
    void setOutage(std::optional<FakeHttpReply> reply) { m_outage = std::move(reply); }

    const QList<FakeHttpRequest> &requests() const { return m_server.requests(); }
    FakeCloudServer &server() { return m_server; }

private:
    struct User
    {
        QString id;
        QString emailId;
        QString emailAddress;
        QString password;
        QString firstName;
        QString lastName;
        std::optional<Organization> organization;
    };
    struct Session
    {
        QString id;
        QString userId;
        QString status;
        std::optional<QString> organizationId;
    };
    struct SignIn
    {
        QString id;
        QString userId;
        QString identifier;
        QString status;
        QString strategy;
        QString redirectUrl;
        QString nonce;
        QString externalUrl;
        bool transferable = false;
        QString transferEmail;
        QString createdSessionId;
    };
    struct SignUp
    {
        QString id;
        QString emailAddress;
        QString password;
        QString status;
        QString createdSessionId;
    };
    struct Client
    {
        QString id;
        QString token;
        QStringList sessionIds;
        QString lastActiveSessionId;
        QString signInId;
        QString signUpId;
        /// A session started or ended: the next answer names a new token.
        bool rotates = false;
    };

    FakeHttpReply handle(const FakeHttpRequest &request);
    FakeHttpReply handleClient(const FakeHttpRequest &request);
    FakeHttpReply answer(Client &client, int status, const QJsonObject &response);
    FakeHttpReply error(Client *client, int status, const QString &code, const QString &message);
    /// The token the answer to `client` names, a new one when it is due.
    QByteArray currentToken(Client &client);
    QJsonObject clientJson(const Client &client) const;
    QJsonObject sessionJson(const Session &session) const;
    QJsonObject userJson(const User &user) const;
    QJsonObject signInJson(const SignIn &signIn) const;
    QJsonObject signUpJson(const SignUp &signUp) const;
    QString createSession(Client &client, const QString &userId);
    User *userByEmail(const QString &emailAddress);
    QString sessionToken(const Session &session);
    QString nextId(const QString &prefix);

    FakeCloudServer m_server;
    std::optional<FakeHttpReply> m_outage;
    QHash<QString, User> m_users;
    QHash<QString, Session> m_sessions;
    QHash<QString, SignIn> m_signIns;
    QHash<QString, SignUp> m_signUps;
    QHash<QString, Client> m_clients;
    QHash<QString, QString> m_emailCodes;
    QStringList m_devBrowsers;
    bool m_production = false;
    bool m_rotatesEveryAnswer = false;
    /// The request being answered is a GET whose version leaves the client out.
    bool m_omitClient = false;
    int m_tokenLifetime = 60;
    int m_tokenRequests = 0;
    int m_counter = 0;
};

} // namespace halvic::test
