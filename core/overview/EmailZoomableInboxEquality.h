#pragma once

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <optional>
#include <utility>

namespace halvic::observed {

// The Overview models announce a property only when its value really changed. Texts that people
// read compare by canonical equivalence (a precomposed letter equals the same letter with a
// combining mark), so a reply that only spells a message differently does not render the screen
// again; identifiers and map keys compare by code unit, as the cloud does.

/// Whether two texts are canonically equivalent.
bool sameText(const QString &a, const QString &b);
bool sameText(const std::optional<QString> &a, const std::optional<QString> &b);
/// Same keys (by code unit) with canonically equivalent texts.
bool sameTexts(const QMap<QString, QString> &a, const QMap<QString, QString> &b);

/// Stores `value` and tells whether it differs from what was stored.
template<typename T>
bool assign(T &stored, const T &value)
{
    const bool changed = !(stored == value);
    stored = value;
    return changed;
}

inline bool assignText(std::optional<QString> &stored, const std::optional<QString> &value)
{
    const bool changed = !sameText(stored, value);
    stored = value;
    return changed;
}

inline bool assignTexts(QMap<QString, QString> &stored, const QMap<QString, QString> &value)
{
    const bool changed = !sameTexts(stored, value);
    stored = value;
    return changed;
}

/// Account identifiers as the models keep them: without duplicates, sorted ascending.
QStringList normalizedIds(const QStringList &ids);

QVariantMap textMap(const QMap<QString, QString> &map);

template<typename Record>
QVariantList recordList(const QList<Record> &records)
{
    QVariantList list;
    list.reserve(records.size());
    for (const Record &record : records)
        list.append(record.toJson().toVariantMap());
    return list;
}

template<typename Record>
QVariantMap recordMap(const QMap<QString, Record> &records)
{
    QVariantMap map;
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        map.insert(it.key(), it.value().toJson().toVariantMap());
    return map;
}

template<typename Record>
QVariant optionalRecord(const std::optional<Record> &record)
{
    return record ? QVariant(record->toJson().toVariantMap()) : QVariant();
}

} // namespace halvic::observed
