#include "HalvicHeap.h"

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif

namespace halvic {

void HalvicHeap::prepareApplication()
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    // Only the bound: each thread keeps the heap of its own the library gives it. The start's load
    // runs on every core while the window is made, and a heap shared by all would make the
    // window's thread wait for the load's allocations.
    mallopt(M_MMAP_THRESHOLD, int(smallestMapped));
#endif
}

} // namespace halvic
