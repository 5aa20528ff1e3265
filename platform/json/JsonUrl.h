#pragma once

#include <QtCore/QJsonValue>
#include <QtCore/QUrl>

namespace halvic::json {

/// A non-empty text that is a valid URL when read strictly; anything else fails to decode.
QUrl toUrl(const QJsonValue &value);

} // namespace halvic::json
