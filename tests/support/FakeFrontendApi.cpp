#include "FakeFrontendApi.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRandomGenerator>
#include <QtCore/QUrlQuery>

using namespace Qt::StringLiterals;

namespace halvic::test {

namespace {

QJsonValue optionalString(const QString &value)
{
    return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

QUrlQuery formOf(const FakeHttpRequest &request)
{
    QByteArray body = request.body;
    body.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(body));
}

QString formValue(const QUrlQuery &form, const QString &key)
{
    return form.queryItemValue(key, QUrl::FullyDecoded);
}

QByteArray base64Url(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

FakeFrontendApi::FakeFrontendApi(QObject *parent)
    : QObject(parent)
{
    m_server.setHandler([this](const FakeHttpRequest &request) { return handle(request); });
}

FakeFrontendApi::~FakeFrontendApi() = default;

QUrl FakeFrontendApi::baseUrl() const
{
    return m_server.baseUrl();
}

QString FakeFrontendApi::publishableKey() const
{
    const QByteArray host = "127.0.0.1:"_ba + QByteArray::number(m_server.port()) + '$';
    return (m_production ? u"pk_live_"_s : u"pk_test_"_s) + QString::fromLatin1(host.toBase64());
}

QString FakeFrontendApi::defaultApiVersion()
{
    return u"2026-11-18"_s;
}

QString FakeFrontendApi::nextId(const QString &prefix)
{
    return prefix + u'_' + QString::number(++m_counter)
        + QString::number(QRandomGenerator::global()->generate() % 100000);
}

QString FakeFrontendApi::addUser(const QString &emailAddress, const QString &password, const QString &firstName,
                                 const QString &lastName)
{
    User user;
    user.id = nextId(u"user"_s);
    user.emailId = nextId(u"idn"_s);
    user.emailAddress = emailAddress;
    user.password = password;
    user.firstName = firstName;
    user.lastName = lastName;
    m_users.insert(user.id, user);
    return user.id;
}

void FakeFrontendApi::setActiveOrganization(const QString &userId, const Organization &organization)
{
    if (m_users.contains(userId))
        m_users[userId].organization = organization;
}

QString FakeFrontendApi::lastEmailCode(const QString &emailAddress) const
{
    return m_emailCodes.value(emailAddress.toLower());
}

QUrl FakeFrontendApi::completeBrowserSignIn(const QUrl &externalUrl, const QString &emailAddress)
{
    for (SignIn &signIn : m_signIns) {
        if (signIn.externalUrl.isEmpty() || QUrl(signIn.externalUrl) != externalUrl)
            continue;
        signIn.nonce = nextId(u"nonce"_s);
        if (const User *user = userByEmail(emailAddress)) {
            signIn.userId = user->id;
        } else {
            signIn.transferable = true;
            signIn.transferEmail = emailAddress;
        }
        QUrl callback(signIn.redirectUrl);
        QUrlQuery query(callback);
        query.addQueryItem(u"rotating_token_nonce"_s, signIn.nonce);
        callback.setQuery(query);
        return callback;
    }
    return {};
}

void FakeFrontendApi::revokeAllSessions()
{
    for (Session &session : m_sessions)
        session.status = u"revoked"_s;
}

int FakeFrontendApi::activeSessionCount() const
{
    int count = 0;
    for (const Session &session : m_sessions)
        count += session.status == u"active";
    return count;
}

FakeFrontendApi::User *FakeFrontendApi::userByEmail(const QString &emailAddress)
{
    for (User &user : m_users) {
        if (user.emailAddress.compare(emailAddress.trimmed(), Qt::CaseInsensitive) == 0)
            return &user;
    }
    return nullptr;
}

QString FakeFrontendApi::createSession(Client &client, const QString &userId)
{
    Session session;
    session.id = nextId(u"sess"_s);
    session.userId = userId;
    session.status = u"active"_s;
    if (const auto &organization = m_users.value(userId).organization)
        session.organizationId = organization->id;
    m_sessions.insert(session.id, session);
    client.sessionIds.append(session.id);
    client.lastActiveSessionId = session.id;
    client.rotates = true;
    return session.id;
}

QString FakeFrontendApi::sessionToken(const Session &session)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QJsonObject payload{{u"sid"_s, session.id},
                        {u"sub"_s, session.userId},
                        {u"iat"_s, now},
                        {u"exp"_s, now + m_tokenLifetime},
                        {u"jti"_s, nextId(u"jti"_s)}};
    if (session.organizationId)
        payload.insert(u"org_id"_s, *session.organizationId);
    const QByteArray header = base64Url(R"({"alg":"RS256","typ":"JWT"})"_ba);
    return QString::fromLatin1(header + '.' + base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact)) + '.'
                               + base64Url("fake-signature"_ba));
}

