#pragma once

#include <QtCore/QString>

#include <optional>

namespace halvic::EmailDockBadgeFormatter {

/// The launcher badge for an unread count: none below 1, else the plain decimal digits (no
/// grouping, no cap).
std::optional<QString> label(qint64 unreadCount);

} // namespace halvic::EmailDockBadgeFormatter
