/*
 * Runs the interactive ways into a hosted session as coroutines: password, e-mailed code, sign-up
 * and system browser. A starting step takes a new number from m_generation, clears m_pending and
 * posts a form through send. A reply marked complete goes to adopt; otherwise the step stores in
 * m_pending what attemptEmailCode or handleUrl needs to go on. Those two keep the current number,
 * because they continue a step instead of replacing it. After every awaited request the number is
 * compared again, so a cancelled or overtaken step throws instead of touching newer state.
 */
#include "AuthLogging.h"
#include "FrontendApiAuthClient.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QPointer>
#include <QtCore/QRandomGenerator>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

using Kind = HostedAuthError::Kind;

// Makes the one-time value that ties a browser callback to its sign-in. 24 random bytes become 32
// Base64 characters, and since 24 divides by 3 there is no padding.
QString randomState()
{
    QByteArray bytes(24, Qt::Uninitialized);
    // The range is counted in 32-bit words: 24 / 4 = 6. A size that is not a multiple of 4 would
    // leave its last bytes uninitialised.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Uses the rejected kind because displayMessage shows a caller's own text for that kind alone. It
// returns the error, so callers have to throw it.
HostedAuthError cancelled()
{
    return HostedAuthError(Kind::rejected,
                           QCoreApplication::translate("HostedAuthError", "The sign-in was cancelled."));
}

} // namespace

