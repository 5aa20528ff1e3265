#include "HalvicHeapPages.h"

#include "foundation/LargePageList.h"

#include <QtCore/QFile>

#include <atomic>
#include <vector>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#include <unistd.h>
#define HALVIC_HEAP_PAGES 1
#endif

namespace halvic {

namespace {

bool prepared = false;

#ifdef HALVIC_HEAP_PAGES
/// Whether the kernel hands 2 MB pages only to ranges advised for them: with "always" every heap
/// has them already, with "never" none can.
bool largePagesOnAdvice()
{
    QFile file(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll().contains("[madvise]");
}
#endif

} // namespace

void HalvicHeapPages::prepareApplication()
{
#ifdef HALVIC_HEAP_PAGES
    if (prepared || !largePagesOnAdvice())
        return;
    constexpr std::size_t largePage = std::size_t(2) << 20;
    // The C library's largest size still served from the heap instead of a mapping of its own.
    constexpr std::size_t largestFromHeap = std::size_t(32) << 20;
    // Advice holds for a range that exists, and the heap grows by ranges of its own: it is grown
    // once by the whole reservation, advised, and given back to the allocator untouched. One heap
    // for every thread, so that the pool's threads use the advised range too (each thread's own
    // heap would be a mapping of the library's, never advised); the per-thread caches keep most
    // small allocations off its lock. The range stays with the heap instead of going back to the
    // system once free, and a single allocation up to 32 MB comes from it (a larger one is a
    // mapping of its own).
    if (mallopt(M_ARENA_MAX, 1) != 1 || mallopt(M_MMAP_THRESHOLD, int(largestFromHeap)) != 1
        || mallopt(M_TRIM_THRESHOLD, int(reservedBytes + largestFromHeap)) != 1)
        return;
    auto *const start = static_cast<char *>(sbrk(0));
    std::vector<void *> blocks;
    const std::size_t block = largestFromHeap - largePage;
    for (std::size_t reserved = 0; reserved < reservedBytes; reserved += block)
        blocks.push_back(malloc(block));
    auto *const end = static_cast<char *>(sbrk(0));
    // A heap that could not grow in place (its next range taken) is served from mappings far
    // from it: the range grown is then not what the blocks hold, and it is left without advice.
    // The first block may begin in the free end the heap had before.
    bool contiguous = start != reinterpret_cast<char *>(-1) && end > start;
    for (void *allocated : blocks) {
        const auto *at = static_cast<const char *>(allocated);
        contiguous = contiguous && at && at + block <= end && at + largestFromHeap > start;
    }
    if (contiguous)
        prepared = adviseLargePages(start, std::size_t(end - start));
    for (void *allocated : blocks)
        free(allocated);
#endif
}

void HalvicHeapPages::endLargePages()
{
#ifdef HALVIC_HEAP_PAGES
    static std::atomic_bool ended = false;
    if (!prepared || ended.exchange(true))
        return;
    // The heap's free end (the whole heap is the one arena) reaches up to the end of the range
    // grown: memory above its start was never handed out, or only for a while (its large pages
    // stay). The heap keeps the range: its trim threshold is above the reservation.
    auto *const end = static_cast<char *>(sbrk(0));
    const std::size_t freeEnd = mallinfo2().keepcost;
    if (end != reinterpret_cast<char *>(-1) && freeEnd > 0)
        adviseSmallPages(end - freeEnd, freeEnd);
#endif
}

bool HalvicHeapPages::isPrepared()
{
    return prepared;
}

} // namespace halvic
