#include "EmailDockBadgeFormatter.h"

namespace halvic::EmailDockBadgeFormatter {

std::optional<QString> label(qint64 unreadCount)
{
    if (unreadCount < 1)
        return std::nullopt;
    return QString::number(unreadCount);
}

} // namespace halvic::EmailDockBadgeFormatter
