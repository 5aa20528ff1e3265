/*
 * Translates the cloud's request for an approval, and the receipt of a granted one, to and from
 * JSON. Both carry schemaVersion, proposalRevision and payloadHash, which is what a receipt can be
 * matched to a request by; only the request contains the effect itself.
 */
#include "WorkApprovalRequest.h"

#include "json/JsonReader.h"

using namespace Qt::StringLiterals;

namespace halvic {

WorkApprovalRequest WorkApprovalRequest::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    WorkApprovalRequest request;
    request.schemaVersion = reader.int64(u"schemaVersion"_s);
    request.proposalRevision = reader.int64(u"proposalRevision"_s);
    // Taken over as sent and not recomputed. To learn whether it fits the effect, compare it with
    // effect.canonicalPayloadHash() after parsing.
    request.payloadHash = reader.string(u"payloadHash"_s);
    request.requestedAt = reader.int64(u"requestedAt"_s);
    request.effect = reader.required(u"effect"_s, &WorkApprovalEffect::fromJson);
    return request;
}

QJsonObject WorkApprovalRequest::toJson() const
{
    return QJsonObject{
        {u"schemaVersion"_s, schemaVersion}, {u"proposalRevision"_s, proposalRevision},
        {u"payloadHash"_s, payloadHash},     {u"requestedAt"_s, requestedAt},
        {u"effect"_s, effect.toJson()},
    };
}

WorkApprovalReceipt WorkApprovalReceipt::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    WorkApprovalReceipt receipt;
    receipt.schemaVersion = reader.int64(u"schemaVersion"_s);
    receipt.proposalRevision = reader.int64(u"proposalRevision"_s);
    // The receipt has no effect to hash, so this text is its only tie to the approved content.
    receipt.payloadHash = reader.string(u"payloadHash"_s);
    receipt.approvedAt = reader.int64(u"approvedAt"_s);
    receipt.approvedBy = reader.string(u"approvedBy"_s);
    return receipt;
}

QJsonObject WorkApprovalReceipt::toJson() const
{
    return QJsonObject{
        {u"schemaVersion"_s, schemaVersion}, {u"proposalRevision"_s, proposalRevision},
        {u"payloadHash"_s, payloadHash},     {u"approvedAt"_s, approvedAt},
        {u"approvedBy"_s, approvedBy},
    };
}

} // namespace halvic
