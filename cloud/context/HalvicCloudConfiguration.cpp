/*
 * Works out which cloud the clients talk to, with which token and page limit, from the process
 * environment and the app bundle. load() first sends the environment through the gate, so without
 * the launch argument its lookups see an empty map and fall back to the bundle or to built-in
 * values. The text found is then parsed strictly, and the constructor clamps the limit and
 * normalizes the token. isEnabled() combines the result with the state of the session bridge.
 */
#include "HalvicCloudConfiguration.h"

#include "HalvicCloudSessionBridge.h"
#include "foundation/Bundle.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtCore/QProcessEnvironment>
#include <QtNetwork/QHostAddress>

#include <atomic>
#include <limits>

using namespace Qt::StringLiterals;

namespace halvic {

Q_LOGGING_CATEGORY(lcEnvironmentOverrides, "HalvicAppleCloud.EnvironmentOverrides", QtInfoMsg)

namespace {

// Set by an atomic exchange, so simultaneous calls from several threads still log the notice once
// per process.
std::atomic<bool> s_warnedAboutIgnoredOverrides{false};

const QString kPrefix = u"HALVIC_EMAIL_"_s;

// The order of the keys is their precedence. Presence counts, not content: HALVIC_EMAIL_BASE_URL
// set to an empty string still wins over HALVIC_EMAIL_CLOUD_BASE_URL.
std::optional<QString> firstPresent(const HalvicProcessEnvironment &environment, std::initializer_list<QString> keys)
{
    for (const QString &key : keys) {
        auto it = environment.constFind(key);
        if (it != environment.cend())
            return it.value();
    }
    return std::nullopt;
}

std::optional<QUrl> parseBaseURL(const QString &text, bool fromGatedEnvironment)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    if (url.scheme() == u"https"_s)
        return url;
    // Plain http to localhost passes when the text came from the environment, but the same text
    // from the bundle is refused.
    if (fromGatedEnvironment && url.scheme() == u"http"_s && isLoopbackHost(url.host()))
        return url;
    qCWarning(lcEnvironmentOverrides, "Ignoring a cloud base URL that is not https.");
    return std::nullopt;
}

qint64 clampLimit(qint64 value)
{
    return std::clamp<qint64>(value, 1, 200);
}

} // namespace

std::optional<qint64> parseStrictInt64(QStringView text)
{
    qsizetype index = 0;
    bool negative = false;
    if (index < text.size() && (text[index] == u'+' || text[index] == u'-')) {
        negative = text[index] == u'-';
        ++index;
    }
    if (index == text.size())
        return std::nullopt;
    // Accumulate as a negative number so that the minimum value fits.
    qint64 value = 0;
    for (; index < text.size(); ++index) {
        const char16_t c = text[index].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tests before multiplying, because signed overflow is undefined. With value at
        // -922337203685477580, digit 8 gives a bound of -922337203685477580 and is accepted,
        // reaching the minimum exactly; digit 9 gives -922337203685477579 and is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
        // refused here instead of overflowing on negation.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isTokenSafeBaseURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == u"https"_s)
        return true;
    return url.scheme() == u"http"_s && isLoopbackHost(url.host());
}

namespace HalvicCloudEnvironmentOverrides {

bool isEnabled(const QStringList &arguments)
{
    return arguments.contains(QString::fromUtf16(launchArgument));
}

HalvicProcessEnvironment gatedEnvironment(const HalvicProcessEnvironment &environment, const QStringList &arguments)
{
    if (isEnabled(arguments))
        return environment;
    bool hasOverride = false;
    for (auto it = environment.cbegin(); it != environment.cend() && !hasOverride; ++it)
        hasOverride = it.key().startsWith(kPrefix);
    // hasOverride is tested first, so a call that finds no override leaves the one-time notice
    // unused for a later call.
    if (hasOverride && !s_warnedAboutIgnoredOverrides.exchange(true)) {
        qCInfo(lcEnvironmentOverrides, "Ignoring HALVIC_EMAIL_* environment overrides: launch arguments lack %ls.",
               qUtf16Printable(QString::fromUtf16(launchArgument)));
    }
    return {};
}

HalvicProcessEnvironment processGatedEnvironment()
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    HalvicProcessEnvironment environment;
    const QStringList keys = system.keys();
    for (const QString &key : keys)
        environment.insert(key, system.value(key));
    // QCoreApplication must exist by now: without it the argument list is empty and the gate stays
    // closed.
    return gatedEnvironment(environment, QCoreApplication::arguments());
}

} // namespace HalvicCloudEnvironmentOverrides

