/*
 * Decodes the reply to a configuration change and reduces it to a plain result.
 */
#include "InboxConfigurationMutationResult.h"

#include "json/JsonReader.h"

using namespace Qt::StringLiterals;

namespace halvic {

MutationEnvelope MutationEnvelope::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    MutationEnvelope envelope;
    envelope.audit = reader.required(u"audit"_s, &InboxAuditEventRecord::fromJson);
    envelope.replayed = reader.optional(u"replayed"_s, json::toBool);
    return envelope;
}

InboxConfigurationMutationResult InboxConfigurationMutationResult::fromEnvelope(const MutationEnvelope &envelope)
{
    // Only here does a missing flag become false; the envelope itself still tells "not stated"
    // from an explicit false.
    return {envelope.audit, envelope.replayed.value_or(false)};
}

} // namespace halvic
