/*
 * Runs a small scripted HTTP server on the loopback interface. Bytes from each accepted socket are
 * gathered in readFrom() until a request is complete; the request is then recorded and either held
 * or passed to answer(). That picks the reply, from the queue first, then the handler, then a 404,
 * and write() sends it whole or as chunks. Streams left open stay in m_streams, where push(),
 * closeStreams() and endStreamsWith() reach them later. It all runs on Qt signals and timers, so a
 * test must keep the event loop turning while it waits.
 */
#include "FakeCloudServer.h"

#include <qcoro/qcorotask.h>

#include <QtTest/QTest>

#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

using namespace Qt::StringLiterals;

namespace halvic::test {

namespace {

// A status missing from the table still gets a non-empty phrase, so a test can script any number
// without adding it here.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK"_ba;
    case 204: return "No Content"_ba;
    case 401: return "Unauthorized"_ba;
    case 404: return "Not Found"_ba;
    case 409: return "Conflict"_ba;
    case 429: return "Too Many Requests"_ba;
    case 500: return "Internal Server Error"_ba;
    case 503: return "Service Unavailable"_ba;
    default: return "Status"_ba;
    }
}

// Compared with the whole request target, so the same path with a query string is treated as an
// ordinary request.
const QByteArray kRoundTripTarget = "/halvic-test/round-trip"_ba;

// Frames data as one HTTP chunk, with the size in hexadecimal: 26 bytes are preceded by "1a".
// Empty data would come out as "0\r\n\r\n", the chunk that ends a body, which is why push() and
// sendChunks() skip empty items.
QByteArray chunk(const QByteArray &data)
{
    return QByteArray::number(data.size(), 16) + "\r\n"_ba + data + "\r\n"_ba;
}

} // namespace

// The first match wins if a header is repeated. A header sent with no value gives an empty array,
// while an absent one gives nullopt.
std::optional<QByteArray> FakeHttpRequest::header(QByteArrayView name) const
{
    for (const auto &h : headers) {
        if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return std::nullopt;
}

// Each comparison adds 0 or 1, so a test can notice a header sent twice, which header() would
// hide.
int FakeHttpRequest::headerCount(QByteArrayView name) const
{
    int count = 0;
    for (const auto &h : headers)
        count += QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0;
    return count;
}

// The body is sent as given and is not checked to be JSON, so malformed payloads can be scripted
// too.
FakeHttpReply FakeHttpReply::json(int status, const QByteArray &body)
{
    FakeHttpReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type"_ba, "application/json"_ba}};
    reply.body = body;
    return reply;
}

FakeHttpReply FakeHttpReply::text(int status, const QByteArray &body)
{
    FakeHttpReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type"_ba, "text/plain; charset=utf-8"_ba}};
    reply.body = body;
    return reply;
}

// Each list item becomes one HTTP chunk. No event syntax is added, so the caller writes the
// "data:" lines and blank lines itself, and may split an event across items.
FakeHttpReply FakeHttpReply::eventStream(QList<QByteArray> chunks, bool keepOpen)
{
    FakeHttpReply reply;
    reply.headers = {{"Content-Type"_ba, "text/event-stream"_ba}, {"Cache-Control"_ba, "no-cache"_ba}};
    reply.framing = Framing::chunked;
    reply.chunks = std::move(chunks);
    reply.keepOpen = keepOpen;
    return reply;
}

// write() tests this flag before anything else, so the other fields of the reply have no effect.
FakeHttpReply FakeHttpReply::dropped()
{
    FakeHttpReply reply;
    reply.dropConnection = true;
    return reply;
}

// State of one client socket between readyRead signals. The socket pointer turns null once the
// socket is deleted.
struct FakeCloudServer::Connection
{
    QPointer<QTcpSocket> socket;
    // Bytes received but not yet used: perhaps part of a request, perhaps several.
    QByteArray buffer;
};

FakeCloudServer::FakeCloudServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    // Port 0 lets the system pick a free port, so servers running side by side do not collide. The
    // number is known only after listen().
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("fake cloud server cannot listen on loopback");
    connect(m_server, &QTcpServer::newConnection, this, &FakeCloudServer::accept);
}

FakeCloudServer::~FakeCloudServer() = default;

QUrl FakeCloudServer::baseUrl() const
{
    return QUrl(u"http://127.0.0.1:%1/"_s.arg(port()));
}

