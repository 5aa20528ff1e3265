#include "FrontendApiAuthClient.h"

#include "concurrency/ReplyEnd.h"
#include "foundation/Logging.h"
#include "keychain/Keychain.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QScopeGuard>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <memory>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcAuth, "halvic.platform.auth", QtInfoMsg)

namespace halvic {

namespace {

using Kind = HostedAuthError::Kind;

constexpr int requestTimeoutMs = 30000;

bool isLoopback(const QString &host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isSafeServiceUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    return url.scheme() == u"http" && isLoopback(url.host());
}

std::optional<QString> optionalString(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    return std::nullopt;
}

/// Reads a session and its user; none when the service's shape is not there.
std::optional<HostedAuthSession> parseSession(const QJsonObject &json)
{
    if (!json.value(u"id"_s).isString() || !json.value(u"status"_s).isString())
        return std::nullopt;
    HostedAuthSession session;
    session.id = json.value(u"id"_s).toString();
    session.status = json.value(u"status"_s).toString();
    session.lastActiveOrganizationId = optionalString(json.value(u"last_active_organization_id"_s));
    const QJsonValue userValue = json.value(u"user"_s);
    if (userValue.isObject()) {
        const QJsonObject userJson = userValue.toObject();
        if (!userJson.value(u"id"_s).isString())
            return std::nullopt;
        HostedAuthUser user;
        user.id = userJson.value(u"id"_s).toString();
        user.firstName = optionalString(userJson.value(u"first_name"_s));
        user.lastName = optionalString(userJson.value(u"last_name"_s));
        const QString primaryId = userJson.value(u"primary_email_address_id"_s).toString();
        const QJsonValue addresses = userJson.value(u"email_addresses"_s);
        if (!addresses.isUndefined() && !addresses.isNull() && !addresses.isArray())
            return std::nullopt;
        for (const QJsonValue &entry : addresses.toArray()) {
            const QString address = entry.toObject().value(u"email_address"_s).toString();
            if (address.isEmpty())
                continue;
            user.emailAddresses.append(address);
            if (!primaryId.isEmpty() && entry.toObject().value(u"id"_s).toString() == primaryId)
                user.primaryEmailAddress = address;
        }
        session.user = user;
    } else if (!userValue.isUndefined() && !userValue.isNull()) {
        return std::nullopt;
    }
    return session;
}

/// The client's current session (the last active one, else the first active one) and the
/// organisations its user belongs to. None when the answer is not a client.
std::optional<FrontendApiAuthClient::ClientState> parseClient(const QJsonObject &client)
{
    FrontendApiAuthClient::ClientState state;
    const QJsonValue sessionsValue = client.value(u"sessions"_s);
    if (!sessionsValue.isArray() && !sessionsValue.isUndefined() && !sessionsValue.isNull())
        return std::nullopt;
    const QString lastActive = client.value(u"last_active_session_id"_s).toString();
    QList<std::pair<HostedAuthSession, QJsonObject>> sessions;
    for (const QJsonValue &value : sessionsValue.toArray()) {
        if (!value.isObject())
            return std::nullopt;
        auto session = parseSession(value.toObject());
        if (!session)
            return std::nullopt;
        sessions.append({*session, value.toObject()});
    }
    const std::pair<HostedAuthSession, QJsonObject> *chosen = nullptr;
    for (const auto &entry : sessions) {
        if (!lastActive.isEmpty() && entry.first.id == lastActive)
            chosen = &entry;
    }
    for (const auto &entry : sessions) {
        if (!chosen && entry.first.isActive())
            chosen = &entry;
    }
    if (!chosen)
        return state;
    state.session = chosen->first;
    const QJsonArray memberships =
        chosen->second.value(u"user"_s).toObject().value(u"organization_memberships"_s).toArray();
    for (const QJsonValue &membership : memberships) {
        const QJsonObject organization = membership.toObject().value(u"organization"_s).toObject();
        if (organization.value(u"id"_s).isString())
            state.organizations.append(
                {organization.value(u"id"_s).toString(), organization.value(u"name"_s).toString()});
    }
    return state;
}

/// The expiry ("exp", seconds since 1970) of a session token; 0 when it cannot be read, which
/// makes the token unusable for the cache.
qint64 tokenExpiry(const QString &jwt)
{
    const QStringList parts = jwt.split(u'.');
    if (parts.size() != 3)
        return 0;
    const auto decoded = QByteArray::fromBase64Encoding(
        parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return 0;
    const QJsonValue exp = QJsonDocument::fromJson(*decoded).object().value(u"exp"_s);
    return exp.isDouble() ? exp.toInteger() : 0;
}

QString randomState()
{
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

HostedAuthError cancelled()
{
    return HostedAuthError(Kind::rejected,
                           QCoreApplication::translate("HostedAuthError", "The sign-in was cancelled."));
}

} // namespace

FrontendApiAuthClient::FrontendApiAuthClient(Keychain &keychain, QObject *parent)
    : HostedAuthClient(parent)
    , m_keychain(keychain)
    , m_network(new QNetworkAccessManager(this))
{
}

FrontendApiAuthClient::~FrontendApiAuthClient() = default;

QString FrontendApiAuthClient::storageAccount()
{
    return u"clerk-client"_s;
}

QString FrontendApiAuthClient::apiVersion()
{
    return u"2025-11-10"_s;
}

std::optional<QUrl> FrontendApiAuthClient::frontendApiUrl(const QString &publishableKey,
                                                          const std::optional<QUrl> &proxyUrl)
{
    if (proxyUrl) {
        if (isSafeServiceUrl(*proxyUrl)) {
            QUrl url = *proxyUrl;
            if (!url.path().endsWith(u'/'))
                url.setPath(url.path() + u'/');
            return url;
        }
        qCWarning(lcAuth, "Ignoring a sign-in proxy that is neither https nor a loopback address.");
    }
    const QString key = publishableKey.trimmed();
    QString encoded;
    if (key.startsWith(u"pk_test_"))
        encoded = key.mid(8);
    else if (key.startsWith(u"pk_live_"))
        encoded = key.mid(8);
    else
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || !decoded.decoded.endsWith('$'))
        return std::nullopt;
    const QString host = QString::fromUtf8(decoded.decoded.chopped(1));
    QUrl url;
    url.setScheme(u"https"_s);
    url.setAuthority(host, QUrl::StrictMode);
    url.setPath(u"/"_s);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || host.contains(u'/'))
        return std::nullopt;
    return url;
}

void FrontendApiAuthClient::configure(const HostedAuthOptions &options)
{
    if (m_configured)
        return;
    m_configured = true;
    m_options = options;
    m_baseUrl = frontendApiUrl(options.publishableKey, options.proxyUrl);
    m_developmentInstance = options.publishableKey.trimmed().startsWith(u"pk_test_");
    if (!m_baseUrl)
        qCWarning(lcAuth, "The publishable key names no sign-in host; sign-in stays unavailable.");
    loadStored();
    m_loaded = true;
    Q_EMIT loadedChanged();
    // The stored session is shown at once; the service is asked afterwards whether it still holds.
    // Its answer may name a new client token or an ended session, so a token fetched meanwhile
    // would go with a token the service may no longer take, or for a session that is gone.
    if (m_baseUrl && !m_clientToken.isEmpty()) {
        QPointer<FrontendApiAuthClient> self(this);
        auto check = std::make_shared<SharedOutcome<bool>>();
        m_storedSessionCheck = check;
        [](QPointer<FrontendApiAuthClient> self, std::shared_ptr<SharedOutcome<bool>> check) -> QCoro::Task<> {
            bool answered = false;
            try {
                co_await self->reload();
                answered = true;
            } catch (const HostedAuthError &error) {
                if (self)
                    qCInfo(lcAuth, "The stored session could not be checked (kind %d); keeping it for now.",
                           int(error.kind()));
            }
            if (self && self->m_storedSessionCheck == check)
                self->m_storedSessionCheck.reset();
            check->finish(answered);
        }(self, check);
    }
}

void FrontendApiAuthClient::loadStored()
{
    std::optional<QByteArray> stored;
    try {
        stored = m_keychain.read({m_options.keychainService, storageAccount(), {}});
    } catch (const KeychainError &error) {
        qCWarning(lcAuth, "The stored session could not be read from the keyring (kind %d).", int(error.kind()));
        return;
    }
    if (!stored)
        return;
    const QJsonObject json = QJsonDocument::fromJson(*stored).object();
    const QString token = json.value(u"clientToken"_s).toString();
    const auto state = parseClient(json.value(u"client"_s).toObject());
    if (token.isEmpty() || !state) {
        qCWarning(lcAuth, "Ignoring a stored session that cannot be read.");
        return;
    }
    m_clientToken = token.toLatin1();
    m_devBrowser = json.value(u"devBrowser"_s).toString().toLatin1();
    m_clientJson = json.value(u"client"_s).toObject();
    m_state = *state;
}

void FrontendApiAuthClient::requireConfigured() const
{
    if (!m_configured || !m_baseUrl)
        throw HostedAuthError(Kind::notConfigured);
}

std::optional<HostedAuthSession> FrontendApiAuthClient::session() const
{
    return m_state.session;
}

std::optional<HostedAuthUser> FrontendApiAuthClient::user() const
{
    if (!m_state.session)
        return std::nullopt;
    return m_state.session->user;
}

std::optional<QString> FrontendApiAuthClient::activeOrganizationName() const
{
    if (!m_state.session || !m_state.session->lastActiveOrganizationId)
        return std::nullopt;
    for (const Organization &organization : m_state.organizations) {
        if (organization.id == *m_state.session->lastActiveOrganizationId)
            return organization.name;
    }
    return std::nullopt;
}

QCoro::Task<FrontendApiAuthClient::Reply> FrontendApiAuthClient::send(QByteArray method, QString path, QUrlQuery form,
                                                                      QUrlQuery query)
{
    requireConfigured();
    if (!m_developmentInstance) {
        const Reply reply = co_await exchange(std::move(method), std::move(path), std::move(form), std::move(query));
        co_return reply;
    }
    QPointer<FrontendApiAuthClient> self(this);
    for (int attempt = 0;; ++attempt) {
        const QByteArray browser = co_await devBrowser();
        if (!self)
            throw HostedAuthError(Kind::offline);
        QUrlQuery withBrowser = query;
        withBrowser.addQueryItem(u"__clerk_db_jwt"_s, QString::fromLatin1(browser));
        try {
            const Reply reply = co_await exchange(method, path, form, withBrowser);
            co_return reply;
        } catch (const HostedAuthError &error) {
            // The service forgot the dev browser (the instance was reset) and refused before doing
            // anything: the request goes once more with a new one.
            const bool forgotten = self && self->m_devBrowser.isEmpty() && error.kind() == Kind::rejected;
            if (!forgotten || attempt > 0)
                throw;
        }
    }
}

QCoro::Task<QByteArray> FrontendApiAuthClient::devBrowser()
{
    if (!m_devBrowser.isEmpty()) {
        const QByteArray browser = m_devBrowser;
        co_return browser;
    }
    std::shared_ptr<SharedOutcome<QByteArray>> outcome = m_devBrowserOutcome;
    if (!outcome) {
        outcome = std::make_shared<SharedOutcome<QByteArray>>();
        m_devBrowserOutcome = outcome;
        createDevBrowser(outcome);
    }
    const QByteArray browser = co_await outcome->wait();
    co_return browser;
}

QCoro::Task<> FrontendApiAuthClient::createDevBrowser(std::shared_ptr<SharedOutcome<QByteArray>> outcome)
{
    QPointer<FrontendApiAuthClient> self(this);
    QByteArray browser;
    std::exception_ptr failure;
    try {
        const Reply reply = co_await exchange("POST", u"v1/dev_browser"_s, {}, {});
        browser = reply.body.value(u"token"_s).toString().toLatin1();
        if (browser.isEmpty())
            throw HostedAuthError(Kind::invalidResponse);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && self->m_devBrowserOutcome == outcome) {
        self->m_devBrowserOutcome.reset();
        if (!failure)
            self->adoptDevBrowser(browser);
    }
    if (failure)
        outcome->fail(failure);
    else
        outcome->finish(browser);
}

QCoro::Task<FrontendApiAuthClient::Reply> FrontendApiAuthClient::exchange(QByteArray method, QString path,
                                                                          QUrlQuery form, QUrlQuery query)
{
    requireConfigured();
    QUrl url = m_baseUrl->resolved(QUrl(path));
    query.addQueryItem(u"_is_native"_s, u"1"_s);
    // The answers' shape is the pinned version's, whatever the instance's default is now.
    query.addQueryItem(u"__clerk_api_version"_s, apiVersion());
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!m_clientToken.isEmpty())
        request.setRawHeader("Authorization", m_clientToken);
    QByteArray body;
    if (method != "GET" && method != "DELETE") {
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
        body = form.toString(QUrl::FullyEncoded).toUtf8();
        // A "+" in a form value would read as a space on the other side.
        body.replace('+', "%2B");
    }
    const QPointer<QNetworkReply> reply = m_network->sendCustomRequest(request, method, body);
    const auto release = qScopeGuard([&reply] {
        if (reply)
            reply->deleteLater();
    });
    // The client's network manager takes its replies with it when the client goes: the request
    // then ends as offline instead of waiting for ever.
    if (!reply->isFinished()) {
        const bool finished = co_await ReplyEnd(reply.data());
        if (!finished) {
            qCInfo(lcAuth, "A request to the sign-in service ended with its client.");
            throw HostedAuthError(Kind::offline);
        }
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        qCInfo(lcAuth, "No answer from the sign-in service (network error %d).", int(reply->error()));
        throw HostedAuthError(Kind::offline);
    }
    Reply result;
    result.status = status.toInt();
    const QByteArray raw = reply->readAll();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(raw, &parseError);
    if (result.status >= 500 || parseError.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcAuth, "The sign-in service answered %d with a body that is not its documented shape.",
                  result.status);
        throw HostedAuthError(Kind::invalidResponse);
    }
    result.body = document.object();
    result.clientToken = reply->rawHeader("Authorization");
    const bool refused = result.status >= 400;
    if (refused && (!result.body.value(u"errors"_s).isArray() || result.body.value(u"errors"_s).toArray().isEmpty())) {
        qCWarning(lcAuth, "The sign-in service refused a request (%d) without saying why.", result.status);
        throw HostedAuthError(Kind::invalidResponse);
    }
    // Every well-formed answer names the client's current token; the next request must carry it.
    adoptClientToken(result.clientToken);
    if (refused) {
        const QJsonObject first = result.body.value(u"errors"_s).toArray().first().toObject();
        QString message = first.value(u"long_message"_s).toString();
        if (message.trimmed().isEmpty())
            message = first.value(u"message"_s).toString();
        const QString code = first.value(u"code"_s).toString();
        qCInfo(lcAuth, "The sign-in service refused a request (%d, %s).", result.status, qPrintable(code));
        // The service no longer knows the dev browser: the next request makes a new one.
        if (code == u"dev_browser_unauthenticated")
            m_devBrowser.clear();
        throw HostedAuthError(Kind::rejected, message);
    }
    co_return result;
}

