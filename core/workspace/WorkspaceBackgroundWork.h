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

    class TurnAwaiter
    {
    public:
        explicit TurnAwaiter(WorkspaceBackgroundWork *owner)
            : m_owner(owner)
        {
        }
        // While the owner ends there is no later turn to wait for.
        bool await_ready() const { return !m_owner || m_owner->m_ending; }
        void await_suspend(std::coroutine_handle<> handle) { m_owner->suspendForTurn(handle); }
        void await_resume() const { }

    private:
        QPointer<WorkspaceBackgroundWork> m_owner;
    };

    /// `co_await work.nextTurn()`: resumed once what is queued on the GUI thread ran, or at once
    /// when the owner goes first. QCoro's own sleep would stay suspended for good if the event loop
    /// never turns again.
    TurnAwaiter nextTurn() { return TurnAwaiter(this); }

    /// Coroutines waiting now.
    qsizetype waitingCount() const { return qsizetype(m_waiting.size()); }

    /// True while the work of some owner ends on this thread: whatever ends then is resumed by
    /// that destructor, with no later turn of the event loop to hand its result over.
    static bool isEnding();

    /// While one lives, this thread ends its work as an owner's destructor does (isEnding holds):
    /// for an end that no owner's destructor covers, after which the event loop never turns again.
    class Ending
    {
    public:
        Ending();
        ~Ending();
        Ending(const Ending &) = delete;
        Ending &operator=(const Ending &) = delete;
    };

private:
    struct Waiting
    {
        QFuture<void> future;
        std::coroutine_handle<> handle;
        QFutureWatcher<void> *watcher = nullptr;
        quint64 serial = 0;
    };

    void suspend(QFuture<void> future, std::coroutine_handle<> handle);
    void suspendForTurn(std::coroutine_handle<> handle);
    void resumeWaiting(quint64 serial);

    std::list<Waiting> m_waiting;
    quint64 m_lastSerial = 0;
    bool m_ending = false;
};

} // namespace halvic
