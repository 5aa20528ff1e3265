#include "MailRealtimeStream.h"

#include "cloud/context/Logging.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

#include <coroutine>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Why a stream ended, for the log: a kind or a transport code, never a server's text.
QString closingReason(std::exception_ptr error)
{
    if (!error)
        return u"ended by the server"_s;
    try {
        std::rethrow_exception(error);
    } catch (const HalvicMailCloudError &cloudError) {
        return cloudError.logDescription();
    } catch (const MailTransportError &transportError) {
        return QString::fromLatin1(transportError.codeName());
    } catch (...) {
    }
    return u"failed"_s;
}

} // namespace

// An event and the end of the body often arrive in one read, so the stream wakes its consumers
// several times before any of them runs. Each waiting consumer is resumed exactly once, from the
// event loop rather than from inside the transport's handlers, and a wake-up with no one waiting
// is simply dropped: the consumer looks at the stream's state before it waits again.
class MailRealtimeStreamWaker : public std::enable_shared_from_this<MailRealtimeStreamWaker>
{
public:
    struct Awaiter
    {
        std::shared_ptr<MailRealtimeStreamWaker> waker;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> consumer) { waker->m_waiting.push_back(consumer); }
        void await_resume() const noexcept { }
    };

    Awaiter wait() { return Awaiter{shared_from_this()}; }

    void wake()
    {
        if (m_waiting.empty() || m_resumeQueued)
            return;
        m_resumeQueued = true;
        // The call holds the waker, so it is still there when the call runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self = shared_from_this()] {
                self->m_resumeQueued = false;
                const std::vector<std::coroutine_handle<>> consumers = std::exchange(self->m_waiting, {});
                for (const std::coroutine_handle<> consumer : consumers)
                    consumer.resume();
            },
            Qt::QueuedConnection);
    }

    /// Resumes every waiting consumer right here. For a stream that is going away: at exit no
    /// turn of the event loop follows, and a consumer left waiting would never end.
    void wakeNow()
    {
        const std::vector<std::coroutine_handle<>> consumers = std::exchange(m_waiting, {});
        for (const std::coroutine_handle<> consumer : consumers)
            consumer.resume();
    }

private:
    std::vector<std::coroutine_handle<>> m_waiting;
    bool m_resumeQueued = false;
};

MailRealtimeStream::MailRealtimeStream(HalvicMailCloudClient client, QObject *parent)
    : QObject(parent)
    , m_waker(std::make_shared<MailRealtimeStreamWaker>())
{
    // The task runs to its first suspension here; afterwards it checks that the stream lives.
    open(std::move(client));
}

MailRealtimeStream::~MailRealtimeStream()
{
    m_connection.reset();
    if (!m_finished) {
        qCInfo(lcCloud) << "realtime stream closed by its owner";
        m_finished = true;
        m_parser.events().clear();
    }
    // A reader still waiting sees the end now (its next() reads the finished state, which stays
    // valid until this body returns).
    m_waker->wakeNow();
}

QCoro::Task<> MailRealtimeStream::open(HalvicMailCloudClient client)
{
    QPointer<MailRealtimeStream> self(this);
    try {
        if (!client.configuration.baseURL || !isTokenSafeBaseURL(*client.configuration.baseURL))
            throw HalvicMailCloudError::notConfigured();
        std::optional<QString> token;
        QCoro::Task<bool> tokenWait = unlessClosed(client.currentToken(), token);
        const bool tokenCame = co_await std::move(tokenWait);
        if (!tokenCame)
            co_return;
        if (!token || !isSafeHeaderValue(token->toUtf8()))
            throw HalvicMailCloudError::notConfigured();
        QUrl url = HalvicMailCloudClient::appendingPath(*client.configuration.baseURL, u"api/realtime"_s);
        std::optional<QString> channel;
        QCoro::Task<bool> channelWait = unlessClosed(client.currentRealtimeChannel(), channel);
        const bool channelCame = co_await std::move(channelWait);
        if (!channelCame)
            co_return;
        if (channel) {
            const std::optional<QUrl> withChannel = HalvicMailCloudClient::withQuery(url, {{u"channel"_s, *channel}});
            if (!withChannel)
                throw HalvicMailCloudError::notConfigured();
            url = *withChannel;
        }
        MailHttpRequest request;
        request.url = url;
        request.method = "GET"_ba;
        request.timeoutSeconds = 86400;
        request.headers = {
            {"x-halvic-data-generation"_ba, QString::fromUtf16(HalvicProductGeneration::current).toUtf8()},
            {"Accept"_ba, "text/event-stream"_ba},
            {"Authorization"_ba, "Bearer "_ba + token->toUtf8()}};
        if (!client.streamTransport)
            throw HalvicMailCloudError::notConfigured();
        qCInfo(lcCloud) << "realtime stream opening" << (channel ? "on its channel" : "without a channel");
        auto connection = client.streamTransport(request, *this);
        if (!m_finished)
            m_connection = std::move(connection);
    } catch (...) {
        if (self)
            finish(HalvicMailCloudClient::mapTransportError(std::current_exception()));
    }
}

