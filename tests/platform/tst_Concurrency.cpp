#include "concurrency/Cancellation.h"
#include "concurrency/Debouncer.h"
#include "concurrency/ParallelChunks.h"
#include "concurrency/SerialQueue.h"

#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <array>
#include <atomic>

using namespace halvic;
using namespace std::chrono_literals;

class TstConcurrency : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void generationsGoStale();
    void restartingATaskCancelsThePrevious();
    void debouncerRunsOnlyTheLatest();
    void serialQueueKeepsOnlyTheLatestPendingJob();
    void chunksRunOnceEvenFromEveryThreadOfASaturatedPool();
};

void TstConcurrency::generationsGoStale()
{
    GenerationGuard guard;
    const quint64 first = guard.begin();
    QVERIFY(guard.isCurrent(first));
    const quint64 second = guard.begin();
    QVERIFY(!guard.isCurrent(first));
    QVERIFY(guard.isCurrent(second));
    guard.invalidate();
    QVERIFY(!guard.isCurrent(second));
}

void TstConcurrency::restartingATaskCancelsThePrevious()
{
    TaskHandle handle;
    const CancellationToken first = handle.restart();
    const CancellationToken copy = first;
    QVERIFY(handle.isActive());
    const CancellationToken second = handle.restart();
    QVERIFY(first.isCancelled());
    QVERIFY(copy.isCancelled());
    QVERIFY(!second.isCancelled());
    handle.cancel();
    QVERIFY(second.isCancelled());
    QVERIFY(!handle.isActive());
}

void TstConcurrency::debouncerRunsOnlyTheLatest()
{
    Debouncer debouncer(20ms);
    QStringList runs;
    debouncer.schedule([&] { runs.append(QStringLiteral("a")); });
    debouncer.schedule([&] { runs.append(QStringLiteral("b")); });
    QVERIFY(debouncer.isPending());
    QTRY_COMPARE(runs, QStringList{QStringLiteral("b")});
    debouncer.schedule([&] { runs.append(QStringLiteral("c")); });
    debouncer.cancel();
    // Scheduled after the cancel, "d" runs after "c" would have: only "d" follows "b".
    debouncer.schedule([&] { runs.append(QStringLiteral("d")); });
    QTRY_COMPARE(runs, (QStringList{QStringLiteral("b"), QStringLiteral("d")}));
    debouncer.schedule([&] { runs.append(QStringLiteral("e")); });
    debouncer.flush();
    QCOMPARE(runs.last(), QStringLiteral("e"));
}

void TstConcurrency::serialQueueKeepsOnlyTheLatestPendingJob()
{
    SerialQueue queue;
    QSemaphore started;
    QSemaphore release;
    std::mutex mutex;
    QList<int> ran;
    queue.enqueueLatest([&] {
        started.release();
        release.acquire();
        std::lock_guard lock(mutex);
        ran.append(1);
    });
    started.acquire(); // job 1 is running; the next two wait, and 3 replaces 2
    queue.enqueueLatest([&] {
        std::lock_guard lock(mutex);
        ran.append(2);
    });
    queue.enqueueLatest([&] {
        std::lock_guard lock(mutex);
        ran.append(3);
    });
    release.release();
    queue.waitForDone();
    QCOMPARE(ran, (QList<int>{1, 3}));
}

void TstConcurrency::chunksRunOnceEvenFromEveryThreadOfASaturatedPool()
{
    // Every thread of the pool runs a job that itself splits work over the same pool: nothing is
    // free to help, so each job must get through its chunks alone instead of waiting for threads.
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    constexpr int jobs = 2;
    constexpr qsizetype chunks = 200;
    std::array<std::array<std::atomic<int>, chunks>, jobs> runs{};
    QSemaphore bothStarted;
    for (int job = 0; job < jobs; ++job) {
        pool.start([&, job] {
            bothStarted.release();
            bothStarted.acquire(jobs); // both threads busy before either splits its work
            bothStarted.release(jobs);
            runChunksInParallel(
                chunks,
                [&runs, job](qsizetype chunk) {
                    runs[job][chunk].fetch_add(1);
                    QThread::usleep(50);
                },
                &pool);
        });
    }
    QVERIFY2(pool.waitForDone(20000), "a job waited for chunks no thread could take");
    for (int job = 0; job < jobs; ++job)
        for (qsizetype chunk = 0; chunk < chunks; ++chunk)
            QCOMPARE(runs[job][chunk].load(), 1);

    // From an idle thread it uses the pool's threads and still runs each chunk once.
    std::array<std::atomic<int>, chunks> alone{};
    runChunksInParallel(
        chunks, [&alone](qsizetype chunk) { alone[chunk].fetch_add(1); }, &pool);
    for (qsizetype chunk = 0; chunk < chunks; ++chunk)
        QCOMPARE(alone[chunk].load(), 1);
}

QTEST_GUILESS_MAIN(TstConcurrency)
#include "tst_Concurrency.moc"
