#pragma once

#include "WorkspaceBackgroundWork.h"
#include "concurrency/Cancellation.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <QtCore/QObject>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace halvic {

/// Tells waiters that a workspace task has ended. Kept apart because a class template cannot
/// declare signals.
class WorkspaceTaskSignal : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void finished();
};

/// Any workspace task, whatever it yields: what a cleanup cancels and waits for.
class WorkspaceTaskBase
{
public:
    virtual ~WorkspaceTaskBase() = default;
    virtual void cancel() const = 0;
    virtual bool isFinished() const = 0;
    /// Waits for the end and never throws.
    virtual QCoro::Task<> waitQuietly() = 0;
};

/// Long-running work of the workspace kept in a field: it can be cancelled (the body checks its
/// token after every suspension, as QCoro cannot stop a coroutine) and awaited by any number of
/// later tasks, which is how chains (snapshot writes, purges) wait for their predecessor.
///
/// The running body holds the handle, so the handle lives until the body ends even when the field
/// that kept it was replaced. GUI thread only.
template<typename T = void>
class WorkspaceTask : public WorkspaceTaskBase, public std::enable_shared_from_this<WorkspaceTask<T>>
{
public:
    using Body = std::function<QCoro::Task<T>(CancellationToken)>;

    /// Starts `body` at once; it runs until its first suspension before this returns.
    static std::shared_ptr<WorkspaceTask> start(Body body)
    {
        std::shared_ptr<WorkspaceTask> task(new WorkspaceTask());
        run(task, std::move(body));
        return task;
    }

    void cancel() const override { m_token.cancel(); }
    bool isCancelled() const { return m_token.isCancelled(); }
    bool isFinished() const override { return m_finished; }
    const CancellationToken &token() const { return m_token; }
    /// Emits `finished` once the body ended and `isFinished()` holds, before the waiters go on.
    const WorkspaceTaskSignal *endSignal() const { return &m_signal; }

    /// Waits for the end and gives the body's result; rethrows what the body threw.
    QCoro::Task<T> wait()
    {
        const std::shared_ptr<WorkspaceTask> self = this->shared_from_this();
        co_await Ended{self.get()};
        if (self->m_error)
            std::rethrow_exception(self->m_error);
        if constexpr (!std::is_void_v<T>) {
            // A copy: QCoro would move the result out of the task, and every later waiter would
            // get what was left.
            T result = *self->m_result;
            co_return result;
        }
    }

    /// Waits for the end and never throws: for waiting on a predecessor whose failure it reported itself.
    QCoro::Task<> waitQuietly() override
    {
        const std::shared_ptr<WorkspaceTask> self = this->shared_from_this();
        co_await Ended{self.get()};
    }

private:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    WorkspaceTask() = default;

    struct Ended
    {
        WorkspaceTask *task;
        bool await_ready() const noexcept { return task->m_finished; }
        void await_suspend(std::coroutine_handle<> handle) { task->m_waiters.push_back(handle); }
        void await_resume() const noexcept { }
    };

    /// Waiters go on after the end on a later turn of the event loop, so that the body's own last
    /// steps are done first. While the workspace ends there is no later turn: they go on at once,
    /// or their frames and this task would keep each other for good.
    static void resumeWaiters(const std::shared_ptr<WorkspaceTask> &self)
    {
        std::vector<std::coroutine_handle<>> waiters = std::exchange(self->m_waiters, {});
        if (waiters.empty())
            return;
        if (WorkspaceBackgroundWork::isEnding()) {
            for (const std::coroutine_handle<> waiter : waiters)
                waiter.resume();
            return;
        }
        // The task is kept until every waiter went on: the last one may drop the last handle.
        QMetaObject::invokeMethod(
            &self->m_signal,
            [self, waiters = std::move(waiters)] {
                for (const std::coroutine_handle<> waiter : waiters)
                    waiter.resume();
            },
            Qt::QueuedConnection);
    }

    static QCoro::Task<> run(std::shared_ptr<WorkspaceTask> self, Body body)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await body(self->m_token);
                self->m_result.emplace();
            } else {
                self->m_result.emplace(co_await body(self->m_token));
            }
        } catch (...) {
            self->m_error = std::current_exception();
        }
        self->m_finished = true;
        Q_EMIT self->m_signal.finished();
        resumeWaiters(self);
    }

    CancellationToken m_token;
    std::optional<Stored> m_result;
    std::exception_ptr m_error;
    bool m_finished = false;
    std::vector<std::coroutine_handle<>> m_waiters;
    WorkspaceTaskSignal m_signal;
};

/// A wait that ends once, at whichever comes first: the end of the task it follows, or `open()`.
/// The way out opens it so that a change is recorded without waiting for an answer of the cloud
/// that may never come in time; the task itself goes on. GUI thread only.
class WorkspaceTaskGate : public std::enable_shared_from_this<WorkspaceTaskGate>
{
public:
    template<typename T>
    static std::shared_ptr<WorkspaceTaskGate> following(const std::shared_ptr<WorkspaceTask<T>> &task)
    {
        std::shared_ptr<WorkspaceTaskGate> gate(new WorkspaceTaskGate());
        if (task->isFinished()) {
            gate->m_open = true;
            return gate;
        }
        const std::weak_ptr<WorkspaceTaskGate> weak = gate;
        QObject::connect(task->endSignal(), &WorkspaceTaskSignal::finished, &gate->m_context, [weak] {
            if (const std::shared_ptr<WorkspaceTaskGate> held = weak.lock())
                held->open();
        });
        return gate;
    }

    bool isOpen() const { return m_open; }

    /// Lets the waiter go on (on a later turn of the event loop, like a task's waiters); again
    /// changes nothing.
    void open()
    {
        if (m_open)
            return;
        m_open = true;
        std::vector<std::coroutine_handle<>> waiters = std::exchange(m_waiters, {});
        if (waiters.empty())
            return;
        if (WorkspaceBackgroundWork::isEnding()) {
            for (const std::coroutine_handle<> waiter : waiters)
                waiter.resume();
            return;
        }
        QMetaObject::invokeMethod(
            &m_context,
            [self = shared_from_this(), waiters = std::move(waiters)] {
                for (const std::coroutine_handle<> waiter : waiters)
                    waiter.resume();
            },
            Qt::QueuedConnection);
    }

    struct Opened
    {
        WorkspaceTaskGate *gate;
        bool await_ready() const noexcept { return gate->m_open; }
        void await_suspend(std::coroutine_handle<> handle) { gate->m_waiters.push_back(handle); }
        void await_resume() const noexcept { }
    };
    /// `co_await gate->opened()`; the waiter keeps the gate alive.
    Opened opened() { return Opened{this}; }

private:
    WorkspaceTaskGate() = default;

    bool m_open = false;
    std::vector<std::coroutine_handle<>> m_waiters;
    WorkspaceTaskSignal m_context;
};

} // namespace halvic
