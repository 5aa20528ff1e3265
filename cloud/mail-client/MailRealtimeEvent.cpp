/*
 * Converts a realtime change notice between JSON and its struct. Reading requires only `type`,
 * while writing starts from `type` and passes each other field through the optional helper, so the
 * two directions must use the same keys.
 */
#include "MailRealtimeEvent.h"

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

MailRealtimeEvent MailRealtimeEvent::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    // Values are matched to fields by position, so this order must follow the declaration:
    // swapping the two string lists would still compile and mix up emails with accounts.
    return {r.string(u"type"_s), r.optionalString(u"kind"_s), r.optionalStringList(u"emailIds"_s),
            r.optionalStringList(u"accountIds"_s), r.optionalInt64(u"updatedAt"_s)};
}

QJsonObject MailRealtimeEvent::toJson() const
{
    QJsonObject o{{u"type"_s, type}};
    json::insertOptional(o, u"kind"_s, kind);
    json::insertOptional(o, u"emailIds"_s, emailIds, json::fromStringList);
    json::insertOptional(o, u"accountIds"_s, accountIds, json::fromStringList);
    json::insertOptional(o, u"updatedAt"_s, updatedAt, [](qint64 v) { return QJsonValue(v); });
    return o;
}

} // namespace halvic
