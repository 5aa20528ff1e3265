#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The reply of a sync trigger; an empty object is a valid reply.
struct MailSyncTrigger
{
    std::optional<QString> runId; ///< the key to ask `MailSyncRunStatus` with
    std::optional<QString> triggerType;

    bool operator==(const MailSyncTrigger &) const = default;

    static MailSyncTrigger fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The state of one sync run. Any `status` word is accepted; what it means is the caller's
/// business ("pending", "running", "complete" or "completed", "failed", "cancelled" are the known
/// ones).
struct MailSyncRunStatus
{
    QString runId;
    QString status;

    bool operator==(const MailSyncRunStatus &) const = default;

    static MailSyncRunStatus fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