void FrontendApiAuthClient::adoptClientToken(const QByteArray &token)
{
    if (token.isEmpty() || token == m_clientToken)
        return;
    m_clientToken = token;
    if (!m_state.session)
        return;
    try {
        persist(m_clientToken, m_clientJson);
    } catch (const HostedAuthError &) {
        // Kept in memory; the stored one is renewed with the next client the keyring can take.
    }
}

void FrontendApiAuthClient::adoptDevBrowser(const QByteArray &browser)
{
    m_devBrowser = browser;
    if (!m_state.session)
        return;
    try {
        persist(m_clientToken, m_clientJson);
    } catch (const HostedAuthError &) {
        // Kept in memory; a restart without it makes another one.
    }
}

void FrontendApiAuthClient::persist(const QByteArray &clientToken, const QJsonObject &clientJson)
{
    QJsonObject stored{{u"clientToken"_s, QString::fromLatin1(clientToken)}, {u"client"_s, clientJson}};
    if (!m_devBrowser.isEmpty())
        stored.insert(u"devBrowser"_s, QString::fromLatin1(m_devBrowser));
    try {
        m_keychain.write({m_options.keychainService, storageAccount(), {}},
                         QJsonDocument(stored).toJson(QJsonDocument::Compact));
    } catch (const KeychainError &error) {
        qCWarning(lcAuth, "The session could not be kept in the keyring (kind %d).", int(error.kind()));
        throw HostedAuthError(Kind::keychainUnavailable);
    }
}

