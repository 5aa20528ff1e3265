#pragma once

#include <QtCore/QStringView>

namespace halvic {

/// Every character is an ASCII digit or one of a-f. Look-alikes such as full-width digits are
/// refused: an identifier is compared byte for byte by the cloud, so two spellings of one digest
/// must never both pass.
bool isLowerHex(QStringView text);

/// Exactly 64 lower-case hexadecimal characters: a send command's identifier and a draft
/// deletion's `discardOf` both take this form (a SHA-256 digest).
bool isMailCommandDigest(QStringView text);

} // namespace halvic
