#pragma once

#include "foundation/RawEnum.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace halvic {

enum class HalvicRouterPairingState { unconfigured, ready, pending, awaitingAcknowledgement, active, failed, unknown };

QString toRaw(HalvicRouterPairingState value);
template<>
std::optional<HalvicRouterPairingState> fromRaw<HalvicRouterPairingState>(const QString &raw);

/// The cloud's view of the link to the user's AI router bot. The sender key itself never
/// appears here, only its last four characters.
struct HalvicRouterConnectionRecord
{
    bool configured = false;
    HalvicRouterPairingState pairingState = HalvicRouterPairingState::unconfigured;
    std::optional<QString> webhookHost;
    std::optional<QString> senderKeyLastFour;
    std::optional<qint64> updatedAt; ///< inbox timestamp
    std::optional<qint64> pairedAt; ///< inbox timestamp
    std::optional<qint64> lastWakeAt; ///< inbox timestamp
    std::optional<qint64> lastWakeAcceptedAt; ///< inbox timestamp
    std::optional<QString> lastError;

    bool operator==(const HalvicRouterConnectionRecord &other) const;

    /// "configured" and "pairingState" are required.
    static HalvicRouterConnectionRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// A one-time code that pairs the router bot, with its expiry.
struct HalvicRouterPairingCode
{
    QString code;
    qint64 expiresAt = 0; ///< inbox timestamp
    HalvicRouterPairingState state = HalvicRouterPairingState::unconfigured;

    bool operator==(const HalvicRouterPairingCode &) const = default;

    /// Strict: all three keys are required.
    static HalvicRouterPairingCode fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
