#pragma once

#include "HalvicMailCloudError.h"
#include "json/JsonReader.h"

#include <QtCore/QByteArray>

namespace halvic {

/// Decodes a 2xx body by the strict record rules. The decoder's own reason is not passed on:
/// callers only need to know that the cloud's reply was unusable.
template<typename F>
auto decodeMailReply(const QByteArray &body, F fromJson) -> decltype(fromJson(QJsonValue()))
{
    try {
        return fromJson(json::parse(body));
    } catch (const JsonDecodingError &) {
        throw HalvicMailCloudError::invalidResponse();
    }
}

} // namespace halvic
