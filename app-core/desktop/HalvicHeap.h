#pragma once

#include <cstddef>

namespace halvic {

/// How the C library's heaps hand out memory: set at the very start of main, before any other
/// thread exists.
class HalvicHeap
{
public:
    /// An allocation of a mebibyte or more is a mapping of its own, given back to the system as
    /// it is freed. Left to itself the C library raises that bound to the largest block freed so
    /// far (up to 32 MB): after the start's load has freed its buffers, every later buffer of that
    /// size is carved from a thread's heap, which keeps the memory once it is freed. Elsewhere
    /// (sanitized builds, other C libraries) the heap stays as it is.
    static void prepareApplication();

    /// The smallest allocation served by a mapping of its own once prepared.
    static constexpr std::size_t smallestMapped = std::size_t(1) << 20;
};

} // namespace halvic
