#pragma once

#include <QtCore/QObject>
#include <QtNetwork/QNetworkReply>

#include <coroutine>
#include <memory>

namespace halvic {

/// Deletes a reply on a later turn of the event loop: a coroutine resumed from inside the
/// reply's own `finished` must not delete it under that call. A reply still waiting there at
/// exit goes with its network manager.
struct HalvicDeleteLater
{
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};
using HalvicReplyHandle = std::unique_ptr<QNetworkReply, HalvicDeleteLater>;

/// `co_await HalvicReplyWait(reply)` resumes as the reply finishes, inside its `finished`,
/// rather than on a later turn of the event loop. A request aborted while its owner is torn
/// down, when no turn may follow (at exit), still runs its coroutine to the end and frees it.
class HalvicReplyWait
{
public:
    explicit HalvicReplyWait(QNetworkReply *reply)
        : m_reply(reply)
    {
    }

    bool await_ready() const noexcept { return m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_connection = QObject::connect(m_reply, &QNetworkReply::finished, m_reply, [this, waiting] {
            QObject::disconnect(m_connection);
            waiting.resume();
        });
    }
    void await_resume() const noexcept { }

private:
    QNetworkReply *m_reply;
    QMetaObject::Connection m_connection;
};

} // namespace halvic
