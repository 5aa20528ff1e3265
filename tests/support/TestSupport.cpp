/*
 * Parses JSON fixtures and edits their members on copies, so the caller's object stays unchanged.
 */
#include "TestSupport.h"

#include "json/JsonWriter.h"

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

QJsonObject withKey(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

QByteArray withKey(const QByteArray &json, const QString &key, const QJsonValue &value)
{
    // An array text becomes an empty object here, so the result holds at most the one key.
    return json::encode(withKey(jsonValue(json).toObject(), key, value));
}

QJsonObject patched(QJsonObject object, const QJsonObject &patch)
{
    // Nested objects are replaced whole: {"a":{"b":1}} patched with {"a":{"c":2}} gives
    // {"a":{"c":2}}.
    for (auto it = patch.constBegin(); it != patch.constEnd(); ++it) {
        // Null means removal here, so only withKey can store a null member.
        if (it.value().isNull())
            object.remove(it.key());
        else
            object.insert(it.key(), it.value());
    }
    return object;
}

} // namespace halvic::test
