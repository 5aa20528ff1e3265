#include "EmailMailCommandJournal.h"

#include "core/store/EmailProjectionStore.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QThreadPool>

#include <exception>
#include <type_traits>
#include <variant>

namespace halvic {

namespace {

// Work is handed over as a named lambda, never as a temporary inside the co_await expression:
// GCC 12 destroys such temporaries twice.
//
// QFuture carries only QException across threads; the store's refusals are plain exceptions,
// so they travel back as an exception_ptr and are rethrown on the caller's thread.
template<typename T>
struct Outcome
{
    std::conditional_t<std::is_void_v<T>, std::monostate, T> value{};
    std::exception_ptr error;
};

template<typename F>
auto runOn(QThreadPool *pool, F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    using T = std::invoke_result_t<F>;
    QFuture<Outcome<T>> future = QtConcurrent::run(pool, [work = std::move(work)]() {
        Outcome<T> outcome;
        try {
            if constexpr (std::is_void_v<T>)
                work();
            else
                outcome.value = work();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome<T> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(outcome.value);
}

} // namespace

EmailMailCommandJournal::EmailMailCommandJournal(std::shared_ptr<EmailProjectionStore> store)
    : m_store(std::move(store)), m_pool(std::make_unique<QThreadPool>())
{
    m_pool->setMaxThreadCount(1);
}

EmailMailCommandJournal::~EmailMailCommandJournal()
{
    m_pool->waitForDone();
}

QCoro::Task<> EmailMailCommandJournal::save(EmailMailCommandEntry entry, qint64 previousRevision,
                                            EmailOverviewCacheSession session)
{
    auto work = [store = m_store, entry = std::move(entry), previousRevision, session] {
        store->saveMailCommand(entry, previousRevision, session);
    };
    co_await runOn(m_pool.get(), std::move(work));
}

QCoro::Task<QList<EmailMailCommandEntry>> EmailMailCommandJournal::entries(qint64 offset,
                                                                         EmailOverviewCacheSession session)
{
    auto work = [store = m_store, offset, session] { return store->mailCommands(offset, session); };
    co_return co_await runOn(m_pool.get(), std::move(work));
}

QCoro::Task<std::optional<EmailMailCommandEntry>> EmailMailCommandJournal::entry(QString id,
                                                                               EmailOverviewCacheSession session)
{
    auto work = [store = m_store, id = std::move(id), session] { return store->mailCommand(id, session); };
    co_return co_await runOn(m_pool.get(), std::move(work));
}

QCoro::Task<std::optional<EmailMailCommandEntry>>
EmailMailCommandJournal::latestSendEntry(QString draftID, EmailOverviewCacheSession session)
{
    auto work = [store = m_store, draftID = std::move(draftID), session] {
        return store->latestSendEntry(draftID, session);
    };
    co_return co_await runOn(m_pool.get(), std::move(work));
}

QCoro::Task<std::pair<EmailMailCommandEntry, EmailWorkspaceSnapshot>>
EmailMailCommandJournal::applyReceipt(EmailMailCommandEntry entry, EmailOverviewCacheSession session)
{
    auto work = [store = m_store, entry = std::move(entry), session] {
        return store->applyMailCommandReceipt(entry, session);
    };
    co_return co_await runOn(m_pool.get(), std::move(work));
}

QCoro::Task<std::optional<EmailOverviewCacheSession>> EmailMailCommandJournal::activeSession()
{
    auto work = [store = m_store] { return store->currentSession(); };
    co_return co_await runOn(m_pool.get(), std::move(work));
}

} // namespace halvic
