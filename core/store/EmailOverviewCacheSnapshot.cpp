/*
 * Turns the saved copy of one Overview into a JSON object and back. The reader and the writer name
 * the same keys, so a key added, renamed or dropped in one needs the same change in the other.
 * Nested records are handed to their own fromJson and toJson.
 */
#include "EmailOverviewCacheSnapshot.h"

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonArray>

using namespace Qt::StringLiterals;

namespace halvic {

EmailOverviewCacheSnapshot EmailOverviewCacheSnapshot::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    EmailOverviewCacheSnapshot snapshot;
    // The version, id and owner are taken as stored. The id is not worked out again from the
    // scope, so a copy keeps the one it was saved under.
    snapshot.schemaVersion = reader.int64(u"schemaVersion"_s);
    snapshot.id = reader.string(u"id"_s);
    snapshot.owner = reader.string(u"owner"_s);
    snapshot.scope = reader.required(u"scope"_s, &EmailOverviewCacheScope::fromJson);
    snapshot.savedAt = reader.date(u"savedAt"_s);
    snapshot.overview = reader.required(u"overview"_s, &InboxOverviewProjection::fromJson);
    snapshot.configuration = reader.required(u"configuration"_s, &InboxConfigurationSnapshot::fromJson);
    snapshot.reviews = reader.required(u"reviews"_s, json::listOf(&ReviewArchiveRecord::fromJson));
    // The undos are read as a plain object first and their records parsed one by one, each staying
    // under the key it was stored with.
    const QJsonObject undos = reader.required(u"undos"_s, json::toObject);
    for (auto it = undos.constBegin(); it != undos.constEnd(); ++it) {
        snapshot.undos.insert(it.key(), json::under(u"undos"_s, [&] {
                                  return json::under(it.key(), [&] { return ReviewUndoRecord::fromJson(it.value()); });
                              }));
    }
    snapshot.reviewCursor = reader.optionalInt64(u"reviewCursor"_s);
    snapshot.lastResolvedObligation = reader.optional(u"lastResolvedObligation"_s, &MailObligationRecord::fromJson);
    snapshot.lastResolvedPosition = reader.int64(u"lastResolvedPosition"_s);
    return snapshot;
}

QJsonObject EmailOverviewCacheSnapshot::toJson() const
{
    QJsonObject undoObject;
    for (auto it = undos.constBegin(); it != undos.constEnd(); ++it)
        undoObject.insert(it.key(), it.value().toJson());
    // An empty undo map still writes an empty object, because the reader requires the key.
    QJsonObject object{
        {u"schemaVersion"_s, schemaVersion},
        {u"id"_s, id},
        {u"owner"_s, owner},
        {u"scope"_s, scope.toJson()},
        {u"savedAt"_s, json::fromDate(savedAt)},
        {u"overview"_s, overview.toJson()},
        {u"configuration"_s, configuration.toJson()},
        {u"reviews"_s, json::fromList(reviews, [](const ReviewArchiveRecord &r) { return QJsonValue(r.toJson()); })},
        {u"undos"_s, undoObject},
        {u"lastResolvedPosition"_s, lastResolvedPosition},
    };
    // A missing key is how an empty optional is stored, so these two stay out of the list above.
    json::insertOptional(object, u"reviewCursor"_s, reviewCursor, [](qint64 v) { return QJsonValue(v); });
    json::insertOptional(object, u"lastResolvedObligation"_s, lastResolvedObligation,
                         [](const MailObligationRecord &r) { return QJsonValue(r.toJson()); });
    return object;
}

} // namespace halvic
