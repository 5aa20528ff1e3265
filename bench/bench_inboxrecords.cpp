// Decoding one Overview page of 500 cards, against merely parsing the same bytes with Qt.
#include "BenchSupport.h"
#include "OverviewPageFixture.h"

#include "cloud/inbox-records/InboxOverviewProjection.h"

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <chrono>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

void decodeOverviewPage(benchmark::State &state)
{
    const QByteArray bytes = bench::overviewPageBytes();
    const double floor = bench::secondsPerRun([&] {
        QJsonDocument document = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(document);
    });
    // The clock is read once on each side of the loop, so own is a mean per page; work added
    // before the second reading would count as decoding.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Parsing is repeated in each iteration because the floor parses too: the ratio compares
        // text to finished records with text to a Qt document.
        InboxOverviewProjection page = InboxOverviewProjection::fromJson(json::parse(bytes));
        benchmark::DoNotOptimize(page);
    }
    const double own = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
        / static_cast<double>(state.iterations());
    bench::reportRatio(state, floor, own);
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

} // namespace

BENCHMARK(decodeOverviewPage)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
