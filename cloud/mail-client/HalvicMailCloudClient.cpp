/*
 * Sends authenticated requests to the cloud and turns each outcome into a reply or a typed error.
 * perform has makeRequest check and assemble the URL, token and headers, passes the result to
 * fetch, and loops while a token refresh or a transient retry is still allowed. The token comes
 * from a provider chosen at construction: the caller's own, a fixed bearer token or the session
 * bridge. The coroutines that build and send requests first copy the client, so they do not depend
 * on the original object while they are suspended.
 */
#include "HalvicMailCloudClient.h"

#include "MailRealtimeStream.h"
#include "MailReplyDecoding.h"
#include "cloud/context/HalvicCloudSessionBridge.h"
#include "cloud/context/Logging.h"
#include "foundation/Bundle.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>

#include <chrono>
#include <coroutine>
#include <utility>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Characters that may stand in a URL path as they are; everything else is percent-encoded.
const QByteArray kPathSubDelimiters = QByteArrayLiteral("!$&'()*+,;=:@");

// Leaves "/" alone, so a path of several steps stays one: "a b/c" becomes "a%20b/c". Text that
// must remain a single step goes through appendingSegment instead.
QByteArray encodePath(const QString &path)
{
    return QUrl::toPercentEncoding(path, kPathSubDelimiters + '/');
}

// "&", "=", "+" and "#" are encoded as well: a "+" left bare reads as a space to most servers,
// so a search for "c++" would not reach the cloud as written.
QByteArray encodeQueryPart(const QString &text)
{
    return QUrl::toPercentEncoding(text, "!$'()*,;:@/?");
}

// Reduces no provider, no value and a blank value to nullopt, so callers have one case to test.
// The provider is taken by value on purpose: a coroutine lambda keeps its captures in the closure
// and not in its own frame, so the closure has to live here until the awaited call is done.
QCoro::Task<std::optional<QString>> trimmedFrom(HalvicMailCloudClient::StringProvider provider)
{
    if (!provider)
        co_return std::nullopt;
    std::optional<QString> value = co_await provider();
    if (!value)
        co_return std::nullopt;
    QString trimmed = value->trimmed();
    if (trimmed.isEmpty())
        co_return std::nullopt;
    co_return trimmed;
}

// Tells a send whose outcome is open from other conflicts. A body that is not a JSON object, or
// has another reason, gives false, and the 409 is then reported as an ordinary HTTP error.
// "in_progress" counts too, since an attempt still running has no known outcome either.
bool isDeliveryUncertainReply(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonValue reason = document.object().value(u"reason"_s);
    return reason.isString() && (reason.toString() == u"delivery_uncertain"_s || reason.toString() == u"in_progress"_s);
}

HalvicMailCloudClient::StringProvider fixedTokenProvider(std::optional<QString> token)
{
    return [token]() -> QCoro::Task<std::optional<QString>> { co_return token; };
}

// The closure holds a bare pointer, so the bridge must outlive the provider and every client
// copied with it.
HalvicMailCloudClient::StringProvider bridgeTokenProvider(const HalvicCloudSessionBridge *bridge, bool skipCache)
{
    return [bridge, skipCache]() -> QCoro::Task<std::optional<QString>> {
        co_return co_await bridge->sessionToken(skipCache);
    };
}

/// The pause before a retry. Its timer belongs to the application, so it ends when the
/// application goes (at exit no turn of the event loop follows to fire it); a pause cut short
/// that way ends the request as cancelled instead of retrying.
class RetryPause
{
public:
    // The division drops the remainder: 1,999,999 ns gives 1 ms, and anything below 1,000,000 ns
    // gives 0, which means no pause.
    explicit RetryPause(quint64 nanoseconds)
        : m_milliseconds(std::chrono::milliseconds(nanoseconds / 1'000'000))
    {
    }

    // True skips the suspension. Without an application there is no owner for the timer and
    // nothing to fire it, so waiting would never end.
    bool await_ready() const noexcept { return m_milliseconds.count() <= 0 || !QCoreApplication::instance(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_waiting = waiting;
        auto *timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer] {
            // The order matters. The destroyed connection has to go first, because deleting the
            // timer later would otherwise call into this object, which may be gone once the
            // coroutine has continued. Resuming comes last, as nothing here may be touched after
            // it.
            QObject::disconnect(m_destroyed);
            timer->deleteLater();
            resume();
        });
        m_destroyed = QObject::connect(timer, &QObject::destroyed, [this] {
            // Set before resuming, because await_resume reads the flag as soon as the coroutine
            // continues.
            m_cut = true;
            resume();
        });
        timer->start(m_milliseconds);
    }
    void await_resume() const
    {
        // perform awaits the pause outside its try block, so this error leaves perform directly
        // and is not taken for a failure worth another retry.
        if (m_cut)
            throw MailTransportError(MailTransportError::Code::cancelled, u"The request ended with the application."_s);
    }