QCoro::Task<HostedSignInStep> FrontendApiAuthClient::signInWithPassword(QString identifier, QString password)
{
    // A step still waiting with the previous number, say 4, finds 5 after its reply and gives up.
    // Copying the number into the coroutine frame is what makes that comparison possible.
    const quint64 generation = ++m_generation;
    m_pending = {};
    // The client may be destroyed while the request is out. The guard has to be tested before
    // m_generation, which is itself a member of the client.
    QPointer<FrontendApiAuthClient> self(this);
    QUrlQuery form;
    form.addQueryItem(u"strategy"_s, u"password"_s);
    form.addQueryItem(u"identifier"_s, identifier.trimmed());
    form.addQueryItem(u"password"_s, password);
    const Reply reply = co_await send("POST", u"v1/client/sign_ins"_s, form);
    if (!self || generation != m_generation)
        throw cancelled();
    const QJsonObject signIn = reply.body.value(u"response"_s).toObject();
    // Any other status ends here with m_pending still empty, so there is nothing attemptEmailCode
    // could continue.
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

// Needs two requests: the first creates the sign-in and learns which factors the account has, the
// second asks for the code to be sent.
QCoro::Task<HostedSignInStep> FrontendApiAuthClient::startEmailCodeSignIn(QString identifier)
{
    const quint64 generation = ++m_generation;
    m_pending = {};
    QPointer<FrontendApiAuthClient> self(this);
    QUrlQuery form;
    // Only the identifier is sent, without a strategy, because the choice depends on the factors
    // in the reply.
    form.addQueryItem(u"identifier"_s, identifier.trimmed());
    const Reply created = co_await send("POST", u"v1/client/sign_ins"_s, form);
    if (!self || generation != m_generation)
        throw cancelled();
    const QJsonObject signIn = created.body.value(u"response"_s).toObject();
    const QString id = signIn.value(u"id"_s).toString();
    QString emailAddressId;
    QString safeIdentifier;
    // The first e-mail factor wins. A missing or empty list skips the loop and leaves both strings
    // empty, which is handled below.
    for (const QJsonValue &factor : signIn.value(u"supported_first_factors"_s).toArray()) {
        if (factor.toObject().value(u"strategy"_s).toString() == u"email_code") {
            emailAddressId = factor.toObject().value(u"email_address_id"_s).toString();
            safeIdentifier = factor.toObject().value(u"safe_identifier"_s).toString();
            break;
        }
    }
    // Tested before the factor, so a malformed reply is reported as invalidResponse and not blamed
    // on the account.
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
    // The id is percent-encoded to stay a single path segment: "a/b" would become "a%2Fb".
    co_await send("POST",
                  u"v1/client/sign_ins/%1/prepare_first_factor"_s.arg(QString::fromUtf8(QUrl::toPercentEncoding(id))),
                  prepare);
    // Checked again because a cancel during the second request must not be undone by the
    // assignment to m_pending that follows.
    if (!self || generation != m_generation)
        throw cancelled();
    // Stored only after the prepare request succeeded, and before the event, so a slot that reacts
    // at once finds the pending sign-in. The last two fields, state and redirect URL, matter to
    // browser sign-ins only.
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
    // A sign-up can be complete straight away, in which case the created reply is adopted and no
    // code is requested.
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
    // The signUp kind makes attemptEmailCode use the sign_ups path and report signUpCompleted.
    m_pending = {Pending::Kind::signUp, id, {}, {}};
    Q_EMIT authEvent(HostedAuthEvent::signUpNeedsContinuation);
    co_return HostedSignInStep{HostedSignInStep::Kind::needsEmailCode, emailAddress.trimmed()};
}

QCoro::Task<HostedSignInStep> FrontendApiAuthClient::attemptEmailCode(QString code)
{
    // Works on a copy, since m_pending can be replaced while the request is out.
    const Pending pending = m_pending;
    // Refuses before any request is sent when nothing is pending or when the pending sign-in waits
    // for the browser.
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
    // m_pending is left as it was, so after a mistyped code the user can enter another for the
    // same id.
    if (reply.body.value(u"response"_s).toObject().value(u"status"_s).toString() != u"complete")
        throw HostedAuthError(Kind::rejected,
                              QCoreApplication::translate("HostedAuthError", "The code was not accepted."));
    adopt(reply, signUp ? HostedAuthEvent::signUpCompleted : HostedAuthEvent::signInCompleted);
    // Once accepted, a further attempt finds nothing pending and ends in unexpectedCallback.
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
    // Strict parsing yields an invalid URL for malformed text instead of repairing it, and a
    // missing field yields an empty one.
    const QUrl external(signIn.value(u"first_factor_verification"_s)
                            .toObject()
                            .value(u"external_verification_redirect_url"_s)
                            .toString(),
                        QUrl::StrictMode);
    const QString id = signIn.value(u"id"_s).toString();
    // Only a web page goes to the browser, whatever the answer names.
    if (id.isEmpty() || !isSafeServiceUrl(external))
        throw HostedAuthError(Kind::invalidResponse);
    // Keeps the state and the redirect URL, because handleUrl compares the callback with both.
    m_pending = {Pending::Kind::browser, id, state, redirect};
    Q_EMIT authEvent(HostedAuthEvent::signInNeedsContinuation);
    co_return external;
}

// The new number stops a step that is waiting for a reply, and clearing m_pending stops one that
// is waiting for a code or callback. A request already sent is not aborted here; its result is
// discarded on arrival.
void FrontendApiAuthClient::cancelPendingSignIn()
{
    ++m_generation;
    m_pending = {};
}

QCoro::Task<> FrontendApiAuthClient::handleUrl(QUrl url)
{
    const Pending pending = m_pending;
    const QUrlQuery query(url);
    // The kind is tested first: with nothing pending the stored state is empty and would equal
    // that of a URL without one. Scheme and host ignore case, while the state must match exactly.
    const bool matches = pending.kind == Pending::Kind::browser
        && url.scheme().compare(pending.redirectUrl.scheme(), Qt::CaseInsensitive) == 0
        && url.host().compare(pending.redirectUrl.host(), Qt::CaseInsensitive) == 0
        && query.queryItemValue(u"state"_s, QUrl::FullyDecoded) == pending.state
        && !query.queryItemValue(u"rotating_token_nonce"_s).isEmpty();
    // A refused URL leaves m_pending alone, so a stray link does not end the sign-in that is
    // really waiting.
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
    // The id comes from the stored sign-in; the callback URL contributes only its nonce.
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
        // The form carries the transfer flag and no account details. An incomplete answer falls
        // through to the rejection at the end.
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
    // Reached for any other outcome. The pending entry is already used up, so trying again means
    // starting a new browser sign-in.
    throw HostedAuthError(Kind::rejected,
                          QCoreApplication::translate("HostedAuthError", "The sign-in did not complete. Try again."));
}

} // namespace halvic
