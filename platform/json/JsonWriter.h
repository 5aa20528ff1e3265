#pragma once

#include "foundation/Date.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QStringList>

#include <optional>
#include <utility>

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
/// where JSON has one and \u00XX with lower-case hex digits otherwise; U+FEFF (which the reader
/// would drop) and a lone surrogate (which UTF-8 cannot hold) are written as \uXXXX in lower
/// case; every other character, non-ASCII included, is written as UTF-8. So every string reads
/// back as written. Numbers: integers as integers; other numbers in
/// the shortest form that reads back exactly, without a fraction when whole (3.0 is "3").
/// NaN and infinities throw JsonEncodingError (Qt alone would write null).
QByteArray encode(const QJsonValue &value, JsonStyle style = JsonStyle::Default);

/// Lower-case hex SHA-256 of the canonical form of `value`.
QString canonicalHash(const QJsonValue &value);

// Builders for record encoders.
inline QJsonValue fromDate(Date date)
{
    return QJsonValue(date.secondsSinceReferenceDate());
}
inline QJsonValue fromInt64(qint64 value)
{
    return QJsonValue(value);
}
QJsonArray fromStringList(const QStringList &list);

/// `list`: a QList or ChunkedList.
template<typename List, typename F>
QJsonArray fromList(const List &list, F element)
{
    QJsonArray array;
    for (const auto &item : list)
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

// Record encoders that are written once for two outputs. A record declares
//   template<typename Out> void writeFields(Out &out) const;
// calling out.field / out.optional / out.record / out.records for each of its keys, and gets its
// QJsonObject from TreeOut and its bytes from StreamOut. The stream skips building a tree, which
// for a whole workspace costs more than writing the bytes.

/// Builds the record's QJsonObject.
class TreeOut
{
public:
    void field(const QString &key, const QString &value) { m_object.insert(key, value); }
    void field(const QString &key, qint64 value) { m_object.insert(key, value); }
    void field(const QString &key, bool value) { m_object.insert(key, value); }
    void field(const QString &key, Date value) { m_object.insert(key, fromDate(value)); }
    void field(const QString &key, const QStringList &value) { m_object.insert(key, fromStringList(value)); }

    template<typename T>
    void record(const QString &key, const T &value)
    {
        m_object.insert(key, of(value));
    }
    /// `values`: a QList or ChunkedList of records.
    template<typename List>
    void records(const QString &key, const List &values)
    {
        QJsonArray array;
        for (const auto &value : values)
            array.append(of(value));
        m_object.insert(key, array);
    }
    /// Writes `key` only when `value` holds something: absent optionals are omitted, never null.
    template<typename T>
    void optional(const QString &key, const std::optional<T> &value)
    {
        if (!value)
            return;
        if constexpr (requires(TreeOut & out) { value->writeFields(out); })
            record(key, *value);
        else
            field(key, *value);
    }

    template<typename T>
    static QJsonObject of(const T &value)
    {
        TreeOut out;
        value.writeFields(out);
        return std::move(out.m_object);
    }

private:
    QJsonObject m_object;
};

/// Writes the record's bytes directly, in the Default style of encode(), keys in the order the
/// record writes them.
class StreamOut
{
public:
    void field(const QString &key, const QString &value);
    void field(const QString &key, qint64 value);
    void field(const QString &key, bool value);
    void field(const QString &key, Date value);
    void field(const QString &key, const QStringList &value);

    template<typename T>
    void record(const QString &key, const T &value)
    {
        writeKey(key);
        writeRecord(value);
    }
    /// `values`: a QList or ChunkedList of records.
    template<typename List>
    void records(const QString &key, const List &values)
    {
        writeKey(key);
        m_out.append('[');
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i > 0)
                m_out.append(',');
            writeRecord(values.at(i));
        }
        m_out.append(']');
    }
    template<typename T>
    void optional(const QString &key, const std::optional<T> &value)
    {
        if (!value)
            return;
        if constexpr (requires(StreamOut & out) { value->writeFields(out); })
            record(key, *value);
        else
            field(key, *value);
    }

    /// The bytes of one record; NaN or infinite dates throw JsonEncodingError.
    template<typename T>
    static QByteArray of(const T &value)
    {
        QByteArray bytes;
        StreamOut out(bytes);
        out.writeRecord(value);
        return bytes;
    }

private:
    explicit StreamOut(QByteArray &out)
        : m_out(out)
    {
    }

    template<typename T>
    void writeRecord(const T &value)
    {
        m_out.append('{');
        StreamOut inner(m_out);
        value.writeFields(inner);
        m_out.append('}');
    }
    void writeKey(const QString &key);

    QByteArray &m_out;
    bool m_first = true;
};

} // namespace halvic::json
