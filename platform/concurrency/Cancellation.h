#pragma once

#include <QtCore/QtGlobal>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

namespace halvic {

/// A shared "stop" flag handed to long-running work, which checks it after every suspension.
/// Copies share one flag.
class CancellationToken
{
public:
    CancellationToken();

    void cancel() const;
    bool isCancelled() const;

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

/// Hands out generations so that work started earlier can tell it has been overtaken:
/// begin() makes every earlier generation stale.
class GenerationGuard
{
public:
    quint64 begin() { return ++m_current; }
    /// Makes every generation handed out so far stale without starting a new one.
    void invalidate() { ++m_current; }
    bool isCurrent(quint64 generation) const { return generation == m_current; }
    quint64 current() const { return m_current; }

private:
    quint64 m_current = 0;
};

/// Thrown by work that stopped because what it worked for went away while it waited (a sign-out,
/// a changed account scope), so its result must not be used.
class CancellationError : public std::exception
{
public:
    const char *what() const noexcept override { return "The operation was cancelled."; }
};

/// A cancellable piece of work kept in a field: starting again cancels the previous one.
class TaskHandle
{
public:
    /// Cancels the previous token and returns a fresh one for the new work.
    CancellationToken restart();
    void cancel();
    bool isActive() const;

private:
    std::optional<CancellationToken> m_token;
};

} // namespace halvic
