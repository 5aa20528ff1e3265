/*
 * Supplies the payloads and wording of the mail client's two exception types. HalvicMailCloudError
 * keeps two texts apart: errorDescription is the sentence shown to the user, logDescription the
 * short form for logs. Only rate limiting and HTTP failures carry data, which their factories set
 * here; the other kinds are told apart by kind alone. MailTransportError sorts failures below HTTP
 * by code, and isOffline groups the codes that count as having no network.
 */
#include "HalvicMailCloudError.h"

using namespace Qt::StringLiterals;

namespace halvic {

// Without a retry time the user reads "Retry shortly."; 0 still counts as a time and gives "Retry
// in 0s."
HalvicMailCloudError HalvicMailCloudError::rateLimited(std::optional<qint64> retryAfterSeconds)
{
    HalvicMailCloudError error(Kind::rateLimited);
    error.m_retryAfterSeconds = retryAfterSeconds;
    return error;
}

HalvicMailCloudError HalvicMailCloudError::httpStatus(qint64 status, const QString &text)
{
    HalvicMailCloudError error(Kind::httpStatus);
    error.m_status = status;
    error.m_text = text;
    return error;
}

QString HalvicMailCloudError::errorDescription() const
{
    switch (m_kind) {
    case Kind::rateLimited:
        if (m_retryAfterSeconds)
            return u"Rate limited. Retry in "_s + QString::number(*m_retryAfterSeconds) + u"s."_s;
        return u"Rate limited. Retry shortly."_s;
    case Kind::httpStatus:
        // For status 503 and the text busy the sentence ends in "HTTP 503: busy"; without a text
        // it ends in "HTTP 503."
        if (m_text.isEmpty())
            return u"Mail request failed with HTTP "_s + QString::number(m_status) + u"."_s;
        return u"Mail request failed with HTTP "_s + QString::number(m_status) + u": "_s + m_text;
    case Kind::notConfigured: return u"Halvic Mail cloud is not configured."_s;
    case Kind::offline: return u"You appear to be offline."_s;
    case Kind::unauthorized: return u"Cloud request was rejected. Sign in again."_s;
    case Kind::invalidResponse: return u"Halvic Mail cloud returned an invalid response."_s;
    case Kind::deliveryUncertain:
        return u"The provider may have accepted this send. Check Sent mail before retrying."_s;
    }
    // A new kind needs its own case above, because reaching this line is undefined behaviour in a
    // release build.
    Q_UNREACHABLE();
    return {};
}

QString HalvicMailCloudError::logDescription() const
{
    switch (m_kind) {
    case Kind::rateLimited:
        return m_retryAfterSeconds ? u"rate limited, retry after %1 s"_s.arg(*m_retryAfterSeconds) : u"rate limited"_s;
    case Kind::httpStatus: return u"HTTP status %1"_s.arg(m_status);
    case Kind::notConfigured: return u"not configured"_s;
    case Kind::offline: return u"offline"_s;
    case Kind::unauthorized: return u"unauthorized"_s;
    case Kind::invalidResponse: return u"invalid response"_s;
    case Kind::deliveryUncertain: return u"delivery uncertain"_s;
    }
    Q_UNREACHABLE();
    return {};
}

// m_what is built from m_detail because detail has been moved from by then, which relies on
// m_detail being declared first. Storing the text lets what() return a pointer that stays valid
// while the exception lives.
MailTransportError::MailTransportError(Code code, QString detail)
    : m_code(code)
    , m_detail(std::move(detail))
    , m_what("mail transport error: "_ba + m_detail.toUtf8())
{
}

const char *MailTransportError::codeName() const
{
    switch (m_code) {
    case Code::notConnectedToInternet: return "not connected to the internet";
    case Code::networkConnectionLost: return "connection lost";
    case Code::timedOut: return "timed out";
    case Code::dnsLookupFailed: return "name lookup failed";
    case Code::cannotFindHost: return "host not found";
    case Code::cancelled: return "cancelled";
    case Code::other: return "other transport failure";
    }
    Q_UNREACHABLE();
    return "";
}

// A time-out counts as offline; a cancelled request does not.
bool MailTransportError::isOffline() const
{
    switch (m_code) {
    case Code::notConnectedToInternet:
    case Code::networkConnectionLost:
    case Code::timedOut:
    case Code::dnsLookupFailed:
    case Code::cannotFindHost: return true;
    case Code::cancelled:
    case Code::other: return false;
    }
    return false;
}

} // namespace halvic
