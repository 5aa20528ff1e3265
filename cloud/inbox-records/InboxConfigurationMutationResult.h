#pragma once

#include "cloud/inbox-records/InboxAuditEventRecord.h"

#include <QtCore/QJsonValue>

#include <optional>

namespace halvic {

/// The cloud's reply to a configuration change or to the undo of one, as it arrives.
struct MutationEnvelope
{
    InboxAuditEventRecord audit;
    std::optional<bool> replayed; ///< a JSON null reads as absent

    /// "audit" is required; "replayed" may be missing or null, but is a Boolean when present.
    static MutationEnvelope fromJson(const QJsonValue &value);
};

/// What a configuration change (or an undo) did: the activity entry the cloud recorded for it, and
/// whether the cloud answered with the outcome of an earlier request under the same idempotency key.
struct InboxConfigurationMutationResult
{
    InboxAuditEventRecord audit;
    bool replayed = false;

    bool operator==(const InboxConfigurationMutationResult &) const = default;

    /// A reply that does not say it was replayed was not.
    static InboxConfigurationMutationResult fromEnvelope(const MutationEnvelope &envelope);
};

} // namespace halvic
