#pragma once

#include "TestSupport.h"
#include "Thrown.h"
#include "json/JsonDecodingError.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace halvic::test {

/// The path of the decoding failure of `json` read as T, or none when it decodes.
template<typename T>
std::optional<QString> decodingFailure(const QByteArray &json)
{
    const auto error = thrown<JsonDecodingError>([&] { T::fromJson(jsonValue(json)); });
    return error ? std::optional(error->path()) : std::nullopt;
}

/// `record` written as the saved Overview writes it and read back.
template<typename T>
T reencoded(const T &record)
{
    return T::fromJson(json::parse(json::encode(record.toJson())));
}

template<typename T>
T decoded(const QByteArray &json)
{
    return T::fromJson(jsonValue(json));
}

} // namespace halvic::test
