#pragma once

#include "HalvicInboxCloudError.h"
#include "json/JsonReader.h"

#include <QtCore/QByteArray>

namespace halvic {

/// Decodes a 2xx body by the record rules. The decoder's own reason is dropped: the caller only
/// learns that the cloud's reply was unusable.
template<typename F>
auto decodeInboxReply(const QByteArray &body, F fromJson) -> decltype(fromJson(QJsonValue()))
{
    try {
        return fromJson(json::parse(body));
    } catch (const JsonDecodingError &) {
        throw HalvicInboxCloudError::invalidResponse();
    }
}

} // namespace halvic
