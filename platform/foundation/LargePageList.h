#pragma once

#include <cstddef>

namespace halvic {

/// Asks the system to back the whole 2 MiB pages inside [`data`, `data` + `bytes`) with large
/// pages when they are first touched. Only pages wholly inside the range are affected, so
/// memory around it keeps its own paging. A hint: where the system has no large pages, nothing
/// changes. Whether the system took the advice (false also for a range holding no whole page).
bool adviseLargePages(void *data, std::size_t bytes) noexcept;

/// The reverse: the whole 2 MiB pages inside the range are faulted in small pages from now on.
/// Large pages already backing them stay; whether the system took the advice.
bool adviseSmallPages(void *data, std::size_t bytes) noexcept;

} // namespace halvic