HalvicCloudConfiguration::HalvicCloudConfiguration(std::optional<QUrl> url, std::optional<QString> token, qint64 limit)
    : baseURL(std::move(url))
    , defaultLimit(clampLimit(limit))
{
    // A token of blanks ends up absent, which lets isEnabled() test presence alone.
    if (token) {
        QString trimmed = token->trimmed();
        if (!trimmed.isEmpty())
            bearerToken = std::move(trimmed);
    }
}

const QUrl &HalvicCloudConfiguration::defaultProductionBaseURL()
{
    static const QUrl url(u"https://cloud.halvic.email"_s, QUrl::StrictMode);
    return url;
}

HalvicCloudConfiguration HalvicCloudConfiguration::load(const Bundle &bundle,
                                                        const HalvicProcessEnvironment &environment,
                                                        const QStringList &arguments)
{
    const HalvicProcessEnvironment gated = HalvicCloudEnvironmentOverrides::gatedEnvironment(environment, arguments);

    std::optional<QString> baseText =
        firstPresent(gated, {u"HALVIC_EMAIL_BASE_URL"_s, u"HALVIC_EMAIL_CLOUD_BASE_URL"_s});
    const bool baseFromEnvironment = baseText.has_value();
    if (!baseText)
        baseText = bundle.string(u"HALVIC_EMAIL_BASE_URL"_s);
    if (!baseText)
        baseText = bundle.string(u"HALVIC_EMAIL_CLOUD_BASE_URL"_s);

    // Unlike the base URL and the limit, the token has no bundle fallback: it comes from the gated
    // environment or is absent.
    const std::optional<QString> tokenText =
        firstPresent(gated, {u"HALVIC_EMAIL_API_TOKEN"_s, u"HALVIC_EMAIL_CLOUD_API_TOKEN"_s});

    std::optional<QString> limitText = firstPresent(gated, {u"HALVIC_EMAIL_PAGE_LIMIT"_s});
    if (!limitText)
        limitText = bundle.string(u"HALVIC_EMAIL_PAGE_LIMIT"_s);

    qint64 limit = 200;
    // Text that does not parse, such as "abc" or " 50" with its leading space, gives 200. A number
    // out of range is parsed and then clamped by the constructor: "0" becomes 1 and "500" becomes
    // 200.
    if (limitText && !limitText->isEmpty())
        limit = parseStrictInt64(*limitText).value_or(200);

    std::optional<QUrl> base;
    if (baseText)
        base = parseBaseURL(*baseText, baseFromEnvironment);
    // Reached both when no setting exists and when parseBaseURL() refused one, so a loaded
    // configuration has a base URL.
    if (!base)
        base = defaultProductionBaseURL();

    return HalvicCloudConfiguration(base, tokenText, limit);
}

bool HalvicCloudConfiguration::isEnabled() const
{
    return isEnabled(HalvicCloudSessionBridge::shared());
}

bool HalvicCloudConfiguration::isEnabled(const HalvicCloudSessionBridge &bridge) const
{
    if (!baseURL)
        return false;
    // A fixed token is enough by itself. Without one, a provider must be installed and the session
    // marked as signed in.
    return bearerToken.has_value() || (bridge.isInstalled() && bridge.isSignedIn());
}

} // namespace halvic
