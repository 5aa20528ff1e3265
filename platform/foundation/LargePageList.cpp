#include "LargePageList.h"

#include <cstdint>

#include <sys/mman.h>

namespace halvic {

namespace {

[[maybe_unused]] bool advise(void *data, std::size_t bytes, int advice) noexcept
{
    constexpr std::uintptr_t largePage = std::uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + largePage - 1) & ~(largePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(largePage - 1);
    return last > first && ::madvise(reinterpret_cast<void *>(first), last - first, advice) == 0;
}

} // namespace

bool adviseLargePages(void *data, std::size_t bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    // Refused where the kernel has no large pages: the memory is then faulted in small pages,
    // as it would have been.
    return advise(data, bytes, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
    return false;
#endif
}

bool adviseSmallPages(void *data, std::size_t bytes) noexcept
{
#ifdef MADV_NOHUGEPAGE
    return advise(data, bytes, MADV_NOHUGEPAGE);
#else
    (void)data;
    (void)bytes;
    return false;
#endif
}

} // namespace halvic
