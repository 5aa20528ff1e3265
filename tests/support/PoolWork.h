#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QSemaphore>
#include <QtCore/QThreadPool>
#include <QtTest/QTest>

#include <utility>

namespace halvic::test {

/// Lets the work a case left on the shared thread pool end, and the objects it left for deletion
/// go: none of it may run into the next case, or on past the end of the process while the
/// libraries under it are torn down. For a test's cleanup() and cleanupTestCase().
inline void finishPoolWork()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThreadPool::globalInstance()->waitForDone();
}

/// Returns once the shared pool is idle and every event posted to this thread before then has been
/// handled, work the pool posted back included: the sentinel for a check that something queued
/// (a deferred call, a task resumed from the pool) did not happen. Timers are not waited for.
inline bool flushQueuedWork()
{
    // The pool's work may itself wait for this thread, so events are handled while it runs.
    const auto poolIdle = [] { return QThreadPool::globalInstance()->activeThreadCount() == 0; };
    for (int round = 0; round < 100; ++round) {
        if (!QTest::qWaitFor(poolIdle, 10000))
            return false;
        bool reached = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
        if (!QTest::qWaitFor([&reached] { return reached; }, 10000))
            return false;
        if (QThreadPool::globalInstance()->activeThreadCount() == 0)
            return true;
    }
    return false;
}

/// Keeps every thread of the shared pool busy until release() (or the end of its scope), so work a
/// case starts there cannot end before the case has looked at what comes first. Nothing the case
/// does meanwhile may wait for the pool.
class PoolHold
{
public:
    PoolHold()
        : m_count(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_count; ++i)
            QThreadPool::globalInstance()->start([this] {
                m_started.release();
                m_gate.acquire();
                m_left.release();
            });
        m_started.acquire(m_count);
    }
    ~PoolHold() { release(); }
    PoolHold(const PoolHold &) = delete;
    PoolHold &operator=(const PoolHold &) = delete;

    /// Waits until every holding task has left: a task still to wake when this object ends would
    /// wait on whatever takes its place (the next case's hold, at the same address) for ever.
    void release()
    {
        const int count = std::exchange(m_count, 0);
        m_gate.release(count);
        m_left.acquire(count);
    }

private:
    int m_count;
    QSemaphore m_started;
    QSemaphore m_gate;
    QSemaphore m_left;
};

} // namespace halvic::test
