#pragma once

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QMap>

/// Small pieces shared by the coders of the mail cloud records.
namespace halvic::mailjson {

inline QJsonValue fromBool(bool value)
{
    return QJsonValue(value);
}

template<typename T>
QJsonValue fromRecord(const T &record)
{
    return record.toJson();
}

template<typename T>
QJsonArray fromRecords(const QList<T> &records)
{
    return json::fromList(records, [](const T &record) { return QJsonValue(record.toJson()); });
}

/// Converter for an array whose every element is a record `T`.
template<typename T>
auto recordsOf()
{
    return json::listOf(&T::fromJson);
}

/// A time of the cloud: an integer of milliseconds since 1970 whose instant Date::isSupported(),
/// the range every store reads back; any other value fails, so such a date never gets stored.
qint64 toEpochMilliseconds(const QJsonValue &value);

/// A JSON object whose every member is a string; any other member value fails.
QMap<QString, QString> toStringMap(const QJsonValue &value);
QJsonObject fromStringMap(const QMap<QString, QString> &map);

} // namespace halvic::mailjson
