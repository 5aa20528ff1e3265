// Counts the text layouts of a process, for bench_allmailscroll:
//
//   LD_PRELOAD=build/release/bin/libhalvic_count_text_layouts.so build/release/bin/bench_allmailscroll
//
// Loaded ahead of Qt, it takes the calls every Text item makes to QTextLayout::beginLayout() (one
// per laid-out text, and one more for the shortened text of an elided one), counts them and passes
// them on. The benchmark reads the count, when the module is loaded, as layouts per frame.
#include <QtGui/QTextLayout>

#include <atomic>
#include <dlfcn.h>

namespace {

std::atomic<long long> layouts = 0;

} // namespace

void QTextLayout::beginLayout()
{
    using Begin = void (*)(QTextLayout *);
    static const auto next = reinterpret_cast<Begin>(dlsym(RTLD_NEXT, "_ZN11QTextLayout11beginLayoutEv"));
    layouts.fetch_add(1, std::memory_order_relaxed);
    next(this);
}

extern "C" Q_DECL_EXPORT long long halvicTextLayouts()
{
    return layouts.load(std::memory_order_relaxed);
}
