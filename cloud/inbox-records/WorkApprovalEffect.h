#pragma once

#include "MailObligationResponse.h"
#include "WorkActionProposal.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// Exactly what an approval commits to: the identity of a work event and every input its action
/// rests on. Each field mirrors the work event's field of the same name.
struct WorkApprovalEffect
{
    std::optional<QString> accountId;
    std::optional<qint64> configurationRevision;
    std::optional<QString> draftId;
    QString eventId;
    std::optional<QString> focusExternalKey;
    std::optional<qint64> focusRevision;
    QString inputHash;
    std::optional<QString> instruction;
    QStringList messageIds;
    std::optional<QString> note;
    std::optional<MailObligationResponse> obligationResponse;
    std::optional<qint64> policyRevision;
    std::optional<WorkActionProposal> proposal;
    std::optional<QString> provider;
    std::optional<QString> providerDraftId;
    QStringList providerMessageIds;
    std::optional<QString> providerThreadId;
    std::optional<QString> sourceRevision;
    std::optional<QString> targetBotLabel;
    QString tenantId;
    std::optional<QString> threadRevision;
    QString type;

    /// Lower-case hex SHA-256 of the canonical JSON of the effect, as the cloud computes it.
    /// Computed afresh at every call; throws JsonEncodingError only if the writer fails.
    QString canonicalPayloadHash() const;

    bool operator==(const WorkApprovalEffect &) const = default;

    /// Strict: no defaults; the six non-optional fields are required.
    static WorkApprovalEffect fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
