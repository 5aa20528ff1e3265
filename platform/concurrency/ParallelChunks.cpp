#include "ParallelChunks.h"

#include <QtCore/QMutex>
#include <QtCore/QWaitCondition>

#include <atomic>
#include <memory>

namespace halvic {

namespace {

struct ChunkRun
{
    qsizetype count = 0;
    // Read only by a thread that has claimed a chunk; the caller outlives every claimed chunk.
    const std::function<void(qsizetype)> *work = nullptr;
    std::atomic<qsizetype> next{0};
    QMutex mutex;
    QWaitCondition allDone;
    qsizetype done = 0;
};

void drain(ChunkRun &run)
{
    qsizetype ran = 0;
    for (qsizetype chunk = run.next.fetch_add(1); chunk < run.count; chunk = run.next.fetch_add(1)) {
        (*run.work)(chunk);
        ++ran;
    }
    if (ran == 0)
        return;
    QMutexLocker locker(&run.mutex);
    run.done += ran;
    if (run.done == run.count)
        run.allDone.wakeAll();
}

} // namespace

void runChunksInParallel(qsizetype count, const std::function<void(qsizetype)> &work, QThreadPool *pool)
{
    if (count <= 0)
        return;
    if (count == 1 || !pool) {
        for (qsizetype chunk = 0; chunk < count; ++chunk)
            work(chunk);
        return;
    }
    auto run = std::make_shared<ChunkRun>();
    run->count = count;
    run->work = &work;
    // Helpers that start late find nothing left and end without touching `work`; the shared state
    // keeps them safe after this call has returned.
    const qsizetype helpers = std::min<qsizetype>(count - 1, std::max(0, pool->maxThreadCount() - 1));
    for (qsizetype h = 0; h < helpers; ++h) {
        if (!pool->tryStart([run] { drain(*run); }))
            break;
    }
    drain(*run);
    QMutexLocker locker(&run->mutex);
    while (run->done < run->count)
        run->allDone.wait(&run->mutex);
}

} // namespace halvic
