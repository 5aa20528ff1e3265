// A library loaded with dlopen whose thread-local variable holds the only pointer to a block: the
// loader gives each thread that touches it a dynamic TLS block of its own.
#include <cstdlib>

// Volatile, so that the optimiser keeps the block and each store of the pointer.
__attribute__((visibility("default"))) thread_local void *volatile halvicHeldBlock = nullptr;

extern "C" __attribute__((visibility("default"))) void halvicHoldInThreadLocal(bool keep)
{
    halvicHeldBlock = std::malloc(1000);
    if (!keep)
        halvicHeldBlock = nullptr;
}
