#include "EmailDraftPersistenceQueue.h"

#include "concurrency/PoolTask.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QThreadPool>

namespace halvic {

EmailDraftPersistenceQueue::EmailDraftPersistenceQueue()
    : m_pool(std::make_unique<QThreadPool>())
{
    m_pool->setMaxThreadCount(1);
    // A write waiting in the queue must never be dropped for an idle thread's sake.
    m_pool->setExpiryTimeout(-1);
}

EmailDraftPersistenceQueue::~EmailDraftPersistenceQueue()
{
    m_pool->waitForDone();
}

QCoro::Task<void> EmailDraftPersistenceQueue::run(std::function<void()> write)
{
    co_await runOnPool(m_pool.get(), std::move(write));
}

QFuture<std::exception_ptr> EmailDraftPersistenceQueue::submit(std::function<void()> write)
{
    // One thread: writes run in the order they were handed over.
    return QtConcurrent::run(m_pool.get(), [write = std::move(write)]() -> std::exception_ptr {
        try {
            write();
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
}

void EmailDraftPersistenceQueue::waitForDone()
{
    m_pool->waitForDone();
}

bool EmailDraftPersistenceQueue::waitForDone(std::chrono::milliseconds timeout)
{
    return m_pool->waitForDone(int(timeout.count()));
}

} // namespace halvic
