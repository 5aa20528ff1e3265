#pragma once

#include <cstddef>

namespace halvic {

/// Asks the system to back the whole 2 MiB pages inside [`data`, `data` + `bytes`) with large
/// pages when they are first touched. Only pages wholly inside the range are affected, so
/// memory around it keeps its own paging. A hint: where the system has no large pages, nothing
/// changes. Whether the system took the advice (false also for a range holding no whole page).
bool adviseLargePages(void *data, std::size_t bytes) noexcept;

} // namespace halvic
