#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariant>

#include <chrono>
#include <coroutine>
#include <optional>

class QTimer;

namespace halvic {

/// A one-shot wait for a signal with a time-out: `co_await` resumes the coroutine exactly once, on
/// the thread of the latch's parent, at the first emission of the signal (from whichever thread),
/// when the time is up, or when the parent is destroyed, whichever comes first; what comes after
/// that is ignored.
///
/// QCoro's own wait with a time-out is not safe for a signal that may come more than once: its
/// connection is queued, so two emissions before the event loop runs (two frames a window swapped
/// on its render thread, or one frame and the time-out) resume the coroutine a second time, from a
/// frame that has gone by then.
///
/// Made by wait(), and awaited in the same turn of the event loop, as a named local:
///
///     SignalLatch::Awaiter shown(SignalLatch::wait(self.get(), self.get(), &Model::drawn, 250ms));
///     const bool drawn = co_await shown;   // false: the time was up, or the parent went
class SignalLatch final : public QObject
{
public:
    /// What `co_await` takes. GCC 12 may copy it into the coroutine frame: it is only a handle.
    class Awaiter
    {
    public:
        explicit Awaiter(SignalLatch *latch)
            : m_latch(latch)
        {
        }
        /// A coroutine destroyed while it waits is never resumed from the latch.
        ~Awaiter();
        Awaiter(const Awaiter &) = default;
        Awaiter &operator=(const Awaiter &) = delete;

        bool await_ready() const { return !m_latch || m_latch->m_settled; }
        void await_suspend(std::coroutine_handle<> handle);
        /// Whether the signal came first.
        bool await_resume() const { return m_latch && m_latch->m_signalled; }

    protected:
        QPointer<SignalLatch> m_latch;

    private:
        std::coroutine_handle<> m_suspended;
    };

    /// What `co_await` takes for a signal with one argument: the value of its first emission, or
    /// nothing when the time was up or the parent went.
    ///
    ///     SignalLatch::ValueAwaiter<bool> loading(SignalLatch::waitForValue<bool>(page, page, &Page::loaded, 60s));
    ///     const std::optional<bool> loaded = co_await loading;
    template<typename T>
    class ValueAwaiter : public Awaiter
    {
    public:
        using Awaiter::Awaiter;

        std::optional<T> await_resume() const
        {
            if (!Awaiter::await_resume())
                return std::nullopt;
            return m_latch->m_value.template value<T>();
        }
    };

    /// A latch for `signal` of `sender`, living with `parent` (on its thread) until it is settled.
    /// A negative `atMost` never times out.
    template<typename Sender, typename Signal>
    static SignalLatch *wait(QObject *parent, const Sender *sender, Signal signal, std::chrono::milliseconds atMost)
    {
        auto *latch = new SignalLatch(parent, atMost);
        // Queued to the latch's thread whatever thread emits; a call already queued when the latch
        // has been settled finds it settled, or is dropped with it.
        latch->m_connection = QObject::connect(
            sender, signal, latch, [latch] { latch->settle(true); }, Qt::QueuedConnection);
        return latch;
    }

    /// The same latch for a signal whose one argument, a `T`, is kept from its first emission.
    template<typename T, typename Sender, typename Signal>
    static SignalLatch *waitForValue(QObject *parent, const Sender *sender, Signal signal,
                                     std::chrono::milliseconds atMost)
    {
        auto *latch = new SignalLatch(parent, atMost);
        latch->m_connection = QObject::connect(
            sender, signal, latch,
            [latch](const T &value) {
                if (!latch->m_settled)
                    latch->m_value = QVariant::fromValue(value);
                latch->settle(true);
            },
            Qt::QueuedConnection);
        return latch;
    }

    ~SignalLatch() override;

private:
    SignalLatch(QObject *parent, std::chrono::milliseconds atMost);

    /// Disconnects, stops the timer and lets the latch go, once: false when it had ended already.
    bool end();
    /// Ended before the coroutine resumes, so nothing resumes it again.
    void settle(bool signalled);
    /// Ends the latch without resuming `handle`.
    void drop(std::coroutine_handle<> handle);

    QMetaObject::Connection m_connection;
    QTimer *m_timer = nullptr;
    std::coroutine_handle<> m_handle;
    bool m_settled = false;
    bool m_signalled = false;
    QVariant m_value; // of the first emission, for waitForValue()
};

} // namespace halvic
