#pragma once

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QThreadPool>

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace halvic {

namespace detail {

// QFuture carries only QException across threads; the work's own failures are plain
// exceptions, so they travel back as an exception_ptr and are rethrown on the caller's thread.
template<typename T>
struct PoolOutcome
{
    std::conditional_t<std::is_void_v<T>, std::monostate, T> value{};
    std::exception_ptr error;
};

} // namespace detail

/// Runs `work` on `pool` and resumes the caller on its own thread with the result, or with the
/// exception the work threw, unchanged. Hand the work over as a named local, never as a
/// temporary inside the co_await expression: GCC 12 destroys such temporaries twice.
template<typename F>
auto runOnPool(QThreadPool *pool, F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    using T = std::invoke_result_t<F>;
    QFuture<detail::PoolOutcome<T>> future = QtConcurrent::run(pool, [work = std::move(work)]() mutable {
        detail::PoolOutcome<T> outcome;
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
    detail::PoolOutcome<T> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(outcome.value);
}

} // namespace halvic
