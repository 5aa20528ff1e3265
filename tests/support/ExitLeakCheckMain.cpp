// The leak check at exit over blocks held by a dlopen'ed library's thread-local variable, in this
// thread and in one still running when the process ends (as the web engine's threads are).
//
//   halvic_exit_leak_check <library> keep|drop
//
// "keep" must end with status 0: the blocks are reachable and the check itself must not fail.
// "drop" loses both blocks, which the check must report.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "keep") != 0 && std::strcmp(argv[2], "drop") != 0)) {
        std::fprintf(stderr, "usage: %s <library> keep|drop\n", argv[0]);
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    using Hold = void (*)(bool);
    const auto hold = reinterpret_cast<Hold>(dlsym(library, "halvicHoldInThreadLocal"));
    if (!hold) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const bool keep = std::strcmp(argv[2], "keep") == 0;
    std::atomic<bool> held{false};
    std::thread running([&] {
        hold(keep);
        held = true;
        for (;;)
            pause();
    });
    running.detach();
    hold(keep);
    while (!held)
        usleep(1000);
    return 0;
}
