#include "EmailWorkspaceAllMailModel.h"

#include "MailUiLogging.h"
#include "core/workspace/EmailWorkspaceViewModel.h"

#include <QtGui/QStandardItemModel>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

QString providerMenuName(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail: return u"Gmail"_s;
    case MailProvider::outlook: return u"Outlook"_s;
    case MailProvider::imap: return u"IMAP"_s;
    }
    return {};
}

QString mailboxName(EmailMailboxFilter filter)
{
    switch (filter) {
    case EmailMailboxFilter::combinedInbox: return u"Inbox"_s;
    case EmailMailboxFilter::all: return u"Everything"_s;
    case EmailMailboxFilter::trash: return u"Trash"_s;
    }
    return {};
}

} // namespace

QString inboxScopeAccountTitle(MailProvider provider, const QString &email, const std::optional<QString> &name,
                               const QString &id, int unreadInboxCount)
{
    const QString label = !email.isEmpty() ? email : name.value_or(id);
    QString title = providerMenuName(provider) + u" - "_s + label;
    if (unreadInboxCount >= 1)
        title += u" ("_s + QString::number(unreadInboxCount) + u')';
    return title;
}

EmailWorkspaceAllMailModel::EmailWorkspaceAllMailModel(QObject *parent)
    : EmailAllMailModel(parent)
    , m_rows(std::make_unique<QStandardItemModel>())
    , m_providerResults(std::make_unique<QStandardItemModel>())
    , m_providerFailures(std::make_unique<QStandardItemModel>())
{
}

EmailWorkspaceAllMailModel::~EmailWorkspaceAllMailModel() = default;

void EmailWorkspaceAllMailModel::setWorkspace(EmailWorkspaceViewModel *workspace)
{
    if (m_workspace == workspace)
        return;
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_workspace = workspace;
    connectWorkspace();
    Q_EMIT workspaceChanged();
    for (auto signal : {&EmailAllMailModel::rowsChanged, &EmailAllMailModel::focusedThreadChanged,
                        &EmailAllMailModel::selectedThreadIDsChanged, &EmailAllMailModel::searchTextChanged,
                        &EmailAllMailModel::allMailSearchIsFocusedChanged, &EmailAllMailModel::focusRequestsChanged,
                        &EmailAllMailModel::scopeChanged, &EmailAllMailModel::listStateChanged,
                        &EmailAllMailModel::providerSearchChanged, &EmailAllMailModel::statusToastEventChanged})
        (this->*signal)();
}

void EmailWorkspaceAllMailModel::connectWorkspace()
{
    if (!m_workspace)
        return;
    EmailWorkspaceViewModel *w = m_workspace;
    EmailSelectionCoordinator *s = w->selection();
    const auto forward = [this](auto sender, auto signal,
                                std::initializer_list<void (EmailAllMailModel::*)()> targets) {
        QList<void (EmailAllMailModel::*)()> list(targets);
        m_connections.append(connect(sender, signal, this, [this, list] {
            for (auto target : list)
                (this->*target)();
        }));
    };
    using M = EmailAllMailModel;
    forward(s, &EmailSelectionCoordinator::selectedThreadIDChanged, {&M::focusedThreadChanged});
    forward(s, &EmailSelectionCoordinator::selectedThreadIDsChanged, {&M::selectedThreadIDsChanged});
    forward(s, &EmailSelectionCoordinator::searchTextChanged, {&M::searchTextChanged});
    forward(s, &EmailSelectionCoordinator::mailboxFilterChanged, {&M::mailboxScopeChanged, &M::scopeChanged});
    forward(s, &EmailSelectionCoordinator::selectedFolderIDChanged, {&M::mailboxScopeChanged, &M::scopeChanged});
    forward(s, &EmailSelectionCoordinator::selectedAccountFilterIDsChanged,
            {&M::accountScopeChanged, &M::scopeChanged});
    forward(w, &EmailWorkspaceViewModel::cachedConnectionsChanged, {&M::scopeChanged, &M::listStateChanged});
    forward(w, &EmailWorkspaceViewModel::allMailSearchIsFocusedChanged, {&M::allMailSearchIsFocusedChanged});
    for (auto signal :
         {&EmailWorkspaceViewModel::searchFocusRequestChanged, &EmailWorkspaceViewModel::commandFocusRequestChanged,
          &EmailWorkspaceViewModel::allMailSearchFocusHandledRequestChanged,
          &EmailWorkspaceViewModel::allMailCommandFocusHandledRequestChanged})
        forward(w, signal, {&M::focusRequestsChanged});
    for (auto signal : {&EmailWorkspaceViewModel::isSyncingChanged, &EmailWorkspaceViewModel::liveSyncStatusChanged,
                        &EmailWorkspaceViewModel::lastErrorMessageChanged,
                        &EmailWorkspaceViewModel::hasLoadedSnapshotFromStoreChanged})
        forward(w, signal, {&M::listStateChanged});
    forward(w, &EmailWorkspaceViewModel::statusToastEventChanged, {&M::statusToastEventChanged});
}

