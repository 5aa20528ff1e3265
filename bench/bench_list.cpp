// The All Mail list at 100,000 messages of the performance fixture.
//
// - Full derivation: filter, order, rows, sections and lookups. Its floor is sorting the same
//   threads by the same key (newest first), which any derivation must at least do. Each case
//   prints its warm mean, its fastest warm run and the CPU time of all threads per run.
//   Five cases: the derivation alone (its own message table; also in a zone with daylight
//   saving time), with the interaction index built first (a new snapshot, as the workspace runs
//   it), with a known index and no earlier rows (rows built from nothing over an unchanged
//   snapshot), and a search keystroke as the workspace derives it (known index, the shown rows
//   of the last derivation at hand).
// - An optimistic patch reaching the list model: a read toggle (one row changed) and an archive
//   (one row removed), each applied to the shown result and handed to the list model.
// - Memory of the derived rows: the heap the kept result holds (allocator bytes in use after
//   minus before) and the peak resident-set growth while deriving (the high-water mark is reset
//   just before, so memory freed by the fixture build cannot hide the derivation's own).
#include "BenchMailbox.h"
#include "BenchSupport.h"
#include "core/list/EmailAllMailDerivationResult.h"
#include "core/list/EmailMailboxInteractionIndex.h"
#include "core/list/EmailThreadRowListModel.h"
#include "core/list/FilteredThreadsCache.h"
#include "core/model/EmailFixtureData.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <malloc.h>
#include <optional>
#include <type_traits>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

const Date kNow(800000000.0);
/// The messages of the measured mailbox.
constexpr qint64 kMessages = 100000;

const EmailAllMailDerivationInput &fixtureInput()
{
    static const EmailAllMailDerivationInput input = [] {
        const EmailWorkspaceSnapshot snapshot = bench::mailboxSnapshot(kMessages, kNow);
        EmailAllMailDerivationInput in;
        in.threads = snapshot.threads;
        in.messages = snapshot.messages;
        in.connections = bench::mailboxConnections(kNow);
        in.mailboxFilter = EmailMailboxFilter::all;
        in.referenceDate = kNow;
        return in;
    }();
    return input;
}

double sortFloor(const EmailAllMailDerivationInput &input)
{
    return bench::secondsPerRun([&] {
        // The floor sorts the threads in one contiguous list.
        QList<EmailThreadProjection> threads = input.threads.toList();
        std::stable_sort(threads.begin(), threads.end(),
                         [](const auto &a, const auto &b) { return a.newestMessageAt > b.newestMessageAt; });
        benchmark::DoNotOptimize(threads);
    });
}

/// The least a derivation must do: put the threads in order by the same key, as pointers.
double pointerSortFloor(const EmailAllMailDerivationInput &input)
{
    return bench::secondsPerRun([&] {
        QList<const EmailThreadProjection *> threads;
        threads.reserve(input.threads.size());
        for (const EmailThreadProjection &thread : input.threads)
            threads.append(&thread);
        std::stable_sort(threads.begin(), threads.end(),
                         [](const auto *a, const auto *b) { return a->newestMessageAt > b->newestMessageAt; });
        benchmark::DoNotOptimize(threads);
    });
}

/// The process's resident-set high-water mark in bytes (VmHWM), 0 when unreadable.
qint64 peakResidentBytes()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

/// Resets the high-water mark to the current resident set; false where the kernel refuses.
bool resetPeakResident()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

/// CPU time of every thread of the process: the derivation runs its rows on the pool, so the
/// main thread's time alone understates its work, and wall time on a busy machine overstates it.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

