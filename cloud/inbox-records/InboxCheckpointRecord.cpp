/*
 * Converts checkpoints and their coverage counters between JSON and records. A checkpoint decodes
 * its coverage through the nested record, which tolerates missing counters, but the checkpoint
 * itself is refused when its membership data is not of the one supported kind.
 */
#include "InboxCheckpointRecord.h"

#include "InboxRecordSupport.h"
#include "foundation/RawCase.h"

using namespace Qt::StringLiterals;

namespace halvic {

InboxCoverageRecord InboxCoverageRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    // Reads one counter with 0 as its default. It captures the reader by reference, so it must not
    // outlive this function. "computedAt" goes through it as well, so a missing time also reads as
    // 0.
    const auto count = [&](const QString &key) { return reader.withDefault(key, json::toInt64, qint64(0)); };
    InboxCoverageRecord record;
    record.total = count(u"total"_s);
    record.assessed = count(u"assessed"_s);
    record.processing = count(u"processing"_s);
    record.failed = count(u"failed"_s);
    record.newlyArrived = count(u"newlyArrived"_s);
    record.computedAt = count(u"computedAt"_s);
    return record;
}

QJsonObject InboxCoverageRecord::toJson() const
{
    return QJsonObject{
        {u"total"_s, total},   {u"assessed"_s, assessed},         {u"processing"_s, processing},
        {u"failed"_s, failed}, {u"newlyArrived"_s, newlyArrived}, {u"computedAt"_s, computedAt},
    };
}

QString toRaw(InboxCheckpointState value)
{
    switch (value) {
    case InboxCheckpointState::open: return u"open"_s;
    case InboxCheckpointState::completed: return u"completed"_s;
    case InboxCheckpointState::unknown: break;
    }
    return u"unknown"_s;
}

// A state added to the enum needs an entry here and a case in toRaw to survive a round trip.
template<>
std::optional<InboxCheckpointState> fromRaw<InboxCheckpointState>(const QString &raw)
{
    return rawCase(raw, {InboxCheckpointState::open, InboxCheckpointState::completed, InboxCheckpointState::unknown});
}

InboxCheckpointRecord InboxCheckpointRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxCheckpointRecord record;
    record.id = reader.string(u"id"_s);
    record.tenantId = reader.string(u"tenantId"_s);
    // A missing state counts as open, whereas a state text that is present goes through
    // enumOrUnknown and is not taken for open just because it is new.
    record.state =
        reader.withDefault(u"state"_s, inbox::enumOrUnknown<InboxCheckpointState>, InboxCheckpointState::open);
    record.cutoffReceivedAt = reader.withDefault(u"cutoffReceivedAt"_s, json::toInt64, qint64(0));
    record.accountIds = reader.withDefault(u"accountIds"_s, json::toStringList, QStringList());
    record.since = reader.optionalInt64(u"since"_s);
    record.membershipCount = reader.int64(u"membershipCount"_s);
    record.membershipVersion = reader.int64(u"membershipVersion"_s);
    // A membership this client does not understand would show a review set it cannot count.
    if (record.membershipCount < 0 || record.membershipVersion != 1)
        throw JsonDecodingError(u"membershipVersion"_s, u"Unsupported checkpoint membership"_s);
    record.coverage = reader.withDefault(u"coverage"_s, &InboxCoverageRecord::fromJson, InboxCoverageRecord());
    record.createdAt = reader.withDefault(u"createdAt"_s, json::toInt64, qint64(0));
    record.completedAt = reader.optionalInt64(u"completedAt"_s);
    return record;
}

QJsonObject InboxCheckpointRecord::toJson() const
{
    QJsonObject object{
        {u"id"_s, id},
        {u"tenantId"_s, tenantId},
        {u"state"_s, toRaw(state)},
        {u"cutoffReceivedAt"_s, cutoffReceivedAt},
        {u"accountIds"_s, json::fromStringList(accountIds)},
        {u"membershipCount"_s, membershipCount},
        {u"membershipVersion"_s, membershipVersion},
        {u"coverage"_s, coverage.toJson()},
        {u"createdAt"_s, createdAt},
    };
    // The start and completion times are optional, so they are added after the fixed keys; an open
    // range is not written as a start of 0.
    json::insertOptional(object, u"since"_s, since, json::fromInt64);
    json::insertOptional(object, u"completedAt"_s, completedAt, json::fromInt64);
    return object;
}

} // namespace halvic