void EmailWorkspaceAllMailModel::unavailable(const char *operation) const
{
    qCInfo(lcMailUi) << "not available in this build:" << operation;
}

QAbstractItemModel *EmailWorkspaceAllMailModel::threadRows() const
{
    return m_rows.get();
}

QStringList EmailWorkspaceAllMailModel::renderedThreadIDs() const
{
    return {};
}

QList<EmailThreadProjection> EmailWorkspaceAllMailModel::threadsInList(const QSet<QString> &) const
{
    return {};
}

QString EmailWorkspaceAllMailModel::selectedThreadID() const
{
    return m_workspace ? m_workspace->selection()->selectedThreadIDText() : QString();
}

QSet<QString> EmailWorkspaceAllMailModel::selectedThreadIDs() const
{
    return m_workspace ? m_workspace->selection()->selectedThreadIDs() : QSet<QString>();
}

QList<EmailThreadProjection> EmailWorkspaceAllMailModel::selectedThreads() const
{
    const QSet<QString> selected = selectedThreadIDs();
    if (!selected.isEmpty())
        return threadsInList(selected);
    const QString focused = selectedThreadID();
    return focused.isEmpty() ? QList<EmailThreadProjection>() : threadsInList({focused});
}

QString EmailWorkspaceAllMailModel::searchText() const
{
    return m_workspace ? m_workspace->selection()->searchText() : QString();
}

bool EmailWorkspaceAllMailModel::allMailSearchIsFocused() const
{
    return m_workspace && m_workspace->allMailSearchIsFocused();
}

int EmailWorkspaceAllMailModel::searchFocusRequest() const
{
    return m_workspace ? m_workspace->searchFocusRequest() : 0;
}

int EmailWorkspaceAllMailModel::commandFocusRequest() const
{
    return m_workspace ? m_workspace->commandFocusRequest() : 0;
}

int EmailWorkspaceAllMailModel::allMailSearchFocusHandledRequest() const
{
    return m_workspace ? m_workspace->allMailSearchFocusHandledRequest() : 0;
}

int EmailWorkspaceAllMailModel::allMailCommandFocusHandledRequest() const
{
    return m_workspace ? m_workspace->allMailCommandFocusHandledRequest() : 0;
}

bool EmailWorkspaceAllMailModel::isRapidThreadNavigation() const
{
    return false;
}

ThreadListEmptyInputs EmailWorkspaceAllMailModel::emptyStateInputs() const
{
    ThreadListEmptyInputs inputs;
    if (!m_workspace)
        return inputs;
    const EmailLiveSyncStatus &live = m_workspace->liveSyncStatus();
    inputs.isInitialDisplayLoading = !m_workspace->hasLoadedSnapshotFromStore();
    inputs.isSyncing = m_workspace->isSyncing();
    inputs.liveSyncIsSyncing = live.isSyncing;
    inputs.liveSyncIsActive = live.isActive;
    inputs.liveSyncHasCompleted = live.lastCompletedAt.has_value();
    inputs.lastErrorMessage = m_workspace->lastErrorMessage();
    inputs.hasConnections = !m_workspace->cachedConnections().isEmpty();
    inputs.searchText = searchText();
    inputs.hasRows = !renderedThreadIDs().isEmpty();
    return inputs;
}

