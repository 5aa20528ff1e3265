#pragma once

#include "foundation/UserFacingError.h"

#include <QtCore/QString>

#include <exception>
#include <optional>

namespace halvic {

/// The failure of every mail endpoint, with its fixed sentence for display.
class HalvicMailCloudError : public UserFacingError
{
public:
    enum class Kind {
        rateLimited,
        httpStatus,
        notConfigured,
        offline,
        unauthorized,
        invalidResponse,
        deliveryUncertain
    };

    static HalvicMailCloudError rateLimited(std::optional<qint64> retryAfterSeconds);
    static HalvicMailCloudError httpStatus(qint64 status, const QString &text);
    static HalvicMailCloudError notConfigured() { return HalvicMailCloudError(Kind::notConfigured); }
    static HalvicMailCloudError offline() { return HalvicMailCloudError(Kind::offline); }
    static HalvicMailCloudError unauthorized() { return HalvicMailCloudError(Kind::unauthorized); }
    static HalvicMailCloudError invalidResponse() { return HalvicMailCloudError(Kind::invalidResponse); }
    static HalvicMailCloudError deliveryUncertain() { return HalvicMailCloudError(Kind::deliveryUncertain); }

    Kind kind() const { return m_kind; }
    /// Set only for rateLimited.
    std::optional<qint64> retryAfterSeconds() const { return m_retryAfterSeconds; }
    /// Set only for httpStatus.
    qint64 status() const { return m_status; }
    const QString &text() const { return m_text; }

    QString errorDescription() const;
    /// The kind and status for a log line; never the server's text.
    QString logDescription() const;
    QString displayMessage() const override { return errorDescription(); }

    bool operator==(const HalvicMailCloudError &other) const
    {
        return m_kind == other.m_kind && m_retryAfterSeconds == other.m_retryAfterSeconds && m_status == other.m_status
            && m_text == other.m_text;
    }

private:
    explicit HalvicMailCloudError(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
    std::optional<qint64> m_retryAfterSeconds;
    qint64 m_status = 0;
    QString m_text;
};

/// A failure of the transport below HTTP: no reply with a status arrived.
class MailTransportError : public std::exception
{
public:
    enum class Code {
        notConnectedToInternet,
        networkConnectionLost,
        timedOut,
        dnsLookupFailed,
        cannotFindHost,
        cancelled,
        other,
    };

    explicit MailTransportError(Code code, QString detail = {});

    Code code() const { return m_code; }
    const QString &detail() const { return m_detail; }
    /// One of the codes that mean the network is unreachable rather than the request wrong.
    bool isOffline() const;
    const char *what() const noexcept override { return m_what.constData(); }
    /// The code for a log line; the detail may hold the address asked for, so it stays out.
    const char *codeName() const;

private:
    Code m_code;
    QString m_detail;
    QByteArray m_what;
};

} // namespace halvic
