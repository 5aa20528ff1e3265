#pragma once

#include "InboxLifecycleRecord.h"
#include "InboxManagedBy.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

namespace halvic {

/// One view of the Overview: a named slice of the mail that the assistant summarises.
struct InboxViewRecord
{
    QString id;
    QString externalKey; ///< the key under which the cloud addresses the view in changes
    qint64 revision = 0;
    InboxManagedBy managedBy = InboxManagedBy::zovo;
    QString name;
    QString matchingPrompt;
    QString synthesisPrompt;
    qint64 displayOrder = 0;
    InboxLifecycleRecord lifecycle;
    qint64 createdAt = 0; ///< inbox timestamp
    qint64 updatedAt = 0; ///< inbox timestamp

    bool operator==(const InboxViewRecord &other) const;

    /// Lenient. A view without "id" gets a fresh UUID at every decoding, and a missing external
    /// key follows the final id.
    static InboxViewRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
