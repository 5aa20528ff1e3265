#pragma once

#include "cloud/context/HalvicProductRequestContext.h"

#include <QtCore/QByteArray>
#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template<typename T>
class Task;
}

namespace halvic {

/// Looks a header up by name without regard to case.
std::optional<QByteArray> headerValue(const HalvicHeaderList &headers, QByteArrayView name);
/// Replaces every header of that name (without regard to case), or appends it.
void setHeaderValue(HalvicHeaderList &headers, const QByteArray &name, const QByteArray &value);
/// CR, LF and NUL would let a value start a header of its own.
bool isSafeHeaderValue(QByteArrayView value);

/// One HTTP request as the transports see it, free of any network library type.
struct MailHttpRequest
{
    QUrl url;
    QByteArray method = QByteArrayLiteral("GET");
    HalvicHeaderList headers;
    std::optional<QByteArray> body;
    /// Idle time after which the transport gives up with MailTransportError::timedOut.
    int timeoutSeconds = 60;

    std::optional<QByteArray> header(QByteArrayView name) const { return headerValue(headers, name); }
    void setHeader(const QByteArray &name, const QByteArray &value) { setHeaderValue(headers, name, value); }
};

/// An HTTP reply with a status; a transport that got no status throws MailTransportError.
struct MailHttpResponse
{
    int statusCode = 0;
    HalvicHeaderList headers;
    QByteArray body;

    std::optional<QByteArray> header(QByteArrayView name) const { return headerValue(headers, name); }
};

/// The transport of ordinary requests: the whole body at once.
using MailFetch = std::function<QCoro::Task<MailHttpResponse>(MailHttpRequest)>;

/// Receives a streamed reply as it arrives.
class MailStreamSink
{
public:
    virtual ~MailStreamSink() = default;
    /// `statusCode` is absent when the reply was not HTTP.
    virtual void streamHead(std::optional<int> statusCode) = 0;
    virtual void streamData(QByteArrayView bytes) = 0;
    /// Called once; `error` is null for a normal end of the body.
    virtual void streamFinished(std::exception_ptr error) = 0;
};

/// An open streamed request; destroying it aborts the request, after which the sink hears
/// nothing more.
class MailStreamConnection
{
public:
    virtual ~MailStreamConnection() = default;
};

using MailStreamTransport =
    std::function<std::unique_ptr<MailStreamConnection>(const MailHttpRequest &request, MailStreamSink &sink)>;

} // namespace halvic
