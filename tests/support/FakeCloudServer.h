#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <deque>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace halvic::test {

using FakeHeaderList = QList<QPair<QByteArray, QByteArray>>;

/// One request as it arrived on the wire.
struct FakeHttpRequest
{
    QByteArray method;
    /// The request target exactly as sent: encoded path and query.
    QByteArray target;
    QByteArray path;
    /// The encoded query without "?"; empty when there was none.
    QByteArray query;
    bool hasQuery = false;
    FakeHeaderList headers;
    QByteArray body;

    std::optional<QByteArray> header(QByteArrayView name) const;
    int headerCount(QByteArrayView name) const;
};

/// A scripted reply.
struct FakeHttpReply
{
    enum class Framing { contentLength, chunked };

    int status = 200;
    FakeHeaderList headers;
    QByteArray body;
    Framing framing = Framing::contentLength;
    /// Chunked replies send each element as its own chunk, `chunkIntervalMs` apart.
    QList<QByteArray> chunks;
    int chunkIntervalMs = 0;
    /// A chunked reply that stays open after its chunks; push() adds more, closeStreams() ends it.
    bool keepOpen = false;
    /// Close the connection without any reply (a transport failure for the client).
    bool dropConnection = false;
    /// Send nothing at all and keep the connection open (a silent server).
    bool silent = false;
    /// Held back this long before it is written (a slow server); the connection stays open.
    int delayMs = 0;

    static FakeHttpReply json(int status, const QByteArray &body);
    static FakeHttpReply text(int status, const QByteArray &body);
    static FakeHttpReply eventStream(QList<QByteArray> chunks, bool keepOpen = false);
    static FakeHttpReply dropped();
};

/// A loopback HTTP/1.1 server on port 0 that stands in for the cloud. It records every request
/// and answers from a queue of scripted replies, then from a handler (404 when there is none).
class FakeCloudServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<FakeHttpReply(const FakeHttpRequest &)>;

    explicit FakeCloudServer(QObject *parent = nullptr);
    ~FakeCloudServer() override;

    /// "http://127.0.0.1:<port>/", the base URL to configure a client with.
    QUrl baseUrl() const;
    /// "http://127.0.0.1:<port>" followed by `path` exactly as written (dot segments are kept).
    QUrl url(const QString &path) const;
    quint16 port() const;

    void enqueue(FakeHttpReply reply);
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    /// The handler installed now, so that another fake can answer some paths and pass the rest on.
    const Handler &handler() const { return m_handler; }
    /// Answers every request (once the queue is empty) with this JSON reply, like a file server.
    void respond(int status, const QByteArray &body);

    /// While holding, requests are recorded as they arrive but answered only by releaseHeld(),
    /// in the order they came, each with the reply that is due then.
    void setHolding(bool holding) { m_holding = holding; }
    /// Holds only the requests `held` picks (the others are answered at once), until releaseHeld().
    void holdWhere(std::function<bool(const FakeHttpRequest &)> held) { m_holdsWhere = std::move(held); }
    /// Stops holding and answers every held request that is still connected. With
    /// `carryOutLeft`, a held request whose client has gone meanwhile is still carried out (as a
    /// cloud does with what it received), its answer written to no one.
    void releaseHeld(bool carryOutLeft = false);
    int heldCount() const { return int(m_held.size()); }

    const QList<FakeHttpRequest> &requests() const { return m_requests; }
    /// Sends a request of its own through the application's network transport and returns once it
    /// has arrived and been answered: anything the transport sent before it has arrived by then.
    /// It is not recorded in requests() and touches neither the queue nor the handler.
    void roundTrip();
    /// The path roundTrip() asks for (defined apart from the server, since it needs the client).
    static QByteArray roundTripTarget();
    void clearRequests() { m_requests.clear(); }

    /// Sends one more chunk on every open stream.
    void push(const QByteArray &chunk);
    /// Ends every open stream with the final chunk.
    void closeStreams();
    /// Sends `data` as one more chunk and ends every open stream in the same write: with the final
    /// chunk, or cut off by closing the connection without it.
    enum class StreamEnd { finalChunk, cutOff };
    void endStreamsWith(const QByteArray &data, StreamEnd end);
    int openStreamCount() const;

Q_SIGNALS:
    void requestReceived();
    void streamOpened();

private:
    struct Connection;
    void accept();
    void readFrom(Connection *connection);
    void answer(QTcpSocket *socket, const FakeHttpRequest &request);
    void write(QTcpSocket *socket, const FakeHttpReply &reply);
    void sendChunks(QPointer<QTcpSocket> socket, QList<QByteArray> chunks, int intervalMs, bool keepOpen);

    QTcpServer *m_server;
    std::deque<FakeHttpReply> m_queue;
    Handler m_handler;
    QList<FakeHttpRequest> m_requests;
    int m_roundTrips = 0;
    QList<QPointer<QTcpSocket>> m_streams;
    bool m_holding = false;
    std::function<bool(const FakeHttpRequest &)> m_holdsWhere;
    QList<QPair<QPointer<QTcpSocket>, FakeHttpRequest>> m_held;
};

} // namespace halvic::test
