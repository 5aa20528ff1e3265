/*
 * Decides whether a product request may proceed by comparing the client's markers with the
 * service's contract. evaluate() holds the rules, and validates() runs the same rules on a
 * bootstrap reply to confirm the decision it reports. The markers travel as headers or JSON, and a
 * stamped origin becomes a request context through fromOrigin() so that evaluate() can compare it.
 * The JSON readers fill the structs without judging them; isValid() and validates() do that
 * afterwards.
 */
#include "HalvicProductRequestContext.h"

#include "foundation/RawCase.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

HalvicProductRequestContext HalvicProductRequestContext::fromOrigin(const HalvicProductOperationOrigin &origin)
{
    // Filled by position, so the order must follow the member declarations; swapping the two
    // strings would still compile.
    return {origin.clientProtocol, origin.dataGeneration, origin.operationJournalGeneration};
}

HalvicHeaderList HalvicProductRequestContext::headers() const
{
    HalvicHeaderList result;
    if (clientProtocol)
        result.append({"x-halvic-client-protocol"_ba, QByteArray::number(*clientProtocol)});
    if (dataGeneration)
        result.append({"x-halvic-data-generation"_ba, dataGeneration->toUtf8()});
    if (operationJournalGeneration)
        result.append({"x-halvic-operation-journal"_ba, operationJournalGeneration->toUtf8()});
    return result;
}

HalvicProductRequestContext HalvicProductRequestContext::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    return {r.optionalInt64(u"clientProtocol"_s), r.optionalString(u"dataGeneration"_s),
            r.optionalString(u"operationJournalGeneration"_s)};
}

QJsonObject HalvicProductRequestContext::toJson() const
{
    QJsonObject o;
    json::insertOptional(o, u"clientProtocol"_s, clientProtocol, [](qint64 v) { return QJsonValue(v); });
    json::insertOptional(o, u"dataGeneration"_s, dataGeneration);
    json::insertOptional(o, u"operationJournalGeneration"_s, operationJournalGeneration);
    return o;
}

bool HalvicProductProtocolContract::isValid() const
{
    // The chain 1 <= minimum <= current <= maximum also bounds the minimum from above. A
    // "preparing" contract is valid here, though evaluate() does not let reads through under it.
    return schemaVersion == 1 && revision >= 1 && revision <= HalvicProductOperationOrigin::maximumProtocolNumber
        && (state == u"preparing"_s || state == u"active"_s) && minimumClientProtocol >= 1
        && currentClientProtocol >= minimumClientProtocol
        && currentClientProtocol <= HalvicProductOperationOrigin::maximumProtocolNumber
        && isGenerationToken(dataGeneration)
        && operationJournalGeneration == HalvicProductOperationOrigin::permanentJournalGeneration();
}

HalvicProductProtocolContract HalvicProductProtocolContract::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    // Values are matched to members by position. Several neighbours share a type, so reordering
    // the struct without this list would silently mix up fields.
    return {r.int64(u"schemaVersion"_s),
            r.int64(u"revision"_s),
            r.string(u"state"_s),
            r.int64(u"minimumClientProtocol"_s),
            r.int64(u"currentClientProtocol"_s),
            r.string(u"dataGeneration"_s),
            r.string(u"operationJournalGeneration"_s)};
}

QJsonObject HalvicProductProtocolContract::toJson() const
{
    return {{u"schemaVersion"_s, schemaVersion},
            {u"revision"_s, revision},
            {u"state"_s, state},
            {u"minimumClientProtocol"_s, minimumClientProtocol},
            {u"currentClientProtocol"_s, currentClientProtocol},
            {u"dataGeneration"_s, dataGeneration},
            {u"operationJournalGeneration"_s, operationJournalGeneration}};
}

