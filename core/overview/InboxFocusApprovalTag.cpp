/*
 * Maps a stored approval value to a known tag; an empty optional equals neither literal and
 * reaches the last return.
 */
#include "InboxFocusApprovalTag.h"

namespace halvic {

QString normalizedApprovalTag(const std::optional<QString> &stored)
{
    if (stored == QStringLiteral("never"))
        return QStringLiteral("never");
    if (stored == QStringLiteral("safe_only"))
        return QStringLiteral("safe_only");
    return QStringLiteral("always");
}

} // namespace halvic
