#pragma once

#include <QtCore/QObject>
#include <QtNetwork/QNetworkReply>

#include <coroutine>
#include <utility>

namespace halvic {

/// Awaits a network reply: resumes as the reply finishes, inside its `finished`, or as it is
/// destroyed unfinished. A network manager deletes its replies without a `finished` when it goes
/// (with its owner, or at exit), and a request left waiting for one would never end.
class ReplyEnd
{
public:
    explicit ReplyEnd(QNetworkReply *reply)
        : m_reply(reply)
    {
    }

    bool await_ready() const noexcept { return m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_waiting = waiting;
        m_finished = QObject::connect(m_reply, &QNetworkReply::finished, m_reply, [this] { resume(); });
        m_destroyed = QObject::connect(m_reply, &QObject::destroyed, [this] {
            m_gone = true;
            resume();
        });
    }
    /// False when the reply was destroyed before it finished.
    bool await_resume() const noexcept { return !m_gone; }

private:
    void resume()
    {
        QObject::disconnect(m_finished);
        QObject::disconnect(m_destroyed);
        if (const std::coroutine_handle<> waiting = std::exchange(m_waiting, {}))
            waiting.resume();
    }

    QNetworkReply *m_reply;
    std::coroutine_handle<> m_waiting;
    QMetaObject::Connection m_finished;
    QMetaObject::Connection m_destroyed;
    bool m_gone = false;
};

} // namespace halvic
