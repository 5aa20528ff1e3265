// The accounts as the screens show them: health and badges, the inbox's account scope and
// mailbox, and the labels, colours and order of the connected accounts.
#include "EmailWorkspaceAccounts.h"

#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceReading.h"
#include "EmailWorkspaceRecordedOperations.h"
#include "EmailWorkspaceThreadList.h"

#include "EmailSelectionCoordinator.h"
#include "core/calendar/EmailCalendarViewModel.h"
#include "core/list/EmailAllMailDerivationResult.h"
#include "core/session/EmailBackendHydrationCoordinator.h"

#include <QtCore/QLocale>

#include <algorithm>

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

QString accountText(const EmailBackendAccount &account)
{
    if (!account.email.isEmpty())
        return account.email;
    if (account.name)
        return *account.name;
    return account.id;
}

bool isConnectedStatus(const QString &status)
{
    return status.compare(u"connected"_s, Qt::CaseInsensitive) == 0;
}

} // namespace

EmailWorkspaceAccounts::EmailWorkspaceAccounts(EmailWorkspaceContext &context, EmailWorkspaceThreadList &threadList,
                                               EmailWorkspaceReading &reading,
                                               EmailWorkspaceRecordedOperations &recordedOperations)
    : m_context(context)
    , m_threadList(threadList)
    , m_reading(reading)
    , m_recordedOperations(recordedOperations)
{
}

EmailWorkspaceAccounts::~EmailWorkspaceAccounts() = default;

// --- Health and badges. ---

bool EmailWorkspaceAccounts::hasSyncIssue(const EmailBackendAccount &account)
{
    return account.needsReconnect || equalsIgnoringCase(account.status, u"error"_s)
        || (account.lastError && !account.lastError->trimmed().isEmpty())
        || !equalsIgnoringCase(account.status, u"connected"_s);
}

bool EmailWorkspaceAccounts::isReconnectMessage(const std::optional<QString> &message)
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

bool EmailWorkspaceAccounts::hasProviderSyncIssues() const
{
    const QList<EmailBackendAccount> &connections = m_context.cachedConnections();
    return std::any_of(connections.begin(), connections.end(), &hasSyncIssue);
}

QString EmailWorkspaceAccounts::providerSyncBadgeText() const
{
    const QList<EmailBackendAccount> &connections = m_context.cachedConnections();
    const qsizetype n = connections.size();
    const qsizetype k = std::count_if(connections.begin(), connections.end(), &hasSyncIssue);
    if (n == 0)
        return u"No Accounts"_s;
    if (k == 0)
        return QString::number(n) + u" Connected"_s;
    if (n - k < 1)
        return QString::number(k) + u" Need Attention"_s;
    return QString::number(n - k) + u" Synced / "_s + QString::number(k) + u" Attention"_s;
}

