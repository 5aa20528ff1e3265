/*
 * Decodes and encodes one Overview view and defines when two views are equal. Missing keys are
 * filled with defaults while reading, and toJson writes the filled values, so a view that came
 * without an id keeps the generated one once it has been stored and read again.
 */
#include "InboxViewRecord.h"
#include "InboxRecordSupport.h"

using namespace Qt::StringLiterals;

namespace halvic {

bool InboxViewRecord::operator==(const InboxViewRecord &other) const
{
    // Name and prompts are compared as displayed text; ids, counters and times must match exactly.
    return id == other.id && externalKey == other.externalKey && revision == other.revision
        && managedBy == other.managedBy && inbox::sameText(name, other.name)
        && inbox::sameText(matchingPrompt, other.matchingPrompt)
        && inbox::sameText(synthesisPrompt, other.synthesisPrompt) && displayOrder == other.displayOrder
        && lifecycle == other.lifecycle && createdAt == other.createdAt && updatedAt == other.updatedAt;
}

InboxViewRecord InboxViewRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxViewRecord record;
    const std::optional<QString> id = reader.optionalString(u"id"_s);
    // Has to be settled before the external key, which falls back to it. Decoding {"name":
    // "Bills"} twice gives two different ids, each copied to its externalKey, so the two records
    // are unequal.
    record.id = id ? *id : inbox::freshRecordId();
    record.externalKey = reader.withDefault(u"externalKey"_s, json::toString, record.id);
    record.revision = reader.withDefault(u"revision"_s, json::toInt64, qint64(0));
    record.managedBy = reader.withDefault(u"managedBy"_s, inbox::enumOrUnknown<InboxManagedBy>, InboxManagedBy::zovo);
    record.name = reader.withDefault(u"name"_s, json::toString, u"Inbox view"_s);
    record.matchingPrompt = reader.withDefault(u"matchingPrompt"_s, json::toString, QString());
    record.synthesisPrompt = reader.withDefault(u"synthesisPrompt"_s, json::toString, QString());
    record.displayOrder = reader.withDefault(u"displayOrder"_s, json::toInt64, qint64(0));
    // A view without a lifecycle is active and has no expiry.
    record.lifecycle = reader.withDefault(u"lifecycle"_s, &InboxLifecycleRecord::fromJson, InboxLifecycleRecord());
    record.createdAt = reader.withDefault(u"createdAt"_s, json::toInt64, qint64(0));
    record.updatedAt = reader.withDefault(u"updatedAt"_s, json::toInt64, qint64(0));
    return record;
}

QJsonObject InboxViewRecord::toJson() const
{
    return QJsonObject{
        {u"id"_s, id},
        {u"externalKey"_s, externalKey},
        {u"revision"_s, revision},
        {u"managedBy"_s, toRaw(managedBy)},
        {u"name"_s, name},
        {u"matchingPrompt"_s, matchingPrompt},
        {u"synthesisPrompt"_s, synthesisPrompt},
        {u"displayOrder"_s, displayOrder},
        {u"lifecycle"_s, lifecycle.toJson()},
        {u"createdAt"_s, createdAt},
        {u"updatedAt"_s, updatedAt},
    };
}

} // namespace halvic
