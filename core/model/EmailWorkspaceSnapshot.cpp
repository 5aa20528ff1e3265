#include "EmailWorkspaceSnapshot.h"

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

template<typename T>
QJsonArray toJsonArray(const QList<T> &records)
{
    return json::fromList(records, [](const T &record) { return record.toJson(); });
}

} // namespace

EmailWorkspaceSnapshot EmailWorkspaceSnapshot::make(QList<EmailMessageProjection> messages,
                                                    QList<EmailThreadProjection> threads,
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
    snapshot.schemaVersion = reader.withDefault(u"schemaVersion"_s, json::toInt64, legacySchemaVersion);
    snapshot.messages = reader.withDefault(u"messages"_s, json::listOf(&EmailMessageProjection::fromJson),
                                           QList<EmailMessageProjection>());
    snapshot.threads = reader.withDefault(u"threads"_s, json::listOf(&EmailThreadProjection::fromJson),
                                          QList<EmailThreadProjection>());
    snapshot.drafts = reader.withDefault(u"drafts"_s, json::listOf(&EmailDraftWorkItem::fromJson),
                                         QList<EmailDraftWorkItem>());
    snapshot.syncRuns = reader.withDefault(u"syncRuns"_s, json::listOf(&EmailSyncRun::fromJson), QList<EmailSyncRun>());
    snapshot.updatedAt = reader.withDefault(u"updatedAt"_s, json::toDate, decodingTime);
    return snapshot;
}

QJsonObject EmailWorkspaceSnapshot::toJson() const
{
    QJsonObject object;
    object.insert(u"schemaVersion"_s, schemaVersion);
    object.insert(u"messages"_s, toJsonArray(messages));
    object.insert(u"threads"_s, toJsonArray(threads));
    object.insert(u"drafts"_s, toJsonArray(drafts));
    object.insert(u"syncRuns"_s, toJsonArray(syncRuns));
    object.insert(u"updatedAt"_s, json::fromDate(updatedAt));
    return object;
}

QByteArray EmailWorkspaceSnapshot::encoded() const
{
    return json::encode(toJson());
}

EmailWorkspaceSnapshot EmailWorkspaceSnapshot::decode(const QByteArray &bytes, Date decodingTime)
{
    return fromJson(json::parse(bytes), decodingTime);
}

} // namespace halvic
