#include "HalvicInboxCloudClient.h"

#include "InboxReplyDecoding.h"
#include "cloud/context/HalvicCloudSessionBridge.h"
#include "cloud/context/Logging.h"
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "foundation/Bundle.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QCoreApplication>

#include <algorithm>

#include <coroutine>
#include <utility>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

HalvicInboxCloudClient::TokenProvider defaultTokenProvider(const std::optional<QString> &developerToken)
{
    if (developerToken)
        return [token = *developerToken]() -> QCoro::Task<std::optional<QString>> { co_return token; };
    // Read at every request: a provider installed or replaced after the client was made is used
    // from the next request on, and a signed-out session yields nothing.
    return []() -> QCoro::Task<std::optional<QString>> {
        co_return co_await HalvicCloudSessionBridge::shared().sessionToken();
    };
}

/// One path segment: every byte but the unreserved characters is escaped, so "/", "?", "#" and
/// "%" stay inside it. An empty segment or a dot segment would let a server resolve the path to
/// another resource with the user's token, so none is made.
std::optional<QByteArray> encodedSegment(const QString &segment)
{
    if (segment.isEmpty() || segment == u"."_s || segment == u".."_s)
        return std::nullopt;
    return QUrl::toPercentEncoding(segment);
}

QUrl urlWithSegments(const QUrl &base, const QStringList &segments)
{
    QString path = base.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const std::optional<QByteArray> encoded = encodedSegment(segments.at(i));
        if (!encoded)
            throw HalvicInboxCloudError::invalidResponse();
        if (i > 0)
            path += u'/';
        path += QString::fromLatin1(*encoded);
    }
    QUrl url = base;
    url.setPath(path, QUrl::StrictMode);
    if (!url.isValid())
        throw HalvicInboxCloudError::invalidResponse();
    return url;
}

/// A header value may hold no control character: CR or LF would start a header of its own.
bool isPlainHeaderText(const QString &text)
{
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

QByteArray encodeQueryPart(const QString &text)
{
    return QUrl::toPercentEncoding(text, ",");
}

} // namespace

HalvicInboxCloudClient::HalvicInboxCloudClient(HalvicCloudConfiguration config, MailFetch transport,
                                               TokenProvider tokens)
    : configuration(std::move(config))
    , fetch(std::move(transport))
    , tokenProvider(tokens ? std::move(tokens) : defaultTokenProvider(configuration.bearerToken))
{
}

std::optional<HalvicInboxCloudClient> HalvicInboxCloudClient::configuredFromEnvironment()
{
    const HalvicCloudConfiguration config = HalvicCloudConfiguration::load(
        Bundle::main(), HalvicCloudEnvironmentOverrides::processGatedEnvironment(), QCoreApplication::arguments());
    if (!config.baseURL)
        return std::nullopt;
    if (!config.bearerToken && !HalvicCloudSessionBridge::shared().isInstalled())
        return std::nullopt;
    return HalvicInboxCloudClient(config, &HalvicInboxCloudClient::urlSessionFetch);
}

QCoro::Task<MailHttpResponse> HalvicInboxCloudClient::urlSessionFetch(MailHttpRequest request)
{
    // One transport for both clients: the same one-shot request body and reply awaiter.
    static const MailFetch network = HalvicMailCloudClient::networkAccessFetch();
    try {
        co_return co_await network(std::move(request));
    } catch (const HalvicMailCloudError &error) {
        // The shared transport's word for a reply that was not HTTP.
        if (error.kind() == HalvicMailCloudError::Kind::invalidResponse)
            throw HalvicInboxCloudError::invalidResponse();
        throw;
    }
}

QUrl HalvicInboxCloudClient::resolveURL(const QString &path) const
{
    if (!configuration.baseURL)
        throw HalvicInboxCloudError::notConfigured();
    return urlWithSegments(*configuration.baseURL, path.split(u'/'));
}

QCoro::Task<QByteArray> HalvicInboxCloudClient::performRequest(QStringList pathSegments, QString method,
                                                               QList<InboxQueryItem> queryItems,
                                                               std::optional<QJsonValue> body,
                                                               std::optional<QString> owner,
                                                               QStringList secretValues) const
{
    const HalvicInboxCloudClient self = *this;
    if (!self.configuration.baseURL || !self.configuration.baseURL->isValid())
        throw HalvicInboxCloudError::notConfigured();
    const QUrl url = urlWithSegments(*self.configuration.baseURL, pathSegments);
    co_return co_await self.performRequest(url, std::move(method), std::move(queryItems), std::move(body),
                                           std::move(owner), std::move(secretValues));
}

