#pragma once

#include "EmailStorageHelpers.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QUrl>

#include <type_traits>

namespace halvic {

namespace detail {
template<typename T>
struct IsQList : std::false_type
{
};
template<typename T>
struct IsQList<QList<T>> : std::true_type
{
    using Element = T;
};

template<typename T>
QJsonValue toJsonValue(const T &value)
{
    if constexpr (IsQList<T>::value)
        return json::fromList(value, [](const auto &element) { return QJsonValue(element.toJson()); });
    else
        return QJsonValue(value.toJson());
}

template<typename T>
T fromJsonValue(const QJsonValue &value)
{
    if constexpr (IsQList<T>::value)
        return json::listOf(&IsQList<T>::Element::fromJson)(value);
    else
        return T::fromJson(value);
}
} // namespace detail

/// Exactly one JSON-coded value in exactly one file. It holds no lock: its fields never change,
/// and every write replaces the file in one rename, so a concurrent load sees the old or the new
/// content. The order of writes is its owner's concern.
template<typename Value>
class EmailJSONFileStore
{
public:
    explicit EmailJSONFileStore(QUrl url)
        : m_url(std::move(url))
    {
    }

    const QUrl &url() const { return m_url; }

    /// Reads and decodes the file; nothing is cached. Throws EmailFileSystemError or JsonDecodingError.
    Value load() const { return detail::fromJsonValue<Value>(json::parse(storage::readFile(m_url.toLocalFile()))); }

    /// Encodes before touching the file system, so a value that cannot be encoded changes nothing.
    void save(const Value &value) const { write(json::encode(detail::toJsonValue(value))); }

    void write(const QByteArray &bytes) const { storage::writeFileAtomically(m_url.toLocalFile(), bytes); }

    /// A missing file is no error.
    void remove() const
    {
        QFile file(m_url.toLocalFile());
        if (!file.exists())
            return;
        if (!file.remove())
            throw EmailFileSystemError(file.fileName(), file.errorString());
    }

private:
    QUrl m_url;
};

} // namespace halvic
