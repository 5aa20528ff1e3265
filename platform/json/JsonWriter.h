#pragma once

#include "foundation/Date.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QStringList>

#include <optional>

namespace halvic::json {

/// The two byte forms the system writes.
enum class JsonStyle {
    /// What stored documents and request bodies use: "/" escaped as "\/", keys in any order.
    Default,
    /// The form that hashes and identifiers are computed over: keys sorted by Unicode scalar
    /// value at every level, "/" left unescaped.
    Canonical,
};

/// Writes `value` compactly in `style`.
///
/// Strings: `"` and `\` are escaped; control characters use the short escapes \b \f \n \r \t
/// where JSON has one and \u00XX with lower-case hex digits otherwise; every other character,
/// non-ASCII included, is written as UTF-8. Numbers: integers as integers; other numbers in
/// the shortest form that reads back exactly, without a fraction when whole (3.0 is "3").
/// NaN and infinities throw JsonEncodingError (Qt alone would write null).
QByteArray encode(const QJsonValue &value, JsonStyle style = JsonStyle::Default);

/// Lower-case hex SHA-256 of the canonical form of `value`.
QString canonicalHash(const QJsonValue &value);

// Builders for record encoders.
inline QJsonValue fromDate(Date date) { return QJsonValue(date.secondsSinceReferenceDate()); }
inline QJsonValue fromInt64(qint64 value) { return QJsonValue(value); }
QJsonArray fromStringList(const QStringList &list);

template<typename T, typename F>
QJsonArray fromList(const QList<T> &list, F element)
{
    QJsonArray array;
    for (const T &item : list)
        array.append(element(item));
    return array;
}

/// Writes `key` only when `value` holds something: absent optionals are omitted, never null.
template<typename T, typename F>
void insertOptional(QJsonObject &object, const QString &key, const std::optional<T> &value, F convert)
{
    if (value)
        object.insert(key, convert(*value));
}
inline void insertOptional(QJsonObject &object, const QString &key, const std::optional<QString> &value)
{
    if (value)
        object.insert(key, *value);
}

} // namespace halvic::json
