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

/// A JSON object whose every member is a string; any other member value fails.
QMap<QString, QString> toStringMap(const QJsonValue &value);
QJsonObject fromStringMap(const QMap<QString, QString> &map);

} // namespace halvic::mailjson