QCoro::Task<bool> MailRealtimeStream::unlessClosed(QCoro::Task<std::optional<QString>> request,
                                                   std::optional<QString> &value)
{
    // The request runs on in a task of its own (it holds its own copy of the provider) while this
    // stream waits on its waker, which the destructor wakes. An owner that goes while the token is
    // pending so ends the stream's task at once: a token that never comes (a fetch cut off at exit)
    // no longer keeps that task, its copy of the client and whatever the client holds, for ever.
    struct Outcome
    {
        std::optional<QString> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();
    [](QCoro::Task<std::optional<QString>> pending, std::shared_ptr<Outcome> out,
       std::shared_ptr<MailRealtimeStreamWaker> waker) -> QCoro::Task<> {
        try {
            std::optional<QString> answer = co_await std::move(pending);
            out->value = std::move(answer);
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
        waker->wake();
    }(std::move(request), outcome, m_waker);
    const std::shared_ptr<MailRealtimeStreamWaker> waker = m_waker;
    // The destructor wakes this task while the stream's members are still valid.
    while (!outcome->done) {
        if (m_finished)
            co_return false;
        co_await waker->wait();
    }
    if (m_finished)
        co_return false;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    value = std::move(outcome->value);
    co_return true;
}

QCoro::Task<std::optional<MailRealtimeEvent>> MailRealtimeStream::next()
{
    QPointer<MailRealtimeStream> self(this);
    const std::shared_ptr<MailRealtimeStreamWaker> waker = m_waker;
    for (;;) {
        if (!self)
            co_return std::nullopt;
        if (!m_parser.events().empty()) {
            MailRealtimeEvent event = std::move(m_parser.events().front());
            m_parser.events().pop_front();
            co_return event;
        }
        if (m_finished) {
            if (m_error)
                std::rethrow_exception(m_error);
            co_return std::nullopt;
        }
        co_await waker->wait();
    }
}

void MailRealtimeStream::streamHead(std::optional<int> statusCode)
{
    if (m_finished)
        return;
    if (!statusCode)
        finish(std::make_exception_ptr(HalvicMailCloudError::invalidResponse()));
    else if (*statusCode == 401)
        finish(std::make_exception_ptr(HalvicMailCloudError::unauthorized()));
    else if (*statusCode < 200 || *statusCode > 299)
        finish(std::make_exception_ptr(HalvicMailCloudError::httpStatus(*statusCode, QString())));
    else {
        qCInfo(lcCloud) << "realtime stream open";
        m_headAccepted = true;
    }
}

void MailRealtimeStream::streamData(QByteArrayView bytes)
{
    if (m_finished || !m_headAccepted)
        return;
    const qsizetype before = pendingCount();
    if (!m_parser.feed(bytes)) {
        finish(std::make_exception_ptr(HalvicMailCloudError::invalidResponse()));
        return;
    }
    if (pendingCount() != before) {
        m_waker->wake();
        Q_EMIT updated();
    }
}

void MailRealtimeStream::streamFinished(std::exception_ptr error)
{
    if (m_finished)
        return;
    if (!error && !m_headAccepted)
        error = std::make_exception_ptr(HalvicMailCloudError::invalidResponse());
    finish(error ? HalvicMailCloudClient::mapTransportError(error) : nullptr);
}

void MailRealtimeStream::finish(std::exception_ptr error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_error = error;
    qCInfo(lcCloud).noquote() << "realtime stream closed:" << closingReason(error);
    // The transport may be calling us from inside its own handler: let go of it afterwards.
    QMetaObject::invokeMethod(
        this, [this] { m_connection.reset(); }, Qt::QueuedConnection);
    m_waker->wake();
    Q_EMIT updated();
}

} // namespace halvic
