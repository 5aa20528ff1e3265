#include "JsonWriter.h"
#include "JsonDecodingError.h"
#include "crypto/Crypto.h"

#include <QtCore/QLocale>

#include <algorithm>
#include <cmath>

namespace halvic::json {

namespace {

void writeString(QByteArray &out, const QString &text, JsonStyle style)
{
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '/':
            if (style == JsonStyle::Default)
                out.append("\\/");
            else
                out.append('/');
            break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (byte < 0x20) {
                out.append("\\u00");
                out.append(hex[byte >> 4]);
                out.append(hex[byte & 0xf]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

void writeNumber(QByteArray &out, const QJsonValue &value)
{
    // toInteger() is exact for integers Qt read or stored as such, and for whole doubles in range;
    // asking with two fallbacks tells "not integral" apart from a genuine result.
    const double number = value.toDouble();
    if (!std::isfinite(number))
        throw JsonEncodingError(QStringLiteral("a number that is not finite cannot be written as JSON"));
    const qint64 integer = value.toInteger(0);
    if (integer != 0 || value.toInteger(1) == 0) {
        out.append(QByteArray::number(integer));
        return;
    }
    out.append(QByteArray::number(number, 'g', QLocale::FloatingPointShortest));
}

// Orders keys by Unicode scalar value; UTF-16 order differs for characters above U+FFFF.
bool scalarLess(const QString &a, const QString &b)
{
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

void writeValue(QByteArray &out, const QJsonValue &value, JsonStyle style);

void writeMember(QByteArray &out, bool &first, const QString &key, const QJsonValue &value, JsonStyle style)
{
    if (!first)
        out.append(',');
    first = false;
    writeString(out, key, style);
    out.append(':');
    writeValue(out, value, style);
}

void writeObject(QByteArray &out, const QJsonObject &object, JsonStyle style)
{
    out.append('{');
    bool first = true;
    if (style == JsonStyle::Canonical) {
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end(), scalarLess);
        for (const QString &key : std::as_const(keys))
            writeMember(out, first, key, object.value(key), style);
    } else {
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            writeMember(out, first, it.key(), it.value(), style);
    }
    out.append('}');
}

void writeValue(QByteArray &out, const QJsonValue &value, JsonStyle style)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: out.append("null"); break;
    case QJsonValue::Bool: out.append(value.toBool() ? "true" : "false"); break;
    case QJsonValue::Double: writeNumber(out, value); break;
    case QJsonValue::String: writeString(out, value.toString(), style); break;
    case QJsonValue::Array: {
        out.append('[');
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out.append(',');
            writeValue(out, array.at(i), style);
        }
        out.append(']');
        break;
    }
    case QJsonValue::Object: writeObject(out, value.toObject(), style); break;
    }
}

} // namespace

QByteArray encode(const QJsonValue &value, JsonStyle style)
{
    QByteArray out;
    writeValue(out, value, style);
    return out;
}

QString canonicalHash(const QJsonValue &value)
{
    return crypto::sha256Hex(encode(value, JsonStyle::Canonical));
}

QJsonArray fromStringList(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

} // namespace halvic::json