QUrl FakeCloudServer::url(const QString &path) const
{
    // The path is pasted straight after the port, so it must begin with a slash. It is filled in
    // last, so an escape such as "%20" in it is not mistaken for a place marker.
    return QUrl(u"http://127.0.0.1:%1%2"_s.arg(port()).arg(path));
}

quint16 FakeCloudServer::port() const
{
    return m_server->serverPort();
}

void FakeCloudServer::enqueue(FakeHttpReply reply)
{
    // Each queued reply serves one request, in the order added, and goes ahead of the handler.
    m_queue.push_back(std::move(reply));
}

void FakeCloudServer::respond(int status, const QByteArray &body)
{
    // Takes the place of any earlier handler and answers every request that finds the queue empty.
    m_handler = [reply = FakeHttpReply::json(status, body)](const FakeHttpRequest &) { return reply; };
}

QByteArray FakeCloudServer::roundTripTarget()
{
    return kRoundTripTarget;
}

void FakeCloudServer::releaseHeld(bool carryOutLeft)
{
    // Holding ends before the loop, so a request that arrives meanwhile is answered directly.
    // Taking the list out with std::exchange keeps the loop valid even if m_held changes during
    // it.
    m_holding = false;
    m_holdsWhere = nullptr;
    for (const auto &[socket, request] : std::exchange(m_held, {})) {
        // When the client has gone, carryOutLeft still runs the request through answer(), so it
        // uses up a queued reply or has the handler's side effects. Otherwise the request is
        // dropped and the queue is untouched.
        if (socket)
            answer(socket, request);
        else if (carryOutLeft)
            answer(nullptr, request);
    }
}

void FakeCloudServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        // The lambda shares ownership of the Connection, which therefore lives as long as the
        // signal connection does.
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readFrom(connection.get()); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeCloudServer::readFrom(Connection *connection)
{
    QTcpSocket *socket = connection->socket;
    if (!socket)
        return;
    connection->buffer += socket->readAll();
    for (;;) {
        // A request may arrive in pieces. Until the blank line is there, the bytes stay in the
        // buffer for the next readyRead.
        const qsizetype headEnd = connection->buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = connection->buffer.left(headEnd).split('\n');
        FakeHttpRequest request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        const qsizetype question = request.target.indexOf('?');
        request.path = question < 0 ? request.target : request.target.left(question);
        // Kept apart from the query text so that "/a?" (true, empty query) differs from "/a"
        // (false).
        request.hasQuery = question >= 0;
        request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n": a head of 40 bytes and a body of 10 make 54. If
        // fewer have come, nothing is removed and the head is parsed again next time.
        const qsizetype total = headEnd + 4 + contentLength;
        if (connection->buffer.size() < total)
            return;
        request.body = connection->buffer.mid(headEnd + 4, contentLength);
        connection->buffer.remove(0, total);
        // Answered before recording and holding, so a round trip works while requests are held and
        // never shows up in m_requests.
        if (request.target == kRoundTripTarget) {
            ++m_roundTrips;
            socket->write("HTTP/1.1 204 No Content\r\n\r\n"_ba);
            socket->flush();
            continue;
        }
        m_requests.append(request);
        // Emitted before the hold check, so a directly connected slot can still decide whether
        // this very request is held.
        Q_EMIT requestReceived();
        if (m_holding || (m_holdsWhere && m_holdsWhere(request)))
            m_held.append({socket, request});
        else
            answer(socket, request);
        // The local `socket` is a raw pointer, so the loop must stop if the socket was deleted
        // while the request was handled.
        if (!connection->socket)
            return;
    }
}

void FakeCloudServer::answer(QTcpSocket *socket, const FakeHttpRequest &request)
{
    FakeHttpReply reply;
    // The reply is chosen before the socket is checked, so a request without a client still
    // consumes its queue entry.
    if (!m_queue.empty()) {
        reply = std::move(m_queue.front());
        m_queue.pop_front();
    } else if (m_handler) {
        reply = m_handler(request);
    } else {
        reply = FakeHttpReply::text(404, "no scripted reply"_ba);
    }
    if (!socket)
        return;
    if (reply.delayMs > 0) {
        // The wait does not block other requests. The guarded pointer covers a client that leaves
        // before the time is up.
        QTimer::singleShot(reply.delayMs, this, [this, socket = QPointer<QTcpSocket>(socket), reply] {
            if (socket)
                write(socket, reply);
        });
        return;
    }
    write(socket, reply);
}

