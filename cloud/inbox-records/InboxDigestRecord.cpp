/*
 * Converts digests and their entries between JSON and records, and compares them. Decoding fills
 * gaps from values already read: the external keys fall back along a chain that starts at the id,
 * and the source messages fall back to the digest's own messages. The assignments in both fromJson
 * methods must therefore keep their order. Encoding writes the resolved values, so a fallback
 * becomes explicit after one round trip.
 */
#include "InboxDigestRecord.h"
#include "InboxRecordSupport.h"

using namespace Qt::StringLiterals;

namespace halvic {

bool InboxDigestEntryRecord::operator==(const InboxDigestEntryRecord &other) const
{
    // The headline and summary go through inbox::sameText, while the ids are compared exactly and
    // the order of the source messages counts.
    return emailId == other.emailId && inbox::sameText(headline, other.headline)
        && inbox::sameText(summary, other.summary) && sourceMessageIds == other.sourceMessageIds;
}

InboxDigestEntryRecord InboxDigestEntryRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxDigestEntryRecord record;
    record.emailId = reader.withDefault(u"emailId"_s, json::toString, QString());
    record.headline = reader.withDefault(u"headline"_s, json::toString, u"Email"_s);
    record.summary = reader.withDefault(u"summary"_s, json::toString, QString());
    // An entry without sources cites its own email: with emailId "m1" the list becomes ["m1"]. The
    // id must be read first. If it is missing too, the list holds one empty string and is not
    // empty.
    record.sourceMessageIds =
        reader.withDefault(u"sourceMessageIds"_s, json::toStringList, QStringList{record.emailId});
    return record;
}

QJsonObject InboxDigestEntryRecord::toJson() const
{
    return QJsonObject{
        {u"emailId"_s, emailId},
        {u"headline"_s, headline},
        {u"summary"_s, summary},
        {u"sourceMessageIds"_s, json::fromStringList(sourceMessageIds)},
    };
}

bool InboxDigestRecord::operator==(const InboxDigestRecord &other) const
{
    // Comparing the entries uses their own operator==, so their texts follow the same rule as the
    // synthesis here. A field added to the record must be added to this chain by hand, or changes
    // to it go unnoticed.
    return id == other.id && externalKey == other.externalKey && viewExternalKey == other.viewExternalKey
        && tenantId == other.tenantId && configurationRevision == other.configurationRevision
        && policyRevision == other.policyRevision && viewRevision == other.viewRevision
        && sourceAnalysisRevisions == other.sourceAnalysisRevisions && disposition == other.disposition
        && messageIds == other.messageIds && entries == other.entries && inbox::sameText(synthesis, other.synthesis)
        && facts == other.facts && citations == other.citations && sourceMessageIds == other.sourceMessageIds
        && revision == other.revision && createdAt == other.createdAt && updatedAt == other.updatedAt;
}

InboxDigestRecord InboxDigestRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxDigestRecord record;
    const std::optional<QString> id = reader.optionalString(u"id"_s);
    // The new id is made only when needed, and before the keys that borrow it. A digest without an
    // id gets another one at each decoding and so never equals its earlier copy.
    record.id = id ? *id : inbox::freshRecordId();
    record.externalKey = reader.withDefault(u"externalKey"_s, json::toString, record.id);
    // The fallback is the external key just resolved, not the id. With only id "d1", all three are
    // "d1"; with id "d1" and externalKey "k1", the view key is "k1".
    record.viewExternalKey = reader.withDefault(u"viewExternalKey"_s, json::toString, record.externalKey);
    record.tenantId = reader.optionalString(u"tenantId"_s);
    // These revisions stay optional so that an unstated revision is not confused with revision 0,
    // unlike the digest's own revision further down.
    record.configurationRevision = reader.optionalInt64(u"configurationRevision"_s);
    record.policyRevision = reader.optionalInt64(u"policyRevision"_s);
    record.viewRevision = reader.optionalInt64(u"viewRevision"_s);
    record.sourceAnalysisRevisions =
        reader.withDefault(u"sourceAnalysisRevisions"_s, inbox::mapOf(&InboxDigestSourceRevision::fromJson),
                           QMap<QString, InboxDigestSourceRevision>());
    // A digest that states no disposition is put under review; a text that is present goes through
    // enumOrUnknown instead.
    record.disposition =
        reader.withDefault(u"disposition"_s, inbox::enumOrUnknown<InboxDisposition>, InboxDisposition::review);
    record.messageIds = reader.withDefault(u"messageIds"_s, json::toStringList, QStringList());
    record.entries = reader.withDefault(u"entries"_s, json::listOf(&InboxDigestEntryRecord::fromJson),
                                        QList<InboxDigestEntryRecord>());
    record.synthesis = reader.withDefault(u"synthesis"_s, json::toString, QString());
    record.facts = reader.withDefault(u"facts"_s, json::listOf(&MailAnalysisFactRecord::fromJson),
                                      QList<MailAnalysisFactRecord>());
    record.citations = reader.withDefault(u"citations"_s, json::toStringList, QStringList());
    // The digest's messages must be read before this line, since they are the fallback. With
    // messageIds ["m1","m2"] and no sources, both messages become the sources; an empty message
    // list gives empty sources.
    record.sourceMessageIds = reader.withDefault(u"sourceMessageIds"_s, json::toStringList, record.messageIds);
    record.revision = reader.withDefault(u"revision"_s, json::toInt64, qint64(0));
    record.createdAt = reader.withDefault(u"createdAt"_s, json::toInt64, qint64(0));
    record.updatedAt = reader.withDefault(u"updatedAt"_s, json::toInt64, qint64(0));
    return record;
}

QJsonObject InboxDigestRecord::toJson() const
{
    QJsonObject revisions;
    // The map becomes one JSON object with its keys unchanged, the shape that mapOf reads back. An
    // empty map still yields an empty object under its key.
    for (auto it = sourceAnalysisRevisions.constBegin(); it != sourceAnalysisRevisions.constEnd(); ++it)
        revisions.insert(it.key(), it.value().toJson());
    QJsonObject object{
        {u"id"_s, id},
        {u"externalKey"_s, externalKey},
        {u"viewExternalKey"_s, viewExternalKey},
        {u"sourceAnalysisRevisions"_s, revisions},
        {u"disposition"_s, toRaw(disposition)},
        {u"messageIds"_s, json::fromStringList(messageIds)},
        {u"entries"_s, json::fromList(entries, [](const InboxDigestEntryRecord &entry) { return entry.toJson(); })},
        {u"synthesis"_s, synthesis},
        {u"facts"_s, json::fromList(facts, [](const MailAnalysisFactRecord &fact) { return fact.toJson(); })},
        {u"citations"_s, json::fromStringList(citations)},
        {u"sourceMessageIds"_s, json::fromStringList(sourceMessageIds)},
        {u"revision"_s, revision},
        {u"createdAt"_s, createdAt},
        {u"updatedAt"_s, updatedAt},
    };
    // These values may be absent, so they cannot sit in the initializer above; the integers also
    // need json::fromInt64 as their encoder.
    json::insertOptional(object, u"tenantId"_s, tenantId);
    json::insertOptional(object, u"configurationRevision"_s, configurationRevision, json::fromInt64);
    json::insertOptional(object, u"policyRevision"_s, policyRevision, json::fromInt64);
    json::insertOptional(object, u"viewRevision"_s, viewRevision, json::fromInt64);
    return object;
}

} // namespace halvic
