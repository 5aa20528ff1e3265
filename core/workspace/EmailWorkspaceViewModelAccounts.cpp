#include "EmailWorkspaceViewModel.h"

#include "core/calendar/EmailCalendarViewModel.h"
#include "core/list/EmailAllMailDerivationResult.h"
#include "core/session/EmailBackendHydrationCoordinator.h"

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

bool equalsIgnoringCase(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString mailboxTitle(EmailMailboxFilter filter)
{
    switch (filter) {
    case EmailMailboxFilter::combinedInbox: return u"Inbox"_s;
    case EmailMailboxFilter::all: return u"Everything"_s;
    case EmailMailboxFilter::trash: return u"Trash"_s;
    }
    return u"Inbox"_s;
}

} // namespace

bool EmailWorkspaceViewModel::hasSyncIssue(const EmailBackendAccount &account)
{
    return account.needsReconnect || equalsIgnoringCase(account.status, u"error"_s)
        || (account.lastError && !account.lastError->trimmed().isEmpty())
        || !equalsIgnoringCase(account.status, u"connected"_s);
}

bool EmailWorkspaceViewModel::isReconnectMessage(const std::optional<QString> &message)
{
    static const QStringList phrases{u"reconnect"_s,
                                     u"account disconnected"_s,
                                     u"disconnected"_s,
                                     u"token acquisition failed"_s,
                                     u"provider access token"_s,
                                     u"access token"_s,
                                     u"cached account"_s,
                                     u"token cache"_s,
                                     u"mail read access"_s,
                                     u"connect gmail or outlook"_s,
                                     u"connect accounts"_s,
                                     u"connect the source account"_s,
                                     u"connect source account"_s};
    if (!message)
        return false;
    const QString text = message->trimmed().toLower();
    if (text.isEmpty())
        return false;
    for (const auto &phrase : phrases)
        if (text.contains(phrase))
            return true;
    return false;
}

bool EmailWorkspaceViewModel::hasProviderSyncIssues() const
{
    return std::any_of(m_cachedConnections.begin(), m_cachedConnections.end(), &hasSyncIssue);
}

QString EmailWorkspaceViewModel::providerSyncBadgeText() const
{
    const qsizetype n = m_cachedConnections.size();
    const qsizetype k = std::count_if(m_cachedConnections.begin(), m_cachedConnections.end(), &hasSyncIssue);
    if (n == 0)
        return u"No Accounts"_s;
    if (k == 0)
        return QString::number(n) + u" Connected"_s;
    if (n - k < 1)
        return QString::number(k) + u" Need Attention"_s;
    return QString::number(n - k) + u" Synced / "_s + QString::number(k) + u" Attention"_s;
}

QString EmailWorkspaceViewModel::syncSummary() const
{
    if (m_cachedConnections.isEmpty())
        return u"No mail accounts are connected yet."_s;
    QStringList entries;
    for (const auto &account : m_cachedConnections) {
        QString state;
        if (account.lastError)
            state = *account.lastError;
        else if (account.needsReconnect)
            state = u"Reconnect Required"_s;
        else if (equalsIgnoringCase(account.status, u"disconnected"_s))
            state = u"Disconnected"_s;
        else if (equalsIgnoringCase(account.status, u"error"_s))
            state = u"Sync Failed"_s;
        else if (account.isSyncHealthy())
            state = u"Synced"_s;
        else if (equalsIgnoringCase(account.status, u"connected"_s))
            state = u"Starting Sync"_s;
        else
            state = u"Needs Attention"_s;
        entries.append(accountLabel(account) + u": "_s + state);
    }
    return entries.join(u"  \u2022  "_s);
}

std::optional<EmailReconnectIssue>
EmailWorkspaceViewModel::reconnectIssue(const std::optional<QString> &message,
                                        const std::optional<QString> &relatedAccountID,
                                        std::optional<MailProvider> provider) const
{
    const QString text = message.value_or(QString()).trimmed();
    const QString shown = text.isEmpty() ? reconnectFallbackText : text;
    const bool phrase = isReconnectMessage(text);
    if (relatedAccountID) {
        for (const auto &account : m_cachedConnections) {
            if (account.id != *relatedAccountID || (provider && account.provider != *provider))
                continue;
            if (phrase || account.needsReconnect || account.hasSyncFailure()
                || !equalsIgnoringCase(account.status, u"connected"_s))
                return EmailReconnectIssue{shown, account, account.provider,
                                           EmailReconnectIssue::Kind::accountReconnect};
            break;
        }
    }
    const QString lowered = text.toLower();
    if (lowered != providerSyncBadgeText().trimmed().toLower() && lowered != syncSummary().trimmed().toLower()
        && !phrase)
        return std::nullopt;
    QList<EmailBackendAccount> candidates;
    for (const auto &account : m_cachedConnections)
        if (hasSyncIssue(account) && (!provider || account.provider == *provider))
            candidates.append(account);
    if (candidates.size() == 1)
        return EmailReconnectIssue{shown, candidates.first(), candidates.first().provider,
                                   EmailReconnectIssue::Kind::accountReconnect};
    if (candidates.isEmpty() && !phrase)
        return std::nullopt;
    return EmailReconnectIssue{shown, std::nullopt, provider, EmailReconnectIssue::Kind::connectionSettings};
}

