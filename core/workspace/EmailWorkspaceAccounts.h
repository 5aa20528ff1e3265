#pragma once

#include "app-core/identity/HalvicAppIdentity.h"
#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailDestination.h"
#include "core/model/MailProvider.h"
#include "core/session/EmailReconnectIssue.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace halvic {

class EmailCalendarViewModel;
class EmailWorkspaceContext;
class EmailWorkspaceReading;
class EmailWorkspaceRecordedOperations;
class EmailWorkspaceThreadList;

/// The mail window's accounts as the screens show them: their health and the badges, the link
/// to reconnect one, the unread counts, the account scope of the inbox and the mailbox shown,
/// and the labels, colours and order of the connected accounts. Made and owned by the workspace
/// model; it reads the connections, the snapshot and the selection through the context, the list
/// it focuses through the thread list, and warms the mailbox it shows through the reading room.
/// GUI thread only.
class EmailWorkspaceAccounts : public QObject
{
    Q_OBJECT

public:
    static inline const QString reconnectFallbackText = QStringLiteral("Reconnect mail accounts in Settings.");

    EmailWorkspaceAccounts(EmailWorkspaceContext &context, EmailWorkspaceThreadList &threadList,
                           EmailWorkspaceReading &reading, EmailWorkspaceRecordedOperations &recordedOperations);
    ~EmailWorkspaceAccounts() override;
    /// The window's calendar, whose pending invites badge its destination; none until it is made.
    void setCalendar(EmailCalendarViewModel *calendar) { m_calendar = calendar; }

    // --- Health and badges. ---
    /// Whether the account has lapsed access, a failure, or is not connected.
    static bool hasSyncIssue(const EmailBackendAccount &account);
    static bool isReconnectMessage(const std::optional<QString> &message);
    bool hasProviderSyncIssues() const;
    QString providerSyncBadgeText() const;
    QString syncSummary() const;
    /// The reconnect link a text deserves, for the related account when one is given.
    std::optional<EmailReconnectIssue> reconnectIssue(const std::optional<QString> &message,
                                                      const std::optional<QString> &relatedAccountID,
                                                      std::optional<MailProvider> provider) const;
    /// Shows Settings, opens the cloud's integrations page and reloads the accounts.
    QCoro::Task<> openIntegrationsSettings();
    /// Unread inbox threads of `scope` (empty: every account, connected or not).
    int unreadInboxCount(const QSet<QString> &scope) const;
    int unreadMailBadgeCount() const;
    int navigationBadgeCount(EmailDestination destination) const;

    // --- Account scope and mailbox. ---
    bool isAccountInInboxScope(const QString &id) const;
    QString inboxScopeTitle() const;
    /// Narrows the mailbox to the accounts `ids` (empty: every account), keeps that across
    /// launches, and focuses the top of the new list with nothing multi-selected.
    void setInboxAccountScope(const QSet<QString> &ids);
    /// Adds or removes one account; a scope that would hold every connected account is stored as all.
    void toggleInboxAccountScope(const QString &id);
    /// Shows `filter`'s mailbox (also the one already shown): folder and multi-selection cleared,
    /// the focus on its first thread. The scope stays.
    void selectMailbox(EmailMailboxFilter filter);

    // --- Lookups. ---
    QString accountLabel(const QString &accountID) const;
    /// The account's email, else its name (also an empty one), else its id.
    static QString accountLabel(const EmailBackendAccount &account);
    QString accountColorCode(const QString &accountID) const;
    static bool compositionAccountPrecedes(const EmailBackendAccount &x, const EmailBackendAccount &y,
                                           const std::optional<QString> &preferredAccountID);
    /// The connected accounts, the current one first, then by label and provider. Read from the
    /// context alone, so the drafts ask it without holding this room.
    static QList<EmailBackendAccount> sendCapableCompositionAccounts(const EmailWorkspaceContext &context,
                                                                     const std::optional<QString> &currentAccountID);
    QList<EmailBackendAccount> sendCapableCompositionAccounts(const std::optional<QString> &currentAccountID) const
    {
        return sendCapableCompositionAccounts(m_context, currentAccountID);
    }
    /// "label (Provider)".
    static QString displayName(const EmailBackendAccount &account);
    /// The account a new message starts on; none without a connected account.
    static std::optional<EmailBackendAccount> defaultCompositionAccount(const EmailWorkspaceContext &context);
    std::optional<EmailBackendAccount> defaultCompositionAccount() const
    {
        return defaultCompositionAccount(m_context);
    }

private:
    using Self = QPointer<EmailWorkspaceAccounts>;

    static QCoro::Task<> runOpenIntegrationsSettings(Self self);
    /// The folder and the multi-selection cleared, the focus on the first thread of the list as it
    /// now stands.
    void focusTopOfList();

    EmailWorkspaceContext &m_context;
    EmailWorkspaceThreadList &m_threadList;
    EmailWorkspaceReading &m_reading;
    EmailWorkspaceRecordedOperations &m_recordedOperations;
    EmailCalendarViewModel *m_calendar = nullptr;
};

} // namespace halvic