void FrontendApiAuthClient::adopt(const Reply &reply, std::optional<HostedAuthEvent> event)
{
    const QJsonValue clientValue = reply.body.value(u"client"_s);
    QJsonObject clientJson;
    if (clientValue.isObject())
        clientJson = clientValue.toObject();
    else if (reply.body.value(u"response"_s).toObject().value(u"object"_s).toString() == u"client")
        clientJson = reply.body.value(u"response"_s).toObject();
    else if (!clientValue.isNull())
        throw HostedAuthError(Kind::invalidResponse);
    const auto state = clientJson.isEmpty() ? std::optional<ClientState>(ClientState{}) : parseClient(clientJson);
    if (!state)
        throw HostedAuthError(Kind::invalidResponse);
    const QByteArray token = reply.clientToken.isEmpty() ? m_clientToken : reply.clientToken;
    // Stored before anything is published: a session the keyring cannot keep is not taken.
    persist(token, clientJson);
    m_clientToken = token;
    m_clientJson = clientJson;
    publish(*state, event);
}

void FrontendApiAuthClient::publish(ClientState state, std::optional<HostedAuthEvent> event)
{
    const bool hadSession = m_state.session.has_value();
    const bool changed = !(state == m_state);
    if (!state.session || (m_state.session && state.session->id != m_state.session->id))
        m_tokens.clear();
    m_state = std::move(state);
    if (event) {
        Q_EMIT authEvent(*event);
    } else if (changed) {
        Q_EMIT authEvent(hadSession && !m_state.session ? HostedAuthEvent::signedOut : HostedAuthEvent::sessionChanged);
    }
}

