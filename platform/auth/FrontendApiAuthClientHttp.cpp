/*
 * Carries each request to the sign-in service and turns the answer into a Reply or a
 * HostedAuthError. send() is the entry: it goes straight to exchange(), except that a development
 * instance first needs its browser token from devBrowser(). exchange() builds the HTTP request,
 * checks the answer and takes over the renewed client token before returning. It also empties
 * m_devBrowser when the service no longer knows it, which send() reads as the signal for its
 * single repeat.
 */
#include "AuthLogging.h"
#include "FrontendApiAuthClient.h"

#include "concurrency/ReplyEnd.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <memory>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

using Kind = HostedAuthError::Kind;

// Qt aborts a request after 30000 ms, which is 30 s, without any bytes moving; progress restarts
// the count.
constexpr int requestTimeoutMs = 30000;

} // namespace

QCoro::Task<FrontendApiAuthClient::Reply> FrontendApiAuthClient::send(QByteArray method, QString path, QUrlQuery form,
                                                                      QUrlQuery query)
{
    requireConfigured();
    if (!m_developmentInstance) {
        const Reply reply = co_await exchange(std::move(method), std::move(path), std::move(form), std::move(query));
        co_return reply;
    }
    QPointer<FrontendApiAuthClient> self(this);
    // At most two rounds: a refusal for a forgotten dev browser falls through to attempt 1, where
    // devBrowser() makes a new one. `query` is copied each round so that the repeat does not carry
    // the old token as well.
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
        // The member is set before the call, since createDevBrowser() runs at once and clears it
        // when done; the local copy keeps the outcome alive for the wait below. The task is not
        // awaited: its result comes through the outcome.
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
        // Calls exchange() directly, because send() would wait for the very dev browser being made
        // here.
        const Reply reply = co_await exchange("POST", u"v1/dev_browser"_s, {}, {});
        browser = reply.body.value(u"token"_s).toString().toLatin1();
        if (browser.isEmpty())
            throw HostedAuthError(Kind::invalidResponse);
    } catch (...) {
        failure = std::current_exception();
    }
    // Callers that come after a failure must find no outcome, so that they start a new request;
    // those after a success find m_devBrowser filled. Both are settled before the waiters wake.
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
    // A redirect is not followed, so the client token goes only to the address built here; a 302
    // becomes the answer itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!m_clientToken.isEmpty())
        request.setRawHeader("Authorization", m_clientToken);
    QByteArray body;
    if (method != "GET" && method != "DELETE") {
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
        // QUrlQuery leaves a literal plus alone and writes a space as %20, so the replacement
        // below touches only real plus signs: `a+b c` becomes `a%2Bb%20c`.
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

    // The status tells whether the service answered; reply->error() would not, as it is also set
    // for a 4xx answer.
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
    // A 5xx is invalidResponse even with readable JSON, and its token header is ignored. A 422
    // with a JSON object goes on to the checks below.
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
        // The first error stands for the refusal. Its text travels in the exception, with
        // `message` standing in for a blank `long_message`; the log gets only the status and the
        // code.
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

} // namespace halvic
