#include "concurrency/Cancellation.h"
#include "concurrency/Debouncer.h"
#include "concurrency/ParallelChunks.h"
#include "concurrency/SerialQueue.h"
#include "concurrency/SignalLatch.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QScopeGuard>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace halvic;
using namespace std::chrono_literals;

namespace {

class Emitter : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void fired();
    void carried(const QByteArray &value);
};

QCoro::Task<> waitForFired(QObject *parent, Emitter *sender, std::chrono::milliseconds atMost, int &resumed,
                           std::optional<bool> &signalled)
{
    SignalLatch::Awaiter latch(SignalLatch::wait(parent, sender, &Emitter::fired, atMost));
    const bool came = co_await latch;
    ++resumed;
    signalled = came;
}

// As the PDF export waits for its page and its data: the value of the first emission.
QCoro::Task<> waitForCarried(QObject *parent, Emitter *sender, std::chrono::milliseconds atMost, int &resumed,
                             std::optional<QByteArray> &value)
{
    SignalLatch::ValueAwaiter<QByteArray> latch(
        SignalLatch::waitForValue<QByteArray>(parent, sender, &Emitter::carried, atMost));
    const std::optional<QByteArray> came = co_await latch;
    ++resumed;
    value = came;
}

} // namespace

class TstConcurrency : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void generationsGoStale();
    void restartingATaskCancelsThePrevious();
    void debouncerRunsOnlyTheLatest();
    void serialQueueKeepsOnlyTheLatestPendingJob();
    void chunksRunOnceEvenFromEveryThreadOfASaturatedPool();
    void aPoolBusyForAMomentStillHelps();
    void aThrowingChunkIsRethrownOnceNoChunkRuns_data();
    void aThrowingChunkIsRethrownOnceNoChunkRuns();
    void aSignalLatchResumesItsCoroutineOnce_data();
    void aSignalLatchResumesItsCoroutineOnce();
    void aValueLatchResumesOnceWithTheFirstValue_data();
    void aValueLatchResumesOnceWithTheFirstValue();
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

void TstConcurrency::aPoolBusyForAMomentStillHelps()
{
    // Every thread of the pool is busy when the work is split, and frees up while the caller is
    // inside its first chunk: a thread of the pool takes the second chunk then, rather than the
    // caller taking it after its first.
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    QSemaphore busy;
    QSemaphore release;
    for (int job = 0; job < 2; ++job) {
        pool.start([&] {
            busy.release();
            release.acquire();
        });
    }
    QVERIFY(busy.tryAcquire(2, 5000));
    const Qt::HANDLE caller = QThread::currentThreadId();
    QSemaphore secondRan;
    std::array<Qt::HANDLE, 2> ranOn{};
    runChunksInParallel(
        2,
        [&](qsizetype chunk) {
            ranOn[size_t(chunk)] = QThread::currentThreadId();
            if (chunk == 0) {
                release.release(2);
                secondRan.tryAcquire(1, 5000);
            } else {
                secondRan.release();
            }
        },
        &pool);
    QCOMPARE(ranOn[0], caller);
    QVERIFY(ranOn[1] != caller);
    QVERIFY(pool.waitForDone(5000));
}

void TstConcurrency::aThrowingChunkIsRethrownOnceNoChunkRuns_data()
{
    QTest::addColumn<bool>("callerThrows");
    QTest::newRow("on the calling thread") << true;
    QTest::newRow("on a pool thread") << false;
}

void TstConcurrency::aThrowingChunkIsRethrownOnceNoChunkRuns()
{
    // A chunk throws while chunks of other threads are running: the call may end only when none
    // runs any more (the work it was handed is gone once it has returned), and the exception comes
    // out on the calling thread, also when a pool thread threw it.
    QFETCH(bool, callerThrows);
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    const Qt::HANDLE caller = QThread::currentThreadId();
    std::atomic<int> started{0};
    std::atomic<int> inside{0};
    QSemaphore othersInside;
    QString error;
    try {
        runChunksInParallel(
            64,
            [&](qsizetype) {
                ++started;
                ++inside;
                const auto left = qScopeGuard([&inside] { --inside; });
                if ((QThread::currentThreadId() == caller) == callerThrows) {
                    // The other side is inside a chunk of its own before this one throws.
                    othersInside.tryAcquire(1, 5000);
                    throw std::runtime_error("refused");
                }
                othersInside.release();
                QThread::msleep(20);
            },
            &pool);
    } catch (const std::runtime_error &thrown) {
        error = QString::fromUtf8(thrown.what());
    }
    QCOMPARE(error, QStringLiteral("refused"));
    QCOMPARE(inside.load(), 0);
    // Nothing starts afterwards either.
    const int startedWhenItReturned = started.load();
    QVERIFY(pool.waitForDone(20000));
    QCOMPARE(started.load(), startedWhenItReturned);
}

