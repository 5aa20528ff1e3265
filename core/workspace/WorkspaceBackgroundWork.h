#pragma once

#include <QtCore/QFuture>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <chrono>
#include <coroutine>
#include <list>
#include <type_traits>
#include <utility>

template<typename T>
class QFutureWatcher;

namespace halvic {

/// Pool work that a workspace coroutine waits for, ended together with the workspace.
///
/// QCoro's own wait on a future resumes through the event loop only: a coroutine still waiting
/// when its object goes (at the end of a test, or when the process quits) stays suspended for
/// good, its frame leaks and the work may still run while the process tears its libraries down.
/// Made a child of its object, this one's destructor runs after the object's QPointers were
/// cleared: it waits for each job still running and resumes its coroutine at once, which then
/// finds the object gone and ends. GUI thread only.
class WorkspaceBackgroundWork : public QObject
{
public:
    explicit WorkspaceBackgroundWork(QObject *parent);
    ~WorkspaceBackgroundWork() override;

    template<typename T>
    class Awaiter
    {
    public:
        Awaiter(WorkspaceBackgroundWork *owner, QFuture<T> future)
            : m_owner(owner)
            , m_future(std::move(future))
        {
        }
        // Without an owner (or while it ends) the result is taken by blocking: never forever suspended.
        bool await_ready() const { return !m_owner || m_owner->m_ending || m_future.isFinished(); }
        void await_suspend(std::coroutine_handle<> handle) { m_owner->suspend(QFuture<void>(m_future), handle); }
        T await_resume()
        {
            if constexpr (std::is_void_v<T>)
                m_future.waitForFinished();
            else
                return m_future.result();
        }

    private:
        QPointer<WorkspaceBackgroundWork> m_owner;
        QFuture<T> m_future;
    };

    /// `co_await work.wait(future)`: the future's result, resumed on the GUI thread.
    template<typename T>
    Awaiter<T> wait(QFuture<T> future)
    {
        return Awaiter<T>(this, std::move(future));
    }

    /// Coroutines waiting now.
    qsizetype waitingCount() const { return qsizetype(m_waiting.size()); }

private:
    struct Waiting
    {
        QFuture<void> future;
        std::coroutine_handle<> handle;
        QFutureWatcher<void> *watcher = nullptr;
    };

    void suspend(QFuture<void> future, std::coroutine_handle<> handle);

    std::list<Waiting> m_waiting;
    bool m_ending = false;
};

} // namespace halvic
