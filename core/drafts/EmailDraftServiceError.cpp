/*
 * Maps each refusal kind to the fixed sentence shown to the user. The switch has no default, so a
 * new kind needs its own case here before control may run past the switch.
 */
#include "EmailDraftServiceError.h"

namespace halvic {

QString EmailDraftServiceError::errorDescription() const
{
    switch (m_kind) {
    case Kind::approvalRequired: return QStringLiteral("Review and approve the draft before sending.");
    case Kind::sourceAccountRequired: return QStringLiteral("Reconnect the draft\u2019s original sending account.");
    case Kind::sendAlreadyDispatched:
        return QStringLiteral("This send was already dispatched. Check Sent mail before taking another action.");
    case Kind::noRecipients: return QStringLiteral("Add a recipient in To, Cc or Bcc to send this message.");
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace halvic
