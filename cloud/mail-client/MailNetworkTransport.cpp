// The network transports of the mail client, over QNetworkAccessManager. Kept apart so that
// QtNetwork stays out of every header.
#include "HalvicMailCloudClient.h"
#include "cloud/context/Logging.h"
#include "concurrency/ReplyEnd.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QIODevice>
#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <algorithm>
#include <coroutine>
#include <cstring>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

QPointer<QNetworkAccessManager> &applicationThreadManager()
{
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

// Runs first thing in the application's destructor. A manager left to go with the application's
// children is destroyed after the application itself, and the requests it still had open then
// leave Qt's HTTP layer behind in its thread (LeakSanitizer reports those blocks at exit).
void endApplicationThreadManager()
{
    delete applicationThreadManager().data();
}

QPointer<QNetworkAccessManager> &threadManager()
{
    thread_local QPointer<QNetworkAccessManager> manager;
    return manager;
}

QNetworkAccessManager *threadNetworkManager()
{
    QPointer<QNetworkAccessManager> &manager = threadManager();
    if (!manager) {
        manager = new QNetworkAccessManager();
        QCoreApplication *application = QCoreApplication::instance();
        if (QThread *thread = QThread::currentThread(); application && thread == application->thread()) {
            manager->setParent(application);
            applicationThreadManager() = manager;
            qAddPostRoutine(endApplicationThreadManager);
        } else {
            QObject::connect(thread, &QThread::finished, manager, &QObject::deleteLater);
        }
    }
    return manager;
}

/// A request body that can be read only once. When a connection drops before the reply, Qt's
/// HTTP layer rewinds the body and sends the request again on a new connection, without a word to
/// us: the cloud may already have acted on the first copy. A body that refuses to rewind makes Qt
/// report QNetworkReply::ContentReSendError instead, so every request leaves this machine once and
/// only the caller decides whether to try again. Bodiless requests (reads, the realtime stream)
/// carry an empty one for the same reason.
class OneShotBody final : public QIODevice
{
public:
    explicit OneShotBody(QByteArray data)
        : m_data(std::move(data))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_data.size(); }
    bool reset() override { return false; }
    bool seek(qint64 position) override { return position == m_offset && QIODevice::seek(position); }

protected:
    qint64 readData(char *out, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, qint64(m_data.size()) - m_offset);
        if (count <= 0)
            return m_offset >= m_data.size() ? -1 : 0;
        std::memcpy(out, m_data.constData() + m_offset, size_t(count));
        m_offset += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_offset = 0;
};

QNetworkReply *send(const MailHttpRequest &request)
{
    // While the application object is being destroyed, a task woken by the end of its last
    // reply may still try to send. A manager made now would outlive the application and its
    // request would never end: the request fails as cancelled instead.
    if (QCoreApplication::closingDown())
        throw MailTransportError(MailTransportError::Code::cancelled, u"The request ended with the application."_s);
    QNetworkRequest networkRequest(request.url);
    // A redirect could carry the bearer token to another origin, and the cloud's endpoints have no
    // reason to move: a 3xx status is the reply, never followed.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto &header : request.headers)
        networkRequest.setRawHeader(header.first, header.second);
    auto *body = new OneShotBody(request.body.value_or(QByteArray()));
    QNetworkReply *reply = threadNetworkManager()->sendCustomRequest(networkRequest, request.method, body);
    body->setParent(reply);
    return reply;
}

MailTransportError::Code codeFor(QNetworkReply::NetworkError error, bool timedOut)
{
    using Code = MailTransportError::Code;
    switch (error) {
    case QNetworkReply::HostNotFoundError: return Code::cannotFindHost;
    case QNetworkReply::RemoteHostClosedError: return Code::networkConnectionLost;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return Code::notConnectedToInternet;
    case QNetworkReply::TimeoutError: return Code::timedOut;
    // The connection went down before the reply and the request was not sent again (see
    // OneShotBody): it may or may not have reached the cloud.
    case QNetworkReply::ContentReSendError: return Code::networkConnectionLost;
    case QNetworkReply::OperationCanceledError: return timedOut ? Code::timedOut : Code::cancelled;
    default: return Code::other;
    }
}

// Errors below the proxy range are failures of the connection itself, even when a status
// line had already arrived (a body cut short is not a reply).
bool isConnectionFailure(QNetworkReply::NetworkError error)
{
    return (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ContentReSendError;
}

/// Aborts a reply that stays silent for the request's time-out, and remembers that it did, so
/// the abort reads as a time-out rather than a cancel.
class IdleTimeout
{
public:
    IdleTimeout(QNetworkReply *reply, int seconds)
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(std::chrono::seconds(seconds));
        QObject::connect(&m_timer, &QTimer::timeout, reply, [this, reply] {
            m_fired = true;
            reply->abort();
        });
        const auto restart = [this] { m_timer.start(); };
        QObject::connect(reply, &QNetworkReply::downloadProgress, &m_timer, restart);
        QObject::connect(reply, &QNetworkReply::uploadProgress, &m_timer, restart);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_timer, restart);
        m_timer.start();
    }
    bool fired() const { return m_fired; }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
    bool m_fired = false;
};