/// Warm runs of `work` for about half a second: mean and fastest wall time, and the process's
/// CPU time per run, each run including the release of what it made (as before). A `work` that
/// returns its result also gets `derive_ms` / `derive_cpu_ms` (making it, up to the result in
/// hand: what a user waits for) and `release_ms` (freeing it, which the workspace does on the
/// pool, away from the list's latency), both per run.
template<typename F>
void reportWarmRuns(benchmark::State &state, F &&work)
{
    using Clock = std::chrono::steady_clock;
    int runs = 0;
    double fastest = 0;
    double made = 0;
    double madeCpu = 0;
    double released = 0;
    const double cpuStart = processCpuSeconds();
    const auto start = Clock::now();
    do {
        const auto runStart = Clock::now();
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
        } else {
            const double runCpu = processCpuSeconds();
            std::optional<decltype(work())> result(work());
            benchmark::DoNotOptimize(*result);
            const auto madeAt = Clock::now();
            made += std::chrono::duration<double>(madeAt - runStart).count();
            madeCpu += processCpuSeconds() - runCpu;
            result.reset();
            released += std::chrono::duration<double>(Clock::now() - madeAt).count();
        }
        const double wall = std::chrono::duration<double>(Clock::now() - runStart).count();
        fastest = runs == 0 ? wall : std::min(fastest, wall);
        ++runs;
    } while (Clock::now() - start < std::chrono::milliseconds(500) || runs < 3);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count() / runs;
    state.counters["warm_ms"] = wall * 1000.0;
    state.counters["fastest_ms"] = fastest * 1000.0;
    state.counters["cpu_all_threads_ms"] = (processCpuSeconds() - cpuStart) / runs * 1000.0;
    state.counters["runs"] = runs;
    if constexpr (!std::is_void_v<decltype(work())>) {
        state.counters["derive_ms"] = made / runs * 1000.0;
        state.counters["derive_cpu_ms"] = madeCpu / runs * 1000.0;
        state.counters["release_ms"] = released / runs * 1000.0;
    }
}

qint64 heapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

