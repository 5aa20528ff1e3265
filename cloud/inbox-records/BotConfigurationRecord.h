#pragma once

#include "InboxManagedBy.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

enum class InboxBotPairingState { unconfigured, ready, pending, awaitingAcknowledgement, active, failed, unknown };

QString toRaw(InboxBotPairingState value);
template<>
std::optional<InboxBotPairingState> fromRaw<InboxBotPairingState>(const QString &raw);

/// A bot that the router may hand work to; identified by its label.
struct InboxTargetBotRecord
{
    QString label;
    std::optional<QString> description;
    QStringList capabilities;

    const QString &id() const { return label; }
    bool operator==(const InboxTargetBotRecord &other) const;

    /// Strict: "label" and "capabilities" are required.
    static InboxTargetBotRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// How far the pairing of the router bot has come.
struct InboxBotPairingRecord
{
    InboxBotPairingState state = InboxBotPairingState::unconfigured;
    std::optional<qint64> pairedAt; ///< inbox timestamp
    std::optional<qint64> lastAcknowledgedAt; ///< inbox timestamp
    std::optional<qint64> lastRouterSeenAt; ///< inbox timestamp

    bool operator==(const InboxBotPairingRecord &) const = default;

    /// "state" is required; the timestamps are optional.
    static InboxBotPairingRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The router bot's configuration.
struct BotConfigurationRecord
{
    QString id;
    QString externalKey;
    qint64 revision = 0;
    InboxManagedBy managedBy = InboxManagedBy::zovo;
    QString routerInstructions;
    QList<InboxTargetBotRecord> targetBots;
    QStringList capabilities;
    InboxBotPairingRecord pairing;
    qint64 createdAt = 0; ///< inbox timestamp
    qint64 updatedAt = 0; ///< inbox timestamp

    bool operator==(const BotConfigurationRecord &other) const;

    /// Lenient, except inside a present target bot or pairing (see those records).
    static BotConfigurationRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
