#pragma once

#include "foundation/RawEnum.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// The assistant's disposition of a message or of a digest.
enum class InboxDisposition { act, review, watch, junk, unknown };

QString toRaw(InboxDisposition value);
template<>
std::optional<InboxDisposition> fromRaw<InboxDisposition>(const QString &raw);

enum class InboxAnalysisStatus { assessed, failed, processing, superseded, unknown };

QString toRaw(InboxAnalysisStatus value);
template<>
std::optional<InboxAnalysisStatus> fromRaw<InboxAnalysisStatus>(const QString &raw);

/// The focuses and target bots involved in a routing conflict on one message.
struct InboxRoutingConflictRecord
{
    QStringList focusExternalKeys;
    QStringList targetBotLabels;

    bool operator==(const InboxRoutingConflictRecord &) const = default;

    static InboxRoutingConflictRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// One stated fact with the messages it rests on.
struct MailAnalysisFactRecord
{
    QString text;
    QStringList sourceMessageIds;

    /// The text, "|", then the source ids joined by ","; equal facts share it.
    QString id() const;
    bool operator==(const MailAnalysisFactRecord &other) const;

    static MailAnalysisFactRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The assistant's analysis of one message.
struct MailAnalysisRecord
{
    QString id;
    QString emailId;
    QString accountId;
    QString providerMessageId;
    std::optional<QString> providerThreadId;
    QString sourceRevision; ///< opaque token; the cloud sends a string or an integer
    QString threadRevision; ///< opaque token; the cloud sends a string or an integer
    qint64 configurationRevision = 0;
    qint64 policyRevision = 0;
    QMap<QString, qint64> focusRevisions; ///< by focus external key
    InboxDisposition disposition = InboxDisposition::unknown;
    QString headline;
    QString summary;
    QList<MailAnalysisFactRecord> facts;
    QStringList sourceMessageIds;
    QStringList matchedFocusExternalKeys;
    std::optional<QString> viewExternalKey;
    std::optional<InboxRoutingConflictRecord> routingConflict;
    InboxAnalysisStatus status = InboxAnalysisStatus::assessed;
    std::optional<qint64> receivedAt; ///< inbox timestamp
    std::optional<QString> securityRisk;
    std::optional<qint64> viewRevision;
    std::optional<QString> owningBotLabel;
    std::optional<QString> matchedRuleLabel;
    QString explanation;
    std::optional<qint64> promptRevision;
    qint64 createdAt = 0; ///< inbox timestamp
    qint64 updatedAt = 0; ///< inbox timestamp

    bool operator==(const MailAnalysisRecord &other) const;

    /// Lenient; defaults that name another field see that field's final value. The revision
    /// tokens and the routing conflict never fail the record.
    static MailAnalysisRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
