#include "TestSupport.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace halvic::test {

QJsonValue jsonValue(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("malformed JSON in a test: %s", qPrintable(error.errorString()));
    if (document.isArray())
        return document.array();
    return document.object();
}

} // namespace halvic::test
