/*
 * Stores the reason as UTF-8 for what(), beside the failure's kind.
 */
#include "Keychain.h"

namespace halvic {

KeychainError::KeychainError(Kind kind, const QString &reason)
    : std::runtime_error(reason.toStdString())
    , m_kind(kind)
{
}

Keychain::~Keychain() = default;

} // namespace halvic