void TstConcurrency::aSignalLatchResumesItsCoroutineOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("signalled");
    QTest::newRow("signals in one turn") << QStringLiteral("turn") << true;
    QTest::newRow("signals from another thread") << QStringLiteral("thread") << true;
    QTest::newRow("the time is up, then signals") << QStringLiteral("time") << false;
    QTest::newRow("the parent goes") << QStringLiteral("parent") << false;
}

void TstConcurrency::aSignalLatchResumesItsCoroutineOnce()
{
    QFETCH(QString, how);
    QFETCH(bool, signalled);
    auto parent = std::make_unique<QObject>();
    Emitter sender;
    int resumed = 0;
    std::optional<bool> came;
    const auto emitMany = [&sender] {
        for (int n = 0; n < 20; ++n)
            Q_EMIT sender.fired();
    };
    waitForFired(parent.get(), &sender, how == u"time" ? 1ms : 60s, resumed, came);
    QCOMPARE(resumed, 0);
    if (how == u"turn") {
        emitMany();
    } else if (how == u"thread") {
        std::thread(emitMany).join();
    } else if (how == u"time") {
        QTRY_COMPARE(resumed, 1);
        emitMany();
    } else {
        parent.reset();
        QCOMPARE(resumed, 1);
    }
    QTRY_COMPARE(resumed, 1);
    // Every emission has been delivered once this call, queued behind them, has run.
    bool delivered = false;
    QMetaObject::invokeMethod(
        &sender, [&delivered] { delivered = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(delivered);
    QCOMPARE(resumed, 1);
    QCOMPARE(came, std::optional<bool>(signalled));
}

void TstConcurrency::aValueLatchResumesOnceWithTheFirstValue_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("valued");
    QTest::newRow("signals twice in one turn") << QStringLiteral("turn") << true;
    QTest::newRow("signals twice from another thread") << QStringLiteral("thread") << true;
    QTest::newRow("the time is up, then signals") << QStringLiteral("time") << false;
    QTest::newRow("the parent goes, then signals") << QStringLiteral("parent") << false;
    // Both are pending when the event loop next runs: either may come first, never both.
    QTest::newRow("the time is up in the turn it signals") << QStringLiteral("race") << true;
}

void TstConcurrency::aValueLatchResumesOnceWithTheFirstValue()
{
    QFETCH(QString, how);
    QFETCH(bool, valued);
    auto parent = std::make_unique<QObject>();
    Emitter sender;
    int resumed = 0;
    std::optional<QByteArray> value;
    const auto emitTwice = [&sender] {
        Q_EMIT sender.carried(QByteArrayLiteral("%PDF first"));
        Q_EMIT sender.carried(QByteArrayLiteral("%PDF second"));
    };
    waitForCarried(parent.get(), &sender, how == u"time" || how == u"race" ? 1ms : 60s, resumed, value);
    QCOMPARE(resumed, 0);
    if (how == u"turn") {
        emitTwice();
    } else if (how == u"thread") {
        std::thread(emitTwice).join();
    } else if (how == u"time") {
        QTRY_COMPARE(resumed, 1);
        emitTwice();
    } else if (how == u"parent") {
        parent.reset();
        QCOMPARE(resumed, 1);
        emitTwice();
    } else {
        emitTwice();
        QThread::msleep(20);
    }
    QTRY_COMPARE(resumed, 1);
    bool delivered = false;
    QMetaObject::invokeMethod(
        &sender, [&delivered] { delivered = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(delivered);
    QCOMPARE(resumed, 1);
    if (how == u"race") {
        QVERIFY2(!value || *value == "%PDF first", value.value_or(QByteArray()).constData());
    } else {
        QCOMPARE(value, valued ? std::optional<QByteArray>("%PDF first") : std::nullopt);
    }
}

QTEST_GUILESS_MAIN(TstConcurrency)
#include "tst_Concurrency.moc"