QCoro::Task<> FrontendApiAuthClient::reload()
{
    const quint64 generation = m_generation;
    QPointer<FrontendApiAuthClient> self(this);
    const Reply reply = co_await send("GET", u"v1/client"_s, {});
    if (!self || generation != m_generation)
        co_return;
    adopt(reply, std::nullopt);
}

QCoro::Task<std::optional<QString>> FrontendApiAuthClient::token(HostedAuthTokenOptions options)
{
    // Only this wait is ordered: a check that never answers ends with its transfer time-out, and
    // sign-in requests never wait for it.
    const std::shared_ptr<SharedOutcome<bool>> check = m_storedSessionCheck;
    if (check && !check->isFinished()) {
        QPointer<FrontendApiAuthClient> self(this);
        co_await check->wait();
        if (!self)
            co_return std::nullopt;
    }
    if (!m_state.session || !m_state.session->isActive())
        co_return std::nullopt;
    const QString sessionId = m_state.session->id;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (!options.skipCache) {
        const auto cached = m_tokens.constFind(sessionId);
        if (cached != m_tokens.cend() && cached->expiresAt - now > options.expirationBuffer.count()) {
            const QString jwt = cached->jwt;
            co_return jwt;
        }
    }
    // A request under way answers every caller: it is newer than any cached token.
    std::shared_ptr<SharedOutcome<std::optional<QString>>> outcome = m_tokenRequests.value(sessionId);
    if (!outcome) {
        outcome = std::make_shared<SharedOutcome<std::optional<QString>>>();
        m_tokenRequests.insert(sessionId, outcome);
        fetchToken(sessionId, outcome);
    }
    const std::optional<QString> jwt = co_await outcome->wait();
    co_return jwt;
}