QCoro::Task<QByteArray> HalvicInboxCloudClient::performRequest(QUrl url, QString method,
                                                               QList<InboxQueryItem> queryItems,
                                                               std::optional<QJsonValue> body,
                                                               std::optional<QString> owner,
                                                               QStringList secretValues) const
{
    const HalvicInboxCloudClient self = *this;
    // The token travels only over https, or in clear text to this machine.
    if (!isTokenSafeBaseURL(url)) {
        qCInfo(lcCloud).noquote() << "inbox" << method << "refused without an https URL";
        throw HalvicInboxCloudError::notConfigured();
    }
    if (owner && !isPlainHeaderText(*owner))
        throw HalvicInboxCloudError::invalidResponse();

    const std::optional<QString> provided = co_await self.tokenProvider();
    if (!provided)
        throw HalvicInboxCloudError::notConfigured();
    const QString token = provided->trimmed();
    if (token.isEmpty() || !isSafeHeaderValue(token.toUtf8()))
        throw HalvicInboxCloudError::notConfigured();

    if (!queryItems.isEmpty()) {
        const std::optional<QUrl> withItems = withQuery(url, queryItems);
        if (!withItems)
            throw HalvicInboxCloudError::invalidResponse();
        url = *withItems;
    }

    MailHttpRequest request;
    request.url = url;
    request.timeoutSeconds = 60;
    request.method = method.toUtf8();
    request.setHeader("x-halvic-data-generation"_ba, "zovo-v1"_ba);
    request.setHeader("Accept"_ba, "application/json"_ba);
    request.setHeader("Authorization"_ba, "Bearer "_ba + token.toUtf8());
    // An empty owner is still sent, with an empty value: a null value would drop the header.
    if (owner)
        request.setHeader("x-halvic-owner"_ba, owner->isEmpty() ? QByteArrayLiteral("") : owner->toUtf8());
    if (body) {
        request.setHeader("Content-Type"_ba, "application/json"_ba);
        // Keys come out sorted at every level: QJsonObject keeps them so, and every key here is ASCII.
        request.body = json::encode(*body);
    }

    const MailHttpResponse response = co_await self.fetch(std::move(request));
    secretValues.append(token);
    if (std::optional<HalvicInboxCloudError> failure = failureFor(response.statusCode, response.body, secretValues)) {
        qCInfo(lcCloud).noquote() << "inbox" << method << response.statusCode << ": failed";
        throw std::move(*failure);
    }
    co_return response.body;
}

std::optional<HalvicInboxCloudError> HalvicInboxCloudClient::failureFor(int status, const QByteArray &body,
                                                                        const QStringList &secretValues)
{
    if (status == 401)
        return HalvicInboxCloudError::unauthorized();
    if (status >= 200 && status <= 299)
        return std::nullopt;
    if (status == 409) {
        try {
            const QJsonValue value = json::parse(body);
            const json::ObjectReader reader(value);
            const QString code = reader.string(u"code"_s);
            MailObligationRecord current = reader.required(u"current"_s, &MailObligationRecord::fromJson);
            if (code == u"obligation_revision_conflict"_s)
                return HalvicInboxCloudError::obligationConflict(std::move(current));
        } catch (const JsonDecodingError &) {
            // Not the conflict envelope: reported by its status like any other.
        }
    }
    return HalvicInboxCloudError::httpStatus(status, errorText(body, secretValues));
}

namespace {

// The text with every character that belongs to an occurrence of a secret cut out, each run of
// such characters as one "[removed]". Every occurrence is found in the text as given, before any
// is cut, so a secret that holds another (a webhook address carrying the sender key), two that
// overlap, or one that overlaps itself all go whole: replacing one secret after another would
// leave the rest of a longer one around the shorter one's cut.
QString withoutSecretRuns(const QString &text, const QStringList &secrets)
{
    QList<bool> covered(text.size(), false);
    bool any = false;
    for (const QString &secret : secrets) {
        if (secret.isEmpty())
            continue;
        for (qsizetype at = text.indexOf(secret); at >= 0; at = text.indexOf(secret, at + 1)) {
            std::fill(covered.begin() + at, covered.begin() + at + secret.size(), true);
            any = true;
        }
    }
    if (!any)
        return text;
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!covered[i])
            result.append(text[i]);
        else if (i == 0 || !covered[i - 1])
            result.append(u"[removed]"_s);
    }
    return result;
}

// The value with every secret cut out of its texts and member names. A secret echoed inside a
// longer text (a message quoting the request) goes as well as one standing alone.
QJsonValue withoutSecrets(const QJsonValue &value, const QStringList &secrets)
{
    const auto scrubbed = [&secrets](const QString &text) { return withoutSecretRuns(text, secrets); };
    switch (value.type()) {
    case QJsonValue::String: return scrubbed(value.toString());
    case QJsonValue::Array: {
        QJsonArray array;
        for (const QJsonValue element : value.toArray())
            array.append(withoutSecrets(element, secrets));
        return array;
    }
    case QJsonValue::Object: {
        QJsonObject object;
        const QJsonObject source = value.toObject();
        for (auto it = source.constBegin(); it != source.constEnd(); ++it)
            object.insert(scrubbed(it.key()), withoutSecrets(it.value(), secrets));
        return object;
    }
    default: return value;
    }
}

} // namespace

QString HalvicInboxCloudClient::errorText(const QByteArray &body, const QStringList &secretValues)
{
    QJsonObject envelope;
    try {
        const QJsonValue value = json::parse(body);
        if (!value.isObject())
            return {};
        envelope = value.toObject();
    } catch (const JsonDecodingError &) {
        return {};
    }
    if (!envelope.value(u"code"_s).isString() && !envelope.value(u"error"_s).isString()
        && !envelope.value(u"message"_s).isString()) {
        return {};
    }
    // Secrets go from the whole envelope before it is cut to its first 500 bytes, so that no part
    // of one is left at the cut.
    const QByteArray text = json::encode(withoutSecrets(envelope, secretValues), json::JsonStyle::Canonical);
    return QString::fromUtf8(text.left(500)).trimmed();
}

std::optional<QUrl> HalvicInboxCloudClient::withQuery(const QUrl &url, const QList<InboxQueryItem> &items)
{
    if (!url.isValid())
        return std::nullopt;
    if (items.isEmpty())
        return url;
    QByteArray query;
    for (const InboxQueryItem &item : items) {
        if (!query.isEmpty())
            query += '&';
        query += encodeQueryPart(item.name) + '=' + encodeQueryPart(item.value);
    }
    QUrl result = url;
    result.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

} // namespace halvic
