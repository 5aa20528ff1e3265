/*
 * Converts review archive records, their sources, pages of records and mutation replies between
 * JSON and structs, and tells which records are still in progress or can be undone. Decoding
 * nests: a page or a reply decodes records, and each record decodes its sources, with encoding
 * following the same structure. The record's providerStatus and each source's status are separate
 * enums, and allowsUndoRequest needs both.
 */
#include "ReviewArchiveRecord.h"

#include "InboxRecordSupport.h"
#include "foundation/RawCase.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

// With no default in the switch, a compiler that warns about unhandled enumerators can flag a
// status added later. Unknown and values outside the enum share the final return.
QString toRaw(ReviewProviderStatus value)
{
    switch (value) {
    case ReviewProviderStatus::pending: return u"pending"_s;
    case ReviewProviderStatus::executing: return u"executing"_s;
    case ReviewProviderStatus::confirmed: return u"confirmed"_s;
    case ReviewProviderStatus::partial: return u"partial"_s;
    case ReviewProviderStatus::failed: return u"failed"_s;
    case ReviewProviderStatus::uncertain: return u"uncertain"_s;
    case ReviewProviderStatus::unknown: break;
    }
    return u"unknown"_s;
}

QString toRaw(ReviewSourceStatus value)
{
    switch (value) {
    case ReviewSourceStatus::pending: return u"pending"_s;
    case ReviewSourceStatus::archived: return u"archived"_s;
    case ReviewSourceStatus::skipped: return u"skipped"_s;
    case ReviewSourceStatus::failed: return u"failed"_s;
    case ReviewSourceStatus::uncertain: return u"uncertain"_s;
    case ReviewSourceStatus::unknown: break;
    }
    return u"unknown"_s;
}

// This list is kept by hand alongside toRaw; a status added to the enum but not here is missing
// from the candidates. Listing unknown gives the word that toRaw writes for it a case to return
// to.
template<>
std::optional<ReviewProviderStatus> fromRaw<ReviewProviderStatus>(const QString &raw)
{
    return rawCase(raw,
                   {ReviewProviderStatus::pending, ReviewProviderStatus::executing, ReviewProviderStatus::confirmed,
                    ReviewProviderStatus::partial, ReviewProviderStatus::failed, ReviewProviderStatus::uncertain,
                    ReviewProviderStatus::unknown});
}

template<>
std::optional<ReviewSourceStatus> fromRaw<ReviewSourceStatus>(const QString &raw)
{
    return rawCase(raw,
                   {ReviewSourceStatus::pending, ReviewSourceStatus::archived, ReviewSourceStatus::skipped,
                    ReviewSourceStatus::failed, ReviewSourceStatus::uncertain, ReviewSourceStatus::unknown});
}

// Unknown is not pending here, and allowsUndoRequest does not count it as finished either, so a
// false result does not mean that the archive has ended.
bool isPending(ReviewProviderStatus status)
{
    return status == ReviewProviderStatus::pending || status == ReviewProviderStatus::executing;
}

// Only emailId and status are required. The other keys may be absent, so code using a source must
// test those optionals first.
ReviewArchiveSource ReviewArchiveSource::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    ReviewArchiveSource source;
    source.accountId = reader.optionalString(u"accountId"_s);
    source.emailId = reader.string(u"emailId"_s);
    source.metadataRevision = reader.optionalString(u"metadataRevision"_s);
    source.providerMessageId = reader.optionalString(u"providerMessageId"_s);
    source.reason = reader.optionalString(u"reason"_s);
    source.status = reader.required(u"status"_s, inbox::enumOrUnknown<ReviewSourceStatus>);
    source.threadRevision = reader.optionalString(u"threadRevision"_s);
    return source;
}

QJsonObject ReviewArchiveSource::toJson() const
{
    QJsonObject object{{u"emailId"_s, emailId}, {u"status"_s, toRaw(status)}};
    json::insertOptional(object, u"accountId"_s, accountId);
    json::insertOptional(object, u"metadataRevision"_s, metadataRevision);
    json::insertOptional(object, u"providerMessageId"_s, providerMessageId);
    json::insertOptional(object, u"reason"_s, reason);
    json::insertOptional(object, u"threadRevision"_s, threadRevision);
    return object;
}

