#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace halvic::bench {

/// Seconds per run of `work`, measured over enough runs to last about a quarter second.
/// Benchmarks divide their own time by such a floor, measured in the same process, so the
/// printed ratio does not depend on the machine.
template<typename F>
double secondsPerRun(F &&work)
{
    using Clock = std::chrono::steady_clock;
    int runs = 0;
    const auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    do {
        work();
        ++runs;
        elapsed = Clock::now() - start;
    } while (elapsed < std::chrono::milliseconds(250) || runs < 3);
    return std::chrono::duration<double>(elapsed).count() / runs;
}

/// Records the ratio of the benchmark's mean time per iteration to `floorSeconds`.
inline void reportRatio(benchmark::State &state, double floorSeconds, double ownSeconds)
{
    state.counters["floor_ms"] = floorSeconds * 1000.0;
    state.counters["ratio"] = floorSeconds > 0 ? ownSeconds / floorSeconds : 0.0;
}

} // namespace halvic::bench
