#pragma once

#include "HalvicMailCloudClient.h"
#include "MailRealtimeParser.h"

#include <QtCore/QObject>

#include <memory>

namespace halvic {

/// Resumes the consumers waiting in MailRealtimeStream::next(); shared with them so that a
/// wake-up still reaches them when the stream itself is deleted.
class MailRealtimeStreamWaker;

/// One open realtime stream of change notices. The request starts when the stream is made;
/// events queue until taken with next(). Deleting the stream closes the connection and ends a
/// pending next() without an error. Reconnecting is the caller's decision.
class MailRealtimeStream : public QObject, private MailStreamSink
{
    Q_OBJECT
public:
    MailRealtimeStream(HalvicMailCloudClient client, QObject *parent = nullptr);
    ~MailRealtimeStream() override;

    /// The next event; none once the server has closed the stream (or the stream is deleted);
    /// throws the error that ended it, after every event that came before.
    QCoro::Task<std::optional<MailRealtimeEvent>> next();

    bool isFinished() const { return m_finished; }
    qsizetype pendingCount() const { return qsizetype(m_parser.events().size()); }

Q_SIGNALS:
    /// Events arrived or the stream ended.
    void updated();

private:
    QCoro::Task<> open(HalvicMailCloudClient client);
    /// Awaits `request` unless the stream closes first; false once it has.
    QCoro::Task<bool> unlessClosed(QCoro::Task<std::optional<QString>> request, std::optional<QString> &value);
    void streamHead(std::optional<int> statusCode) override;
    void streamData(QByteArrayView bytes) override;
    void streamFinished(std::exception_ptr error) override;
    void finish(std::exception_ptr error);

    std::shared_ptr<MailRealtimeStreamWaker> m_waker;
    MailRealtimeParser m_parser;
    std::unique_ptr<MailStreamConnection> m_connection;
    std::exception_ptr m_error;
    bool m_finished = false;
    bool m_headAccepted = false;
};

} // namespace halvic
