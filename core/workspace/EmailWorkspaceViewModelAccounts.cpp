// The model's accounts, held by EmailWorkspaceAccounts, and the tracked account of the
// reconnect under way.
#include "EmailWorkspaceAccounts.h"
#include "EmailWorkspaceViewModel.h"

namespace halvic {

// Routes the model's account questions to EmailWorkspaceAccounts without changing arguments or
// results. What can be answered from the arguments alone goes to functions called on that class;
// the reconnect issue, the send-capable list and the default composition account go through the
// m_accounts object, which has to exist by then. The reconnect account ID is the one piece of
// state written here, and it goes through setIfChanged together with its change signal.
void EmailWorkspaceViewModel::setActiveReconnectAccountID(const std::optional<QString> &id)
{
    setIfChanged(m_activeReconnectAccountID, id, &EmailWorkspaceViewModel::activeReconnectAccountIDChanged);
}

bool EmailWorkspaceViewModel::isReconnectMessage(const std::optional<QString> &message)
{
    return EmailWorkspaceAccounts::isReconnectMessage(message);
}

std::optional<EmailReconnectIssue>
EmailWorkspaceViewModel::reconnectIssue(const std::optional<QString> &message,
                                        const std::optional<QString> &relatedAccountID,
                                        std::optional<MailProvider> provider) const
{
    return m_accounts->reconnectIssue(message, relatedAccountID, provider);
}

QString EmailWorkspaceViewModel::accountLabel(const EmailBackendAccount &account)
{
    return EmailWorkspaceAccounts::accountLabel(account);
}

// The preferred ID comes in as an argument, so nothing held by the model enters the comparison.
bool EmailWorkspaceViewModel::compositionAccountPrecedes(const EmailBackendAccount &x, const EmailBackendAccount &y,
                                                         const std::optional<QString> &preferredAccountID)
{
    return EmailWorkspaceAccounts::compositionAccountPrecedes(x, y, preferredAccountID);
}

QList<EmailBackendAccount>
EmailWorkspaceViewModel::sendCapableCompositionAccounts(const std::optional<QString> &currentAccountID) const
{
    return m_accounts->sendCapableCompositionAccounts(currentAccountID);
}

QString EmailWorkspaceViewModel::displayName(const EmailBackendAccount &account)
{
    return EmailWorkspaceAccounts::displayName(account);
}

std::optional<EmailBackendAccount> EmailWorkspaceViewModel::defaultCompositionAccount() const
{
    return m_accounts->defaultCompositionAccount();
}

} // namespace halvic
