// The Overview model with a page of 500 cards (all five sections): the whole first load (the
// configuration, the checkpoint, the page, the router link and the activity, each decoded and
// installed in the model) against decoding the same page with the records alone; and reading the
// saved copy of that Overview from the owner's store (SQLite, unsealing, decoding) against decoding
// the same copy's JSON with the records alone.
#include "BenchSupport.h"
#include "OverviewPageFixture.h"

#include "cloud/inbox-client/HalvicInboxCloudClient.h"
#include "core/overview/EmailZoomableInboxViewModel.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailOverviewCache.h"
#include "core/store/EmailProjectionStore.h"
#include "foundation/UserDefaults.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"
#include "keychain/InMemoryKeychain.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>

#include <chrono>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

const QStringList kAccounts{u"acct-1"_s};

const bench::OverviewCloudReplies &replies()
{
    return bench::overviewCloudReplies();
}

/// The transport answered from memory, so that only decoding and the model's own work are timed.
QCoro::Task<MailHttpResponse> answerFromMemory(MailHttpRequest request)
{
    // Only the end of the path selects the reply; method, query and headers are ignored. Every
    // answer is a 200, and an unknown path gets the empty list, so a request the model newly makes
    // would not show up here as a failure.
    const QString path = request.url.path();
    MailHttpResponse response;
    response.statusCode = 200;
    if (path.endsWith(u"/configuration"))
        response.body = replies().configuration;
    else if (path.endsWith(u"/checkpoints"))
        response.body = replies().checkpoint;
    else if (path.endsWith(u"/overview"))
        response.body = replies().overview;
    else if (path.endsWith(u"/router"))
        response.body = replies().router;
    else
        response.body = replies().emptyList;
    co_return response;
}

// Any value will do, as the transport above does not look at it.
QCoro::Task<std::optional<QString>> benchToken()
{
    co_return u"token"_s;
}

void loadOverviewPage(benchmark::State &state)
{
    const QByteArray bytes = replies().page;
    const double floor = bench::secondsPerRun([&] {
        InboxOverviewProjection page = InboxOverviewProjection::fromJson(json::parse(bytes));
        benchmark::DoNotOptimize(page);
    });
    // The .invalid domain is reserved and never resolves, so nothing can reach a real host through
    // this address. The client is shared by all iterations and its construction is not timed.
    const auto client = std::make_shared<const HalvicInboxCloudClient>(
        HalvicCloudConfiguration(QUrl(u"https://cloud.invalid/"_s), std::nullopt, 50), &answerFromMemory, &benchToken);
    qsizetype shown = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A new model for each iteration makes every refresh a first load; a reused one would
        // already hold the page. Its construction and destruction are part of the measured time.
        EmailZoomableInboxViewModel model(client, nullptr);
        // Blocks until the coroutine has finished, running an event loop if it must wait, which
        // needs the application object created in main.
        QCoro::waitFor(model.refreshOverview(kAccounts, kAccounts, CancellationToken()));
        shown = model.overview().needsYou.size() + model.overview().summaries.size()
            + model.overview().handledByZovo.size() + model.overview().routingConflicts.size()
            + model.overview().security.size();
    }
    const double own = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
        / static_cast<double>(state.iterations());
    // Checks the total over the five sections for the last load only, after the time has been
    // taken. A page that decoded to fewer cards would otherwise look like a fast result.
    if (shown != 5 * bench::cardsPerSection)
        state.SkipWithError("the page was not shown whole");
    bench::reportRatio(state, floor, own);
    state.counters["cards"] = static_cast<double>(shown);
}

// The directory and defaults are declared before the store, which points to defaults, so they
// outlive it. Saving happens once, ahead of the clock; the loop measures only loading and
// comparing.
void readSavedOverview(benchmark::State &state)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(u"defaults.json"_s));
    auto store = std::make_shared<EmailProjectionStore>(
        &defaults, EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
        QUrl::fromLocalFile(dir.filePath(u"tenants"_s)), u"user-1:personal"_s,
        std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>()), std::nullopt);
    // Dereferenced without a check, so the store must have a session for the owner it was given.
    // Save and load both use this one.
    const EmailOverviewCacheSession session = *store->currentSession();
    const EmailOverviewCacheScope scope(kAccounts, kAccounts);
    EmailOverviewCacheSnapshot snapshot;
    // The key comes from the same scope that load is given below.
    snapshot.id = scope.storageKey();
    snapshot.owner = session.owner;
    snapshot.scope = scope;
    // A fixed time keeps the saved JSON the same from run to run.
    snapshot.savedAt = Date::fromEpochMilliseconds(1'765'000'000'000);
    snapshot.overview = InboxOverviewProjection::fromJson(json::parse(replies().page));
    EmailOverviewCache cache(store);
    cache.save(snapshot, session);

    // The floor decodes the whole saved snapshot, with its scope and owner, not just the page
    // inside it.
    const QByteArray bytes = json::encode(snapshot.toJson());
    const double floor = bench::secondsPerRun([&] {
        EmailOverviewCacheSnapshot decoded = EmailOverviewCacheSnapshot::fromJson(json::parse(bytes));
        benchmark::DoNotOptimize(decoded);
    });
    bool equal = true;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        EmailOverviewCache::LoadResult loaded = cache.load(scope, session);
        // Testing the optional first keeps a missing copy from being dereferenced, so a failed
        // save or load ends as an error after the loop. The comparison runs inside the timed loop
        // and counts towards own.
        equal = equal && loaded.snapshot && loaded.snapshot->overview == snapshot.overview;
        benchmark::DoNotOptimize(loaded);
    }
    const double own = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
        / static_cast<double>(state.iterations());
    if (!equal)
        state.SkipWithError("the saved copy did not read back equal");
    bench::reportRatio(state, floor, own);
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

} // namespace

BENCHMARK(loadOverviewPage)->Unit(benchmark::kMillisecond);
BENCHMARK(readSavedOverview)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows; if any argument is left, the program exits with 1
    // before running a benchmark, so a mistyped filter does not start the full set.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
