#pragma once

namespace halvic {

/// How many threads the application's shared pool runs: called once the application object exists,
/// before any work is handed to the pool.
class HalvicWorkerThreads
{
public:
    /// As many threads as the machine has cores. The pool's largest work, the load of a stored
    /// mailbox, decodes and derives in chunks on every thread it has.
    static void limitPool();
};

} // namespace halvic
