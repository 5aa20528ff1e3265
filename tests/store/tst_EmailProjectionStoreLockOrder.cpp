/*
 * Runs session-gated operations, snapshot saves and snapshot loads against one store from seven
 * threads, to catch locks taken in conflicting orders. The owner is signed in once and the session
 * stays current throughout, so gated calls get past the gate to the work behind it. Results of
 * single calls are ignored: the test counts finished calls and then checks that the store still
 * answers. A hang ends the process after 120 seconds.
 */
#include "../commands/MailCommandFixtures.h"

#include "core/store/EmailProjectionStore.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

EmailOverviewCacheSnapshot overview(const EmailOverviewCacheScope &scope, qint64 position)
{
    EmailOverviewCacheSnapshot snapshot;
    snapshot.id = scope.storageKey();
    snapshot.owner = test::owner;
    snapshot.scope = scope;
    snapshot.savedAt = Date::fromEpochMilliseconds(1'765'000'000'000 + position);
    snapshot.lastResolvedPosition = position;
    return snapshot;
}

// Each round flips the unread flag of all 20 messages, so m0 is unread in round 0 and read in
// round 1. A save therefore has changes to write, while the ids and the count stay the same for
// the final check.
EmailWorkspaceSnapshot snapshotAt(int round)
{
    ChunkedList<EmailMessageProjection> messages;
    for (int index = 0; index < 20; ++index) {
        EmailMessageProjection message = test::message(u"m%1"_s.arg(index));
        message.isUnread = (index + round) % 2 == 0;
        messages.append(message);
    }
    return EmailWorkspaceSnapshot::make(messages, {}, {}, {}, Date::fromEpochMilliseconds(1'765'000'000'000 + round));
}

/// Runs every job on its own thread and waits for all of them. A store that deadlocks never
/// returns them, and a test that hangs would hide which case did: it ends the process instead.
void runToCompletion(const std::vector<std::function<void()>> &jobs, std::chrono::seconds limit)
{
    std::mutex mutex;
    std::condition_variable finished;
    int remaining = int(jobs.size());
    std::vector<std::thread> threads;
    for (const auto &job : jobs) {
        // The job is copied into its thread and the rest is captured by reference, which holds
        // because the threads are joined before this function returns. A job must not let an
        // exception escape: that would call std::terminate.
        threads.emplace_back([&, job] {
            job();
            std::lock_guard guard(mutex);
            --remaining;
            finished.notify_all();
        });
    }
    {
        std::unique_lock guard(mutex);
        // The predicate is tested before waiting and after each wake-up, so threads that finished
        // early and spurious wake-ups are both handled.
        if (!finished.wait_for(guard, limit, [&] { return remaining == 0; }))
            qFatal("store operations deadlocked: %d of %d threads never finished", remaining, int(jobs.size()));
    }
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace

class TstEmailProjectionStoreLockOrder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void gatedOperationsFinishBesideSnapshotLoadsAndSaves();
};

void TstEmailProjectionStoreLockOrder::gatedOperationsFinishBesideSnapshotLoadsAndSaves()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    UserDefaults defaults(dir.filePath(u"defaults.json"_s));
    auto keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>());
    EmailProjectionStore store(&defaults, EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
                               QUrl::fromLocalFile(dir.filePath(u"tenants"_s)), test::owner, keys, std::nullopt);
    const EmailOverviewCacheSession session = *store.currentSession();
    store.saveSnapshot(snapshotAt(0), false, false);

    constexpr int rounds = 150;
    std::atomic<int> gatedRuns = 0;
    std::atomic<int> snapshotRuns = 0;
    // Every operation that passes a session gate, each in turn; failures of the operation itself
    // (a revision that moved on, a backup that is not one) are fine: only finishing matters.
    const auto gated = [&](int thread) {
        const EmailOverviewCacheScope scope({u"acct-%1"_s.arg(thread)}, {});
        for (int round = 0; round < rounds; ++round) {
            // Ids such as op-1-7 differ by thread and round, so each save is for a new entry,
            // which fits the expected revision 0.
            const QString id = u"op-%1-%2"_s.arg(thread).arg(round);
            EmailMailCommandEntry entry = test::entry(u"archive"_s, {test::message(u"held-%1"_s.arg(id))});
            entry.id = id;
            const std::vector<std::function<void()>> operations{
                [&] { store.saveMailCommand(entry, 0, session); },
                [&] { store.mailCommands(0, session); },
                [&] { store.mailCommand(id, session); },
                [&] { store.latestSendEntry(u"draft-1"_s, session); },
                [&] { store.applyMailCommandReceipt(entry, session); },
                [&] { store.exportDrafts({}, true, session); },
                [&] { store.restoreDraftBackup("not a backup", session); },
                [&] { store.saveOverview(overview(scope, round), session); },
                [&] { store.loadSavedOverview(scope, session); },
            };
            for (const auto &operation : operations) {
                try {
                    operation();
                } catch (const std::exception &) {
                }
                // Counted after the catch, so a call that throws still counts as finished.
                ++gatedRuns;
            }
        }
    };
    const auto snapshots = [&](int thread) {
        for (int round = 0; round < rounds; ++round) {
            try {
                // Of the thread numbers 0 to 3, the even ones save and the odd ones load, giving
                // two of each.
                if (thread % 2 == 0)
                    store.saveSnapshot(snapshotAt(round + 1), false, false);
                else
                    store.loadSnapshot(false);
                store.lastBackgroundWriteErrorMessage();
            } catch (const std::exception &) {
            }
            ++snapshotRuns;
        }
    };

    std::vector<std::function<void()>> jobs;
    for (int thread = 0; thread < 3; ++thread) {
        jobs.emplace_back([&, thread] { gated(thread); });
        jobs.emplace_back([&, thread] { snapshots(thread); });
    }
    jobs.emplace_back([&] { snapshots(3); });
    runToCompletion(jobs, std::chrono::seconds(120));

    // Three gated threads times 150 rounds times nine operations is 4050; four snapshot threads
    // times 150 rounds is 600. Adding to the operations list means changing the 9.
    QCOMPARE(gatedRuns.load(), 3 * rounds * 9);
    QCOMPARE(snapshotRuns.load(), 4 * rounds);
    // The store still works for everyone after the storm.
    QCOMPARE(store.loadSnapshot(false).messages.size(), 20);
    QVERIFY(!store.mailCommands(0, session).isEmpty());
}

QTEST_GUILESS_MAIN(TstEmailProjectionStoreLockOrder)
#include "tst_EmailProjectionStoreLockOrder.moc"
