#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace halvic {

/// A SHA-256 digest as 64 lower-case hexadecimal characters. Checksums are compared exactly, so
/// an upper-case rendering of the same digest is a different text.
QString sha256HexString(const QByteArray &digest);

/// The SHA-256 text of `bytes`.
QString sha256Text(const QByteArray &bytes);

} // namespace halvic
