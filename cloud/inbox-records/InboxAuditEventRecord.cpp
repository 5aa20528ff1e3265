/*
 * Converts activity entries between JSON and records. The identifying keys, the actor, the
 * revision and the creation time must be present, while the external key, the two snapshots and
 * the undo link may be missing.
 */
#include "InboxAuditEventRecord.h"
#include "InboxRecordSupport.h"

using namespace Qt::StringLiterals;

namespace halvic {

InboxAuditEventRecord InboxAuditEventRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxAuditEventRecord record;
    record.id = reader.string(u"id"_s);
    record.resourceType = reader.string(u"resourceType"_s);
    record.resourceId = reader.string(u"resourceId"_s);
    record.externalKey = reader.optionalString(u"externalKey"_s);
    record.actor = reader.string(u"actor"_s);
    // An entry can lack either side, and an absent "before" or "after" stays an empty optional
    // instead of becoming an empty JSON value.
    record.before = reader.optional(u"before"_s, &InboxJSONValue::fromJson);
    record.after = reader.optional(u"after"_s, &InboxJSONValue::fromJson);
    record.revision = reader.int64(u"revision"_s);
    record.createdAt = reader.int64(u"createdAt"_s);
    record.undoneByAuditId = reader.optionalString(u"undoneByAuditId"_s);
    return record;
}

QJsonObject InboxAuditEventRecord::toJson() const
{
    QJsonObject object{
        {u"id"_s, id},       {u"resourceType"_s, resourceType}, {u"resourceId"_s, resourceId},
        {u"actor"_s, actor}, {u"revision"_s, revision},         {u"createdAt"_s, createdAt},
    };
    // One encoder serves both snapshots, because insertOptional needs to be told how an
    // InboxJSONValue becomes JSON.
    const auto encode = [](const InboxJSONValue &json) { return json.toJson(); };
    json::insertOptional(object, u"externalKey"_s, externalKey);
    json::insertOptional(object, u"before"_s, before, encode);
    json::insertOptional(object, u"after"_s, after, encode);
    json::insertOptional(object, u"undoneByAuditId"_s, undoneByAuditId);
    return object;
}

} // namespace halvic
