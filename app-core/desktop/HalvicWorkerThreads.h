#pragma once

namespace halvic {

/// How many threads the application's shared pool runs: called once the application object exists,
/// before any work is handed to the pool.
class HalvicWorkerThreads
{
public:
    /// At most `poolLimit` threads, fewer where the machine has fewer cores. The pool's largest
    /// work, the load of a stored mailbox, has steps only one thread at a time can take (the read
    /// of its rows, the merge of each window's texts): past four threads the others mostly wait
    /// for those, and every thread more adds hand-offs between cores, which also slow the window's
    /// own threads. On eight cores the whole 100,000-message mailbox reached the list about a
    /// fifth sooner with four pool threads than with eight.
    static void limitPool();

    static constexpr int poolLimit = 4;
};

} // namespace halvic