QJsonObject FakeFrontendApi::userJson(const User &user) const
{
    QJsonArray memberships;
    if (user.organization) {
        memberships.append(QJsonObject{{u"object"_s, u"organization_membership"_s},
                                       {u"organization"_s,
                                        QJsonObject{{u"object"_s, u"organization"_s},
                                                    {u"id"_s, user.organization->id},
                                                    {u"name"_s, user.organization->name}}}});
    }
    return QJsonObject{
        {u"object"_s, u"user"_s},
        {u"id"_s, user.id},
        {u"first_name"_s, optionalString(user.firstName)},
        {u"last_name"_s, optionalString(user.lastName)},
        {u"primary_email_address_id"_s, user.emailId},
        {u"email_addresses"_s,
         QJsonArray{QJsonObject{
             {u"object"_s, u"email_address"_s}, {u"id"_s, user.emailId}, {u"email_address"_s, user.emailAddress}}}},
        {u"organization_memberships"_s, memberships},
    };
}

QJsonObject FakeFrontendApi::sessionJson(const Session &session) const
{
    return QJsonObject{
        {u"object"_s, u"session"_s},
        {u"id"_s, session.id},
        {u"status"_s, session.status},
        {u"last_active_organization_id"_s,
         session.organizationId ? QJsonValue(*session.organizationId) : QJsonValue(QJsonValue::Null)},
        {u"user"_s, userJson(m_users.value(session.userId))},
    };
}

QJsonObject FakeFrontendApi::signInJson(const SignIn &signIn) const
{
    QJsonObject json{
        {u"object"_s, u"sign_in_attempt"_s},
        {u"id"_s, signIn.id},
        {u"status"_s, signIn.status},
        {u"identifier"_s, optionalString(signIn.identifier)},
        {u"created_session_id"_s, optionalString(signIn.createdSessionId)},
    };
    QJsonArray factors;
    if (const auto user = m_users.constFind(signIn.userId); user != m_users.cend()) {
        factors.append(QJsonObject{{u"strategy"_s, u"email_code"_s},
                                   {u"email_address_id"_s, user->emailId},
                                   {u"safe_identifier"_s, user->emailAddress}});
        factors.append(QJsonObject{{u"strategy"_s, u"password"_s}});
    }
    json.insert(u"supported_first_factors"_s, factors);
    if (!signIn.strategy.isEmpty()) {
        QJsonObject verification{{u"strategy"_s, signIn.strategy},
                                 {u"status"_s,
                                  signIn.transferable                ? u"transferable"_s
                                      : signIn.status == u"complete" ? u"verified"_s
                                                                     : u"unverified"_s}};
        if (!signIn.externalUrl.isEmpty())
            verification.insert(u"external_verification_redirect_url"_s, signIn.externalUrl);
        json.insert(u"first_factor_verification"_s, verification);
    }
    return json;
}

QJsonObject FakeFrontendApi::signUpJson(const SignUp &signUp) const
{
    return QJsonObject{
        {u"object"_s, u"sign_up_attempt"_s},
        {u"id"_s, signUp.id},
        {u"status"_s, signUp.status},
        {u"email_address"_s, signUp.emailAddress},
        {u"unverified_fields"_s, signUp.status == u"complete" ? QJsonArray() : QJsonArray{u"email_address"_s}},
        {u"created_session_id"_s, optionalString(signUp.createdSessionId)},
    };
}

QJsonObject FakeFrontendApi::clientJson(const Client &client) const
{
    QJsonArray sessions;
    for (const QString &id : client.sessionIds) {
        const Session session = m_sessions.value(id);
        if (session.status == u"active")
            sessions.append(sessionJson(session));
    }
    const bool lastActive = m_sessions.value(client.lastActiveSessionId).status == u"active";
    return QJsonObject{
        {u"object"_s, u"client"_s},
        {u"id"_s, client.id},
        {u"sessions"_s, sessions},
        {u"sign_in"_s,
         m_signIns.contains(client.signInId) ? QJsonValue(signInJson(m_signIns.value(client.signInId)))
                                             : QJsonValue(QJsonValue::Null)},
        {u"sign_up"_s,
         m_signUps.contains(client.signUpId) ? QJsonValue(signUpJson(m_signUps.value(client.signUpId)))
                                             : QJsonValue(QJsonValue::Null)},
        {u"last_active_session_id"_s,
         lastActive ? QJsonValue(client.lastActiveSessionId) : QJsonValue(QJsonValue::Null)},
    };
}

