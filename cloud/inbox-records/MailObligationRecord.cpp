/*
 * Converts mail obligations, and the replies to changing them, between JSON and plain structs, and
 * decides whether an obligation may be resolved or reopened. MailObligationRecord::fromJson reads
 * key by key and hands the nested form and answer to their own decoders; toJson goes the other
 * way. The three enums travel as words, written by toRaw and looked up by fromRaw. A mutation
 * result wraps a full record and so relies on the record's decoder, encoder and equality.
 */
#include "MailObligationRecord.h"

#include "InboxRecordSupport.h"
#include "foundation/RawCase.h"

using namespace Qt::StringLiterals;

namespace halvic {

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a kind is added. The unknown case breaks out to the final return, which also catches a
// value outside the enum: a kind cast from 42 gives "unknown".
QString toRaw(MailObligationKind value)
{
    switch (value) {
    case MailObligationKind::reply: return u"reply"_s;
    case MailObligationKind::decision: return u"decision"_s;
    case MailObligationKind::approval: return u"approval"_s;
    case MailObligationKind::task: return u"task"_s;
    case MailObligationKind::information: return u"information"_s;
    case MailObligationKind::other: return u"other"_s;
    case MailObligationKind::unknown: break;
    }
    return u"unknown"_s;
}

QString toRaw(MailObligationStatus value)
{
    switch (value) {
    case MailObligationStatus::open: return u"open"_s;
    case MailObligationStatus::resolved: return u"resolved"_s;
    case MailObligationStatus::unknown: break;
    }
    return u"unknown"_s;
}

QString toRaw(MailObligationSourceState value)
{
    switch (value) {
    case MailObligationSourceState::current: return u"current"_s;
    case MailObligationSourceState::stale: return u"stale"_s;
    case MailObligationSourceState::unavailable: return u"unavailable"_s;
    case MailObligationSourceState::unknown: break;
    }
    return u"unknown"_s;
}

// The candidates are listed by hand and nothing checks them against the enum, so a new kind must
// be added here as well as in toRaw. The unknown case is listed too, since toRaw can write that
// word into JSON that is read again.
template<>
std::optional<MailObligationKind> fromRaw<MailObligationKind>(const QString &raw)
{
    return rawCase(raw,
                   {MailObligationKind::reply, MailObligationKind::decision, MailObligationKind::approval,
                    MailObligationKind::task, MailObligationKind::information, MailObligationKind::other,
                    MailObligationKind::unknown});
}

template<>
std::optional<MailObligationStatus> fromRaw<MailObligationStatus>(const QString &raw)
{
    return rawCase(raw, {MailObligationStatus::open, MailObligationStatus::resolved, MailObligationStatus::unknown});
}

template<>
std::optional<MailObligationSourceState> fromRaw<MailObligationSourceState>(const QString &raw)
{
    return rawCase(raw,
                   {MailObligationSourceState::current, MailObligationSourceState::stale,
                    MailObligationSourceState::unavailable, MailObligationSourceState::unknown});
}

// A freshly constructed record fails all four tests: schemaVersion 0, revision 0, empty id,
// unknown status. Open and resolved both pass, and sourceState is not consulted, so a stale source
// does not block the change. With schemaVersion 1, id "o1", revision 3 and status resolved the
// result is true; with schemaVersion 2 it is false.
bool MailObligationRecord::allowsCompletionChange() const
{
    return schemaVersion == 1 && revision > 0 && !id.isEmpty() && status != MailObligationStatus::unknown;
}

// Title, detail and explanation are compared with inbox::sameText and the other fields with ==,
// which a defaulted operator could not do. A field added to the struct must be added here too, or
// records differing only in it compare equal. Lists compare in order, and an absent optional
// differs from one holding an empty string.
bool MailObligationRecord::operator==(const MailObligationRecord &other) const
{
    return schemaVersion == other.schemaVersion && id == other.id && externalKey == other.externalKey
        && tenantId == other.tenantId && accountId == other.accountId && emailId == other.emailId
        && providerMessageId == other.providerMessageId && providerThreadId == other.providerThreadId
        && analysisId == other.analysisId && kind == other.kind && responseRequest == other.responseRequest
        && latestResponse == other.latestResponse && inbox::sameText(title, other.title)
        && inbox::sameText(detail, other.detail) && inbox::sameText(explanation, other.explanation)
        && matchedFocusExternalKeys == other.matchedFocusExternalKeys && focusRevisions == other.focusRevisions
        && configurationRevision == other.configurationRevision && policyRevision == other.policyRevision
        && providerMetadataRevision == other.providerMetadataRevision && sourceMessageIds == other.sourceMessageIds
        && sourceRevision == other.sourceRevision && threadRevision == other.threadRevision
        && revision == other.revision && status == other.status && sourceState == other.sourceState
        && sourceStateReason == other.sourceStateReason && createdAt == other.createdAt && updatedAt == other.updatedAt
        && receivedAt == other.receivedAt && resolvedAt == other.resolvedAt
        && resolvedByUserId == other.resolvedByUserId;
}

// Nothing here tests a read for failure, so strictness depends on the reader call chosen for each
// key. Moving a field between the required and the optional calls changes which JSON is accepted.
// Keys not read here are dropped and do not reappear from toJson.
MailObligationRecord MailObligationRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    MailObligationRecord record;
    record.schemaVersion = reader.int64(u"schemaVersion"_s);
    record.id = reader.string(u"id"_s);
    record.externalKey = reader.string(u"externalKey"_s);
    record.tenantId = reader.string(u"tenantId"_s);
    record.accountId = reader.string(u"accountId"_s);
    record.emailId = reader.string(u"emailId"_s);
    record.providerMessageId = reader.string(u"providerMessageId"_s);
    record.providerThreadId = reader.optionalString(u"providerThreadId"_s);
    record.analysisId = reader.string(u"analysisId"_s);
    // Only the enumerator is kept, so a kind decoded as unknown is written back as "unknown",
    // whatever word the JSON held.
    record.kind = reader.required(u"kind"_s, inbox::enumOrUnknown<MailObligationKind>);
    record.responseRequest = reader.optional(u"responseRequest"_s, &ObligationResponseRequest::fromJson);
    record.latestResponse = reader.optional(u"latestResponse"_s, &MailObligationResponse::fromJson);
    record.title = reader.string(u"title"_s);
    record.detail = reader.string(u"detail"_s);
    record.explanation = reader.string(u"explanation"_s);
    record.matchedFocusExternalKeys = reader.stringList(u"matchedFocusExternalKeys"_s);
    record.focusRevisions = reader.required(u"focusRevisions"_s, inbox::toInt64Map);
    record.configurationRevision = reader.int64(u"configurationRevision"_s);
    record.policyRevision = reader.int64(u"policyRevision"_s);
    record.providerMetadataRevision = reader.string(u"providerMetadataRevision"_s);
    record.sourceMessageIds = reader.stringList(u"sourceMessageIds"_s);
    record.sourceRevision = reader.string(u"sourceRevision"_s);
    record.threadRevision = reader.string(u"threadRevision"_s);
    record.revision = reader.int64(u"revision"_s);
    record.status = reader.required(u"status"_s, inbox::enumOrUnknown<MailObligationStatus>);
    record.sourceState = reader.required(u"sourceState"_s, inbox::enumOrUnknown<MailObligationSourceState>);
    record.sourceStateReason = reader.optionalString(u"sourceStateReason"_s);
    record.createdAt = reader.int64(u"createdAt"_s);
    record.updatedAt = reader.int64(u"updatedAt"_s);
    record.receivedAt = reader.optionalInt64(u"receivedAt"_s);
    record.resolvedAt = reader.optionalInt64(u"resolvedAt"_s);
    record.resolvedByUserId = reader.optionalString(u"resolvedByUserId"_s);
    return record;
}

