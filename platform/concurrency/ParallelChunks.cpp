#include "ParallelChunks.h"

#include <QtCore/QMutex>
#include <QtCore/QWaitCondition>

#include <atomic>
#include <exception>
#include <memory>

namespace halvic {

namespace {

struct ChunkRun
{
    qsizetype count = 0;
    // Read only by a thread that has claimed a chunk; the caller outlives every claimed chunk.
    const std::function<void(qsizetype)> *work = nullptr;
    std::atomic<qsizetype> next{0};
    // Set by the first chunk that threw: the chunks claimed after it are skipped.
    std::atomic<bool> failed{false};
    QMutex mutex;
    QWaitCondition allDone;
    qsizetype done = 0;
    std::exception_ptr error;
};

void drain(ChunkRun &run)
{
    qsizetype ran = 0;
    std::exception_ptr error;
    for (qsizetype chunk = run.next.fetch_add(1); chunk < run.count; chunk = run.next.fetch_add(1)) {
        // Nothing may leave a pool thread, and the caller may not return while a chunk still
        // runs: what a chunk throws is kept for the caller, who rethrows it after the last one.
        if (!run.failed.load()) {
            try {
                (*run.work)(chunk);
            } catch (...) {
                if (!error)
                    error = std::current_exception();
                run.failed.store(true);
            }
        }
        ++ran;
    }
    if (ran == 0)
        return;
    QMutexLocker locker(&run.mutex);
    if (error && !run.error)
        run.error = error;
    run.done += ran;
    if (run.done == run.count)
        run.allDone.wakeAll();
}

} // namespace

// When a chunk throws, the chunks not yet started are skipped, and its exception (the first one
// recorded, if several threw) is rethrown here once every chunk already started has ended.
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
    // Helpers are queued, not only tried: a pool busy for a moment (a short job of another kind)
    // still lends its threads once they are free, instead of leaving every chunk to the caller.
    // Helpers that start late find nothing left and end without touching `work`; the shared state
    // keeps them safe after this call has returned.
    const qsizetype helpers = std::min<qsizetype>(count - 1, std::max(0, pool->maxThreadCount() - 1));
    for (qsizetype h = 0; h < helpers; ++h)
        pool->start([run] { drain(*run); });
    drain(*run);
    std::exception_ptr error;
    {
        QMutexLocker locker(&run->mutex);
        while (run->done < run->count)
            run->allDone.wait(&run->mutex);
        error = run->error;
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace halvic
