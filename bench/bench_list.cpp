// The All Mail list at 100,000 messages of the performance fixture.
//
// - Full derivation: filter, order, rows, sections and lookups. Its floor is sorting the same
//   threads by the same key (newest first), which any derivation must at least do.
// - An optimistic patch reaching the list model: a read toggle (one row changed) and an archive
//   (one row removed), each applied to the shown result and handed to the list model.
// - Memory of the derived rows, reported as the growth of the process's resident set.
#include "BenchSupport.h"
#include "core/list/EmailAllMailDerivationResult.h"
#include "core/list/EmailThreadRowListModel.h"
#include "core/model/EmailFixtureData.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

#include <algorithm>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

const Date kNow(800000000.0);
/// Threads of the fixture that hold (just over) 100,000 messages.
constexpr qint64 kThreads = 69030;

const EmailAllMailDerivationInput &fixtureInput()
{
    static const EmailAllMailDerivationInput input = [] {
        const EmailWorkspaceSnapshot snapshot = EmailFixtureData::largeMailboxSnapshot(kThreads, kNow);
        EmailAllMailDerivationInput in;
        in.threads = snapshot.threads;
        in.messages = snapshot.messages;
        in.connections = {EmailFixtureData::performanceFixtureConnection(kNow)};
        in.mailboxFilter = EmailMailboxFilter::all;
        in.referenceDate = kNow;
        return in;
    }();
    return input;
}

double sortFloor(const EmailAllMailDerivationInput &input)
{
    return bench::secondsPerRun([&] {
        QList<EmailThreadProjection> threads = input.threads;
        std::stable_sort(threads.begin(), threads.end(),
                         [](const auto &a, const auto &b) { return a.newestMessageAt > b.newestMessageAt; });
        benchmark::DoNotOptimize(threads);
    });
}

qint64 residentBytes()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * 4096 : 0;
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
    const double own =
        bench::secondsPerRun([&] { benchmark::DoNotOptimize(EmailAllMailDerivationResult::derive(input, zone)); });
    bench::reportRatio(state, sortFloor(input), own);
}
BENCHMARK(BM_AllMailDerivation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DerivedRowsMemory(benchmark::State &state)
{
    const EmailAllMailDerivationInput &input = fixtureInput();
    double bytes = 0;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        auto result = EmailAllMailDerivationResult::derive(input, QTimeZone::utc());
        bytes = double(residentBytes() - before);
        benchmark::DoNotOptimize(result);
    }
    state.counters["rows_MiB"] = bytes / (1024.0 * 1024.0);
    state.counters["bytes_per_row"] = bytes / double(std::max<qsizetype>(1, input.threads.size()));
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
