/*
 * Stands in for a hosted sign-in service by keeping accounts, the session and one pending email
 * code in memory. Password sign-in completes at once, while email-code sign-in and sign-up first
 * park an address and a code that attemptEmailCode() must match. Both paths end in complete(),
 * which installs the session that user() and token() read. Refusals, and the errors a test has
 * set, are thrown inside the coroutines and so reach the caller when it awaits the task.
 */
#include "InMemoryHostedAuthClient.h"

using namespace Qt::StringLiterals;

namespace halvic::test {

InMemoryHostedAuthClient::InMemoryHostedAuthClient(QObject *parent)
    : HostedAuthClient(parent)
{
}

void InMemoryHostedAuthClient::configure(const HostedAuthOptions &options)
{
    ++m_configureCount;
    m_options = options;
}

std::optional<HostedAuthUser> InMemoryHostedAuthClient::user() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->user;
}

void InMemoryHostedAuthClient::setLoaded(bool loaded)
{
    if (m_loaded == loaded)
        return;
    m_loaded = loaded;
    Q_EMIT loadedChanged();
}

// Replaces the current session without emitting an auth event; complete() adds the event for the
// sign-in flows.
void InMemoryHostedAuthClient::signInAs(const QString &userId, const QString &sessionId,
                                        std::optional<QString> organizationId, const QString &emailAddress)
{
    HostedAuthUser user;
    user.id = userId;
    if (!emailAddress.isEmpty()) {
        user.primaryEmailAddress = emailAddress;
        user.emailAddresses = {emailAddress};
    }
    m_session = HostedAuthSession{sessionId, u"active"_s, user, std::move(organizationId)};
}

QCoro::Task<std::optional<QString>> InMemoryHostedAuthClient::token(HostedAuthTokenOptions options)
{
    // Counted and recorded before any outcome, so failed requests show up too and use up a number:
    // if the first request throws, the next token is "token-2".
    ++m_tokenRequests;
    m_tokenOptions.append(options);
    if (m_tokenError)
        throw *m_tokenError;
    // A fixed token is handed out even when there is no session.
    if (m_fixedToken) {
        const std::optional<QString> fixed = m_fixedToken;
        co_return fixed;
    }
    if (!m_session || !m_session->isActive())
        co_return std::nullopt;
    co_return u"token-%1"_s.arg(m_tokenRequests);
}

QCoro::Task<> InMemoryHostedAuthClient::signOut()
{
    ++m_signOutCount;
    // Remembered before the reset, so that signing out without a session emits nothing. A set
    // error is thrown only afterwards, so a failed sign-out still leaves the client signed out.
    const bool hadSession = m_session.has_value();
    m_session.reset();
    m_organizationName.reset();
    if (hadSession)
        Q_EMIT authEvent(HostedAuthEvent::signedOut);
    if (m_signOutError)
        throw *m_signOutError;
    // Keeps this function a coroutine; without it the throw above would leave the call directly
    // instead of through the task.
    co_return;
}

QCoro::Task<> InMemoryHostedAuthClient::handleUrl(QUrl url)
{
    m_handledUrls.append(url);
    if (m_handleUrlError)
        throw *m_handleUrlError;
    co_return;
}

void InMemoryHostedAuthClient::addAccount(const QString &emailAddress, const QString &password)
{
    // Keys are lower case because the sign-in methods lower-case what they look up.
    m_accounts.insert(emailAddress.toLower(), password);
}

HostedSignInStep InMemoryHostedAuthClient::complete(const QString &emailAddress, HostedAuthEvent event)
{
    ++m_counter;
    signInAs(u"user_"_s + emailAddress.section(u'@', 0, 0), u"sess_%1"_s.arg(m_counter), std::nullopt, emailAddress);
    m_pendingEmail.clear();
    m_emailCode.clear();
    Q_EMIT authEvent(event);
    return {HostedSignInStep::Kind::complete, emailAddress};
}

QCoro::Task<HostedSignInStep> InMemoryHostedAuthClient::signInWithPassword(QString identifier, QString password)
{
    const QString key = identifier.trimmed().toLower();
    if (!m_accounts.contains(key))
        throw HostedAuthError(HostedAuthError::Kind::rejected, u"Couldn't find your account."_s);
    if (m_accounts.value(key) != password)
        throw HostedAuthError(HostedAuthError::Kind::rejected,
                              u"Password is incorrect. Try again, or use another method."_s);
    co_return complete(key, HostedAuthEvent::signInCompleted);
}

QCoro::Task<HostedSignInStep> InMemoryHostedAuthClient::startEmailCodeSignIn(QString identifier)
{
    const QString key = identifier.trimmed().toLower();
    if (!m_accounts.contains(key))
        throw HostedAuthError(HostedAuthError::Kind::rejected, u"Couldn't find your account."_s);
    m_pendingEmail = key;
    m_pendingSignUp = false;
    // The counter is shared with the session ids: from 0, the code is "100001" and the session it
    // leads to is "sess_2".
    m_emailCode = u"%1"_s.arg(100000 + ++m_counter);
    Q_EMIT authEvent(HostedAuthEvent::signInNeedsContinuation);
    co_return HostedSignInStep{HostedSignInStep::Kind::needsEmailCode, key};
}

QCoro::Task<HostedSignInStep> InMemoryHostedAuthClient::signUpWithPassword(QString emailAddress, QString password)
{
    const QString key = emailAddress.trimmed().toLower();
    if (m_accounts.contains(key))
        throw HostedAuthError(HostedAuthError::Kind::rejected, u"That email address is taken. Please try another."_s);
    m_pendingEmail = key;
    // The account is only registered once the code is confirmed; until then a password sign-in
    // with this address is rejected.
    m_pendingPassword = password;
    m_pendingSignUp = true;
    m_emailCode = u"%1"_s.arg(200000 + ++m_counter);
    Q_EMIT authEvent(HostedAuthEvent::signUpNeedsContinuation);
    co_return HostedSignInStep{HostedSignInStep::Kind::needsEmailCode, key};
}

QCoro::Task<HostedSignInStep> InMemoryHostedAuthClient::attemptEmailCode(QString code)
{
    if (m_pendingEmail.isEmpty())
        throw HostedAuthError(HostedAuthError::Kind::unexpectedCallback);
    // A wrong code leaves the pending attempt as it was, so the right one can still follow.
    if (code.trimmed() != m_emailCode)
        throw HostedAuthError(HostedAuthError::Kind::rejected, u"Incorrect code"_s);
    if (m_pendingSignUp) {
        m_accounts.insert(m_pendingEmail, m_pendingPassword);
        co_return complete(m_pendingEmail, HostedAuthEvent::signUpCompleted);
    }
    co_return complete(m_pendingEmail, HostedAuthEvent::signInCompleted);
}

QCoro::Task<QUrl> InMemoryHostedAuthClient::startBrowserSignIn(HostedOAuthProvider provider)
{
    co_return QUrl(provider == HostedOAuthProvider::google ? u"https://accounts.example.invalid/google"_s
                                                           : u"https://accounts.example.invalid/microsoft"_s);
}

void InMemoryHostedAuthClient::cancelPendingSignIn()
{
    // With no pending address, a late attemptEmailCode() throws unexpectedCallback; an existing
    // session stays.
    m_pendingEmail.clear();
    m_emailCode.clear();
}

} // namespace halvic::test