private:
    void resume()
    {
        // The handle is emptied before it is used, so a second call does nothing. Resuming can
        // destroy this object, hence no member is used afterwards.
        if (const std::coroutine_handle<> waiting = std::exchange(m_waiting, {}))
            waiting.resume();
    }

    std::chrono::milliseconds m_milliseconds;
    std::coroutine_handle<> m_waiting;
    QMetaObject::Connection m_destroyed;
    bool m_cut = false;
};

QCoro::Task<> waitNanoseconds(quint64 nanoseconds)
{
    co_await RetryPause(nanoseconds);
}

} // namespace

HalvicMailCloudClient::HalvicMailCloudClient(HalvicCloudConfiguration config, MailFetch transport,
                                             StringProvider tokens, StringProvider channels)
    : configuration(std::move(config))
    , fetch(std::move(transport))
    , tokenProvider(std::move(tokens))
    , realtimeChannelProvider(std::move(channels))
    , streamTransport(networkAccessStreamTransport())
{
    // A provider from the caller takes precedence over the configuration. freshTokenProvider then
    // stays unset, and a refused token leads freshToken back to the same provider.
    if (tokenProvider)
        return;
    if (configuration.bearerToken)
        tokenProvider = fixedTokenProvider(configuration.bearerToken);
    else
        readTokensFrom(HalvicCloudSessionBridge::shared());
}

void HalvicMailCloudClient::readTokensFrom(const HalvicCloudSessionBridge &bridge)
{
    // The two providers differ only in skipCache: the first serves normal requests, the second is
    // asked after a 401.
    tokenProvider = bridgeTokenProvider(&bridge, false);
    freshTokenProvider = bridgeTokenProvider(&bridge, true);
}

// Gives a client only if there is a base URL and some source of tokens, either a configured bearer
// token or an installed bridge. The empty token provider passed on lets the constructor choose
// between the two, with the bearer token first.
std::optional<HalvicMailCloudClient> HalvicMailCloudClient::configuredFromEnvironment(StringProvider channels)
{
    const HalvicCloudConfiguration config = HalvicCloudConfiguration::load(
        Bundle::main(), HalvicCloudEnvironmentOverrides::processGatedEnvironment(), QCoreApplication::arguments());
    if (!config.baseURL)
        return std::nullopt;
    if (!config.bearerToken && !HalvicCloudSessionBridge::shared().isInstalled())
        return std::nullopt;
    return HalvicMailCloudClient(config, networkAccessFetch(), {}, std::move(channels));
}

QCoro::Task<HalvicMailCloudClient> HalvicMailCloudClient::pinningCurrentToken() const
{
    // Works on a copy, so the client it is called on keeps its changing token while the copy stays
    // with the one read here.
    HalvicMailCloudClient copy = *this;
    const std::optional<QString> token = co_await copy.currentToken();
    if (!token)
        throw HalvicMailCloudError::notConfigured();
    copy.tokenProvider = fixedTokenProvider(token);
    // Bound means bound: a refused token is not swapped for another identity's.
    copy.freshTokenProvider = nullptr;
    co_return copy;
}

QCoro::Task<std::optional<QString>> HalvicMailCloudClient::currentToken() const
{
    return trimmedFrom(tokenProvider);
}

QCoro::Task<std::optional<QString>> HalvicMailCloudClient::currentRealtimeChannel() const
{
    return trimmedFrom(realtimeChannelProvider);
}

// Joins with exactly one slash, whatever the two sides bring: the base path "/v1" with "/api/mail"
// or "api/mail" gives "/v1/api/mail".
QUrl HalvicMailCloudClient::appendingPath(const QUrl &base, const QString &path)
{
    QString basePath = base.path(QUrl::FullyEncoded);
    if (!basePath.endsWith(u'/'))
        basePath += u'/';
    QString relative = QString::fromLatin1(encodePath(path));
    while (relative.startsWith(u'/'))
        relative.remove(0, 1);
    QUrl url = base;
    // The path is already percent-encoded, which StrictMode respects. The default mode of setPath
    // takes its input as decoded and would turn "%20" into "%2520".
    url.setPath(basePath + relative, QUrl::StrictMode);
    return url;
}

