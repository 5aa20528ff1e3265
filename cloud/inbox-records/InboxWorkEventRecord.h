#pragma once

#include "MailObligationResponse.h"
#include "WorkActionProposal.h"
#include "WorkApprovalRequest.h"

#include "foundation/Date.h"
#include "foundation/RawEnum.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

enum class InboxWorkState {
    queued,
    claimed,
    delegated,
    needsApproval,
    completed,
    failed,
    uncertain,
    cancelRequested,
    canceled,
    unknown,
};

QString toRaw(InboxWorkState value);
template<>
std::optional<InboxWorkState> fromRaw<InboxWorkState>(const QString &raw);

/// Which user actions the cloud allows on a work event.
struct InboxWorkAvailableActions
{
    bool approve = false;
    bool cancel = false;

    bool operator==(const InboxWorkAvailableActions &) const = default;

    /// Strict: both keys are required.
    static InboxWorkAvailableActions fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// One piece of work that the assistant took on, proposed or reported.
struct InboxWorkEventRecord
{
    QString eventId;
    qint64 revision = 0;
    std::optional<QString> tenantId;
    std::optional<QString> provider;
    std::optional<QString> providerDraftId;
    /// The event id is the cloud's own and may be acted on; false when it was drawn locally.
    bool hasStableEventId = false;
    QString type;
    InboxWorkState status = InboxWorkState::unknown;
    std::optional<QString> accountId;
    std::optional<QString> approval;
    std::optional<WorkApprovalRequest> approvalRequest;
    std::optional<WorkActionProposal> proposal;
    std::optional<qint64> proposalInvalidatedAt; ///< inbox timestamp
    std::optional<QString> proposalInvalidationReason;
    std::optional<WorkApprovalReceipt> approvalReceipt;
    std::optional<InboxWorkAvailableActions> availableActions;
    std::optional<qint64> configurationRevision;
    std::optional<QString> draftId;
    std::optional<QString> explanation;
    QStringList messageIds;
    std::optional<QString> note;
    std::optional<MailObligationResponse> obligationResponse;
    std::optional<QString> originalType;
    std::optional<QString> error;
    std::optional<QString> focusExternalKey;
    std::optional<qint64> focusRevision;
    QString inputHash;
    std::optional<QString> instruction;
    std::optional<qint64> policyRevision;
    QStringList providerMessageIds;
    std::optional<QString> providerThreadId;
    std::optional<QString> sourceRevision;
    std::optional<QString> targetBotLabel;
    std::optional<QString> threadRevision;
    QStringList externalLinks; ///< links to what the work produced
    qint64 availableAt = 0; ///< inbox timestamp
    qint64 createdAt = 0; ///< inbox timestamp
    qint64 updatedAt = 0; ///< inbox timestamp

    /// Applies the identity rule to a record built field by field: a blank `eventId` is replaced
    /// by a fresh UUID and the record marked unstable; any other id is kept as given and stable.
    static InboxWorkEventRecord withIdentityRule(InboxWorkEventRecord record);

    const QString &id() const { return eventId; }
    InboxWorkState state() const { return status; }
    /// The id that work mutations may address; none when the id was drawn locally.
    std::optional<QString> mutationEventId() const;
    std::optional<QString> emailId() const;
    const QStringList &resultLinks() const { return externalLinks; }
    QString summary() const;
    QString headline() const;

    /// Whether the event's approval request still describes the event as it is now; see the
    /// implementation for the order of the checks. Computes one SHA-256 per call.
    bool hasCurrentApprovalRequest() const;
    /// Whether the user may approve the work at `now`.
    bool allowsUserApproval(Date now = Date::now()) const;
    bool allowsUserCancellation() const;

    bool operator==(const InboxWorkEventRecord &other) const;

    /// Lenient, with fallback keys ("id", "state", "emailId", "message", "resultLinks") read only
    /// when the main key is missing or null. "revision" is required.
    static InboxWorkEventRecord fromJson(const QJsonValue &value);
    /// Writes "eventId" only for a stable id, and never the fallback keys.
    QJsonObject toJson() const;
};

} // namespace halvic