QByteArray FakeFrontendApi::currentToken(Client &client)
{
    if (client.token.isEmpty() || client.rotates || m_rotatesEveryAnswer)
        client.token = nextId(u"client_token"_s);
    client.rotates = false;
    return client.token.toLatin1();
}

FakeHttpReply FakeFrontendApi::answer(Client &client, int status, const QJsonObject &response)
{
    const QByteArray token = currentToken(client);
    const QJsonValue clientValue = m_omitClient ? QJsonValue(QJsonValue::Null) : QJsonValue(clientJson(client));
    FakeHttpReply reply =
        FakeHttpReply::json(status,
                            QJsonDocument(QJsonObject{{u"response"_s, response}, {u"client"_s, clientValue}})
                                .toJson(QJsonDocument::Compact));
    reply.headers.append({"Authorization"_ba, token});
    return reply;
}

FakeHttpReply FakeFrontendApi::error(Client *client, int status, const QString &code, const QString &message)
{
    FakeHttpReply reply = FakeHttpReply::json(
        status,
        QJsonDocument(QJsonObject{{u"errors"_s,
                                   QJsonArray{QJsonObject{
                                       {u"code"_s, code}, {u"message"_s, message}, {u"long_message"_s, message}}}}})
            .toJson(QJsonDocument::Compact));
    if (client)
        reply.headers.append({"Authorization"_ba, currentToken(*client)});
    return reply;
}

FakeHttpReply FakeFrontendApi::handle(const FakeHttpRequest &request)
{
    if (m_outage)
        return *m_outage;
    const QUrlQuery query(QString::fromUtf8(request.query));
    // A native client says so on every request; without it the service would expect cookies.
    if (query.queryItemValue(u"_is_native"_s) != u"1")
        return error(nullptr, 400, u"native_api_disabled"_s, u"Native requests must say so."_s);

    static const QStringList versions{u"2021-02-05"_s, u"2024-10-01"_s, u"2025-04-10"_s,
                                      u"2025-11-10"_s, u"2026-08-20"_s, defaultApiVersion()};
    const bool inQuery = query.hasQueryItem(u"__clerk_api_version"_s);
    const std::optional<QByteArray> inHeader = request.header("Clerk-API-Version");
    if (inQuery && inHeader)
        return error(nullptr, 400, u"api_version_invalid"_s, u"Name the API version once."_s);
    const QString version = inQuery ? query.queryItemValue(u"__clerk_api_version"_s)
        : inHeader                  ? QString::fromLatin1(*inHeader)
                                    : defaultApiVersion();
    if (!versions.contains(version))
        return error(nullptr, 400, u"api_version_invalid"_s, u"Unknown API version."_s);

    const QString path = QString::fromUtf8(request.path);
    if (path == u"/v1/dev_browser" && request.method == "POST") {
        if (m_production)
            return error(nullptr, 400, u"dev_browser_unsupported"_s, u"Production instances have no dev browser."_s);
        m_devBrowsers.append(nextId(u"dvb"_s));
        return FakeHttpReply::json(200,
                                   QJsonDocument(QJsonObject{{u"object"_s, u"dev_browser"_s},
                                                             {u"id"_s, m_devBrowsers.last()},
                                                             {u"token"_s, m_devBrowsers.last()}})
                                       .toJson(QJsonDocument::Compact));
    }
    if (!m_production && !m_devBrowsers.contains(query.queryItemValue(u"__clerk_db_jwt"_s)))
        return error(nullptr, 401, u"dev_browser_unauthenticated"_s, u"Browser unauthenticated"_s);

    m_omitClient =
        request.method == "GET" && version >= u"2026-11-18" && query.queryItemValue(u"_include_client"_s) != u"true";
    FakeHttpReply reply = handleClient(request);
    m_omitClient = false;
    return reply;
}