void FakeCloudServer::write(QTcpSocket *socket, const FakeHttpReply &reply)
{
    if (reply.dropConnection) {
        socket->abort();
        return;
    }
    // Nothing is sent and the socket stays open, so the client is left waiting, unlike with a
    // dropped connection.
    if (reply.silent)
        return;
    QByteArray head = "HTTP/1.1 "_ba + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n"_ba;
    for (const auto &h : std::as_const(reply.headers))
        head += h.first + ": "_ba + h.second + "\r\n"_ba;
    if (reply.framing == FakeHttpReply::Framing::contentLength) {
        head += "Content-Length: "_ba + QByteArray::number(reply.body.size()) + "\r\n\r\n"_ba;
        socket->write(head + reply.body);
        socket->flush();
        return;
    }
    head += "Transfer-Encoding: chunked\r\n\r\n"_ba;
    // The head is flushed on its own, so the client can see the status before any chunk is due.
    socket->write(head);
    socket->flush();
    if (reply.keepOpen) {
        // The stream is listed and announced before its scripted chunks are sent, so a slot that
        // calls push() directly gets its data in ahead of them.
        m_streams.append(socket);
        Q_EMIT streamOpened();
    }
    sendChunks(socket, reply.chunks, reply.chunkIntervalMs, reply.keepOpen);
}

// Without an interval everything is written at once. Otherwise each call sends one item and a
// timer passes on the rest: three items at 50 ms go out at 0, 50 and 100, and the ending chunk at
// 150 unless keepOpen is set. An empty item writes nothing but still takes up its interval, which
// makes a pause.
void FakeCloudServer::sendChunks(QPointer<QTcpSocket> socket, QList<QByteArray> chunks, int intervalMs, bool keepOpen)
{
    if (!socket)
        return;
    if (intervalMs <= 0 || chunks.isEmpty()) {
        for (const QByteArray &data : std::as_const(chunks)) {
            if (!data.isEmpty())
                socket->write(chunk(data));
        }
        if (!keepOpen)
            socket->write("0\r\n\r\n"_ba);
        socket->flush();
        return;
    }
    const QByteArray first = chunks.takeFirst();
    if (!first.isEmpty())
        socket->write(chunk(first));
    socket->flush();
    QTimer::singleShot(intervalMs, this, [this, socket, chunks, intervalMs, keepOpen] {
        if (chunks.isEmpty()) {
            if (socket && !keepOpen) {
                socket->write("0\r\n\r\n"_ba);
                socket->flush();
            }
            return;
        }
        sendChunks(socket, chunks, intervalMs, keepOpen);
    });
}

void FakeCloudServer::push(const QByteArray &data)
{
    for (const auto &socket : std::as_const(m_streams)) {
        if (socket && !data.isEmpty()) {
            socket->write(chunk(data));
            socket->flush();
        }
    }
}

// Ends the response bodies but leaves the TCP connections open. With the list cleared, a later
// push() reaches none of these streams.
void FakeCloudServer::closeStreams()
{
    for (const auto &socket : std::as_const(m_streams)) {
        if (socket) {
            socket->write("0\r\n\r\n"_ba);
            socket->flush();
        }
    }
    m_streams.clear();
}

void FakeCloudServer::endStreamsWith(const QByteArray &data, StreamEnd end)
{
    for (const auto &socket : std::as_const(m_streams)) {
        if (!socket)
            continue;
        if (end == StreamEnd::finalChunk) {
            socket->write(chunk(data) + "0\r\n\r\n"_ba);
            socket->flush();
        } else {
            // disconnectFromHost() sends the pending bytes before closing. The ending chunk is
            // left out, so the client gets the data and then a body cut short.
            socket->write(chunk(data));
            socket->disconnectFromHost();
        }
    }
    m_streams.clear();
}

// A client that leaves is not taken out of m_streams, so the connection state is checked rather
// than the size of the list.
int FakeCloudServer::openStreamCount() const
{
    int count = 0;
    for (const auto &socket : m_streams)
        count += socket && socket->state() == QAbstractSocket::ConnectedState;
    return count;
}

} // namespace halvic::test
