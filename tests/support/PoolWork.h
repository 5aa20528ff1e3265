#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QThreadPool>
#include <QtTest/QTest>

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

} // namespace halvic::test
