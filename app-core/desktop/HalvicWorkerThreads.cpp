/*
 * Sizes the shared thread pool to the core count, with one as floor.
 */
#include "HalvicWorkerThreads.h"

#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include <algorithm>

namespace halvic {

void HalvicWorkerThreads::limitPool()
{
    QThreadPool::globalInstance()->setMaxThreadCount(std::max(QThread::idealThreadCount(), 1));
}

} // namespace halvic
