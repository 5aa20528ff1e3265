#pragma once

#include "TestSupport.h"
#include "json/JsonDecodingError.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonObject>

// Helpers shared by the tests of the mail cloud records.
namespace halvic::test {

/// The canonical bytes of a JSON text, so that key order and number spelling never matter
/// when two documents are compared.
inline QByteArray canonical(const QByteArray &jsonText)
{
    return json::encode(jsonValue(jsonText), json::JsonStyle::Canonical);
}

/// What decoding `jsonText` as `T` gives: the canonical form of the decoded record encoded
/// again, or "error at <path>" naming the value that failed.
template<typename T>
QByteArray decodeOutcome(const QByteArray &jsonText)
{
    try {
        return json::encode(T::fromJson(jsonValue(jsonText)).toJson(), json::JsonStyle::Canonical);
    } catch (const JsonDecodingError &error) {
        return "error at " + error.path().toUtf8();
    }
}

/// The outcome a table row expects: an "error at …" text as it stands, a JSON text in
/// canonical form.
inline QByteArray expectedOutcome(const QByteArray &expected)
{
    return expected.startsWith("error at ") ? expected : canonical(expected);
}

/// `base` with every member of the object `patch` put in; a member whose value is null
/// removes the key, so one valid fixture serves a whole table of broken variants.
inline QJsonObject patched(QJsonObject base, const QByteArray &patch)
{
    const QJsonObject changes = jsonValue(patch).toObject();
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it) {
        if (it.value().isNull())
            base.remove(it.key());
        else
            base.insert(it.key(), it.value());
    }
    return base;
}

} // namespace halvic::test