EmailProviderSearchPanelInputs EmailWorkspaceAllMailModel::providerSearchInputs() const
{
    EmailProviderSearchPanelInputs inputs;
    inputs.searchText = searchText();
    return inputs;
}

QAbstractItemModel *EmailWorkspaceAllMailModel::providerResults() const
{
    return m_providerResults.get();
}

QAbstractItemModel *EmailWorkspaceAllMailModel::providerFailures() const
{
    return m_providerFailures.get();
}

bool EmailWorkspaceAllMailModel::providerSearchHasMore() const
{
    return false;
}

int EmailWorkspaceAllMailModel::accountsInScopeCount() const
{
    if (!m_workspace)
        return 0;
    const QSet<QString> &filter = m_workspace->selection()->selectedAccountFilterIDs();
    return int(filter.isEmpty() ? m_workspace->cachedConnections().size() : filter.size());
}

QString EmailWorkspaceAllMailModel::inboxScopeTitle() const
{
    if (!m_workspace)
        return {};
    const EmailSelectionCoordinator *s = m_workspace->selection();
    const QString mailbox = mailboxName(s->mailboxFilter());
    const QSet<QString> &filter = s->selectedAccountFilterIDs();
    if (s->selectedFolderID() || filter.isEmpty())
        return mailbox;
    if (filter.size() == 1) {
        for (const auto &account : m_workspace->cachedConnections()) {
            if (account.id == *filter.begin()) {
                const QString label = !account.email.isEmpty() ? account.email : account.name.value_or(account.id);
                return label + u' ' + mailbox;
            }
        }
        return mailbox;
    }
    return mailbox + u" \u00B7 "_s + QString::number(filter.size()) + u" accounts"_s;
}

QString EmailWorkspaceAllMailModel::mailboxFilter() const
{
    return m_workspace ? m_workspace->selection()->mailboxFilterRaw() : u"combinedInbox"_s;
}

QStringList EmailWorkspaceAllMailModel::connectedAccountIDs() const
{
    QStringList ids;
    if (m_workspace)
        for (const auto &account : m_workspace->cachedConnections())
            ids << account.id;
    return ids;
}

QString EmailWorkspaceAllMailModel::accountMenuTitle(const QString &accountID) const
{
    if (m_workspace)
        for (const auto &account : m_workspace->cachedConnections())
            if (account.id == accountID)
                return inboxScopeAccountTitle(account.provider, account.email, account.name, account.id, 0);
    return accountID;
}

bool EmailWorkspaceAllMailModel::isAccountInInboxScope(const QString &accountID) const
{
    if (!m_workspace)
        return false;
    const QSet<QString> &filter = m_workspace->selection()->selectedAccountFilterIDs();
    return filter.isEmpty() || filter.contains(accountID);
}

bool EmailWorkspaceAllMailModel::allAccountsInScope() const
{
    return m_workspace && m_workspace->selection()->selectedAccountFilterIDs().isEmpty();
}

QVariantMap EmailWorkspaceAllMailModel::statusToastEvent() const
{
    if (!m_workspace || !m_workspace->statusToastEvent())
        return {};
    const EmailStatusToastEvent &event = *m_workspace->statusToastEvent();
    QVariantMap map{{u"id"_s, event.id.toString(QUuid::WithoutBraces)},
                    {u"message"_s, event.message},
                    {u"postedAt"_s, event.postedAt.secondsSinceReferenceDate()}};
    if (event.undoLabel)
        map.insert(u"undoLabel"_s, *event.undoLabel);
    return map;
}

void EmailWorkspaceAllMailModel::setSearchText(const QString &text)
{
    if (m_workspace)
        m_workspace->selection()->setSearchText(text);
}

void EmailWorkspaceAllMailModel::setAllMailSearchIsFocused(bool focused)
{
    if (m_workspace)
        m_workspace->setAllMailSearchIsFocused(focused);
}

