#include "JsonWriter.h"
#include "JsonDecodingError.h"
#include "crypto/Crypto.h"

#include <QtCore/QLocale>
#include <QtCore/QVariant>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace halvic::json {

namespace {

// Whether the non-ASCII unit at `i` must be escaped to read back as itself: the reader drops a
// U+FEFF wherever it stands, and UTF-8 has no form for half a surrogate pair (the conversion
// would write U+FFFD).
bool needsEscape(const char16_t *units, qsizetype i, qsizetype size)
{
    const char16_t unit = units[i];
    if (unit == 0xFEFF)
        return true;
    if (QChar::isHighSurrogate(unit))
        return i + 1 >= size || !QChar::isLowSurrogate(units[i + 1]);
    if (QChar::isLowSurrogate(unit))
        return i == 0 || !QChar::isHighSurrogate(units[i - 1]);
    return false;
}

constexpr char hexDigits[] = "0123456789abcdef";

// "\uXXXX" at `p`, which it moves past.
void writeUnitEscape(char *&p, char16_t unit)
{
    *p++ = '\\';
    *p++ = 'u';
    *p++ = hexDigits[unit >> 12];
    *p++ = hexDigits[(unit >> 8) & 0xf];
    *p++ = hexDigits[(unit >> 4) & 0xf];
    *p++ = hexDigits[unit & 0xf];
}

// The run of non-ASCII units from `i` that need no escape, in UTF-8 at `p`; returns where the
// run ends.
qsizetype writeNonAsciiRun(char *&p, QStringView text, qsizetype i)
{
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    qsizetype end = i + 1;
    while (end < size && units[end] >= 0x80 && !needsEscape(units, end, size))
        ++end;
    const QByteArray utf8 = text.sliced(i, end - i).toUtf8();
    std::memcpy(p, utf8.constData(), size_t(utf8.size()));
    p += utf8.size();
    return end;
}

// One ASCII unit at `p`, escaped where JSON asks for it.
void writeAsciiUnit(char *&p, char16_t unit, JsonStyle style)
{
    const auto escaped = [&p](char c) {
        *p++ = '\\';
        *p++ = c;
    };
    switch (unit) {
    case u'"': escaped('"'); break;
    case u'\\': escaped('\\'); break;
    case u'/':
        if (style == JsonStyle::Default)
            *p++ = '\\';
        *p++ = '/';
        break;
    case u'\b': escaped('b'); break;
    case u'\f': escaped('f'); break;
    case u'\n': escaped('n'); break;
    case u'\r': escaped('r'); break;
    case u'\t': escaped('t'); break;
    default:
        if (unit < 0x20)
            writeUnitEscape(p, unit);
        else
            *p++ = char(unit);
    }
}

// Writes straight into reserved room: this runs for every key and string of a document, and
// stored snapshots hold hundreds of thousands of them. Non-ASCII runs go through Qt's UTF-8
// conversion, so the bytes are exactly those of converting the whole string at once.
void writeString(QByteArray &out, QStringView text, JsonStyle style)
{
    // Worst case per UTF-16 unit: six bytes ("\u00XX", "\ufeff"); UTF-8 needs at most three.
    const qsizetype start = out.size();
    out.resize(start + 2 + 6 * text.size());
    char *p = out.data() + start;
    *p++ = '"';
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80)
            writeAsciiUnit(p, unit, style);
        else if (needsEscape(units, i, size))
            writeUnitEscape(p, unit);
        else
            i = writeNonAsciiRun(p, text, i) - 1;
    }
    *p++ = '"';
    out.truncate(p - out.constData());
}

void writeDouble(QByteArray &out, double number)
{
    if (!std::isfinite(number))
        throw JsonEncodingError(QStringLiteral("a number that is not finite cannot be written as JSON"));
    // Whole numbers are written without a fraction (3.0 is "3").
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (std::trunc(number) == number && number >= -limit && number < limit) {
        out.append(QByteArray::number(static_cast<qint64>(number)));
        return;
    }
    out.append(QByteArray::number(number, 'g', QLocale::FloatingPointShortest));
}

void writeNumber(QByteArray &out, const QJsonValue &value)
{
    // Integers that Qt read or stored as such stay exact 64-bit values, beyond the 2^53 a double keeps.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) {
        out.append(QByteArray::number(variant.toLongLong()));
        return;
    }
    writeDouble(out, value.toDouble());
}

void writeStringList(QByteArray &out, const QStringList &list)
{
    out.append('[');
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            out.append(',');
        writeString(out, list.at(i), JsonStyle::Default);
    }
    out.append(']');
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

void StreamOut::writeKey(const QString &key)
{
    if (!m_first)
        m_out.append(',');
    m_first = false;
    writeString(m_out, key, JsonStyle::Default);
    m_out.append(':');
}

void StreamOut::field(const QString &key, const QString &value)
{
    writeKey(key);
    writeString(m_out, value, JsonStyle::Default);
}

void StreamOut::field(const QString &key, qint64 value)
{
    writeKey(key);
    m_out.append(QByteArray::number(value));
}

void StreamOut::field(const QString &key, bool value)
{
    writeKey(key);
    m_out.append(value ? "true" : "false");
}

void StreamOut::field(const QString &key, Date value)
{
    writeKey(key);
    writeDouble(m_out, value.secondsSinceReferenceDate());
}

void StreamOut::field(const QString &key, const QStringList &value)
{
    writeKey(key);
    writeStringList(m_out, value);
}

QJsonArray fromStringList(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

} // namespace halvic::json
