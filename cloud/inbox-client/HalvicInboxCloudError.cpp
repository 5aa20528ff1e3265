/*
 * Builds, words and compares the client's error value, whose kind decides which payload fields
 * have meaning. The two factories here start from the kind alone and fill in only their own
 * fields, leaving the rest at their defaults. Display and equality both switch on the kind, so a
 * new kind with a payload needs a case in each.
 */
#include "HalvicInboxCloudError.h"

using namespace Qt::StringLiterals;

namespace halvic {

HalvicInboxCloudError HalvicInboxCloudError::obligationConflict(MailObligationRecord current)
{
    HalvicInboxCloudError error(Kind::obligationConflict);
    error.m_current = std::move(current);
    return error;
}

HalvicInboxCloudError HalvicInboxCloudError::httpStatus(int status, QString message)
{
    HalvicInboxCloudError error(Kind::httpStatus);
    error.m_status = status;
    error.m_message = std::move(message);
    return error;
}

QString HalvicInboxCloudError::errorDescription() const
{
    switch (m_kind) {
    case Kind::obligationConflict:
        return u"This request changed on another device. Review its updated state and try again."_s;
    case Kind::httpStatus:
        // Status 503 without a message ends in "HTTP 503."; with the message busy it ends in "HTTP
        // 503: busy", with no full stop added.
        if (m_message.isEmpty())
            return u"Halvic Inbox request failed with HTTP "_s + QString::number(m_status) + u'.';
        return u"Halvic Inbox request failed with HTTP "_s + QString::number(m_status) + u": "_s + m_message;
    case Kind::notConfigured: return u"Halvic Inbox is not configured."_s;
    case Kind::invalidResponse: return u"Halvic Inbox returned an invalid response."_s;
    case Kind::unauthorized: return u"Halvic Inbox could not authorize this account. Sign in again."_s;
    }
    Q_UNREACHABLE();
    return {};
}

bool HalvicInboxCloudError::operator==(const HalvicInboxCloudError &other) const
{
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::obligationConflict: return m_current == other.m_current;
    case Kind::httpStatus: return m_status == other.m_status && m_message == other.m_message;
    // The kinds are already known to be equal, and the remaining ones carry no payload.
    default: return true;
    }
}

} // namespace halvic
