/*
 * Builds the stored mail workspace from lists in memory or from JSON, and writes it back to JSON.
 * writeFields is the one list of keys for both outputs: toJson drives it into a QJsonObject tree,
 * encoded into a byte stream. decode parses bytes and hands the value to fromJson, which names the
 * same keys, so a key added or renamed on one side must change on the other.
 */
#include "EmailWorkspaceSnapshot.h"

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

EmailWorkspaceSnapshot EmailWorkspaceSnapshot::make(ChunkedList<EmailMessageProjection> messages,
                                                    ChunkedList<EmailThreadProjection> threads,
                                                    QList<EmailDraftWorkItem> drafts, QList<EmailSyncRun> syncRuns,
                                                    Date updatedAt)
{
    EmailWorkspaceSnapshot snapshot;
    snapshot.schemaVersion = currentSchemaVersion;
    snapshot.messages = std::move(messages);
    snapshot.threads = std::move(threads);
    snapshot.drafts = std::move(drafts);
    snapshot.syncRuns = std::move(syncRuns);
    snapshot.updatedAt = updatedAt;
    return snapshot;
}

EmailWorkspaceSnapshot EmailWorkspaceSnapshot::fromJson(const QJsonValue &value, Date decodingTime)
{
    const json::ObjectReader reader(value);
    EmailWorkspaceSnapshot snapshot;
    // A document without a version reads as 1, not as the member's default of 3, so
    // isCurrentSchemaVersion() is false for it.
    snapshot.schemaVersion = reader.withDefault(u"schemaVersion"_s, json::toInt64, legacySchemaVersion);
    snapshot.messages = reader.withDefault(u"messages"_s, json::listOf(&EmailMessageProjection::fromJson),
                                           QList<EmailMessageProjection>());
    snapshot.threads = reader.withDefault(u"threads"_s, json::listOf(&EmailThreadProjection::fromJson),
                                          QList<EmailThreadProjection>());
    snapshot.drafts =
        reader.withDefault(u"drafts"_s, json::listOf(&EmailDraftWorkItem::fromJson), QList<EmailDraftWorkItem>());
    snapshot.syncRuns = reader.withDefault(u"syncRuns"_s, json::listOf(&EmailSyncRun::fromJson), QList<EmailSyncRun>());
    // The fallback time is passed in, so the caller decides what a document without this key
    // decodes to.
    snapshot.updatedAt = reader.withDefault(u"updatedAt"_s, json::toDate, decodingTime);
    return snapshot;
}

QJsonObject EmailWorkspaceSnapshot::toJson() const
{
    return json::TreeOut::of(*this);
}

template<typename Out>
void EmailWorkspaceSnapshot::writeFields(Out &out) const
{
    out.field(u"schemaVersion"_s, schemaVersion);
    out.records(u"messages"_s, messages);
    out.records(u"threads"_s, threads);
    out.records(u"drafts"_s, drafts);
    out.records(u"syncRuns"_s, syncRuns);
    out.field(u"updatedAt"_s, updatedAt);
}

// The template's body is visible only in this source file, so the two writers used elsewhere are
// instantiated explicitly; a further writer type needs its own line.
template void EmailWorkspaceSnapshot::writeFields(json::TreeOut &) const;
template void EmailWorkspaceSnapshot::writeFields(json::StreamOut &) const;

QByteArray EmailWorkspaceSnapshot::encoded() const
{
    // Streamed: building the QJsonObject tree of a large workspace first costs more than writing it.
    return json::StreamOut::of(*this);
}

EmailWorkspaceSnapshot EmailWorkspaceSnapshot::decode(const QByteArray &bytes, Date decodingTime)
{
    return fromJson(json::parse(bytes), decodingTime);
}

} // namespace halvic
