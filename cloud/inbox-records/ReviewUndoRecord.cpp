/*
 * Converts the undo side of a review archive between JSON and value types, in both directions.
 * Each fromJson wraps its input in an ObjectReader and picks out one key at a time, and the
 * matching toJson writes the same keys, so a key renamed in one has to be renamed in the other.
 * The nesting runs from ReviewUndoStatus and ReviewUndoMutationResult through ReviewUndoRecord
 * down to ReviewUndoSource. The functions share no state and can be called in any order.
 */
#include "ReviewUndoRecord.h"

#include "InboxRecordSupport.h"
#include "foundation/RawCase.h"

using namespace Qt::StringLiterals;

namespace halvic {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// here when one is added. A number outside the enum also ends at the final return and yields
// "unknown".
QString toRaw(ReviewUndoSourceStatus value)
{
    switch (value) {
    case ReviewUndoSourceStatus::pending: return u"pending"_s;
    case ReviewUndoSourceStatus::restored: return u"restored"_s;
    case ReviewUndoSourceStatus::skipped: return u"skipped"_s;
    case ReviewUndoSourceStatus::failed: return u"failed"_s;
    case ReviewUndoSourceStatus::uncertain: return u"uncertain"_s;
    case ReviewUndoSourceStatus::unknown: break;
    }
    return u"unknown"_s;
}

// The inverse of toRaw. C++ cannot list the members of an enum, so the candidates are spelled out
// by hand, and a new enumerator has to be added here as well as in toRaw.
template<>
std::optional<ReviewUndoSourceStatus> fromRaw<ReviewUndoSourceStatus>(const QString &raw)
{
    return rawCase(raw,
                   {ReviewUndoSourceStatus::pending, ReviewUndoSourceStatus::restored, ReviewUndoSourceStatus::skipped,
                    ReviewUndoSourceStatus::failed, ReviewUndoSourceStatus::uncertain,
                    ReviewUndoSourceStatus::unknown});
}

ReviewUndoSource ReviewUndoSource::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    ReviewUndoSource source;
    source.accountId = reader.optionalString(u"accountId"_s);
    source.emailId = reader.string(u"emailId"_s);
    source.providerMessageId = reader.optionalString(u"providerMessageId"_s);
    source.reason = reader.optionalString(u"reason"_s);
    // A plain fromRaw returns an optional, which would leave this line to decide about an empty
    // result; the enumOrUnknown converter delivers a status directly.
    source.status = reader.required(u"status"_s, inbox::enumOrUnknown<ReviewUndoSourceStatus>);
    return source;
}

QJsonObject ReviewUndoSource::toJson() const
{
    QJsonObject object{{u"emailId"_s, emailId}, {u"status"_s, toRaw(status)}};
    // The optional keys are added one by one because an initializer list cannot skip an entry.
    json::insertOptional(object, u"accountId"_s, accountId);
    json::insertOptional(object, u"providerMessageId"_s, providerMessageId);
    json::insertOptional(object, u"reason"_s, reason);
    return object;
}

ReviewUndoRecord ReviewUndoRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    ReviewUndoRecord record;
    record.createdAt = reader.int64(u"createdAt"_s);
    record.expiresAt = reader.int64(u"expiresAt"_s);
    record.id = reader.string(u"id"_s);
    record.orgId = reader.optionalString(u"orgId"_s);
    record.originalReviewRevision = reader.int64(u"originalReviewRevision"_s);
    record.revision = reader.int64(u"revision"_s);
    // The list is read as required, so an undo without sources is expected as an empty array and
    // not as a missing key.
    record.sources = reader.required(u"sources"_s, json::listOf(&ReviewUndoSource::fromJson));
    // The undo as a whole uses the status enum of the archive. "restored" and "skipped" belong to
    // the single sources and are no words of this enum.
    record.status = reader.required(u"status"_s, inbox::enumOrUnknown<ReviewProviderStatus>);
    record.tenantId = reader.string(u"tenantId"_s);
    record.updatedAt = reader.int64(u"updatedAt"_s);
    record.userId = reader.string(u"userId"_s);
    return record;
}

QJsonObject ReviewUndoRecord::toJson() const
{
    QJsonObject object{
        {u"createdAt"_s, createdAt},
        {u"expiresAt"_s, expiresAt},
        {u"id"_s, id},
        {u"originalReviewRevision"_s, originalReviewRevision},
        {u"revision"_s, revision},
        {u"sources"_s, json::fromList(sources, [](const ReviewUndoSource &source) { return source.toJson(); })},
        {u"status"_s, toRaw(status)},
        {u"tenantId"_s, tenantId},
        {u"updatedAt"_s, updatedAt},
        {u"userId"_s, userId},
    };
    json::insertOptional(object, u"orgId"_s, orgId);
    return object;
}

ReviewUndoMutationResult ReviewUndoMutationResult::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    ReviewUndoMutationResult result;
    result.undo = reader.required(u"undo"_s, &ReviewUndoRecord::fromJson);
    result.replayed = reader.boolean(u"replayed"_s);
    return result;
}

QJsonObject ReviewUndoMutationResult::toJson() const
{
    return QJsonObject{{u"undo"_s, undo.toJson()}, {u"replayed"_s, replayed}};
}

ReviewUndoAvailability ReviewUndoAvailability::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    ReviewUndoAvailability availability;
    availability.available = reader.boolean(u"available"_s);
    // Optional here, though an undo record must have its own expiresAt. A reply of {"available":
    // false} therefore leaves both expiresAt and reason empty.
    availability.expiresAt = reader.optionalInt64(u"expiresAt"_s);
    availability.reason = reader.optionalString(u"reason"_s);
    return availability;
}

QJsonObject ReviewUndoAvailability::toJson() const
{
    QJsonObject object{{u"available"_s, available}};
    // The integer needs the explicit json::fromInt64 converter; the strings use the form without
    // one.
    json::insertOptional(object, u"expiresAt"_s, expiresAt, json::fromInt64);
    json::insertOptional(object, u"reason"_s, reason);
    return object;
}

ReviewUndoStatus ReviewUndoStatus::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    ReviewUndoStatus status;
    // With neither key present, as in {}, the result equals a default-constructed status.
    status.undo = reader.optional(u"undo"_s, &ReviewUndoRecord::fromJson);
    status.availability = reader.optional(u"availability"_s, &ReviewUndoAvailability::fromJson);
    return status;
}

QJsonObject ReviewUndoStatus::toJson() const
{
    QJsonObject object;
    json::insertOptional(object, u"undo"_s, undo, [](const ReviewUndoRecord &record) { return record.toJson(); });
    json::insertOptional(object, u"availability"_s, availability,
                         [](const ReviewUndoAvailability &a) { return a.toJson(); });
    return object;
}

} // namespace halvic