QJsonObject MailObligationRecord::toJson() const
{
    QJsonObject object{
        {u"schemaVersion"_s, schemaVersion},
        {u"id"_s, id},
        {u"externalKey"_s, externalKey},
        {u"tenantId"_s, tenantId},
        {u"accountId"_s, accountId},
        {u"emailId"_s, emailId},
        {u"providerMessageId"_s, providerMessageId},
        {u"analysisId"_s, analysisId},
        {u"kind"_s, toRaw(kind)},
        {u"title"_s, title},
        {u"detail"_s, detail},
        {u"explanation"_s, explanation},
        {u"matchedFocusExternalKeys"_s, json::fromStringList(matchedFocusExternalKeys)},
        {u"focusRevisions"_s, inbox::fromInt64Map(focusRevisions)},
        {u"configurationRevision"_s, configurationRevision},
        {u"policyRevision"_s, policyRevision},
        {u"providerMetadataRevision"_s, providerMetadataRevision},
        {u"sourceMessageIds"_s, json::fromStringList(sourceMessageIds)},
        {u"sourceRevision"_s, sourceRevision},
        {u"threadRevision"_s, threadRevision},
        {u"revision"_s, revision},
        {u"status"_s, toRaw(status)},
        {u"sourceState"_s, toRaw(sourceState)},
        {u"createdAt"_s, createdAt},
        {u"updatedAt"_s, updatedAt},
    };
    // The optionals follow the initializer list because a std::optional does not convert to a
    // QJsonValue. The order of these calls does not affect the output, as QJsonObject keeps its
    // keys sorted.
    json::insertOptional(object, u"providerThreadId"_s, providerThreadId);
    json::insertOptional(object, u"responseRequest"_s, responseRequest,
                         [](const ObligationResponseRequest &request) { return request.toJson(); });
    json::insertOptional(object, u"latestResponse"_s, latestResponse,
                         [](const MailObligationResponse &response) { return response.toJson(); });
    json::insertOptional(object, u"sourceStateReason"_s, sourceStateReason);
    json::insertOptional(object, u"receivedAt"_s, receivedAt, json::fromInt64);
    json::insertOptional(object, u"resolvedAt"_s, resolvedAt, json::fromInt64);
    json::insertOptional(object, u"resolvedByUserId"_s, resolvedByUserId);
    return object;
}

// The obligation goes through the record's own decoder, so a reply is held to the same required
// keys as a record read alone.
MailObligationMutationResult MailObligationMutationResult::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    MailObligationMutationResult result;
    result.obligation = reader.required(u"obligation"_s, &MailObligationRecord::fromJson);
    result.replayed = reader.boolean(u"replayed"_s);
    result.eventId = reader.optionalString(u"eventId"_s);
    return result;
}

QJsonObject MailObligationMutationResult::toJson() const
{
    QJsonObject object{{u"obligation"_s, obligation.toJson()}, {u"replayed"_s, replayed}};
    json::insertOptional(object, u"eventId"_s, eventId);
    return object;
}

} // namespace halvic