QString EmailWorkspaceAccounts::syncSummary() const
{
    const QList<EmailBackendAccount> &connections = m_context.cachedConnections();
    if (connections.isEmpty())
        return u"No mail accounts are connected yet."_s;
    QStringList entries;
    for (const auto &account : connections) {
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
EmailWorkspaceAccounts::reconnectIssue(const std::optional<QString> &message,
                                       const std::optional<QString> &relatedAccountID,
                                       std::optional<MailProvider> provider) const
{
    const QString text = message.value_or(QString()).trimmed();
    const QString shown = text.isEmpty() ? reconnectFallbackText : text;
    const bool phrase = isReconnectMessage(text);
    if (relatedAccountID) {
        for (const auto &account : m_context.cachedConnections()) {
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
    for (const auto &account : m_context.cachedConnections())
        if (hasSyncIssue(account) && (!provider || account.provider == *provider))
            candidates.append(account);
    if (candidates.size() == 1)
        return EmailReconnectIssue{shown, candidates.first(), candidates.first().provider,
                                   EmailReconnectIssue::Kind::accountReconnect};
    if (candidates.isEmpty() && !phrase)
        return std::nullopt;
    return EmailReconnectIssue{shown, std::nullopt, provider, EmailReconnectIssue::Kind::connectionSettings};
}

QCoro::Task<> EmailWorkspaceAccounts::openIntegrationsSettings()
{
    return runOpenIntegrationsSettings(Self(this));
}

QCoro::Task<> EmailWorkspaceAccounts::runOpenIntegrationsSettings(Self self)
{
    EmailWorkspaceContext &context = self->m_context;
    context.selection()->setDestination(EmailDestination::settings);
    self->m_recordedOperations.openIntegrationsPage();
    EmailBackendHydrationCoordinator *coordinator = context.hydrationCoordinator();
    if (!context.cloudSessionIsAuthorized() || !coordinator)
        co_return;
    const quint64 generation = coordinator->sessionGeneration();
    co_await coordinator->reloadAccounts(generation);
}

int EmailWorkspaceAccounts::unreadInboxCount(const QSet<QString> &scope) const
{
    const QSet<QString> keys = scope.isEmpty()
        ? QSet<QString>()
        : EmailAllMailDerivationResult::accountKeys(scope, m_context.cachedConnections());
    int count = 0;
    for (const auto &thread : m_context.snapshot().threads) {
        if (!thread.isUnread || !thread.isInboxThread)
            continue;
        if (scope.isEmpty() || scope.contains(thread.accountId)
            || keys.contains(EmailAllMailDerivationResult::accountKey(thread.provider, thread.accountId)))
            ++count;
    }
    return count;
}

int EmailWorkspaceAccounts::unreadMailBadgeCount() const
{
    return unreadInboxCount(m_context.selection()->selectedAccountFilterIDs());
}

int EmailWorkspaceAccounts::navigationBadgeCount(EmailDestination destination) const
{
    switch (destination) {
    case EmailDestination::allMail: return unreadMailBadgeCount();
    case EmailDestination::calendar: return m_calendar ? m_calendar->pendingInviteCount() : 0;
    case EmailDestination::feed:
    case EmailDestination::settings: return 0;
    }
    return 0;
}

// --- Account scope and mailbox. ---

bool EmailWorkspaceAccounts::isAccountInInboxScope(const QString &id) const
{
    const QSet<QString> &scope = m_context.selection()->selectedAccountFilterIDs();
    return scope.isEmpty() || scope.contains(id);
}

QString EmailWorkspaceAccounts::inboxScopeTitle() const
{
    EmailSelectionCoordinator *selection = m_context.selection();
    const QString base = mailboxTitle(selection->mailboxFilter());
    const QSet<QString> &scope = selection->selectedAccountFilterIDs();
    if (selection->selectedFolderID() || scope.isEmpty())
        return base;
    if (scope.size() >= 2)
        return base + u" \u00B7 "_s + QString::number(scope.size()) + u" accounts"_s;
    for (const auto &account : m_context.cachedConnections())
        if (scope.contains(account.id))
            return accountLabel(account) + u' ' + base;
    return base;
}

void EmailWorkspaceAccounts::focusTopOfList()
{
    EmailSelectionCoordinator *selection = m_context.selection();
    selection->setSelectedFolderID(std::nullopt);
    selection->setSelectedThreadIDs({});
    const QStringList &listed = m_threadList.currentFilteredThreadsCache().threadIDs;
    selection->setSelectedThreadID(listed.isEmpty() ? std::nullopt : std::optional<QString>(listed.first()));
}

void EmailWorkspaceAccounts::setInboxAccountScope(const QSet<QString> &ids)
{
    m_context.selection()->setSelectedAccountFilterIDs(ids);
    // A thread of the previous scope never stays focused.
    focusTopOfList();
    m_context.inboxScopeStore().save(ids);
    m_reading.preloadCurrentMailboxContent();
}

void EmailWorkspaceAccounts::toggleInboxAccountScope(const QString &id)
{
    QSet<QString> connected;
    for (const auto &account : m_context.cachedConnections())
        connected.insert(account.id);
    const QSet<QString> &current = m_context.selection()->selectedAccountFilterIDs();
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

void EmailWorkspaceAccounts::selectMailbox(EmailMailboxFilter filter)
{
    m_context.selection()->setMailboxFilter(filter);
    focusTopOfList();
    m_reading.preloadCurrentMailboxContent();
}

// --- Lookups. ---

QList<EmailBackendAccount>
EmailWorkspaceAccounts::sendCapableCompositionAccounts(const EmailWorkspaceContext &context,
                                                       const std::optional<QString> &currentAccountID)
{
    QList<EmailBackendAccount> connected;
    for (const EmailBackendAccount &account : context.cachedConnections()) {
        if (isConnectedStatus(account.status))
            connected.append(account);
    }
    std::stable_sort(connected.begin(), connected.end(),
                     [&currentAccountID](const EmailBackendAccount &a, const EmailBackendAccount &b) {
                         return compositionAccountPrecedes(a, b, currentAccountID);
                     });
    return connected;
}

QString EmailWorkspaceAccounts::displayName(const EmailBackendAccount &account)
{
    return accountText(account) + u" ("_s + EmailAllMailDerivationResult::providerLabel(account.provider) + u')';
}

std::optional<EmailBackendAccount>
EmailWorkspaceAccounts::defaultCompositionAccount(const EmailWorkspaceContext &context)
{
    const QSet<QString> &filter = context.selection()->selectedAccountFilterIDs();
    const std::optional<QString> preferred =
        filter.size() == 1 ? std::optional<QString>(*filter.cbegin()) : std::nullopt;
    const QList<EmailBackendAccount> accounts = sendCapableCompositionAccounts(context, preferred);
    if (accounts.isEmpty())
        return std::nullopt;
    if (preferred) {
        for (const EmailBackendAccount &account : accounts) {
            if (account.id == *preferred)
                return account;
        }
    }
    for (const EmailBackendAccount &account : accounts) {
        if (!account.lastError)
            return account;
    }
    return accounts.first();
}

QString EmailWorkspaceAccounts::accountLabel(const QString &accountID) const
{
    for (const EmailBackendAccount &account : m_context.cachedConnections()) {
        if (account.id == accountID)
            return accountText(account);
    }
    return accountID;
}

QString EmailWorkspaceAccounts::accountLabel(const EmailBackendAccount &account)
{
    return accountText(account);
}

QString EmailWorkspaceAccounts::accountColorCode(const QString &accountID) const
{
    for (const EmailBackendAccount &account : m_context.cachedConnections()) {
        if (account.id == accountID)
            return EmailAllMailDerivationResult::effectiveColorCode(account, account.provider, account.id);
    }
    return u"blue"_s;
}

bool EmailWorkspaceAccounts::compositionAccountPrecedes(const EmailBackendAccount &x, const EmailBackendAccount &y,
                                                        const std::optional<QString> &preferredAccountID)
{
    if (preferredAccountID) {
        const bool xPreferred = x.id == *preferredAccountID;
        const bool yPreferred = y.id == *preferredAccountID;
        if (xPreferred != yPreferred)
            return xPreferred;
    }
    const QLocale locale;
    const QString xText = locale.toLower(accountText(x));
    const QString yText = locale.toLower(accountText(y));
    if (xText != yText)
        return xText < yText;
    return EmailAllMailDerivationResult::providerLabel(x.provider)
        < EmailAllMailDerivationResult::providerLabel(y.provider);
}

} // namespace halvic