QCoro::Task<> FrontendApiAuthClient::fetchToken(QString sessionId,
                                                std::shared_ptr<SharedOutcome<std::optional<QString>>> outcome)
{
    QPointer<FrontendApiAuthClient> self(this);
    std::optional<QString> jwt;
    std::exception_ptr failure;
    try {
        const std::optional<QString> fetched = co_await requestToken(sessionId);
        jwt = fetched;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && self->m_tokenRequests.value(sessionId) == outcome)
        self->m_tokenRequests.remove(sessionId);
    if (failure)
        outcome->fail(failure);
    else
        outcome->finish(jwt);
}

QCoro::Task<std::optional<QString>> FrontendApiAuthClient::requestToken(QString sessionId)
{
    QPointer<FrontendApiAuthClient> self(this);
    const QString path = u"v1/client/sessions/%1/tokens"_s.arg(QString::fromUtf8(QUrl::toPercentEncoding(sessionId)));
    std::optional<HostedAuthError> refused;
    try {
        const Reply reply = co_await send("POST", path, {});
        if (!self || !m_state.session || m_state.session->id != sessionId)
            co_return std::nullopt;
        const QString jwt = reply.body.value(u"jwt"_s).toString();
        if (jwt.isEmpty())
            throw HostedAuthError(Kind::invalidResponse);
        m_tokens.insert(sessionId, {jwt, tokenExpiry(jwt)});
        Q_EMIT authEvent(HostedAuthEvent::tokenRefreshed);
        co_return jwt;
    } catch (const HostedAuthError &error) {
        if (error.kind() != Kind::rejected)
            throw;
        refused = error;
    }
    if (!self)
        throw *refused;
    // The service no longer honours the session (ended elsewhere): learn what it holds now.
    qCInfo(lcAuth, "The session token was refused; reloading the client.");
    co_await self->reload();
    if (!self || (self->m_state.session && self->m_state.session->id == sessionId))
        throw *refused;
    co_return std::nullopt;
}