// The finished states are named one by one instead of negating isPending, which would let unknown
// through. At least one source must be archived, so an empty list gives false. With revision 4,
// reviewStatus "completed", providerStatus partial and sources archived and skipped, the result is
// true; if both were skipped, it is false.
bool ReviewArchiveRecord::allowsUndoRequest() const
{
    // A failed or uncertain archive can still be undone for the messages it did move.
    const bool finished = providerStatus == ReviewProviderStatus::confirmed
        || providerStatus == ReviewProviderStatus::partial || providerStatus == ReviewProviderStatus::failed
        || providerStatus == ReviewProviderStatus::uncertain;
    return revision > 0 && reviewStatus == u"completed" && finished
        && std::any_of(sources.cbegin(), sources.cend(),
                       [](const ReviewArchiveSource &source) { return source.status == ReviewSourceStatus::archived; });
}

ReviewArchiveRecord ReviewArchiveRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    ReviewArchiveRecord record;
    record.createdAt = reader.int64(u"createdAt"_s);
    record.digestId = reader.string(u"digestId"_s);
    record.digestRevision = reader.int64(u"digestRevision"_s);
    record.id = reader.string(u"id"_s);
    record.orgId = reader.optionalString(u"orgId"_s);
    record.providerStatus = reader.required(u"providerStatus"_s, inbox::enumOrUnknown<ReviewProviderStatus>);
    // This status stays a plain string, so a word not known here survives a decode and encode,
    // whereas providerStatus keeps only its enumerator. The undo check compares it exactly with
    // "completed".
    record.reviewStatus = reader.string(u"reviewStatus"_s);
    record.revision = reader.int64(u"revision"_s);
    // The list itself is required, but nothing here demands an entry in it.
    record.sources = reader.required(u"sources"_s, json::listOf(&ReviewArchiveSource::fromJson));
    record.tenantId = reader.string(u"tenantId"_s);
    record.updatedAt = reader.int64(u"updatedAt"_s);
    record.userId = reader.string(u"userId"_s);
    record.workflowRunId = reader.optionalString(u"workflowRunId"_s);
    return record;
}

// Keys that fromJson requires are written unconditionally, so a default-constructed record still
// encodes them, with zeros, empty strings, an empty list and "unknown".
QJsonObject ReviewArchiveRecord::toJson() const
{
    QJsonObject object{
        {u"createdAt"_s, createdAt},
        {u"digestId"_s, digestId},
        {u"digestRevision"_s, digestRevision},
        {u"id"_s, id},
        {u"providerStatus"_s, toRaw(providerStatus)},
        {u"reviewStatus"_s, reviewStatus},
        {u"revision"_s, revision},
        {u"sources"_s, json::fromList(sources, [](const ReviewArchiveSource &source) { return source.toJson(); })},
        {u"tenantId"_s, tenantId},
        {u"updatedAt"_s, updatedAt},
        {u"userId"_s, userId},
    };
    json::insertOptional(object, u"orgId"_s, orgId);
    json::insertOptional(object, u"workflowRunId"_s, workflowRunId);
    return object;
}

// Records keep the order of the JSON array. The cursor is optional, so a missing one is distinct
// from a cursor of 0.
ReviewArchivePage ReviewArchivePage::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    ReviewArchivePage page;
    page.items = reader.required(u"items"_s, json::listOf(&ReviewArchiveRecord::fromJson));
    page.cursor = reader.optionalInt64(u"cursor"_s);
    return page;
}

QJsonObject ReviewArchivePage::toJson() const
{
    QJsonObject object{
        {u"items"_s, json::fromList(items, [](const ReviewArchiveRecord &record) { return record.toJson(); })},
    };
    json::insertOptional(object, u"cursor"_s, cursor, json::fromInt64);
    return object;
}

// The review passes through the full record decoder, so a reply needs each key that a listed
// record needs, plus "replayed".
ReviewArchiveMutationResult ReviewArchiveMutationResult::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    ReviewArchiveMutationResult result;
    result.review = reader.required(u"review"_s, &ReviewArchiveRecord::fromJson);
    result.replayed = reader.boolean(u"replayed"_s);
    return result;
}

// Both keys are required when decoding, so both are written each time, including a false
// "replayed".
QJsonObject ReviewArchiveMutationResult::toJson() const
{
    return QJsonObject{{u"review"_s, review.toJson()}, {u"replayed"_s, replayed}};
}

} // namespace halvic