void EmailWorkspaceAllMailModel::setAllMailSearchFocusHandledRequest(int value)
{
    if (m_workspace)
        m_workspace->setAllMailSearchFocusHandledRequest(value);
}

void EmailWorkspaceAllMailModel::setAllMailCommandFocusHandledRequest(int value)
{
    if (m_workspace)
        m_workspace->setAllMailCommandFocusHandledRequest(value);
}

void EmailWorkspaceAllMailModel::setSelectedThreadIDs(const QSet<QString> &ids)
{
    if (m_workspace)
        m_workspace->selection()->setSelectedThreadIDs(ids);
}

void EmailWorkspaceAllMailModel::perform(MailMessageAction, const EmailVisibleThreadActionContext &)
{
    unavailable("perform");
}

void EmailWorkspaceAllMailModel::toggleFocusedThreadSelection()
{
    unavailable("toggleFocusedThreadSelection");
}

void EmailWorkspaceAllMailModel::composeNewMessage()
{
    if (m_workspace)
        m_workspace->composeNewMessage();
}

void EmailWorkspaceAllMailModel::compose(EmailCompositionKind kind, const EmailThreadProjection &thread)
{
    if (m_workspace)
        m_workspace->compose(kind, thread);
}

void EmailWorkspaceAllMailModel::requestSearchFocus()
{
    if (m_workspace)
        m_workspace->setSearchFocusRequest(m_workspace->searchFocusRequest() + 1);
}

void EmailWorkspaceAllMailModel::selectAdjacentThread(const QStringList &, int, bool)
{
    unavailable("selectAdjacentThread");
}

void EmailWorkspaceAllMailModel::selectAllFromFocused(const QStringList &)
{
    unavailable("selectAllFromFocused");
}

void EmailWorkspaceAllMailModel::selectAllVisible(const QStringList &)
{
    unavailable("selectAllVisible");
}

void EmailWorkspaceAllMailModel::updateFocusFromSelection()
{
    unavailable("updateFocusFromSelection");
}

void EmailWorkspaceAllMailModel::undoLastAction()
{
    unavailable("undoLastAction");
}

void EmailWorkspaceAllMailModel::focusThread(const QString &, bool)
{
    unavailable("focusThread");
}

void EmailWorkspaceAllMailModel::scheduleAllMailDerivation(int)
{
    unavailable("scheduleAllMailDerivation");
}

void EmailWorkspaceAllMailModel::refreshProviderSearch(int)
{
    unavailable("refreshProviderSearch");
}

void EmailWorkspaceAllMailModel::scheduleMailboxContentPreload(int)
{
    unavailable("scheduleMailboxContentPreload");
}

void EmailWorkspaceAllMailModel::preloadCurrentMailboxContent()
{
    unavailable("preloadCurrentMailboxContent");
}

void EmailWorkspaceAllMailModel::refreshMailCommands()
{
    unavailable("refreshMailCommands");
}

void EmailWorkspaceAllMailModel::openSettings()
{
    if (m_workspace && m_workspace->selection()->destination() != EmailDestination::settings)
        m_workspace->selection()->setDestination(EmailDestination::settings);
}

void EmailWorkspaceAllMailModel::selectProviderSearchResult(const QString &)
{
    unavailable("selectProviderSearchResult");
}

void EmailWorkspaceAllMailModel::loadMoreProviderSearchResults()
{
    unavailable("loadMoreProviderSearchResults");
}

void EmailWorkspaceAllMailModel::showAllAccounts()
{
    unavailable("setInboxAccountScope");
}

void EmailWorkspaceAllMailModel::toggleInboxAccountScope(const QString &)
{
    unavailable("toggleInboxAccountScope");
}

void EmailWorkspaceAllMailModel::selectMailbox(const QString &)
{
    unavailable("selectMailbox");
}

void EmailWorkspaceAllMailModel::autoMarkReadOnDisplay(const QString &)
{
    unavailable("autoMarkReadOnDisplay");
}

} // namespace halvic