QCoro::Task<> FrontendApiAuthClient::signOut()
{
    ++m_generation;
    m_pending = {};
    QPointer<FrontendApiAuthClient> self(this);
    const QByteArray token = m_clientToken;
    std::optional<HostedAuthError> failure;
    if (m_baseUrl && !token.isEmpty()) {
        try {
            co_await send("DELETE", u"v1/client/sessions"_s, {});
        } catch (const HostedAuthError &error) {
            failure = error;
        }
    }
    if (!self)
        co_return;
    // The local session goes whatever the service answered: signing out never leaves it behind.
    try {
        m_keychain.remove({m_options.keychainService, storageAccount(), {}});
    } catch (const KeychainError &error) {
        qCWarning(lcAuth, "The stored session could not be removed from the keyring (kind %d).", int(error.kind()));
        if (!failure)
            failure = HostedAuthError(Kind::keychainUnavailable);
    }
    m_clientToken.clear();
    m_devBrowser.clear();
    m_clientJson = {};
    const bool hadSession = m_state.session.has_value();
    m_tokens.clear();
    m_state = {};
    if (hadSession)
        Q_EMIT authEvent(HostedAuthEvent::signedOut);
    if (failure)
        throw *failure;
}

QCoro::Task<HostedSignInStep> FrontendApiAuthClient::signInWithPassword(QString identifier, QString password)
{
    const quint64 generation = ++m_generation;
    m_pending = {};
    QPointer<FrontendApiAuthClient> self(this);
    QUrlQuery form;
    form.addQueryItem(u"strategy"_s, u"password"_s);
    form.addQueryItem(u"identifier"_s, identifier.trimmed());
    form.addQueryItem(u"password"_s, password);
    const Reply reply = co_await send("POST", u"v1/client/sign_ins"_s, form);
    if (!self || generation != m_generation)
        throw cancelled();
    const QJsonObject signIn = reply.body.value(u"response"_s).toObject();
    if (signIn.value(u"status"_s).toString() != u"complete") {
        throw HostedAuthError(
            Kind::rejected,
            QCoreApplication::translate(
                "HostedAuthError",
                "This account needs a sign-in step this app does not offer. Use the e-mailed code instead."));
    }
    adopt(reply, HostedAuthEvent::signInCompleted);
    co_return HostedSignInStep{HostedSignInStep::Kind::complete, identifier.trimmed()};
}

