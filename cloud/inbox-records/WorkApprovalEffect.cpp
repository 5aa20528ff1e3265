/*
 * Maps the content of an approval to and from JSON and computes the hash that identifies it.
 * canonicalPayloadHash works on the output of toJson, so toJson decides what an approval covers: a
 * key that is dropped, renamed or written in another form gives a different hash from the one the
 * cloud computes. A WorkApprovalRequest carries such an effect next to a hash text, and comparing
 * the two is left to the caller.
 */
#include "WorkApprovalEffect.h"
#include "InboxRecordSupport.h"

using namespace Qt::StringLiterals;

namespace halvic {

QString WorkApprovalEffect::canonicalPayloadHash() const
{
    // The nested proposal and obligation response are part of the hashed object. The order of
    // insertion in toJson has no influence, because QJsonObject keeps its keys sorted.
    return json::canonicalHash(toJson());
}

// Only the keys read here reach the struct. A new field has to be added here and in toJson before
// the hash can cover it.
WorkApprovalEffect WorkApprovalEffect::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    WorkApprovalEffect effect;
    effect.accountId = reader.optionalString(u"accountId"_s);
    effect.configurationRevision = reader.optionalInt64(u"configurationRevision"_s);
    effect.draftId = reader.optionalString(u"draftId"_s);
    effect.eventId = reader.string(u"eventId"_s);
    effect.focusExternalKey = reader.optionalString(u"focusExternalKey"_s);
    effect.focusRevision = reader.optionalInt64(u"focusRevision"_s);
    effect.inputHash = reader.string(u"inputHash"_s);
    effect.instruction = reader.optionalString(u"instruction"_s);
    // An empty list and a missing key are different things here: the list is required, and toJson
    // writes an empty one as an empty array, which is part of the hashed text.
    effect.messageIds = reader.stringList(u"messageIds"_s);
    effect.note = reader.optionalString(u"note"_s);
    effect.obligationResponse = reader.optional(u"obligationResponse"_s, &MailObligationResponse::fromJson);
    effect.policyRevision = reader.optionalInt64(u"policyRevision"_s);
    // The proposal is parsed without asking isCurrent, so an effect can hold one whose deadline
    // has passed.
    effect.proposal = reader.optional(u"proposal"_s, &WorkActionProposal::fromJson);
    effect.provider = reader.optionalString(u"provider"_s);
    effect.providerDraftId = reader.optionalString(u"providerDraftId"_s);
    effect.providerMessageIds = reader.stringList(u"providerMessageIds"_s);
    effect.providerThreadId = reader.optionalString(u"providerThreadId"_s);
    effect.sourceRevision = reader.optionalString(u"sourceRevision"_s);
    effect.targetBotLabel = reader.optionalString(u"targetBotLabel"_s);
    effect.tenantId = reader.string(u"tenantId"_s);
    effect.threadRevision = reader.optionalString(u"threadRevision"_s);
    effect.type = reader.string(u"type"_s);
    return effect;
}

QJsonObject WorkApprovalEffect::toJson() const
{
    QJsonObject object{
        {u"eventId"_s, eventId},
        {u"inputHash"_s, inputHash},
        {u"messageIds"_s, json::fromStringList(messageIds)},
        {u"providerMessageIds"_s, json::fromStringList(providerMessageIds)},
        {u"tenantId"_s, tenantId},
        {u"type"_s, type},
    };
    // Optional fields are kept out of the initializer so that an absent one need not appear as a
    // key. Writing null in its place would change the canonical text and with it the hash.
    json::insertOptional(object, u"accountId"_s, accountId);
    json::insertOptional(object, u"configurationRevision"_s, configurationRevision, json::fromInt64);
    json::insertOptional(object, u"draftId"_s, draftId);
    json::insertOptional(object, u"focusExternalKey"_s, focusExternalKey);
    json::insertOptional(object, u"focusRevision"_s, focusRevision, json::fromInt64);
    json::insertOptional(object, u"instruction"_s, instruction);
    json::insertOptional(object, u"note"_s, note);
    json::insertOptional(object, u"obligationResponse"_s, obligationResponse,
                         [](const MailObligationResponse &response) { return response.toJson(); });
    json::insertOptional(object, u"policyRevision"_s, policyRevision, json::fromInt64);
    json::insertOptional(object, u"proposal"_s, proposal, [](const WorkActionProposal &p) { return p.toJson(); });
    json::insertOptional(object, u"provider"_s, provider);
    json::insertOptional(object, u"providerDraftId"_s, providerDraftId);
    json::insertOptional(object, u"providerThreadId"_s, providerThreadId);
    json::insertOptional(object, u"sourceRevision"_s, sourceRevision);
    json::insertOptional(object, u"targetBotLabel"_s, targetBotLabel);
    json::insertOptional(object, u"threadRevision"_s, threadRevision);
    return object;
}

} // namespace halvic
