#pragma once

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The rule editor's approval choice for a focus action's stored approval value: "always",
/// "safe_only" or "never". Only the exact words "never" and "safe_only" keep their meaning;
/// anything else, or no value, asks for approval every time.
QString normalizedApprovalTag(const std::optional<QString> &stored);

} // namespace halvic
