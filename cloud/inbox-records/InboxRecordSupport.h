#pragma once

#include "foundation/Date.h"
#include "foundation/RawEnum.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <initializer_list>
#include <optional>

namespace halvic {

/// The point in time of an inbox timestamp. The cloud sends some timestamps in seconds and some in
/// milliseconds without saying which; no plausible seconds value exceeds 10^10 (the year 2286), so
/// anything above it is taken as milliseconds.
Date halvicInboxDate(qint64 epoch);

} // namespace halvic

/// Helpers shared by the decoders and the equality of the inbox records.
namespace halvic::inbox {

/// Equality of displayed text: canonically equivalent spellings (a precomposed "é" and "e" with a
/// combining accent) are the same text. Identifiers, keys, hashes and revision tokens are compared
/// by code units instead, so they stay usable as map keys.
bool sameText(const QString &a, const QString &b);
bool sameText(const std::optional<QString> &a, const std::optional<QString> &b);
bool sameText(const QStringList &a, const QStringList &b);

/// JSON converter for enumerations of the inbox records: any string that is not a raw value reads
/// as `unknown`; a value that is not a string fails.
template<typename E>
E enumOrUnknown(const QJsonValue &value)
{
    return fromRaw<E>(json::toString(value)).value_or(E::unknown);
}

/// A JSON object of integers, keyed by text.
QMap<QString, qint64> toInt64Map(const QJsonValue &value);
QJsonObject fromInt64Map(const QMap<QString, qint64> &map);

/// A JSON object whose member values are read by `element`; a bad member fails with its key in the path.
template<typename F>
auto mapOf(F element)
{
    using T = std::decay_t<decltype(element(QJsonValue()))>;
    return [element](const QJsonValue &value) {
        const QJsonObject object = json::toObject(value);
        QMap<QString, T> result;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            result.insert(it.key(), json::under(it.key(), [&] { return element(it.value()); }));
        return result;
    };
}

/// The identifier given to a record that arrives without one: fresh at every decoding.
QString freshRecordId();

} // namespace halvic::inbox
