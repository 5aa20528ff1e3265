#pragma once

#include <QtCore/QFuture>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class QThreadPool;

namespace QCoro {
template<typename T>
class Task;
}

namespace halvic {

/// The one place where a workspace's draft writes run: one at a time, in the order they were
/// handed over, off the GUI thread. It keeps no state of its own.
class EmailDraftPersistenceQueue
{
public:
    EmailDraftPersistenceQueue();
    ~EmailDraftPersistenceQueue();
    EmailDraftPersistenceQueue(const EmailDraftPersistenceQueue &) = delete;
    EmailDraftPersistenceQueue &operator=(const EmailDraftPersistenceQueue &) = delete;

    /// Runs `write` on the queue's thread and resumes the caller on its own thread; a failure
    /// of the write is rethrown to the caller unchanged.
    QCoro::Task<void> run(std::function<void()> write);

    /// Hands `write` over at once, behind every write handed over before; the future gives what
    /// the write threw (none when it succeeded).
    QFuture<std::exception_ptr> submit(std::function<void()> write);

    /// Blocks until every write handed over so far has finished.
    void waitForDone();
    /// The same, for at most `timeout`; false when a write still runs.
    bool waitForDone(std::chrono::milliseconds timeout);

private:
    std::unique_ptr<QThreadPool> m_pool;
};

} // namespace halvic
