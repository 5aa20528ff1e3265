/*
 * Reads a URL in two steps, toString for the type and a strict parse that corrects nothing.
 */
#include "JsonUrl.h"

#include "JsonReader.h"

namespace halvic::json {

QUrl toUrl(const QJsonValue &value)
{
    const QString text = toString(value);
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        throw JsonDecodingError({}, QStringLiteral("not a URL"));
    return url;
}

} // namespace halvic::json