QCoro::Task<> EmailWorkspaceViewModel::openIntegrationsSettings()
{
    m_selection->setDestination(EmailDestination::settings);
    openBackendIntegrationsPage();
    if (!m_cloudSessionIsAuthorized || !m_hydrationCoordinator)
        co_return;
    EmailBackendHydrationCoordinator *coordinator = m_hydrationCoordinator.get();
    const quint64 generation = coordinator->sessionGeneration();
    co_await coordinator->reloadAccounts(generation);
}

QCoro::Task<> EmailWorkspaceViewModel::openReconnectIssue(EmailReconnectIssue, HalvicAppIdentity)
{
    co_await openIntegrationsSettings();
}

void EmailWorkspaceViewModel::setActiveReconnectAccountID(const std::optional<QString> &id)
{
    setIfChanged(m_activeReconnectAccountID, id, &EmailWorkspaceViewModel::activeReconnectAccountIDChanged);
}

int EmailWorkspaceViewModel::unreadInboxCount(const QSet<QString> &scope) const
{
    const QSet<QString> keys =
        scope.isEmpty() ? QSet<QString>() : EmailAllMailDerivationResult::accountKeys(scope, m_cachedConnections);
    int count = 0;
    for (const auto &thread : m_snapshot.threads) {
        if (!thread.isUnread || !thread.isInboxThread)
            continue;
        if (scope.isEmpty() || scope.contains(thread.accountId)
            || keys.contains(EmailAllMailDerivationResult::accountKey(thread.provider, thread.accountId)))
            ++count;
    }
    return count;
}

int EmailWorkspaceViewModel::unreadMailBadgeCount() const
{
    return unreadInboxCount(m_selection->selectedAccountFilterIDs());
}

int EmailWorkspaceViewModel::navigationBadgeCount(EmailDestination destination) const
{
    switch (destination) {
    case EmailDestination::allMail: return unreadMailBadgeCount();
    case EmailDestination::calendar: return m_calendar->pendingInviteCount();
    case EmailDestination::feed:
    case EmailDestination::settings: return 0;
    }
    return 0;
}

bool EmailWorkspaceViewModel::isAccountInInboxScope(const QString &id) const
{
    const QSet<QString> &scope = m_selection->selectedAccountFilterIDs();
    return scope.isEmpty() || scope.contains(id);
}

QString EmailWorkspaceViewModel::inboxScopeTitle() const
{
    const QString base = mailboxTitle(m_selection->mailboxFilter());
    const QSet<QString> &scope = m_selection->selectedAccountFilterIDs();
    if (m_selection->selectedFolderID() || scope.isEmpty())
        return base;
    if (scope.size() >= 2)
        return base + u" \u00B7 "_s + QString::number(scope.size()) + u" accounts"_s;
    for (const auto &account : m_cachedConnections)
        if (scope.contains(account.id))
            return accountLabel(account) + u' ' + base;
    return base;
}

void EmailWorkspaceViewModel::setInboxAccountScope(const QSet<QString> &ids)
{
    m_selection->setSelectedAccountFilterIDs(ids);
    m_selection->setSelectedFolderID(std::nullopt);
    m_selection->setSelectedThreadIDs({});
    // A thread of the previous scope never stays focused.
    const QStringList &listed = currentFilteredThreadsCache().threadIDs;
    m_selection->setSelectedThreadID(listed.isEmpty() ? std::nullopt : std::optional<QString>(listed.first()));
    m_inboxScopeStore->save(ids);
    preloadCurrentMailboxContent();
}

void EmailWorkspaceViewModel::toggleInboxAccountScope(const QString &id)
{
    QSet<QString> connected;
    for (const auto &account : std::as_const(m_cachedConnections))
        connected.insert(account.id);
    const QSet<QString> &current = m_selection->selectedAccountFilterIDs();
    QSet<QString> scope;
    if (current.isEmpty()) {
        scope = connected;
        scope.remove(id);
    } else {
        scope = current;
        if (!scope.remove(id))
            scope.insert(id);
    }
    // A scope covering every connected account is stored as "all", so accounts connected later
    // show up too.
    if (!connected.isEmpty() && scope.contains(connected))
        scope.clear();
    setInboxAccountScope(scope);
}

void EmailWorkspaceViewModel::selectMailbox(EmailMailboxFilter filter)
{
    m_selection->setMailboxFilter(filter);
    m_selection->setSelectedFolderID(std::nullopt);
    m_selection->setSelectedThreadIDs({});
    const QStringList &listed = currentFilteredThreadsCache().threadIDs;
    m_selection->setSelectedThreadID(listed.isEmpty() ? std::nullopt : std::optional<QString>(listed.first()));
    preloadCurrentMailboxContent();
}

} // namespace halvic