QCoro::Task<HostedSignInStep> FrontendApiAuthClient::startEmailCodeSignIn(QString identifier)
{
    const quint64 generation = ++m_generation;
    m_pending = {};
    QPointer<FrontendApiAuthClient> self(this);
    QUrlQuery form;
    form.addQueryItem(u"identifier"_s, identifier.trimmed());
    const Reply created = co_await send("POST", u"v1/client/sign_ins"_s, form);
    if (!self || generation != m_generation)
        throw cancelled();
    const QJsonObject signIn = created.body.value(u"response"_s).toObject();
    const QString id = signIn.value(u"id"_s).toString();
    QString emailAddressId;
    QString safeIdentifier;
    for (const QJsonValue &factor : signIn.value(u"supported_first_factors"_s).toArray()) {
        if (factor.toObject().value(u"strategy"_s).toString() == u"email_code") {
            emailAddressId = factor.toObject().value(u"email_address_id"_s).toString();
            safeIdentifier = factor.toObject().value(u"safe_identifier"_s).toString();
            break;
        }
    }
    if (id.isEmpty())
        throw HostedAuthError(Kind::invalidResponse);
    if (emailAddressId.isEmpty()) {
        throw HostedAuthError(
            Kind::rejected,
            QCoreApplication::translate("HostedAuthError", "This account cannot sign in with an e-mailed code."));
    }
    QUrlQuery prepare;
    prepare.addQueryItem(u"strategy"_s, u"email_code"_s);
    prepare.addQueryItem(u"email_address_id"_s, emailAddressId);
    co_await send("POST",
                  u"v1/client/sign_ins/%1/prepare_first_factor"_s.arg(QString::fromUtf8(QUrl::toPercentEncoding(id))),
                  prepare);
    if (!self || generation != m_generation)
        throw cancelled();
    m_pending = {Pending::Kind::signIn, id, {}, {}};
    Q_EMIT authEvent(HostedAuthEvent::signInNeedsContinuation);
    co_return HostedSignInStep{HostedSignInStep::Kind::needsEmailCode,
                               safeIdentifier.isEmpty() ? identifier.trimmed() : safeIdentifier};
}

QCoro::Task<HostedSignInStep> FrontendApiAuthClient::signUpWithPassword(QString emailAddress, QString password)
{
    const quint64 generation = ++m_generation;
    m_pending = {};
    QPointer<FrontendApiAuthClient> self(this);
    QUrlQuery form;
    form.addQueryItem(u"email_address"_s, emailAddress.trimmed());
    form.addQueryItem(u"password"_s, password);
    const Reply created = co_await send("POST", u"v1/client/sign_ups"_s, form);
    if (!self || generation != m_generation)
        throw cancelled();
    const QJsonObject signUp = created.body.value(u"response"_s).toObject();
    const QString id = signUp.value(u"id"_s).toString();
    if (signUp.value(u"status"_s).toString() == u"complete") {
        adopt(created, HostedAuthEvent::signUpCompleted);
        co_return HostedSignInStep{HostedSignInStep::Kind::complete, emailAddress.trimmed()};
    }
    if (id.isEmpty())
        throw HostedAuthError(Kind::invalidResponse);
    QUrlQuery prepare;
    prepare.addQueryItem(u"strategy"_s, u"email_code"_s);
    co_await send("POST",
                  u"v1/client/sign_ups/%1/prepare_verification"_s.arg(QString::fromUtf8(QUrl::toPercentEncoding(id))),
                  prepare);
    if (!self || generation != m_generation)
        throw cancelled();
    m_pending = {Pending::Kind::signUp, id, {}, {}};
    Q_EMIT authEvent(HostedAuthEvent::signUpNeedsContinuation);
    co_return HostedSignInStep{HostedSignInStep::Kind::needsEmailCode, emailAddress.trimmed()};
}

QCoro::Task<HostedSignInStep> FrontendApiAuthClient::attemptEmailCode(QString code)
{
    const Pending pending = m_pending;
    if (pending.kind != Pending::Kind::signIn && pending.kind != Pending::Kind::signUp)
        throw HostedAuthError(Kind::unexpectedCallback);
    const quint64 generation = m_generation;
    QPointer<FrontendApiAuthClient> self(this);
    QUrlQuery form;
    form.addQueryItem(u"strategy"_s, u"email_code"_s);
    form.addQueryItem(u"code"_s, code.trimmed());
    const QString id = QString::fromUtf8(QUrl::toPercentEncoding(pending.id));
    const bool signUp = pending.kind == Pending::Kind::signUp;
    // Built before the co_await: GCC 12 mishandles a conditional's temporaries inside one.
    QString path = u"v1/client/sign_ins/%1/attempt_first_factor"_s.arg(id);
    if (signUp)
        path = u"v1/client/sign_ups/%1/attempt_verification"_s.arg(id);
    const Reply reply = co_await send("POST", path, form);
    if (!self || generation != m_generation)
        throw cancelled();
    if (reply.body.value(u"response"_s).toObject().value(u"status"_s).toString() != u"complete")
        throw HostedAuthError(Kind::rejected,
                              QCoreApplication::translate("HostedAuthError", "The code was not accepted."));
    adopt(reply, signUp ? HostedAuthEvent::signUpCompleted : HostedAuthEvent::signInCompleted);
    m_pending = {};
    co_return HostedSignInStep{HostedSignInStep::Kind::complete, {}};
}