QCoro::Task<MailHttpResponse> fetchOverNetwork(MailHttpRequest request)
{
    const QPointer<QNetworkReply> reply = send(request);
    // Released on a later turn: this coroutine may resume inside the reply's own `finished`.
    const auto release = qScopeGuard([&reply] {
        if (reply)
            reply->deleteLater();
    });
    IdleTimeout timeout(reply.data(), request.timeoutSeconds);
    if (!reply->isFinished()) {
        const bool finished = co_await ReplyEnd(reply.data());
        if (!finished)
            throw MailTransportError(MailTransportError::Code::cancelled, u"The request ended with the application."_s);
    }
    timeout.stop();

    const QNetworkReply::NetworkError error = reply->error();
    if (isConnectionFailure(error) || timeout.fired())
        throw MailTransportError(codeFor(error, timeout.fired()), reply->errorString());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (error != QNetworkReply::NoError)
            throw MailTransportError(codeFor(error, false), reply->errorString());
        throw HalvicMailCloudError::invalidResponse();
    }
    MailHttpResponse response;
    response.statusCode = status.toInt();
    for (const auto &pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    response.body = reply->readAll();
    co_return response;
}

/// A streamed reply: hands the status, then the body bytes as they arrive, to the sink.
class NetworkStreamConnection final : public MailStreamConnection
{
public:
    NetworkStreamConnection(const MailHttpRequest &request, MailStreamSink &sink)
        : m_reply(send(request))
        , m_timeout(m_reply, request.timeoutSeconds)
    {
        QNetworkReply *reply = m_reply;
        MailStreamSink *target = &sink;
        auto alive = m_alive;
        const auto deliverHead = [reply, target, alive] {
            if (!*alive || reply->property("halvicHeadDelivered").toBool())
                return false;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid())
                return false;
            reply->setProperty("halvicHeadDelivered", true);
            target->streamHead(status.toInt());
            return true;
        };
        QObject *context = m_context.get();
        QObject::connect(reply, &QNetworkReply::metaDataChanged, context, deliverHead);
        QObject::connect(reply, &QNetworkReply::readyRead, context, [reply, target, alive, deliverHead] {
            deliverHead();
            if (*alive && reply->bytesAvailable() > 0)
                target->streamData(reply->readAll());
        });
        QObject::connect(reply, &QNetworkReply::finished, context, [this, reply, target, alive, deliverHead] {
            if (!*alive)
                return;
            const bool timedOut = m_timeout.fired();
            const QNetworkReply::NetworkError error = reply->error();
            if (isConnectionFailure(error) || timedOut) {
                target->streamFinished(
                    std::make_exception_ptr(MailTransportError(codeFor(error, timedOut), reply->errorString())));
                return;
            }
            if (!reply->property("halvicHeadDelivered").toBool()) {
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                if (!status.isValid()) {
                    target->streamHead(std::nullopt);
                    return;
                }
                deliverHead();
            }
            if (*alive && reply->bytesAvailable() > 0)
                target->streamData(reply->readAll());
            if (*alive)
                target->streamFinished(nullptr);
        });
    }

    ~NetworkStreamConnection() override
    {
        *m_alive = false;
        m_timeout.stop();
        // Only our own connections go: the reply's internal ones carry the abort to the socket.
        m_context.reset();
        // The reply is gone already when its network manager went first (at exit).
        if (!m_reply)
            return;
        // A reply that already failed (a 401, say) must not be aborted again: Qt reports the
        // second error as an internal fault.
        if (!m_reply->isFinished() && m_reply->error() == QNetworkReply::NoError)
            m_reply->abort();
        m_reply->deleteLater();
    }

private:
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    IdleTimeout m_timeout;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

void HalvicMailCloudClient::endNetworkRequests()
{
    // The manager takes its replies with it; each request's wait ends as the reply goes.
    delete threadManager().data();
}

MailFetch HalvicMailCloudClient::networkAccessFetch()
{
    return fetchOverNetwork;
}

MailStreamTransport HalvicMailCloudClient::networkAccessStreamTransport()
{
    return [](const MailHttpRequest &request, MailStreamSink &sink) -> std::unique_ptr<MailStreamConnection> {
        return std::make_unique<NetworkStreamConnection>(request, sink);
    };
}

} // namespace halvic
