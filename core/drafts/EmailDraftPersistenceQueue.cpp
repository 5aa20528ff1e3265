#include "EmailDraftPersistenceQueue.h"

#include "concurrency/PoolTask.h"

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

void EmailDraftPersistenceQueue::waitForDone()
{
    m_pool->waitForDone();
}

} // namespace halvic