QCoro::Task<QUrl> FrontendApiAuthClient::startBrowserSignIn(HostedOAuthProvider provider)
{
    const quint64 generation = ++m_generation;
    m_pending = {};
    QPointer<FrontendApiAuthClient> self(this);
    const QString state = randomState();
    QUrl redirect = m_options.redirectUrl;
    QUrlQuery redirectQuery;
    redirectQuery.addQueryItem(u"state"_s, state);
    redirect.setQuery(redirectQuery);
    QUrlQuery form;
    form.addQueryItem(u"strategy"_s,
                      provider == HostedOAuthProvider::google ? u"oauth_google"_s : u"oauth_microsoft"_s);
    form.addQueryItem(u"redirect_url"_s, redirect.toString(QUrl::FullyEncoded));
    const Reply reply = co_await send("POST", u"v1/client/sign_ins"_s, form);
    if (!self || generation != m_generation)
        throw cancelled();
    const QJsonObject signIn = reply.body.value(u"response"_s).toObject();
    const QUrl external(signIn.value(u"first_factor_verification"_s)
                            .toObject()
                            .value(u"external_verification_redirect_url"_s)
                            .toString(),
                        QUrl::StrictMode);
    const QString id = signIn.value(u"id"_s).toString();
    // Only a web page goes to the browser, whatever the answer names.
    if (id.isEmpty() || !isSafeServiceUrl(external))
        throw HostedAuthError(Kind::invalidResponse);
    m_pending = {Pending::Kind::browser, id, state, redirect};
    Q_EMIT authEvent(HostedAuthEvent::signInNeedsContinuation);
    co_return external;
}

void FrontendApiAuthClient::cancelPendingSignIn()
{
    ++m_generation;
    m_pending = {};
}

QCoro::Task<> FrontendApiAuthClient::handleUrl(QUrl url)
{
    const Pending pending = m_pending;
    const QUrlQuery query(url);
    const bool matches = pending.kind == Pending::Kind::browser
        && url.scheme().compare(pending.redirectUrl.scheme(), Qt::CaseInsensitive) == 0
        && url.host().compare(pending.redirectUrl.host(), Qt::CaseInsensitive) == 0
        && query.queryItemValue(u"state"_s, QUrl::FullyDecoded) == pending.state
        && !query.queryItemValue(u"rotating_token_nonce"_s).isEmpty();
    if (!matches) {
        qCWarning(lcAuth, "Refusing a sign-in callback that no pending sign-in of this process expects.");
        throw HostedAuthError(Kind::unexpectedCallback);
    }
    // One use only: a replayed callback finds nothing pending.
    m_pending = {};
    const quint64 generation = m_generation;
    QPointer<FrontendApiAuthClient> self(this);
    QUrlQuery reloadQuery;
    reloadQuery.addQueryItem(u"rotating_token_nonce"_s,
                             query.queryItemValue(u"rotating_token_nonce"_s, QUrl::FullyDecoded));
    const Reply reply = co_await send(
        "GET", u"v1/client/sign_ins/%1"_s.arg(QString::fromUtf8(QUrl::toPercentEncoding(pending.id))), {}, reloadQuery);
    if (!self || generation != m_generation)
        throw cancelled();
    const QJsonObject signIn = reply.body.value(u"response"_s).toObject();
    if (signIn.value(u"status"_s).toString() == u"complete") {
        adopt(reply, HostedAuthEvent::signInCompleted);
        co_return;
    }
    // A person new to the service becomes a user through the same provider account.
    if (signIn.value(u"first_factor_verification"_s).toObject().value(u"status"_s).toString() == u"transferable") {
        QUrlQuery form;
        form.addQueryItem(u"transfer"_s, u"true"_s);
        const Reply transferred = co_await send("POST", u"v1/client/sign_ups"_s, form);
        if (!self || generation != m_generation)
            throw cancelled();
        if (transferred.body.value(u"response"_s).toObject().value(u"status"_s).toString() == u"complete") {
            adopt(transferred, HostedAuthEvent::signUpCompleted);
            co_return;
        }
    }
    throw HostedAuthError(Kind::rejected,
                          QCoreApplication::translate("HostedAuthError", "The sign-in did not complete. Try again."));
}

} // namespace halvic
