#pragma once

#include "InboxDigestSourceRevision.h"
#include "MailAnalysisRecord.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// One message inside a digest; identified by its email id.
struct InboxDigestEntryRecord
{
    QString emailId;
    QString headline;
    QString summary;
    QStringList sourceMessageIds;

    const QString &id() const { return emailId; }
    bool operator==(const InboxDigestEntryRecord &other) const;

    /// Lenient; missing source ids default to the final email id alone.
    static InboxDigestEntryRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The assistant's summary of one view.
struct InboxDigestRecord
{
    QString id;
    QString externalKey;
    QString viewExternalKey;
    std::optional<QString> tenantId;
    std::optional<qint64> configurationRevision;
    std::optional<qint64> policyRevision;
    std::optional<qint64> viewRevision;
    QMap<QString, InboxDigestSourceRevision> sourceAnalysisRevisions; ///< by message id
    InboxDisposition disposition = InboxDisposition::review;
    QStringList messageIds;
    QList<InboxDigestEntryRecord> entries;
    QString synthesis;
    QList<MailAnalysisFactRecord> facts;
    QStringList citations;
    QStringList sourceMessageIds;
    qint64 revision = 0;
    qint64 createdAt = 0; ///< inbox timestamp
    qint64 updatedAt = 0; ///< inbox timestamp

    bool operator==(const InboxDigestRecord &other) const;

    /// Lenient; a missing id is fresh at every decoding, and the external key, view key and
    /// source ids default along the chain id → externalKey → viewExternalKey, messageIds →
    /// sourceMessageIds. A missing disposition is `review`, not `unknown`.
    static InboxDigestRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
