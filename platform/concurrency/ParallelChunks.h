#pragma once

#include <QtCore/QThreadPool>

#include <functional>

namespace halvic {

/// Runs `work(0)` … `work(count - 1)` on the calling thread and on the threads of `pool` as they
/// come free, and returns when every chunk is done. The caller takes chunks itself and only
/// ever waits for chunks another thread is already running, so a job of `pool` may call this
/// without deadlocking a saturated pool (a blocking map would wait for threads it cannot get).
void runChunksInParallel(qsizetype count, const std::function<void(qsizetype)> &work,
                         QThreadPool *pool = QThreadPool::globalInstance());

} // namespace halvic
