/*
 * Supplies session tokens and ends sessions. token waits for the stored-session check, tries the
 * cache in m_tokens, then joins or starts a request shared through m_tokenRequests. fetchToken
 * runs that request and passes its result or exception to everyone waiting; requestToken talks to
 * the service and fills the cache. signOut invalidates pending sign-ins and clears the local state
 * after asking the service to end its sessions.
 */
#include "AuthLogging.h"
#include "FrontendApiAuthClient.h"

#include "keychain/Keychain.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>

#include <memory>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

using Kind = HostedAuthError::Kind;

/// The expiry ("exp", seconds since 1970) of a session token; 0 when it cannot be read, which
/// makes the token unusable for the cache.
qint64 tokenExpiry(const QString &jwt)
{
    // A token has the form header.payload.signature; the expiry sits in the middle part.
    const QStringList parts = jwt.split(u'.');
    if (parts.size() != 3)
        return 0;
    // Without the abort option, invalid characters would be skipped and damaged text could still
    // decode to something.
    const auto decoded = QByteArray::fromBase64Encoding(
        parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return 0;
    const QJsonValue exp = QJsonDocument::fromJson(*decoded).object().value(u"exp"_s);
    return exp.isDouble() ? exp.toInteger() : 0;
}

} // namespace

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
    // No active session is a normal answer, not an error.
    if (!m_state.session || !m_state.session->isActive())
        co_return std::nullopt;
    const QString sessionId = m_state.session->id;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (!options.skipCache) {
        const auto cached = m_tokens.constFind(sessionId);
        // With the default buffer of 10 seconds, a token with 11 seconds left is reused and one
        // with 10 is renewed. An unreadable expiry of 0 gives a large negative difference, so it
        // is renewed too.
        if (cached != m_tokens.cend() && cached->expiresAt - now > options.expirationBuffer.count()) {
            const QString jwt = cached->jwt;
            co_return jwt;
        }
    }
    // A request under way answers every caller: it is newer than any cached token.
    std::shared_ptr<SharedOutcome<std::optional<QString>>> outcome = m_tokenRequests.value(sessionId);
    if (!outcome) {
        outcome = std::make_shared<SharedOutcome<std::optional<QString>>>();
        // Inserted before the fetch starts, because fetchToken runs at once up to its first
        // suspension and removes this entry when done. Inserted afterwards, a finished outcome
        // could stay in the map.
        m_tokenRequests.insert(sessionId, outcome);
        // The task is not awaited; its result arrives through outcome, which later callers share.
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
        // Nobody awaits this coroutine, so an exception has to be carried to the waiters by hand.
        failure = std::current_exception();
    }
    // Removes the entry only if it is still this request's own. This comes before the waiters are
    // released, so one that asks again starts a new request.
    if (self && self->m_tokenRequests.value(sessionId) == outcome)
        self->m_tokenRequests.remove(sessionId);
    // Runs even when the client is gone; otherwise the waiters would never resume.
    if (failure)
        outcome->fail(failure);
    else
        outcome->finish(jwt);
}

QCoro::Task<std::optional<QString>> FrontendApiAuthClient::requestToken(QString sessionId)
{
    QPointer<FrontendApiAuthClient> self(this);
    const QString path = u"v1/client/sessions/%1/tokens"_s.arg(QString::fromUtf8(QUrl::toPercentEncoding(sessionId)));
    // Holds the error beyond the handler, since C++ does not allow co_await inside a catch block.
    std::optional<HostedAuthError> refused;
    try {
        const Reply reply = co_await send("POST", path, {});
        // If the session changed meanwhile, the token belongs to the old one and is neither cached
        // nor returned.
        if (!self || !m_state.session || m_state.session->id != sessionId)
            co_return std::nullopt;
        const QString jwt = reply.body.value(u"jwt"_s).toString();
        if (jwt.isEmpty())
            throw HostedAuthError(Kind::invalidResponse);
        m_tokens.insert(sessionId, {jwt, tokenExpiry(jwt)});
        Q_EMIT authEvent(HostedAuthEvent::tokenRefreshed);
        co_return jwt;
    } catch (const HostedAuthError &error) {
        // Only a refusal says something about the session; other failures, such as being offline,
        // go straight to the caller.
        if (error.kind() != Kind::rejected)
            throw;
        refused = error;
    }
    if (!self)
        throw *refused;
    // The service no longer honours the session (ended elsewhere): learn what it holds now.
    qCInfo(lcAuth, "The session token was refused; reloading the client.");
    co_await self->reload();
    // If the reload still shows the same session, the refusal stands and is thrown. If it is gone
    // or replaced, the caller gets no token.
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
    // Without a base URL or client token there is nothing to end at the service, so only the local
    // part runs.
    if (m_baseUrl && !token.isEmpty()) {
        try {
            co_await send("DELETE", u"v1/client/sessions"_s, {});
        } catch (const HostedAuthError &error) {
            // Kept until the local state is cleared, then thrown at the end.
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
        // An earlier failure from the service takes precedence over the keyring's.
        if (!failure)
            failure = HostedAuthError(Kind::keychainUnavailable);
    }
    m_clientToken.clear();
    m_devBrowser.clear();
    m_clientJson = {};
    // Read before m_state is reset, so signedOut is emitted only if there was a session to end.
    const bool hadSession = m_state.session.has_value();
    m_tokens.clear();
    m_state = {};
    if (hadSession)
        Q_EMIT authEvent(HostedAuthEvent::signedOut);
    if (failure)
        throw *failure;
}

} // namespace halvic
