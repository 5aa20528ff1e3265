// Opening the workspace of a signed-in owner: from the owner database to the model's first
// published display state (the newest threads, shown while the rest loads) and to the whole
// snapshot applied, through the model's own initial load (off the GUI thread, then applied).
//
// Each figure is printed beside its floor, measured in the same process over the same database:
// the store's own first-screen read and the store's own whole load, called directly. The ratio
// is what the model adds: the hops between threads, the hand-over to the workspace actor and
// the application of the result.
//
// The mailbox is the performance fixture cut to 10,000 and 100,000 messages.
#include "BenchMailbox.h"
#include "BenchSupport.h"
#include "app-core/identity/HalvicAppIdentity.h"
#include "core/model/EmailFixtureData.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailFeedRuleStore.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/store/EmailProjectionStore.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "foundation/UserDefaults.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <algorithm>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

const QString owner = u"owner-1"_s;

struct Mailbox
{
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();

    std::shared_ptr<EmailProjectionStore> store() const
    {
        auto store = std::make_shared<EmailProjectionStore>(
            defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
            QUrl::fromLocalFile(dir.filePath(u"tenants"_s)), std::nullopt,
            std::make_shared<EmailKeychainLocalKeys>(keychain), std::nullopt);
        store->activateOwner(owner);
        return store;
    }
};

/// One owner database per size, written once.
Mailbox &mailbox(int count)
{
    static std::map<int, std::unique_ptr<Mailbox>> mailboxes;
    std::unique_ptr<Mailbox> &slot = mailboxes[count];
    if (!slot) {
        slot = std::make_unique<Mailbox>();
        slot->defaults = std::make_unique<UserDefaults>(slot->dir.filePath(u"defaults.json"_s));
        const ChunkedList<EmailMessageProjection> messages = bench::mailboxMessages(qint64(count), Date(800000000.0));
        slot->store()->saveSnapshot(EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages),
                                                                 {}, {}, Date(800000000.0)),
                                    true, false);
    }
    return *slot;
}

struct LoadTimes
{
    double firstDisplayMs = 0;
    double wholeMs = 0;
};

/// A fresh model over a fresh store of the mailbox, loaded the way the application loads it.
LoadTimes loadOnce(Mailbox &box)
{
    EmailWorkspaceViewModel::Dependencies deps(*box.defaults);
    deps.store = box.store();
    deps.contentStore =
        std::make_shared<EmailContentStore>(QUrl::fromLocalFile(box.dir.filePath(u"content"_s)),
                                            HalvicAppIdentity::emailMac, u"personal-inbox"_s, std::nullopt, false);
    deps.ruleStore =
        std::make_shared<EmailFeedRuleStore>(box.defaults.get(), EmailFeedRuleStore::customRulesKey, std::nullopt);
    deps.runsStartupMaintenance = false;
    deps.cloudSessionIsAuthorized = false;
    EmailWorkspaceViewModel model(std::move(deps));

    LoadTimes times;
    QElapsedTimer timer;
    QEventLoop loop;
    QObject::connect(&model, &EmailWorkspaceViewModel::initialDisplayChanged, &loop, [&] {
        if (model.initialDisplay() && times.firstDisplayMs == 0)
            times.firstDisplayMs = double(timer.nsecsElapsed()) / 1e6;
    });
    QObject::connect(&model, &EmailWorkspaceViewModel::hasLoadedSnapshotFromStoreChanged, &loop, [&] {
        times.wholeMs = double(timer.nsecsElapsed()) / 1e6;
        loop.quit();
    });
    timer.start();
    model.loadForInitialDisplay(HalvicAppIdentity::emailMac);
    if (!model.hasLoadedSnapshotFromStore()) {
        QTimer::singleShot(600000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The actor's worker and the last hand-over finish before the model goes.
    QCoreApplication::processEvents();
    return times;
}

void BM_FirstDisplay(benchmark::State &state)
{
    Mailbox &box = mailbox(int(state.range(0)));
    double total = 0;
    for (auto _ : state) {
        const double ms = loadOnce(box).firstDisplayMs;
        state.SetIterationTime(ms / 1000.0);
        total += ms / 1000.0;
    }
    const double floor = bench::secondsPerRun([&] { benchmark::DoNotOptimize(box.store()->loadFirstScreen(200)); });
    bench::reportRatio(state, floor, total / double(state.iterations()));
}

void BM_WholeSnapshot(benchmark::State &state)
{
    Mailbox &box = mailbox(int(state.range(0)));
    double total = 0;
    for (auto _ : state) {
        const double ms = loadOnce(box).wholeMs;
        state.SetIterationTime(ms / 1000.0);
        total += ms / 1000.0;
    }
    const double floor = bench::secondsPerRun([&] { benchmark::DoNotOptimize(box.store()->loadSnapshot(false)); });
    bench::reportRatio(state, floor, total / double(state.iterations()));
}

BENCHMARK(BM_FirstDisplay)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeSnapshot)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
