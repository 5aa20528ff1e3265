#pragma once

#include "WorkApprovalEffect.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

namespace halvic {

/// The approval that the cloud asks of the user for one work event.
struct WorkApprovalRequest
{
    qint64 schemaVersion = 0;
    qint64 proposalRevision = 0; ///< the revision of the event's proposal the request is for
    QString payloadHash; ///< canonical payload hash of `effect`
    qint64 requestedAt = 0; ///< inbox timestamp
    WorkApprovalEffect effect;

    bool operator==(const WorkApprovalRequest &) const = default;

    /// Strict: every key is required.
    static WorkApprovalRequest fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The record of a granted approval that a work event carries afterwards.
struct WorkApprovalReceipt
{
    qint64 schemaVersion = 0;
    qint64 proposalRevision = 0;
    QString payloadHash;
    qint64 approvedAt = 0; ///< inbox timestamp
    QString approvedBy;

    bool operator==(const WorkApprovalReceipt &) const = default;

    /// Strict: every key is required.
    static WorkApprovalReceipt fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
