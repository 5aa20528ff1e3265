#pragma once

#include "JsonDecodingError.h"
#include "foundation/Date.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QStringList>

#include <optional>
#include <type_traits>

/// Strict JSON reading for the records of the system.
///
/// Rules: a required key that is absent or null fails; a present value of the wrong JSON type fails
/// (booleans and numbers are never coerced into each other); an integer must be a whole number that
/// fits 64 bits; unknown keys are ignored; one bad element fails the whole array and with it the
/// document. Every failure is a JsonDecodingError naming the path of the bad value.
namespace halvic::json {

// Conversions of one value; they throw with an empty path, which callers extend.
QString toString(const QJsonValue &value);
qint64 toInt64(const QJsonValue &value);
bool toBool(const QJsonValue &value);
double toNumber(const QJsonValue &value);
/// A number of seconds since 2001 that Date::isSupported(); any other number fails.
Date toDate(const QJsonValue &value);
QJsonObject toObject(const QJsonValue &value);
QJsonArray toArray(const QJsonValue &value);
QStringList toStringList(const QJsonValue &value);
/// Any JSON value, unchanged (for fields kept as raw JSON).
inline QJsonValue toAny(const QJsonValue &value)
{
    return value;
}

/// Parses a whole document; malformed bytes fail with the parser's reason.
QJsonValue parse(const QByteArray &bytes);

/// Runs `body`, extending the path of any decoding failure by `segment`.
template<typename F>
auto under(const QString &segment, F &&body) -> decltype(body())
{
    try {
        return body();
    } catch (const JsonDecodingError &error) {
        throw error.under(segment);
    }
}

/// A converter for arrays whose elements are read by `element`; a bad element fails the array
/// with its index in the path.
template<typename F>
auto listOf(F element)
{
    using T = std::decay_t<decltype(element(QJsonValue()))>;
    return [element](const QJsonValue &value) {
        const QJsonArray array = toArray(value);
        QList<T> result;
        result.reserve(array.size());
        for (qsizetype index = 0; index < array.size(); ++index) {
            // The path segment is built only on failure: this loop runs for every element of
            // every stored list.
            try {
                result.append(element(array.at(index)));
            } catch (const JsonDecodingError &error) {
                throw error.under(QStringLiteral("[%1]").arg(index));
            }
        }
        return result;
    };
}

/// A converter for string enumerations: `fromRaw` gives std::nullopt for a word it does not know.
template<typename FromRaw>
auto enumeration(FromRaw fromRaw)
{
    return [fromRaw](const QJsonValue &value) {
        const QString raw = toString(value);
        auto parsed = fromRaw(raw);
        if (!parsed)
            throw JsonDecodingError({}, QStringLiteral("unknown value \"%1\"").arg(raw));
        return *parsed;
    };
}

/// Reads the keys of one JSON object by the strict rules above.
class ObjectReader
{
public:
    /// Fails unless `value` is an object.
    explicit ObjectReader(const QJsonValue &value);

    const QJsonObject &object() const { return m_object; }
    /// The key is present with a value other than null.
    bool has(const QString &key) const;

    template<typename F>
    auto required(const QString &key, F convert) const -> std::decay_t<decltype(convert(QJsonValue()))>
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            throw JsonDecodingError(key, QStringLiteral("required value is missing"));
        return under(key, [&] { return convert(value); });
    }

    /// Absent or null gives none; a present value must convert.
    template<typename F>
    auto optional(const QString &key, F convert) const -> std::optional<std::decay_t<decltype(convert(QJsonValue()))>>
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return under(key, [&] { return convert(value); });
    }

    /// Absent or null gives `fallback`; a present value must convert.
    template<typename F, typename T>
    auto withDefault(const QString &key, F convert, T fallback) const -> std::decay_t<decltype(convert(QJsonValue()))>
    {
        auto value = optional(key, convert);
        if (value)
            return std::move(*value);
        return fallback;
    }

    QString string(const QString &key) const { return required(key, toString); }
    qint64 int64(const QString &key) const { return required(key, toInt64); }
    bool boolean(const QString &key) const { return required(key, toBool); }
    double number(const QString &key) const { return required(key, toNumber); }
    Date date(const QString &key) const { return required(key, toDate); }
    QStringList stringList(const QString &key) const { return required(key, toStringList); }

    std::optional<QString> optionalString(const QString &key) const { return optional(key, toString); }
    std::optional<qint64> optionalInt64(const QString &key) const { return optional(key, toInt64); }
    std::optional<bool> optionalBoolean(const QString &key) const { return optional(key, toBool); }
    std::optional<double> optionalNumber(const QString &key) const { return optional(key, toNumber); }
    std::optional<Date> optionalDate(const QString &key) const { return optional(key, toDate); }
    std::optional<QStringList> optionalStringList(const QString &key) const { return optional(key, toStringList); }

private:
    QJsonObject m_object;
};

} // namespace halvic::json
