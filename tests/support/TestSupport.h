#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

namespace halvic::test {

/// Parses a JSON text written in a test (object or array); fails the process on malformed input,
/// since that is a fault of the test itself.
QJsonValue jsonValue(const QByteArray &text);

// Edits of JSON fixtures, for cases that differ from a complete record in one member.

/// `object` with `key` set to `value`; an undefined value removes the key.
QJsonObject withKey(QJsonObject object, const QString &key, const QJsonValue &value);
/// The JSON object text `json` with `key` set to `value` (an undefined value removes it),
/// written again in the default encoder form.
QByteArray withKey(const QByteArray &json, const QString &key, const QJsonValue &value);
/// `patch` written over `object`, member by member; a null member removes its key.
QJsonObject patched(QJsonObject object, const QJsonObject &patch);

} // namespace halvic::test
