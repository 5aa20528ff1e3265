#pragma once

#include "core/model/EmailDraftWorkItem.h"

#include <optional>

namespace halvic {

/// Checks that `draft` may be stored over `previous` (its stored version, if any) without
/// changing the stamp of a send already journalled. Throws StorageError; changes nothing.
void validateSendGeneration(const EmailDraftWorkItem &draft, const std::optional<EmailDraftWorkItem> &previous);

} // namespace halvic
