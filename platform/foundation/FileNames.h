#pragma once

#include <QtCore/QString>

namespace halvic {

/// Keeps letters, marks, digits, "-" and "_" of `text` and puts "-" in place of every other
/// character, so the result can name a file or folder on any file system we write to.
QString replacingUnsafeNameCharacters(const QString &text);

} // namespace halvic
