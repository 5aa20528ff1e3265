#include "HalvicWorkerThreads.h"

#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include <algorithm>

namespace halvic {

void HalvicWorkerThreads::limitPool()
{
    QThreadPool::globalInstance()->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, poolLimit));
}

} // namespace halvic
