#include "LargePageList.h"

#include <cstdint>

#include <sys/mman.h>

namespace halvic {

bool adviseLargePages(void *data, std::size_t bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t largePage = std::uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + largePage - 1) & ~(largePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(largePage - 1);
    // Refused where the kernel has no large pages: the memory is then faulted in small pages,
    // as it would have been.
    return last > first && ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE) == 0;
#else
    (void)data;
    (void)bytes;
    return false;
#endif
}

} // namespace halvic
