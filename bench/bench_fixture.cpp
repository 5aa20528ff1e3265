// Building the largest synthetic mailbox, which a performance run does before its first paint.
// The floor is copying as many thread projections as the mailbox holds: building cannot be
// cheaper than producing that many values once.
#include "BenchSupport.h"
#include "core/model/EmailFixtureData.h"

using namespace halvic;

namespace {

constexpr qint64 kThreads = 25000;
const Date kNow(800000000.0);

void BM_LargeMailboxSnapshot(benchmark::State &state)
{
    const EmailWorkspaceSnapshot reference = EmailFixtureData::largeMailboxSnapshot(kThreads, kNow);
    const double floor = bench::secondsPerRun([&] {
        ChunkedList<EmailThreadProjection> copy;
        copy.reserve(reference.threads.size());
        for (const EmailThreadProjection &thread : reference.threads)
            copy.append(EmailThreadProjection(thread)); // deep enough: each copy is a distinct value
        benchmark::DoNotOptimize(copy);
    });
    for (auto _ : state) {
        const EmailWorkspaceSnapshot snapshot = EmailFixtureData::largeMailboxSnapshot(kThreads, kNow);
        if (snapshot.threads.size() != kThreads) {
            state.SkipWithError("the mailbox did not hold 25000 threads");
            break;
        }
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["threads"] = double(kThreads);
    state.counters["messages"] = double(reference.messages.size());
    const double own =
        bench::secondsPerRun([&] { benchmark::DoNotOptimize(EmailFixtureData::largeMailboxSnapshot(kThreads, kNow)); });
    bench::reportRatio(state, floor, own);
}
BENCHMARK(BM_LargeMailboxSnapshot)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
