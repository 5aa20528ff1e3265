/*
 * Carries each journal request from the caller's coroutine to a one-thread pool and brings the
 * result back through the awaited task. The calls share one shape: a lambda takes its own share of
 * the store and its arguments by value, runOnPool queues it, and the coroutine resumes with what
 * the store returned. The store does the real work; this class adds the order and the thread.
 */
#include "EmailMailCommandJournal.h"

#include "concurrency/PoolTask.h"
#include "core/store/EmailProjectionStore.h"

#include <QtCore/QThreadPool>

namespace halvic {

EmailMailCommandJournal::EmailMailCommandJournal(std::shared_ptr<EmailProjectionStore> store)
    : m_store(std::move(store))
    , m_pool(std::make_unique<QThreadPool>())
{
    // Raising this count would let a read run beside the save that was queued before it.
    m_pool->setMaxThreadCount(1);
}

EmailMailCommandJournal::~EmailMailCommandJournal()
{
    // Waits for queued and running work, so destroying the journal blocks the destroying thread
    // until its last write has ended.
    m_pool->waitForDone();
}

QCoro::Task<> EmailMailCommandJournal::save(EmailMailCommandEntry entry, qint64 previousRevision,
                                            EmailOverviewCacheSession session)
{
    // The entry is moved into the lambda, so the pool thread refers to nothing that belongs to the
    // caller. `previousRevision` is the revision the entry was built on, 0 for a first save.
    auto work = [store = m_store, entry = std::move(entry), previousRevision, session] {
        store->saveMailCommand(entry, previousRevision, session);
    };
    co_await runOnPool(m_pool.get(), std::move(work));
}

QCoro::Task<QList<EmailMailCommandEntry>> EmailMailCommandJournal::entries(qint64 offset,
                                                                           EmailOverviewCacheSession session)
{
    auto work = [store = m_store, offset, session] { return store->mailCommands(offset, session); };
    co_return co_await runOnPool(m_pool.get(), std::move(work));
}

QCoro::Task<std::optional<EmailMailCommandEntry>> EmailMailCommandJournal::entry(QString id,
                                                                                 EmailOverviewCacheSession session)
{
    auto work = [store = m_store, id = std::move(id), session] { return store->mailCommand(id, session); };
    co_return co_await runOnPool(m_pool.get(), std::move(work));
}

QCoro::Task<std::optional<EmailMailCommandEntry>>
EmailMailCommandJournal::latestSendEntry(QString draftID, EmailOverviewCacheSession session)
{
    auto work = [store = m_store, draftID = std::move(draftID), session] {
        return store->latestSendEntry(draftID, session);
    };
    co_return co_await runOnPool(m_pool.get(), std::move(work));
}

QCoro::Task<std::pair<EmailMailCommandEntry, EmailWorkspaceSnapshot>>
EmailMailCommandJournal::applyReceipt(EmailMailCommandEntry entry, EmailOverviewCacheSession session)
{
    auto work = [store = m_store, entry = std::move(entry), session] {
        return store->applyMailCommandReceipt(entry, session);
    };
    co_return co_await runOnPool(m_pool.get(), std::move(work));
}

QCoro::Task<std::optional<EmailOverviewCacheSession>> EmailMailCommandJournal::activeSession()
{
    auto work = [store = m_store] { return store->currentSession(); };
    co_return co_await runOnPool(m_pool.get(), std::move(work));
}

} // namespace halvic
