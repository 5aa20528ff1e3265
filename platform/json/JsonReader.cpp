/*
 * Converts single JSON values strictly: each converter checks the JSON type before reading,
 * because Qt's own accessors return a default on a mismatch instead of failing. Failures are
 * thrown with an empty path, which under and listOf extend on the way out. ObjectReader applies
 * these converters to the keys of one object, and parse supplies the top-level value.
 */
#include "JsonReader.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>
#include <QtCore/QVariant>

#include <cmath>

namespace halvic::json {

namespace {

QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a Boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("nothing");
}

// Being noreturn, it ends the converter that calls it, so the read after each check sees only the
// right type.
[[noreturn]] void wrongType(const char *expected, const QJsonValue &value)
{
    throw JsonDecodingError({},
                            QStringLiteral("expected %1, found %2").arg(QLatin1StringView(expected), typeName(value)));
}

} // namespace

QString toString(const QJsonValue &value)
{
    if (!value.isString())
        wrongType("a string", value);
    return value.toString();
}

qint64 toInt64(const QJsonValue &value)
{
    if (!value.isDouble())
        wrongType("an integer", value);
    // Qt keeps integers that were written without fraction or exponent exactly; other numbers
    // arrive as doubles and count only when whole and inside the 64-bit range.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    // The largest qint64, 2^63 - 1, has no exact double and would round up to 2^63, so the upper
    // bound is exclusive while -2^63 is allowed. Thus 3.0 gives 3, while 3.5 and 2^63 fail. The
    // check must precede the cast, which is undefined outside the range.
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(number) || std::trunc(number) != number || number < -limit || number >= limit)
        throw JsonDecodingError({}, QStringLiteral("number %1 is not a 64-bit integer").arg(number));
    return static_cast<qint64>(number);
}

bool toBool(const QJsonValue &value)
{
    if (!value.isBool())
        wrongType("a Boolean", value);
    return value.toBool();
}

double toNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        wrongType("a number", value);
    return value.toDouble();
}

Date toDate(const QJsonValue &value)
{
    const Date date(toNumber(value));
    if (!date.isSupported())
        throw JsonDecodingError(
            {}, QStringLiteral("date %1 is outside the supported range").arg(date.secondsSinceReferenceDate()));
    return date;
}

QJsonObject toObject(const QJsonValue &value)
{
    if (!value.isObject())
        wrongType("an object", value);
    return value.toObject();
}

QJsonArray toArray(const QJsonValue &value)
{
    if (!value.isArray())
        wrongType("an array", value);
    return value.toArray();
}

QStringList toStringList(const QJsonValue &value)
{
    // listOf adds the index, so a number in third place fails with the path "[2]".
    return listOf(toString)(value);
}

QJsonValue parse(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Checked first, so malformed bytes are reported with their offset and not as a wrong
    // top-level type.
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodingError(
            {}, QStringLiteral("malformed JSON at offset %1: %2").arg(error.offset).arg(error.errorString()));
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    throw JsonDecodingError({}, QStringLiteral("expected an object or an array"));
}

ObjectReader::ObjectReader(const QJsonValue &value)
    : m_object(toObject(value))
{
}

// Treats null like an absent key, the same test that required and optional make.
bool ObjectReader::has(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    return !value.isUndefined() && !value.isNull();
}

} // namespace halvic::json
