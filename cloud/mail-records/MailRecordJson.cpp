/*
 * Converts the values whose JSON form needs more than a plain read: a time is range-checked before
 * it is handed on, and string maps are copied member by member.
 */
#include "MailRecordJson.h"

namespace halvic::mailjson {

qint64 toEpochMilliseconds(const QJsonValue &value)
{
    const qint64 milliseconds = json::toInt64(value);
    if (!Date::fromEpochMilliseconds(milliseconds).isSupported())
        throw JsonDecodingError({}, QStringLiteral("date %1 is outside the supported range").arg(milliseconds));
    return milliseconds;
}

QMap<QString, QString> toStringMap(const QJsonValue &value)
{
    const QJsonObject object = json::toObject(value);
    QMap<QString, QString> map;
    // Keys of a QJsonObject are unique, so no insert replaces an earlier entry; an empty object
    // gives an empty map.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QJsonValue member = it.value();
        map.insert(it.key(), json::under(it.key(), [&] { return json::toString(member); }));
    }
    return map;
}

QJsonObject fromStringMap(const QMap<QString, QString> &map)
{
    QJsonObject object;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

} // namespace halvic::mailjson
