// Linked into the tests that load Qt's web engine. The engine's own Chromium code frees some
// objects through a base type of another size, which the address sanitizer reports as a
// new-delete type mismatch inside libQt6WebEngineCore. Only those frees are taken as unsized
// ones here; a mismatched size from any other caller still reaches the sanitizer's own sized
// delete and is reported, and every other check stays on for the whole process.
#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
int __sanitizer_get_ownership(const volatile void *pointer);
std::size_t __sanitizer_get_allocated_size(const volatile void *pointer);
}

namespace {

using SizedDelete = void (*)(void *, std::size_t) noexcept;

bool calledFromWebEngine(const void *returnAddress)
{
    Dl_info info;
    return dladdr(returnAddress, &info) != 0 && info.dli_fname
        && std::strstr(info.dli_fname, "/libQt6WebEngineCore.so") != nullptr;
}

SizedDelete sanitizerSizedDelete()
{
    // The sanitizer's runtime comes first after the executable, which holds this definition.
    static const auto next = reinterpret_cast<SizedDelete>(dlsym(RTLD_NEXT, "_ZdlPvm"));
    return next;
}

} // namespace

// Only the sized form is replaced; the unsized one stays the sanitizer's own, which this one calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsized-deallocation"
void operator delete(void *pointer, std::size_t size) noexcept
{
    // The caller is looked up only for a size that does not match, which is rare.
    const bool mismatched =
        pointer && __sanitizer_get_ownership(pointer) && __sanitizer_get_allocated_size(pointer) != size;
    if (mismatched && !calledFromWebEngine(__builtin_return_address(0))) {
        const SizedDelete check = sanitizerSizedDelete();
        if (!check)
            std::abort();
        check(pointer, size);
        return;
    }
    ::operator delete(pointer);
}
#pragma GCC diagnostic pop
