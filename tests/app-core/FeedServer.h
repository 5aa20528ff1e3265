/*
 * Gathers each socket's bytes until the blank line that ends a request head, records the head,
 * then answers or parks the socket until releaseHeld(). Everything runs from socket signals, so
 * the test's event loop must turn. The status and body are read when answering, so respond() also
 * changes held replies.
 */
#pragma once

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

namespace halvic::test {

/// A loopback HTTP server that answers every request with one scripted response and records
/// the requests it saw.
class FeedServer : public QTcpServer
{
public:
    FeedServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 makes the system pick a free port, which url() reads back.
        listen(QHostAddress::LocalHost, 0);
    }

    void respond(int status, QByteArray body)
    {
        m_status = status;
        m_body = std::move(body);
    }
    QUrl url(const QString &path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path)); }
    QList<QByteArray> requests;
    /// While set, requests are recorded but answered only by releaseHeld().
    bool hold = false;
    void releaseHeld()
    {
        hold = false;
        // The exchange empties m_held before the loop; a socket deleted meanwhile has become a
        // null QPointer and is skipped.
        for (const auto &socket : std::exchange(m_held, {})) {
            if (socket)
                answer(socket);
        }
    }

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        // A head may arrive in pieces; they wait in m_buffers for the next readyRead.
        if (!buffer.contains("\r\n\r\n"))
            return;
        requests.append(buffer.left(buffer.indexOf("\r\n\r\n")));
        m_buffers.remove(socket);
        if (hold)
            m_held.append(socket);
        else
            answer(socket);
    }

    void answer(QTcpSocket *socket)
    {
        socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Type: application/json\r\n"
                      "Connection: close\r\nContent-Length: " + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
        // Closes only after the pending bytes are written.
        socket->disconnectFromHost();
    }

    int m_status = 200;
    QByteArray m_body;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_held;
};

} // namespace halvic::test
