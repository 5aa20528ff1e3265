#pragma once

#include "InboxManagedBy.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QStringList>

namespace halvic {

/// Six switches of the assistant's output contract; the cloud interprets them, this client only
/// carries and edits them.
struct InboxOutputContractRecord
{
    bool actItemsRemainIndividual = true;
    bool conflictingActionOwnersBlockExecution = true;
    bool factualClaimsRequireSources = true;
    bool informationalCompressionRequiresSharedTreatment = true;
    bool multiFocusCoverageCountsOnce = true;
    bool scamsRemainVisible = true;

    bool operator==(const InboxOutputContractRecord &) const = default;

    /// Lenient: every missing or null switch is true.
    static InboxOutputContractRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The one inbox policy of the user.
struct InboxPolicyRecord
{
    QString id;
    QString externalKey;
    qint64 revision = 0;
    InboxManagedBy managedBy = InboxManagedBy::zovo;
    QString triagePrompt;
    QString digestPrompt;
    QStringList accountIds;
    InboxOutputContractRecord outputContract;
    qint64 createdAt = 0; ///< inbox timestamp
    qint64 updatedAt = 0; ///< inbox timestamp

    bool operator==(const InboxPolicyRecord &other) const;

    /// Lenient: missing or null keys take the defaults of the policy ("inbox-policy" for both keys).
    static InboxPolicyRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
