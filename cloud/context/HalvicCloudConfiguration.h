#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <optional>

namespace halvic {

class Bundle;
class HalvicCloudSessionBridge;

/// A process environment as name-to-value pairs (QProcessEnvironment flattened).
using HalvicProcessEnvironment = QHash<QString, QString>;

/// The one rule by which the process environment may change what the app talks to: only a
/// process started with the override argument reads it. Anything else would let a stray
/// variable redirect the bearer token.
namespace HalvicCloudEnvironmentOverrides {
inline constexpr char16_t launchArgument[] = u"--halvic-email-env-overrides";

bool isEnabled(const QStringList &arguments);
/// The environment when the gate is open, else an empty one (after the one-time warning).
HalvicProcessEnvironment gatedEnvironment(const HalvicProcessEnvironment &environment, const QStringList &arguments);
/// The process's own environment and arguments, already through the gate.
HalvicProcessEnvironment processGatedEnvironment();
} // namespace HalvicCloudEnvironmentOverrides

/// Where the cloud is, and the settings every cloud client shares.
struct HalvicCloudConfiguration
{
    HalvicCloudConfiguration() = default;
    HalvicCloudConfiguration(std::optional<QUrl> baseURL, std::optional<QString> bearerToken, qint64 defaultLimit);

    std::optional<QUrl> baseURL;
    /// Never empty: blank tokens are stored as absent.
    std::optional<QString> bearerToken;
    qint64 defaultLimit = 200;

    bool operator==(const HalvicCloudConfiguration &) const = default;

    static const QUrl &defaultProductionBaseURL();

    /// Never fails: missing or malformed settings fall back to the production URL and a limit of
    /// 200. A base URL that is not https is refused, except plain http to a loopback host that
    /// came through the gated environment (local runs against a fake cloud).
    static HalvicCloudConfiguration load(const Bundle &bundle, const HalvicProcessEnvironment &environment,
                                         const QStringList &arguments);

    bool isEnabled() const;
    bool isEnabled(const HalvicCloudSessionBridge &bridge) const;
};

/// Whether a base URL may carry a bearer token: https anywhere, plain http only to loopback.
bool isTokenSafeBaseURL(const QUrl &url);
bool isLoopbackHost(const QString &host);

/// Decimal 64-bit integer: one optional sign and one or more ASCII digits, nothing else.
std::optional<qint64> parseStrictInt64(QStringView text);

} // namespace halvic
