#pragma once

namespace halvic {

/// How many threads the application's shared pool runs: called once the application object exists,
/// before any work is handed to the pool.
class HalvicWorkerThreads
{
public:
    /// As many threads as the machine has cores: the list's derivation and the other chunked
    /// work take every one. The load of a stored mailbox takes at most four of them (its steps
    /// one thread at a time can take do not keep more busy).
    static void limitPool();
};

} // namespace halvic
