#include "SignalLatch.h"

#include <QtCore/QTimer>

#include <utility>

namespace halvic {

SignalLatch::SignalLatch(QObject *parent, std::chrono::milliseconds atMost)
    : QObject(parent)
{
    if (atMost.count() < 0)
        return;
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { settle(false); });
    m_timer->start(atMost);
}

SignalLatch::~SignalLatch()
{
    // The parent is going: a coroutine still waiting resumes now and finds it gone.
    if (!m_settled) {
        m_settled = true;
        QObject::disconnect(m_connection);
        if (const std::coroutine_handle<> handle = std::exchange(m_handle, {}))
            handle.resume();
    }
}

bool SignalLatch::end()
{
    if (m_settled)
        return false;
    m_settled = true;
    QObject::disconnect(m_connection);
    if (m_timer)
        m_timer->stop();
    // Alive until the event loop runs again: this may be inside its own slot, and the coroutine
    // may suspend again, or end, before that.
    deleteLater();
    return true;
}

void SignalLatch::settle(bool signalled)
{
    if (!end())
        return;
    m_signalled = signalled;
    if (const std::coroutine_handle<> handle = std::exchange(m_handle, {}))
        handle.resume();
}

void SignalLatch::drop(std::coroutine_handle<> handle)
{
    if (m_handle != handle)
        return;
    m_handle = {};
    end();
}

SignalLatch::Awaiter::~Awaiter()
{
    if (m_suspended && m_latch)
        m_latch->drop(m_suspended);
}

void SignalLatch::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    m_suspended = handle;
    m_latch->m_handle = handle;
}

} // namespace halvic
