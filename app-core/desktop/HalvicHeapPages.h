#pragma once

#include <cstddef>

namespace halvic {

/// Where the process's heap memory comes from: called at the very start of main, before any
/// other thread exists.
class HalvicHeapPages
{
public:
    /// On a system that gives 2 MB pages only to memory that asks for them, the heap's
    /// allocations are served from one range that asks for them. A start touches a few hundred
    /// megabytes of fresh memory (the stored mailbox, its rows, the window's buffers); page by
    /// page of 4 KB, the faults alone cost a multiple of the work that fills them, on virtual
    /// machines most. The range is only reserved: memory is resident once used, as before.
    /// Elsewhere (sanitized builds, other C libraries, huge pages always or never given) the
    /// heap stays as it is.
    static void prepareApplication();

    /// Once the start's bulk (the stored mailbox) is in memory: the part of the reservation the
    /// heap has not reached yet is faulted in 4 KB pages from then on. What comes after it (the
    /// list's rows, the window's textures and buffers) is smaller and more scattered: a 2 MB
    /// page around it is mostly memory nothing touched, resident all the same, and its faults
    /// are too few to weigh on the start. The pages already used stay large. Once per process;
    /// nothing where the heap was not set up for large pages.
    static void endLargePages();

    /// Whether the last prepareApplication() set the heap up for large pages.
    static bool isPrepared();

    /// The bytes of address space the heap reserves for them.
    static constexpr std::size_t reservedBytes = std::size_t(512) << 20;
};

} // namespace halvic