QString toRaw(HalvicProductRequestPurpose purpose)
{
    // Without a default case, the compiler can warn when a new enumerator is not handled. Such an
    // enumerator also has to be added to the list in fromRaw().
    switch (purpose) {
    case HalvicProductRequestPurpose::bootstrap: return u"bootstrap"_s;
    case HalvicProductRequestPurpose::recovery: return u"recovery"_s;
    case HalvicProductRequestPurpose::read: return u"read"_s;
    case HalvicProductRequestPurpose::newIntention: return u"new_intention"_s;
    }
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<HalvicProductRequestPurpose> fromRaw<HalvicProductRequestPurpose>(const QString &raw)
{
    return rawCase(raw,
                   {HalvicProductRequestPurpose::bootstrap, HalvicProductRequestPurpose::recovery,
                    HalvicProductRequestPurpose::read, HalvicProductRequestPurpose::newIntention});
}

HalvicProductRequestDecision HalvicProductRequestDecision::allow()
{
    return {true, std::nullopt, std::nullopt};
}

HalvicProductRequestDecision HalvicProductRequestDecision::refuse(qint64 status, const QString &code)
{
    return {false, status, code};
}

// The checks run from general to specific and the first failure decides the code, so a client with
// both an old protocol and an old data generation is told to upgrade. Later steps rely on earlier
// ones: past the first two checks the contract is valid and active and the request has a protocol
// number.
HalvicProductRequestDecision
HalvicProductRequestDecision::evaluate(const std::optional<HalvicProductProtocolContract> &contract,
                                       const HalvicProductRequestContext &request, HalvicProductRequestPurpose purpose,
                                       const std::optional<HalvicProductRequestContext> &operationOrigin)
{
    // These two purposes pass before the contract is looked at, so they work even when there is no
    // contract yet.
    if (purpose == HalvicProductRequestPurpose::bootstrap || purpose == HalvicProductRequestPurpose::recovery)
        return allow();
    if (!contract || !contract->isValid() || contract->state != u"active"_s)
        return refuse(503, u"product_setup_required"_s);
    // The range is inclusive at both ends. With a minimum of 2 and a current of 4, clients 2 to 4
    // pass, while 1, 5 and a missing number get 426.
    if (!request.clientProtocol || *request.clientProtocol < contract->minimumClientProtocol
        || *request.clientProtocol > contract->currentClientProtocol)
        return refuse(426, u"client_upgrade_required"_s);
    // An absent optional compares unequal to a string, so a request without this marker is refused
    // too; the same holds for the data generation below.
    if (request.operationJournalGeneration != contract->operationJournalGeneration)
        return refuse(409, u"operation_journal_unavailable"_s);
    if (request.dataGeneration != contract->dataGeneration)
        return refuse(409, u"data_generation_changed"_s);
    if (purpose == HalvicProductRequestPurpose::read)
        return allow();
    // A new intention must carry an origin whose protocol equals the request's, not merely one
    // within the contract's range. With a range of 2 to 4, a request at 4 and an origin at 3, a
    // read is allowed but the new intention gets 409. A missing origin is refused the same way.
    const bool originMatches = operationOrigin && operationOrigin->clientProtocol
        && operationOrigin->clientProtocol == request.clientProtocol
        && operationOrigin->dataGeneration == contract->dataGeneration
        && operationOrigin->operationJournalGeneration == contract->operationJournalGeneration;
    return originMatches ? allow() : refuse(409, u"operation_generation_review_required"_s);
}

HalvicProductRequestDecision HalvicProductRequestDecision::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    return {r.boolean(u"allowed"_s), r.optionalInt64(u"status"_s), r.optionalString(u"code"_s)};
}

QJsonObject HalvicProductRequestDecision::toJson() const
{
    QJsonObject o{{u"allowed"_s, allowed}};
    json::insertOptional(o, u"status"_s, status, [](qint64 v) { return QJsonValue(v); });
    json::insertOptional(o, u"code"_s, code);
    return o;
}

bool HalvicProductBootstrap::validates(const QString &expectedOwnerId, const HalvicProductRequestContext &request) const
{
    // An empty expected owner is refused explicitly, because it would otherwise match a reply
    // whose owner is empty.
    if (schemaVersion != 1 || expectedOwnerId.isEmpty() || ownerId != expectedOwnerId || supportedClientProtocol < 1)
        return false;
    // evaluate() would answer 503 for a malformed contract, which a reply could match; this check
    // rejects that reply anyway. An absent contract is acceptable.
    if (contract && !contract->isValid())
        return false;
    // Compares the whole decision, status and code included. With no contract, the reply must
    // report 503 and "product_setup_required". A true result therefore means the reply is
    // consistent, not that reads are allowed.
    return currentRead
        == HalvicProductRequestDecision::evaluate(contract, request, HalvicProductRequestPurpose::read, std::nullopt);
}

HalvicProductBootstrap HalvicProductBootstrap::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    return {r.int64(u"schemaVersion"_s), r.string(u"ownerId"_s), r.int64(u"supportedClientProtocol"_s),
            r.optional(u"contract"_s, &HalvicProductProtocolContract::fromJson),
            r.required(u"currentRead"_s, &HalvicProductRequestDecision::fromJson)};
}

QJsonObject HalvicProductBootstrap::toJson() const
{
    QJsonObject o{{u"schemaVersion"_s, schemaVersion},
                  {u"ownerId"_s, ownerId},
                  {u"supportedClientProtocol"_s, supportedClientProtocol},
                  {u"currentRead"_s, currentRead.toJson()}};
    // An absent contract leaves the key out instead of writing null.
    if (contract)
        o.insert(u"contract"_s, contract->toJson());
    return o;
}

} // namespace halvic
