#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace halvic {

/// One outcome that any number of coroutines wait for: the work behind it runs once, and every
/// waiter, early or late, gets a copy of its value or its exception. Used from one thread.
/// Waiters `co_await outcome->wait()`: the awaiter is a bare pointer, so the co_await operand
/// builds nothing with a destructor. Keep the outcome in a `std::shared_ptr` held by the work and
/// by each waiter: whoever finishes last destroys it.
template<typename T>
class SharedOutcome
{
public:
    SharedOutcome() = default;
    SharedOutcome(const SharedOutcome &) = delete;
    SharedOutcome &operator=(const SharedOutcome &) = delete;

    bool isFinished() const { return m_value.has_value() || m_error; }

    void finish(T value)
    {
        m_value = std::move(value);
        resumeWaiters();
    }
    void fail(std::exception_ptr error)
    {
        m_error = std::move(error);
        resumeWaiters();
    }

    class Wait
    {
    public:
        explicit Wait(SharedOutcome *outcome)
            : m_outcome(outcome)
        {
        }
        bool await_ready() const noexcept { return m_outcome->isFinished(); }
        void await_suspend(std::coroutine_handle<> waiter) { m_outcome->m_waiters.push_back(waiter); }
        T await_resume() const
        {
            if (m_outcome->m_error)
                std::rethrow_exception(m_outcome->m_error);
            return *m_outcome->m_value;
        }

    private:
        SharedOutcome *m_outcome;
    };
    Wait wait() { return Wait(this); }

private:
    void resumeWaiters()
    {
        // A waiter may wait again (on a new outcome) while this one resumes the rest.
        const std::vector<std::coroutine_handle<>> waiters = std::exchange(m_waiters, {});
        for (const std::coroutine_handle<> waiter : waiters)
            waiter.resume();
    }

    std::optional<T> m_value;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace halvic