FakeHttpReply FakeFrontendApi::handleClient(const FakeHttpRequest &request)
{
    const QUrlQuery query(QString::fromUtf8(request.query));

    Client *client = nullptr;
    const QString presented = QString::fromLatin1(request.header("Authorization").value_or(QByteArray()));
    for (Client &candidate : m_clients) {
        if (!presented.isEmpty() && candidate.token == presented)
            client = &candidate;
    }
    if (!client) {
        Client fresh;
        fresh.id = nextId(u"client"_s);
        client = &*m_clients.insert(fresh.id, fresh);
    }

    const QString path = QString::fromUtf8(request.path);
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    const QUrlQuery form = formOf(request);
    const QByteArray &method = request.method;

    if (parts.value(0) != u"v1" || parts.value(1) != u"client")
        return error(client, 404, u"resource_not_found"_s, u"Not found"_s);

    if (parts.size() == 2 && method == "GET")
        return answer(*client, 200, clientJson(*client));

    if (parts.size() == 3 && parts.at(2) == u"sessions" && method == "DELETE") {
        for (const QString &id : std::as_const(client->sessionIds))
            m_sessions[id].status = u"ended"_s;
        client->sessionIds.clear();
        client->lastActiveSessionId.clear();
        client->rotates = true;
        return answer(*client, 200, clientJson(*client));
    }

    if (parts.size() == 5 && parts.at(2) == u"sessions" && parts.at(4) == u"tokens" && method == "POST") {
        ++m_tokenRequests;
        const QString sessionId = parts.at(3);
        if (!client->sessionIds.contains(sessionId) || m_sessions.value(sessionId).status != u"active")
            return error(client, 401, u"signed_out"_s, u"You are signed out."_s);
        FakeHttpReply reply = FakeHttpReply::json(
            200,
            QJsonDocument(QJsonObject{{u"object"_s, u"token"_s}, {u"jwt"_s, sessionToken(m_sessions.value(sessionId))}})
                .toJson(QJsonDocument::Compact));
        return reply;
    }

    if (parts.size() >= 3 && parts.at(2) == u"sign_ins") {
        if (parts.size() == 3 && method == "POST") {
            SignIn signIn;
            signIn.id = nextId(u"sia"_s);
            signIn.strategy = formValue(form, u"strategy"_s);
            if (signIn.strategy.startsWith(u"oauth_")) {
                if (signIn.strategy != u"oauth_google" && signIn.strategy != u"oauth_microsoft")
                    return error(client, 422, u"strategy_for_user_invalid"_s, u"Unknown provider."_s);
                signIn.redirectUrl = formValue(form, u"redirect_url"_s);
                if (signIn.redirectUrl.isEmpty())
                    return error(client, 422, u"form_param_missing"_s, u"redirect_url is missing."_s);
                signIn.status = u"needs_first_factor"_s;
                signIn.externalUrl = baseUrl().resolved(QUrl(u"oauth/authorize?attempt="_s + signIn.id)).toString();
            } else {
                signIn.identifier = formValue(form, u"identifier"_s);
                const User *user = userByEmail(signIn.identifier);
                if (!user)
                    return error(client, 422, u"form_identifier_not_found"_s, u"Couldn't find your account."_s);
                signIn.userId = user->id;
                const QString password = formValue(form, u"password"_s);
                if (!password.isEmpty()) {
                    if (password != user->password)
                        return error(client, 422, u"form_password_incorrect"_s,
                                     u"Password is incorrect. Try again, or use another method."_s);
                    signIn.status = u"complete"_s;
                    signIn.createdSessionId = createSession(*client, user->id);
                } else {
                    signIn.status = u"needs_first_factor"_s;
                }
            }
            m_signIns.insert(signIn.id, signIn);
            client->signInId = signIn.id;
            return answer(*client, 200, signInJson(signIn));
        }
        const QString id = parts.value(3);
        if (!m_signIns.contains(id) || client->signInId != id)
            return error(client, 404, u"resource_not_found"_s, u"No sign-in attempt was found."_s);
        SignIn &signIn = m_signIns[id];
        if (parts.size() == 4 && method == "GET") {
            const QString nonce = query.queryItemValue(u"rotating_token_nonce"_s);
            if (!nonce.isEmpty()) {
                if (nonce != signIn.nonce)
                    return error(client, 422, u"rotating_token_nonce_invalid"_s, u"The link is no longer valid."_s);
                signIn.nonce.clear();
                if (!signIn.userId.isEmpty()) {
                    signIn.status = u"complete"_s;
                    signIn.createdSessionId = createSession(*client, signIn.userId);
                }
            }
            return answer(*client, 200, signInJson(signIn));
        }
        if (parts.size() == 5 && parts.at(4) == u"prepare_first_factor" && method == "POST") {
            const User user = m_users.value(signIn.userId);
            if (formValue(form, u"strategy"_s) != u"email_code"
                || formValue(form, u"email_address_id"_s) != user.emailId)
                return error(client, 422, u"form_param_invalid"_s, u"Unsupported first factor."_s);
            signIn.strategy = u"email_code"_s;
            m_emailCodes.insert(user.emailAddress.toLower(),
                                QString::number(100000 + QRandomGenerator::global()->bounded(900000)));
            return answer(*client, 200, signInJson(signIn));
        }
        if (parts.size() == 5 && parts.at(4) == u"attempt_first_factor" && method == "POST") {
            const User user = m_users.value(signIn.userId);
            const QString strategy = formValue(form, u"strategy"_s);
            const bool ok = strategy == u"email_code"
                ? (!m_emailCodes.value(user.emailAddress.toLower()).isEmpty()
                   && formValue(form, u"code"_s) == m_emailCodes.value(user.emailAddress.toLower()))
                : strategy == u"password" && formValue(form, u"password"_s) == user.password;
            if (!ok)
                return error(client, 422, u"form_code_incorrect"_s, u"Incorrect code"_s);
            m_emailCodes.remove(user.emailAddress.toLower());
            signIn.status = u"complete"_s;
            signIn.createdSessionId = createSession(*client, user.id);
            return answer(*client, 200, signInJson(signIn));
        }
    }

    if (parts.size() >= 3 && parts.at(2) == u"sign_ups") {
        if (parts.size() == 3 && method == "POST") {
            SignUp signUp;
            signUp.id = nextId(u"sua"_s);
            if (formValue(form, u"transfer"_s) == u"true") {
                const SignIn signIn = m_signIns.value(client->signInId);
                if (!signIn.transferable)
                    return error(client, 422, u"transfer_invalid"_s, u"Nothing to transfer."_s);
                signUp.emailAddress = signIn.transferEmail;
                const QString userId = addUser(signUp.emailAddress, {});
                signUp.status = u"complete"_s;
                signUp.createdSessionId = createSession(*client, userId);
            } else {
                signUp.emailAddress = formValue(form, u"email_address"_s).trimmed();
                signUp.password = formValue(form, u"password"_s);
                if (signUp.emailAddress.isEmpty())
                    return error(client, 422, u"form_param_missing"_s, u"Enter an email address."_s);
                if (userByEmail(signUp.emailAddress))
                    return error(client, 422, u"form_identifier_exists"_s,
                                 u"That email address is taken. Please try another."_s);
                signUp.status = u"missing_requirements"_s;
            }
            m_signUps.insert(signUp.id, signUp);
            client->signUpId = signUp.id;
            return answer(*client, 200, signUpJson(signUp));
        }
        const QString id = parts.value(3);
        if (!m_signUps.contains(id) || client->signUpId != id)
            return error(client, 404, u"resource_not_found"_s, u"No sign-up attempt was found."_s);
        SignUp &signUp = m_signUps[id];
        if (parts.size() == 5 && parts.at(4) == u"prepare_verification" && method == "POST") {
            if (formValue(form, u"strategy"_s) != u"email_code")
                return error(client, 422, u"form_param_invalid"_s, u"Unsupported verification."_s);
            m_emailCodes.insert(signUp.emailAddress.toLower(),
                                QString::number(100000 + QRandomGenerator::global()->bounded(900000)));
            return answer(*client, 200, signUpJson(signUp));
        }
        if (parts.size() == 5 && parts.at(4) == u"attempt_verification" && method == "POST") {
            const QString expected = m_emailCodes.value(signUp.emailAddress.toLower());
            if (expected.isEmpty() || formValue(form, u"code"_s) != expected)
                return error(client, 422, u"form_code_incorrect"_s, u"Incorrect code"_s);
            m_emailCodes.remove(signUp.emailAddress.toLower());
            const QString userId = addUser(signUp.emailAddress, signUp.password);
            signUp.status = u"complete"_s;
            signUp.createdSessionId = createSession(*client, userId);
            return answer(*client, 200, signUpJson(signUp));
        }
    }
    return error(client, 404, u"resource_not_found"_s, u"Not found"_s);
}

} // namespace halvic::test
