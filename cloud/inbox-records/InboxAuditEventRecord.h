#pragma once

#include "InboxJSONValue.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// One entry of the configuration activity: who changed which resource, and how.
struct InboxAuditEventRecord
{
    QString id; ///< what an undo addresses
    QString resourceType;
    QString resourceId;
    std::optional<QString> externalKey;
    QString actor;
    std::optional<InboxJSONValue> before; ///< a JSON null reads as absent
    std::optional<InboxJSONValue> after; ///< a JSON null reads as absent
    qint64 revision = 0;
    qint64 createdAt = 0; ///< inbox timestamp
    std::optional<QString> undoneByAuditId;

    bool operator==(const InboxAuditEventRecord &) const = default;

    /// Strict: every key that is not optional is required.
    static InboxAuditEventRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
