/*
 * Caches the message as UTF-8, so what()'s pointer outlives the call.
 */
#include "UserFacingError.h"

namespace halvic {

const char *UserFacingError::what() const noexcept
{
    if (m_what.isEmpty())
        m_what = displayMessage().toUtf8();
    return m_what.constData();
}

} // namespace halvic
