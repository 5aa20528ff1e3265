/*
 * Restores the signed-in state from the keychain, checks it with the sign-in service, and keeps
 * memory, keychain and listeners in step as answers arrive. configure() comes first: it derives
 * the base address, loads the stored entry and starts reload() in the background. An answer runs
 * through adopt(), which parses it with parseClient(), writes it with persist() and only then lets
 * publish() announce it. loadStored() uses the same parser, so a stored client meets the same
 * shape checks as a fresh one.
 */
#include "FrontendApiAuthClient.h"
#include "AuthLogging.h"

#include "keychain/Keychain.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkAccessManager>

#include <memory>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcAuth, "halvic.platform.auth", QtInfoMsg)

namespace halvic {

namespace {

using Kind = HostedAuthError::Kind;

// Works on the text alone: QHostAddress looks nothing up and stays null for a host name, so a name
// other than localhost is refused even if it would resolve to this machine.
bool isLoopback(const QString &host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Keeps an empty string as a value, distinct from none; null, missing and non-string values give
// none without an error.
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
        // The list may be missing or null and then reads as empty, but another type refuses the
        // session. Inside the list the loop is lenient: an entry without an address is skipped.
        if (!addresses.isUndefined() && !addresses.isNull() && !addresses.isArray())
            return std::nullopt;
        for (const QJsonValue &entry : addresses.toArray()) {
            const QString address = entry.toObject().value(u"email_address"_s).toString();
            if (address.isEmpty())
                continue;
            user.emailAddresses.append(address);
            // An entry without an id reads as an empty string, so without the emptiness test it
            // would match a missing primary id.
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
    // One unreadable session refuses the whole client, so a damaged answer cannot pass for a
    // sign-out.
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
    // Once `chosen` is set, later entries are ignored. With A ended, B and C active and no
    // matching last active id, the result is B.
    for (const auto &entry : sessions) {
        if (!chosen && entry.first.isActive())
            chosen = &entry;
    }
    // Having no session is a valid signed-out state, unlike the none returned for a malformed
    // client.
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

} // namespace

bool FrontendApiAuthClient::isSafeServiceUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    return url.scheme() == u"https" || (url.scheme() == u"http" && isLoopback(url.host()));
}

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
            // exchange() resolves relative paths against this URL, which replaces whatever follows
            // the last slash: `/proxy/` with `v1/client` gives `/proxy/v1/client`, while `/proxy`
            // would give `/v1/client`.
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
    // The rest of the key must be strict base64 of a host followed by `$`. A character outside the
    // alphabet or a missing `$` means the key names no host; chopped(1) below takes the `$` off.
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
    // The first call wins; options passed later are ignored.
    if (m_configured)
        return;
    m_configured = true;
    m_options = options;
    m_baseUrl = frontendApiUrl(options.publishableKey, options.proxyUrl);
    m_developmentInstance = options.publishableKey.trimmed().startsWith(u"pk_test_");
    if (!m_baseUrl)
        qCWarning(lcAuth, "The publishable key names no sign-in host; sign-in stays unavailable.");
    // Needs m_options, which name the keychain service. It runs even without a base URL, so a
    // stored session is shown although no request can be sent.
    loadStored();
    // Set whether or not anything was stored, and before the signal, so a listener reading
    // isLoaded() sees true. loadStored() fills m_state without an authEvent, so loadedChanged is
    // what announces a restored session here.
    m_loaded = true;
    Q_EMIT loadedChanged();
    // The stored session is shown at once; the service is asked afterwards whether it still holds.
    // Its answer may name a new client token or an ended session, so a token fetched meanwhile
    // would go with a token the service may no longer take, or for a session that is gone.
    if (m_baseUrl && !m_clientToken.isEmpty()) {
        QPointer<FrontendApiAuthClient> self(this);
        auto check = std::make_shared<SharedOutcome<bool>>();
        // Set before the coroutine starts, because that runs at once up to its first suspension
        // and may even finish there, clearing the member again.
        m_storedSessionCheck = check;
        // The lambda captures nothing and takes both values as parameters: a coroutine keeps its
        // parameters, but captures would die with the temporary lambda at the end of this
        // statement.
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
            // Cleared before finish() wakes the waiters, so none of them finds the finished check
            // still in place. finish() is also reached when the client is gone or the check failed
            // with a HostedAuthError, so waiters are released then too.
            if (self && self->m_storedSessionCheck == check)
                self->m_storedSessionCheck.reset();
            check->finish(answered);
        }(self, check);
    }
}

void FrontendApiAuthClient::loadStored()
{
    std::optional<QByteArray> stored;
    // A keyring that cannot be read is treated like an empty one: the start goes on signed out.
    try {
        stored = m_keychain.read({m_options.keychainService, storageAccount(), {}});
    } catch (const KeychainError &error) {
        qCWarning(lcAuth, "The stored session could not be read from the keyring (kind %d).", int(error.kind()));
        return;
    }
    if (!stored)
        return;
    // Unreadable JSON becomes an empty object here and then fails the token test below.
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

void FrontendApiAuthClient::adoptClientToken(const QByteArray &token)
{
    // An answer without the header brings an empty token, which must not wipe the current one; an
    // unchanged token saves a keychain write.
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

// Replaces the whole entry, so token, client and dev browser go in together; one left out would be
// lost at the next start. A keyring failure is rethrown as keychainUnavailable: adopt() lets it
// end the operation, while adoptClientToken() and adoptDevBrowser() swallow it.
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
    // The client sits under `client`, or is itself the `response`. An explicit null means there is
    // no client and leads to the signed-out state; a missing key is different and throws, as
    // isNull() is false for an undefined value.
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
    // Cached tokens go when the session ends or another replaces it. Going from none to a session
    // clears nothing, since publishing the state without one already did.
    if (!state.session || (m_state.session && state.session->id != m_state.session->id))
        m_tokens.clear();
    m_state = std::move(state);
    // A given event is sent even when the state is equal. Otherwise only a change is announced:
    // session A to none gives signedOut, while none to A or A to B gives sessionChanged.
    if (event) {
        Q_EMIT authEvent(*event);
    } else if (changed) {
        Q_EMIT authEvent(hadSession && !m_state.session ? HostedAuthEvent::signedOut : HostedAuthEvent::sessionChanged);
    }
}

QCoro::Task<> FrontendApiAuthClient::reload()
{
    // Taken before the request: if m_generation has moved on during the wait, the older answer is
    // dropped without an error. `self` is tested first because reading m_generation needs a living
    // client.
    const quint64 generation = m_generation;
    QPointer<FrontendApiAuthClient> self(this);
    const Reply reply = co_await send("GET", u"v1/client"_s, {});
    if (!self || generation != m_generation)
        co_return;
    adopt(reply, std::nullopt);
}

} // namespace halvic
