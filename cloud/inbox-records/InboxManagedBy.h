#pragma once

#include "foundation/RawEnum.h"

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// Who manages a configuration item: the user, or the assistant Zovo.
enum class InboxManagedBy { user, zovo, unknown };

QString toRaw(InboxManagedBy value);
template<>
std::optional<InboxManagedBy> fromRaw<InboxManagedBy>(const QString &raw);

} // namespace halvic