std::optional<QUrl> HalvicMailCloudClient::appendingSegment(const QUrl &url, const QString &segment)
{
    // "." and ".." would be read as path steps by the server, and an empty segment leaves the
    // resource it names unclear.
    if (segment.isEmpty() || segment == u"."_s || segment == u".."_s)
        return std::nullopt;
    if (!url.isValid())
        return std::nullopt;
    QUrl result = url;
    // Here "/" is not among the exceptions, so the segment "a/b" becomes "a%2Fb" and cannot add a
    // step to the path.
    result.setPath(url.path(QUrl::FullyEncoded) + u'/'
                       + QString::fromLatin1(QUrl::toPercentEncoding(segment, kPathSubDelimiters)),
                   QUrl::StrictMode);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

// Builds the query from the items in their order and replaces one the URL already had. An item
// without a value is written as its bare name, one with an empty value keeps the "=": a without
// value and b with "1" give "a&b=1".
std::optional<QUrl> HalvicMailCloudClient::withQuery(const QUrl &url, const QList<MailQueryItem> &items)
{
    if (!url.isValid())
        return std::nullopt;
    QByteArray query;
    for (const MailQueryItem &item : items) {
        if (!query.isEmpty())
            query += '&';
        query += encodeQueryPart(item.name);
        if (item.value)
            query += '=' + encodeQueryPart(*item.value);
    }
    QUrl result = url;
    // The separators "&" and "=" were placed by hand and the parts encoded, so the text must be
    // taken as it is.
    result.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

QCoro::Task<MailHttpRequest> HalvicMailCloudClient::makeRequest(MailRequest spec) const
{
    const HalvicMailCloudClient self = *this;
    // A token must never travel in clear text to another host.
    if (!self.configuration.baseURL || !isTokenSafeBaseURL(*self.configuration.baseURL)) {
        qCInfo(lcCloud).noquote() << "refused" << spec.method << spec.path << "without an https base URL";
        throw HalvicMailCloudError::notConfigured();
    }
    // Asked only after the base URL has passed, so a client that may not send does not trigger a
    // token lookup.
    const std::optional<QString> token = co_await self.currentToken();
    if (!token || !isSafeHeaderValue(token->toUtf8())) {
        qCInfo(lcCloud).noquote() << "refused" << spec.method << spec.path << "without a usable token";
        throw HalvicMailCloudError::notConfigured();
    }

    QUrl url = appendingPath(*self.configuration.baseURL, spec.path);
    // The segments follow the fixed path and the suffix comes last: the path "api/x" with the
    // segment "7" and the suffix "y" ends in "api/x/7/y". One refused segment ends the whole
    // request.
    for (const QString &segment : std::as_const(spec.pathSegments)) {
        const std::optional<QUrl> withSegment = appendingSegment(url, segment);
        if (!withSegment)
            throw HalvicMailCloudError::invalidResponse();
        url = *withSegment;
    }
    if (spec.pathSuffix) {
        const std::optional<QUrl> withSuffix = appendingSegment(url, *spec.pathSuffix);
        if (!withSuffix)
            throw HalvicMailCloudError::invalidResponse();
        url = *withSuffix;
    }
    if (!spec.queryItems.isEmpty()) {
        const std::optional<QUrl> withItems = withQuery(url, spec.queryItems);
        if (!withItems)
            throw HalvicMailCloudError::notConfigured();
        url = *withItems;
    }
    for (const auto &header : std::as_const(spec.headers)) {
        if (!isSafeHeaderValue(header.first) || !isSafeHeaderValue(header.second))
            throw HalvicMailCloudError::invalidResponse();
    }

    MailHttpRequest request;
    request.url = url;
    request.timeoutSeconds = 60;
    // The comparison is with the exact text, so a bootstrap request spelled with a leading slash
    // would get the generation header after all.
    if (spec.path != u"api/product/bootstrap"_s)
        request.setHeader("x-halvic-data-generation"_ba, QString::fromUtf16(HalvicProductGeneration::current).toUtf8());
    request.method = spec.method.toUtf8();
    request.setHeader("Accept"_ba, "application/json"_ba);
    request.setHeader("Authorization"_ba, "Bearer "_ba + token->toUtf8());
    // The request's own headers come after the general ones and before the Content-Type test,
    // which has to see a type the caller supplied.
    for (const auto &header : std::as_const(spec.headers))
        request.setHeader(header.first, header.second);
    if (spec.body) {
        request.body = spec.body;
        if (!request.header("Content-Type"))
            request.setHeader("Content-Type"_ba, "application/json"_ba);
    }
    co_return request;
}

// Two separate allowances bound the loop: one token refresh and one transient retry. At most three
// sends result, for example 503, then 401, then 200.
QCoro::Task<MailHttpResponse> HalvicMailCloudClient::perform(MailRequest spec) const
{
    const HalvicMailCloudClient self = *this;
    MailHttpRequest request = co_await self.makeRequest(spec);
    bool tokenRefreshed = false;
    bool transientRetryUsed = false;
    for (;;) {
        std::optional<MailHttpResponse> response;
        // The handlers below only record what happened, because C++ does not permit co_await
        // inside a catch block; the pause and the next attempt follow after it.
        std::exception_ptr failure;
        bool retryTransport = false;
        const char *transportFailure = nullptr;
        try {
            auto awaited = co_await self.fetch(request);
            response = std::move(awaited);
        } catch (const MailTransportError &error) {
            // A repeat needs the request's consent, since a transport failure does not tell
            // whether the cloud already acted on it. A cancelled request is not repeated.
            retryTransport = !transientRetryUsed && spec.retriesOnTransientFailure
                && error.code() != MailTransportError::Code::cancelled;
            transportFailure = error.codeName();
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        if (retryTransport) {
            qCInfo(lcCloud).noquote() << spec.method << spec.path << transportFailure << ": retrying once";
            co_await waitNanoseconds(self.retryDelayNanoseconds);
            transientRetryUsed = true;
            continue;
        }
        if (failure) {
            if (transportFailure)
                qCInfo(lcCloud).noquote() << spec.method << spec.path << transportFailure << ": failed";
            std::rethrow_exception(mapTransportError(failure));
        }

        // This call can also throw, for a rate limit or an uncertain delivery, so neither reaches
        // the retry rules below.
        if (isAcceptedReply(spec, *response))
            co_return std::move(*response);
        const int status = response->statusCode;
        if (status == 401) {
            if (tokenRefreshed) {
                qCInfo(lcCloud).noquote()
                    << spec.method << spec.path << "401 again after a token refresh: unauthorized";
                throw HalvicMailCloudError::unauthorized();
            }
            qCInfo(lcCloud).noquote() << spec.method << spec.path << "401: refreshing the token once";
            const std::optional<QString> fresh = co_await self.freshToken();
            if (!fresh || !isSafeHeaderValue(fresh->toUtf8())) {
                qCInfo(lcCloud).noquote()
                    << spec.method << spec.path << "no usable token after the refresh: unauthorized";
                throw HalvicMailCloudError::unauthorized();
            }
            // Only the token is exchanged; the URL, body and remaining headers are sent again as
            // first built. This repeat does not depend on retriesOnTransientFailure and involves
            // no pause.
            request.setHeader("Authorization"_ba, "Bearer "_ba + fresh->toUtf8());
            tokenRefreshed = true;
            continue;
        }
        // Shares its flag with the transport failures: after a dropped connection and a retry, a
        // 503 is final.
        if (status >= 500 && status <= 599 && !transientRetryUsed && spec.retriesOnTransientFailure) {
            qCInfo(lcCloud).noquote() << spec.method << spec.path << status << ": retrying once";
            co_await waitNanoseconds(self.retryDelayNanoseconds);
            transientRetryUsed = true;
            continue;
        }
        qCInfo(lcCloud).noquote() << spec.method << spec.path << status << ": failed";
        throw HalvicMailCloudError::httpStatus(status, errorBodyText(response->body));
    }
}

// Without a separate fresh provider the ordinary one is asked again. For a pinned client that is
// the same token, so a second 401 ends in unauthorized and not in a change of identity.
QCoro::Task<std::optional<QString>> HalvicMailCloudClient::freshToken() const
{
    // A cached token was just refused: only a new one from the sign-in service can help.
    if (freshTokenProvider)
        return trimmedFrom(freshTokenProvider);
    return currentToken();
}

// Has three outcomes: true for a 2xx reply, an exception for an uncertain delivery or a rate
// limit, and false for a status that perform judges itself. A 409 from another path, or with
// another reason, is among the latter.
bool HalvicMailCloudClient::isAcceptedReply(const MailRequest &spec, const MailHttpResponse &response)
{
    const int status = response.statusCode;
    if (status == 409 && spec.path == u"api/mail/send"_s && isDeliveryUncertainReply(response.body)) {
        qCInfo(lcCloud).noquote() << spec.method << spec.path << "409: delivery uncertain";
        throw HalvicMailCloudError::deliveryUncertain();
    }
    if (status >= 200 && status <= 299) {
        qCDebug(lcCloud).noquote() << spec.method << spec.path << status << ": accepted";
        return true;
    }
    if (status == 429) {
        const std::optional<qint64> retryAfter = parseRetryAfter(response);
        qCInfo(lcCloud).noquote() << spec.method << spec.path << "429: rate limited, retry after"
                                  << (retryAfter ? QString::number(*retryAfter) + u" s"_s : u"an unknown time"_s);
        throw HalvicMailCloudError::rateLimited(retryAfter);
    }
    return false;
}

// Yields the number of seconds, or nullopt if the header is missing, blank or not an integer; HTTP
// also allows a date here, which is not converted. " 12 " gives 12, because spaces and tabs at
// both ends are removed first.
std::optional<qint64> HalvicMailCloudClient::parseRetryAfter(const MailHttpResponse &response)
{
    const std::optional<QByteArray> header = response.header("Retry-After");
    if (!header)
        return std::nullopt;
    QByteArrayView text(*header);
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    if (text.isEmpty())
        return std::nullopt;
    return parseStrictInt64(QString::fromLatin1(text));
}

QString HalvicMailCloudClient::errorBodyText(const QByteArray &body)
{
    // The limit counts bytes before decoding, so a character of several bytes can be cut at the
    // end and then shows as a replacement character.
    return QString::fromUtf8(body.left(500)).trimmed();
}

// An exception_ptr does not reveal its type, so the error is thrown again here just to be caught
// by type. An offline failure becomes the client's own offline error; any other comes back
// unchanged.
std::exception_ptr HalvicMailCloudClient::mapTransportError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MailTransportError &transport) {
        if (transport.isOffline())
            return std::make_exception_ptr(HalvicMailCloudError::offline());
    } catch (...) {
    }
    return error;
}

QCoro::Task<HalvicProductBootstrap> HalvicMailCloudClient::productBootstrap(QString ownerId,
                                                                            HalvicProductRequestContext context) const
{
    const HalvicMailCloudClient self = *this;
    if (ownerId.isEmpty())
        throw HalvicMailCloudError::invalidResponse();
    MailRequest spec(u"api/product/bootstrap"_s, u"GET"_s);
    spec.headers = context.headers();
    // Set after the context's headers, so an owner among them is replaced and the reply is
    // requested for the owner that is validated below.
    setHeaderValue(spec.headers, "x-halvic-owner"_ba, ownerId.toUtf8());
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    HalvicProductBootstrap bootstrap = decodeMailReply(response.body, &HalvicProductBootstrap::fromJson);
    // A reply that decodes well can still belong to another owner or context, so it is checked
    // against what was asked for before anyone gets it.
    if (!bootstrap.validates(ownerId, context))
        throw HalvicMailCloudError::invalidResponse();
    co_return bootstrap;
}

std::unique_ptr<MailRealtimeStream> HalvicMailCloudClient::realtimeEvents(QObject *parent) const
{
    return std::make_unique<MailRealtimeStream>(*this, parent);
}

// Header names compare without regard to case, as HTTP requires, and the first match wins.
std::optional<QByteArray> headerValue(const HalvicHeaderList &headers, QByteArrayView name)
{
    for (const auto &header : headers) {
        if (QByteArrayView(header.first).compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return std::nullopt;
}

void setHeaderValue(HalvicHeaderList &headers, const QByteArray &name, const QByteArray &value)
{
    // Removes every spelling of the name before appending, so "Accept" and "accept" cannot both
    // remain.
    headers.removeIf([&](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}

// A line break would end the header and let the rest of the value be read as another one, hence
// CR, LF and NUL are refused. An empty value passes, so callers that need content test for it
// themselves.
bool isSafeHeaderValue(QByteArrayView value)
{
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    }
    return true;
}

} // namespace halvic
