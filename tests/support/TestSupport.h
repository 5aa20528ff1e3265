#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

namespace halvic::test {

/// Parses a JSON text written in a test (object or array); fails the process on malformed input,
/// since that is a fault of the test itself.
QJsonValue jsonValue(const QByteArray &text);

} // namespace halvic::test
