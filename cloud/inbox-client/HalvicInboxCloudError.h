#pragma once

#include "cloud/inbox-records/MailObligationRecord.h"
#include "foundation/UserFacingError.h"

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The failure of every inbox and router endpoint, with its fixed sentence for display. Failures
/// of the transport (MailTransportError) and of the token source reach the caller unchanged.
class HalvicInboxCloudError : public UserFacingError
{
public:
    enum class Kind { obligationConflict, httpStatus, notConfigured, invalidResponse, unauthorized };

    /// The obligation changed under the user; `current` is how the cloud holds it now.
    static HalvicInboxCloudError obligationConflict(MailObligationRecord current);
    static HalvicInboxCloudError httpStatus(int status, QString message);
    static HalvicInboxCloudError notConfigured() { return HalvicInboxCloudError(Kind::notConfigured); }
    static HalvicInboxCloudError invalidResponse() { return HalvicInboxCloudError(Kind::invalidResponse); }
    static HalvicInboxCloudError unauthorized() { return HalvicInboxCloudError(Kind::unauthorized); }

    Kind kind() const { return m_kind; }
    /// Set only for httpStatus.
    int status() const { return m_status; }
    /// Set only for httpStatus: the cloud's error envelope without the request's secrets, trimmed
    /// and bounded; empty for a body of any other shape.
    const QString &message() const { return m_message; }
    /// Set only for obligationConflict.
    const std::optional<MailObligationRecord> &current() const { return m_current; }

    QString errorDescription() const;
    QString displayMessage() const override { return errorDescription(); }

    /// The same case with equal payloads.
    bool operator==(const HalvicInboxCloudError &other) const;

private:
    explicit HalvicInboxCloudError(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
    int m_status = 0;
    QString m_message;
    std::optional<MailObligationRecord> m_current;
};

} // namespace halvic
