#pragma once

#include "foundation/RawEnum.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// How far the assistant got with a checkpoint's mail.
struct InboxCoverageRecord
{
    qint64 total = 0;
    qint64 assessed = 0;
    qint64 processing = 0;
    qint64 failed = 0;
    qint64 newlyArrived = 0; ///< messages that arrived after the checkpoint
    qint64 computedAt = 0; ///< inbox timestamp

    bool operator==(const InboxCoverageRecord &) const = default;

    /// Lenient: every counter defaults to 0.
    static InboxCoverageRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

enum class InboxCheckpointState { open, completed, unknown };

QString toRaw(InboxCheckpointState value);
template<>
std::optional<InboxCheckpointState> fromRaw<InboxCheckpointState>(const QString &raw);

/// The review set of the mail received up to a cutoff, for one account selection.
struct InboxCheckpointRecord
{
    QString id;
    QString tenantId;
    InboxCheckpointState state = InboxCheckpointState::open;
    qint64 cutoffReceivedAt = 0; ///< inbox timestamp
    QStringList accountIds;
    std::optional<qint64> since; ///< inbox timestamp
    qint64 membershipCount = 0;
    qint64 membershipVersion = 0;
    InboxCoverageRecord coverage;
    qint64 createdAt = 0; ///< inbox timestamp
    std::optional<qint64> completedAt; ///< inbox timestamp

    bool operator==(const InboxCheckpointRecord &) const = default;

    /// "id", "tenantId", "membershipCount" and "membershipVersion" are required, and only
    /// membership version 1 with a count of at least 0 is understood ("Unsupported checkpoint
    /// membership" at "membershipVersion"). The other keys are lenient.
    static InboxCheckpointRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