void BM_AllMailDerivation(benchmark::State &state)
{
    const EmailAllMailDerivationInput &input = fixtureInput();
    const QTimeZone zone = QTimeZone::utc();
    qsizetype rows = 0;
    for (auto _ : state) {
        const auto result = EmailAllMailDerivationResult::derive(input, zone);
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["messages"] = double(input.messages.size());
    state.counters["rows"] = double(rows);
    reportWarmRuns(state, [&] { return EmailAllMailDerivationResult::derive(input, zone); });
    state.counters["pointer_floor_ms"] = pointerSortFloor(input) * 1000.0;
    bench::reportRatio(state, sortFloor(input), state.counters["warm_ms"] / 1000.0);
}
BENCHMARK(BM_AllMailDerivation)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The same derivation in a zone with daylight saving time, as a user's own zone usually is: the
/// days of the rows' dates depend on the zone's offsets.
void BM_AllMailDerivationLocalZone(benchmark::State &state)
{
    const EmailAllMailDerivationInput &input = fixtureInput();
    const QTimeZone zone("Europe/Berlin");
    if (!zone.isValid()) {
        state.SkipWithError("no Europe/Berlin time zone on this machine");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(EmailAllMailDerivationResult::derive(input, zone));
    reportWarmRuns(state, [&] { return EmailAllMailDerivationResult::derive(input, zone); });
    bench::reportRatio(state, sortFloor(input), state.counters["warm_ms"] / 1000.0);
}
BENCHMARK(BM_AllMailDerivationLocalZone)->Unit(benchmark::kMillisecond)->UseRealTime();

/// What the workspace runs off the GUI thread for each derivation: the interaction index of the
/// snapshot, then the rows, whose messages are found through that index.
void BM_AllMailDerivationWithIndex(benchmark::State &state)
{
    const EmailAllMailDerivationInput &input = fixtureInput();
    const QTimeZone zone = QTimeZone::utc();
    const auto run = [&] {
        const auto index = EmailMailboxInteractionIndex::make({}, input.threads, input.messages);
        return EmailAllMailDerivationResult::derive(input, zone, index);
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(run());
    reportWarmRuns(state, run);
    bench::reportRatio(state, sortFloor(input), state.counters["warm_ms"] / 1000.0);
}
BENCHMARK(BM_AllMailDerivationWithIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

/// A derivation after a search, filter or pending action: the snapshot is unchanged, so the
/// workspace reuses the index it already has and derives only the rows.
void BM_AllMailDerivationKnownIndex(benchmark::State &state)
{
    const EmailAllMailDerivationInput &input = fixtureInput();
    const QTimeZone zone = QTimeZone::utc();
    const auto index = EmailMailboxInteractionIndex::make({}, input.threads, input.messages);
    const auto run = [&] { return EmailAllMailDerivationResult::derive(input, zone, index); };
    for (auto _ : state)
        benchmark::DoNotOptimize(run());
    reportWarmRuns(state, run);
    bench::reportRatio(state, sortFloor(input), state.counters["warm_ms"] / 1000.0);
}
BENCHMARK(BM_AllMailDerivationKnownIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

/// A search keystroke as the workspace derives it: the snapshot is unchanged (its index is
/// known) and the shown rows are the previous derivation's, whose rows the search keeps.
void BM_AllMailDerivationSearchKeystroke(benchmark::State &state)
{
    const EmailAllMailDerivationInput &input = fixtureInput();
    const QTimeZone zone = QTimeZone::utc();
    const auto index = EmailMailboxInteractionIndex::make({}, input.threads, input.messages);
    const EmailAllMailDerivationResult shown = EmailAllMailDerivationResult::derive(input, zone, index);
    EmailAllMailDerivationInput searching = input;
    searching.searchText = u"receipts"_s;
    const auto run = [&] { return EmailAllMailDerivationResult::derive(searching, zone, index, shown); };
    qsizetype rows = 0;
    for (auto _ : state) {
        const auto result = run();
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["rows"] = double(rows);
    reportWarmRuns(state, run);
    // Its floor: the same search over the same threads, as pointers, and no rows.
    const double floor = bench::secondsPerRun(
        [&] { benchmark::DoNotOptimize(EmailAllMailDerivationResult::filteredThreadList(searching, &index)); });
    bench::reportRatio(state, floor, state.counters["warm_ms"] / 1000.0);
}
BENCHMARK(BM_AllMailDerivationSearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The filtered-threads cache as the workspace rebuilds it on the GUI thread when its key
/// changes (a pending action added or removed): filter and order with the index at hand, then
/// the identifier list, set and positions.
void BM_FilteredThreadsCacheRebuild(benchmark::State &state)
{
    const EmailAllMailDerivationInput &input = fixtureInput();
    const auto index = EmailMailboxInteractionIndex::make({}, input.threads, input.messages);
    const auto run = [&] {
        return FilteredThreadsCache::make({}, EmailAllMailDerivationResult::filteredThreadList(input, &index));
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(run());
    reportWarmRuns(state, run);
}
BENCHMARK(BM_FilteredThreadsCacheRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DerivedRowsMemory(benchmark::State &state)
{
    const EmailAllMailDerivationInput &input = fixtureInput();
    double held = 0;
    double peak = 0;
    qsizetype rows = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const qint64 heapBefore = heapBytesInUse();
        const bool peakKnown = resetPeakResident();
        const qint64 peakBefore = peakResidentBytes();
        auto result = EmailAllMailDerivationResult::derive(input, QTimeZone::utc());
        held = double(heapBytesInUse() - heapBefore);
        peak = peakKnown ? double(peakResidentBytes() - peakBefore) : -1.0;
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    constexpr double MiB = 1024.0 * 1024.0;
    state.counters["rows"] = double(rows);
    state.counters["held_MiB"] = held / MiB;
    state.counters["held_bytes_per_row"] = held / double(std::max<qsizetype>(1, rows));
    state.counters["peak_rss_growth_MiB"] = peak < 0 ? -1.0 : peak / MiB;
}
BENCHMARK(BM_DerivedRowsMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

/// One patch of the shown result reaching the list model, undone by the next iteration's twin so
/// every run starts from the full list.
void BM_OptimisticReadToggle(benchmark::State &state)
{
    const auto shown = EmailAllMailDerivationResult::derive(fixtureInput(), QTimeZone::utc());
    EmailThreadRowListModel model;
    model.setResult(shown);
    const QString id = shown.rows().at(shown.size() / 2).id();
    EmailThreadProjection toggled = *shown.thread(id);
    for (auto _ : state) {
        toggled.isUnread = !toggled.isUnread;
        model.setResult(model.result().applying({{id, toggled}}, {}));
    }
    state.counters["rows"] = double(model.count());
}
BENCHMARK(BM_OptimisticReadToggle)->Unit(benchmark::kMicrosecond);

void BM_OptimisticArchive(benchmark::State &state)
{
    const auto shown = EmailAllMailDerivationResult::derive(fixtureInput(), QTimeZone::utc());
    EmailThreadRowListModel model;
    const QString id = shown.rows().at(1).id();
    for (auto _ : state) {
        state.PauseTiming();
        model.setResult(shown);
        state.ResumeTiming();
        model.setResult(model.result().applying({}, {id}));
    }
    state.counters["rows"] = double(model.count());
}
BENCHMARK(BM_OptimisticArchive)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
