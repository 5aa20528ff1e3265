/*
 * Holds one action behind a single-shot timer that each new call restarts, so a burst runs its
 * last action.
 */
#include "Debouncer.h"

namespace halvic {

Debouncer::Debouncer(std::chrono::milliseconds delay, QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(delay);
    connect(&m_timer, &QTimer::timeout, this, &Debouncer::flush);
}

void Debouncer::schedule(std::function<void()> action)
{
    m_action = std::move(action);
    m_timer.start();
}

void Debouncer::cancel()
{
    m_timer.stop();
    m_action = nullptr;
}

void Debouncer::flush()
{
    m_timer.stop();
    // The member is emptied before the call, so an action that schedules another keeps the new one
    // pending.
    auto action = std::exchange(m_action, nullptr);
    if (action)
        action();
}

bool Debouncer::isPending() const
{
    return static_cast<bool>(m_action);
}

} // namespace halvic
