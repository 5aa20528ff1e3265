#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QThreadPool>

namespace halvic::test {

/// Lets the work a case left on the shared thread pool end, and the objects it left for deletion
/// go: none of it may run into the next case, or on past the end of the process while the
/// libraries under it are torn down. For a test's cleanup() and cleanupTestCase().
inline void finishPoolWork()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThreadPool::globalInstance()->waitForDone();
}

} // namespace halvic::test
