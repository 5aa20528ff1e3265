#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <exception>
#include <optional>
#include <stdexcept>
#include <variant>

namespace halvic::test {

/// Runs `task` in a nested event loop and returns its result or rethrows its error (QCoro's own
/// waitFor never returns when the task throws). Gives up after `timeoutMs`.
template<typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 30000)
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State
    {
        QEventLoop loop;
        std::optional<Stored> result;
        std::exception_ptr error;
        bool done = false;
    } state;
    auto run = [](QCoro::Task<T> inner, State *s) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                s->result.emplace();
            } else {
                s->result.emplace(co_await std::move(inner));
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
        s->loop.quit();
    };
    run(std::move(task), &state);
    if (!state.done) {
        QTimer::singleShot(timeoutMs, &state.loop, &QEventLoop::quit);
        state.loop.exec();
    }
    if (!state.done)
        throw std::runtime_error("awaited task did not finish in time");
    if (state.error)
        std::rethrow_exception(state.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state.result);
}

} // namespace halvic::test
