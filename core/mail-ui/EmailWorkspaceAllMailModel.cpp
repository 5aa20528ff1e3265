/*
 * Bridges the All Mail screen's model interface to the window's workspace and its selection
 * object. Setting a workspace drops the old signal links, points the lasting row proxy at the new
 * thread rows, relinks the signals and then announces the screen's state again. From then on
 * getters ask the workspace afresh and actions are handed on to it, while the two provider search
 * lists are local copies, refilled when the search state changes. Account labels and scope are
 * worked out here from the cached connections and the account filter, where an empty filter stands
 * for all accounts. Without a workspace, getters give neutral values and actions are dropped.
 */
#include "EmailWorkspaceAllMailModel.h"

#include "MailUiLogging.h"
#include "core/reading/EmailProviderThreadReaderModel.h"
#include "core/workspace/EmailWorkspaceViewModel.h"

#include <QtCore/QDateTime>
#include <QtCore/QIdentityProxyModel>
#include <QtCore/QLocale>
#include <QtGui/QStandardItemModel>
#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// There is no default case, so compilers that check enum switches can point out a provider added
// to MailProvider but not here. A value outside the cases gets an empty name.
QString providerMenuName(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail: return u"Gmail"_s;
    case MailProvider::outlook: return u"Outlook"_s;
    case MailProvider::imap: return u"IMAP"_s;
    }
    return {};
}

} // namespace

// The label is the first of these that exists: a non-empty email, the name, the id. A Gmail
// account with no email, the name Work and 3 unread threads gives "Gmail - Work (3)"; with 0
// unread the title ends after Work.
QString inboxScopeAccountTitle(MailProvider provider, const QString &email, const std::optional<QString> &name,
                               const QString &id, int unreadInboxCount)
{
    const QString label = !email.isEmpty() ? email : name.value_or(id);
    QString title = providerMenuName(provider) + u" - "_s + label;
    if (unreadInboxCount >= 1)
        title += u" ("_s + QString::number(unreadInboxCount) + u')';
    return title;
}

// The item models are made once and live as long as this object, so views can keep the pointers
// that the getters hand out. The proxy has no source, and so no rows, until a workspace is set.
EmailWorkspaceAllMailModel::EmailWorkspaceAllMailModel(QObject *parent)
    : EmailAllMailModel(parent)
    , m_rows(std::make_unique<QIdentityProxyModel>())
    , m_providerResults(std::make_unique<QStandardItemModel>())
    , m_providerFailures(std::make_unique<QStandardItemModel>())
{
    // These role numbers must match the offsets that rebuildProviderResults writes; a field added
    // or moved has to change in both places, or QML reads the wrong value under that name. The
    // names survive the clear call of each rebuild, so setting them once is enough.
    m_providerResults->setItemRoleNames({{Qt::UserRole + 1, "resultId"},
                                         {Qt::UserRole + 2, "from"},
                                         {Qt::UserRole + 3, "subject"},
                                         {Qt::UserRole + 4, "preview"},
                                         {Qt::UserRole + 5, "dateText"},
                                         {Qt::UserRole + 6, "footer"},
                                         {Qt::UserRole + 7, "isSelected"}});
    m_providerFailures->setItemRoleNames(
        {{Qt::UserRole + 1, "failureId"}, {Qt::UserRole + 2, "accountLabel"}, {Qt::UserRole + 3, "message"}});
}

// Defaulted here rather than in the header because the unique_ptr members need the full model
// types to delete them, and the header only forward-declares those types.
EmailWorkspaceAllMailModel::~EmailWorkspaceAllMailModel() = default;

// The order matters. Old links go first, so the previous workspace no longer drives the screen.
// The row source and the provider lists are then in place before this method sends its own
// signals, so a slot that reads back finds the new workspace's data. Null is accepted and leaves
// the lists empty.
void EmailWorkspaceAllMailModel::setWorkspace(EmailWorkspaceViewModel *workspace)
{
    if (m_workspace == workspace)
        return;
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_workspace = workspace;
    m_rows->setSourceModel(workspace ? workspace->threadRows() : nullptr);
    connectWorkspace();
    rebuildProviderResults();
    Q_EMIT workspaceChanged();
    // The values differ because the workspace was swapped, not because it changed, so its own
    // signals would not fire and these are sent by hand.
    for (auto signal : {&EmailAllMailModel::rowsChanged, &EmailAllMailModel::focusedThreadChanged,
                        &EmailAllMailModel::selectedThreadIDsChanged, &EmailAllMailModel::searchTextChanged,
                        &EmailAllMailModel::allMailSearchIsFocusedChanged, &EmailAllMailModel::focusRequestsChanged,
                        &EmailAllMailModel::scopeChanged, &EmailAllMailModel::listStateChanged,
                        &EmailAllMailModel::providerSearchChanged, &EmailAllMailModel::statusToastEventChanged,
                        &EmailAllMailModel::webViewsHoldChanged})
        (this->*signal)();
}

// Maps workspace and selection signals to the screen signals whose getters read those values. A
// getter that starts to read another workspace value needs its source signal linked here, or the
// screen keeps showing the old result.
void EmailWorkspaceAllMailModel::connectWorkspace()
{
    if (!m_workspace)
        return;
    EmailWorkspaceViewModel *w = m_workspace;
    EmailSelectionCoordinator *s = w->selection();
    // Links one source signal to one or more screen signals, sent in the order given, and stores
    // the handle for the next workspace change. With this as the context object, the link also
    // ends when the adapter is destroyed.
    const auto forward = [this](auto sender, auto signal,
                                std::initializer_list<void (EmailAllMailModel::*)()> targets) {
        // The targets are copied into a QList because the array behind an initializer_list ends
        // with the call to forward, while the slot runs later.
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
    // The account menu and the scope count read the connections, and so does hasConnections in
    // emptyStateInputs, so both signals are needed.
    forward(w, &EmailWorkspaceViewModel::cachedConnectionsChanged, {&M::scopeChanged, &M::listStateChanged});
    forward(w, &EmailWorkspaceViewModel::allMailSearchIsFocusedChanged, {&M::allMailSearchIsFocusedChanged});
    for (auto signal :
         {&EmailWorkspaceViewModel::searchFocusRequestChanged, &EmailWorkspaceViewModel::commandFocusRequestChanged,
          &EmailWorkspaceViewModel::allMailSearchFocusHandledRequestChanged,
          &EmailWorkspaceViewModel::allMailCommandFocusHandledRequestChanged})
        forward(w, signal, {&M::focusRequestsChanged});
    using WorkspaceSignal = void (EmailWorkspaceViewModel::*)();
    for (WorkspaceSignal signal : std::initializer_list<WorkspaceSignal>{
             &EmailWorkspaceViewModel::isSyncingChanged, &EmailWorkspaceViewModel::liveSyncStatusChanged,
             &EmailWorkspaceViewModel::lastErrorMessageChanged,
             &EmailWorkspaceViewModel::hasLoadedSnapshotFromStoreChanged})
        forward(w, signal, {&M::listStateChanged});
    forward(w, &EmailWorkspaceViewModel::statusToastEventChanged, {&M::statusToastEventChanged});
    // The lists are refilled before the signal goes on, so a slot that reads providerResults and
    // the panel inputs sees rows and counts from the same search state.
    m_connections.append(connect(w, &EmailWorkspaceViewModel::providerSearchChanged, this, [this] {
        rebuildProviderResults();
        Q_EMIT providerSearchChanged();
    }));
    forward(w, &EmailWorkspaceViewModel::snapshotChanged, {&M::scopeChanged});
    forward(w, &EmailWorkspaceViewModel::allMailRowsChanged, {&M::rowsChanged, &M::listStateChanged});
    // renderedThreadIDs and the other row getters read allMailRows, not the first screen's rows,
    // so the list state is announced here but rowsChanged is not.
    forward(w, &EmailWorkspaceViewModel::firstScreenRowsChanged, {&M::listStateChanged});
    forward(w, &EmailWorkspaceViewModel::webViewsHoldChanged, {&M::webViewsHoldChanged});
    // Bodies, loading ids, the revision and the render documents share one screen signal, so a
    // slot on detailContentChanged can't tell which of them changed and has to reread those it
    // uses.
    for (auto signal :
         {&EmailWorkspaceViewModel::messageContentsChanged, &EmailWorkspaceViewModel::loadingContentMessageIDsChanged,
          &EmailWorkspaceViewModel::messageContentRevisionChanged,
          &EmailWorkspaceViewModel::selectedThreadRenderDocumentChanged,
          &EmailWorkspaceViewModel::threadPreloadRenderDocumentsChanged})
        forward(w, signal, {&M::detailContentChanged});
    // The workspace may go before this adapter (the window closes): rows read nothing then.
    m_connections.append(connect(w, &QObject::destroyed, this, [this] { m_rows->setSourceModel(nullptr); }));
}

// Searches the cached connections one by one and prefers a non-empty email, then the name, then
// the id. An id with no connection, such as that of an account removed while its hits are still
// listed, comes back unchanged.
QString EmailWorkspaceAllMailModel::accountLabel(const QString &accountID) const
{
    if (m_workspace)
        for (const auto &account : m_workspace->cachedConnections())
            if (account.id == accountID)
                return !account.email.isEmpty() ? account.email : account.name.value_or(account.id);
    return accountID;
}

// Fills both lists from nothing instead of comparing old and new rows, so views must not keep
// indexes across a search change. With no workspace the lists stay empty.
void EmailWorkspaceAllMailModel::rebuildProviderResults()
{
    m_providerResults->clear();
    m_providerFailures->clear();
    if (!m_workspace)
        return;
    const EmailProviderSearchState &search = m_workspace->providerSearch();
    for (const MailSearchResult &hit : search.items) {
        auto *item = new QStandardItem;
        item->setData(hit.id(), Qt::UserRole + 1);
        item->setData(hit.from, Qt::UserRole + 2);
        item->setData(hit.subject, Qt::UserRole + 3);
        item->setData(providerResultPreview(hit.preview), Qt::UserRole + 4);
        // receivedAt counts milliseconds since the Unix epoch and becomes a local calendar date: 0
        // on a machine set to UTC with an English locale gives Jan 1, 1970. A hit without a time
        // gets an empty text rather than that date.
        item->setData(hit.receivedAt
                          ? QLocale().toString(QDateTime::fromMSecsSinceEpoch(*hit.receivedAt).date(), u"MMM d, yyyy"_s)
                          : QString(),
                      Qt::UserRole + 5);
        item->setData(providerResultFooter(accountLabel(hit.accountId), hit.provider, hit.emailId.has_value()),
                      Qt::UserRole + 6);
        // Selection is stored in the row as a plain flag, so a new selection shows up once
        // providerSearchChanged leads back to this method.
        item->setData(search.selectedResultID == hit.id(), Qt::UserRole + 7);
        // The model takes ownership of the item here and deletes it at the next clear.
        m_providerResults->appendRow(item);
    }
    for (const MailProviderSearchFailure &failure : search.failures) {
        auto *item = new QStandardItem;
        item->setData(failure.id(), Qt::UserRole + 1);
        item->setData(accountLabel(failure.accountId), Qt::UserRole + 2);
        item->setData(failure.message, Qt::UserRole + 3);
        m_providerFailures->appendRow(item);
    }
}

QAbstractItemModel *EmailWorkspaceAllMailModel::threadRows() const
{
    return m_rows.get();
}

// These are the ids of the All Mail rows, not of whatever the row proxy holds. While the stored
// first screen is shown, listShowsRows can be true with this list still empty, so the one can't
// stand in for the other.
QStringList EmailWorkspaceAllMailModel::renderedThreadIDs() const
{
    return m_workspace ? m_workspace->allMailRows().threadIDs() : QStringList();
}

bool EmailWorkspaceAllMailModel::listShowsRows() const
{
    // The list shows what the rows model holds: the All Mail rows, or the first screen's.
    return m_workspace && m_workspace->threadRows()->rowCount() > 0;
}

bool EmailWorkspaceAllMailModel::holdsWebViews() const
{
    return m_workspace && m_workspace->holdsWebViews();
}

// For several ids the threads come in row order, not in the order of the set, and ids without a
// row are left out: with rows a, b, c the ids c, a, x give a, c.
ChunkedList<EmailThreadProjection> EmailWorkspaceAllMailModel::threadsInList(const QSet<QString> &ids) const
{
    ChunkedList<EmailThreadProjection> threads;
    if (!m_workspace || ids.isEmpty())
        return threads;
    // The screen asks for the focused thread alone several times whenever the rows change: the
    // rows' lookups answer it without a walk of every row.
    if (ids.size() == 1)
        return m_workspace->allMailRows().rowThreads(*ids.cbegin());
    for (const EmailThreadRowModel &row : m_workspace->allMailRows().rows()) {
        if (ids.contains(row.id()))
            threads.append(*row->thread);
    }
    return threads;
}

QString EmailWorkspaceAllMailModel::selectedThreadID() const
{
    return m_workspace ? m_workspace->selection()->selectedThreadIDText() : QString();
}

QSet<QString> EmailWorkspaceAllMailModel::selectedThreadIDs() const
{
    return m_workspace ? m_workspace->selection()->selectedThreadIDs() : QSet<QString>();
}

ChunkedList<EmailThreadProjection> EmailWorkspaceAllMailModel::selectedThreads() const
{
    return m_workspace ? m_workspace->selectedThreads() : ChunkedList<EmailThreadProjection>();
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

// The workspace holds a deadline, and navigation counts as rapid while the clock is before it:
// with a deadline 500 ms ahead the answer is true after 499 ms and false after 500.
// connectWorkspace links no signal for this, so callers have to ask again.
bool EmailWorkspaceAllMailModel::isRapidThreadNavigation() const
{
    if (!m_workspace)
        return false;
    const std::optional<Date> until = m_workspace->rapidThreadNavigationUntil();
    return until && Date::now() < *until;
}

// Collects in one struct what the choice of an empty-list message depends on. The search text is
// announced by searchTextChanged and the workspace's own state by listStateChanged, so a reader
// has to follow both. Loading counts as unfinished until the stored snapshot has been read, even
// if no sync is running.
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
    inputs.hasRows = listShowsRows();
    return inputs;
}

// searchText is the selection's current text, while query is the text kept in the search state, so
// the two can differ. Failures are named through the same accountLabel as the rows of
// providerFailures.
EmailProviderSearchPanelInputs EmailWorkspaceAllMailModel::providerSearchInputs() const
{
    EmailProviderSearchPanelInputs inputs;
    inputs.searchText = searchText();
    if (!m_workspace)
        return inputs;
    const EmailProviderSearchState &search = m_workspace->providerSearch();
    inputs.query = search.query;
    inputs.isLoading = search.isLoading;
    inputs.hasProviderResponse = search.hasProviderResponse;
    inputs.itemCount = search.items.size();
    for (const auto &failure : search.failures)
        inputs.failures.append({accountLabel(failure.accountId), failure.message});
    inputs.errorMessage = search.errorMessage;
    inputs.selectedResultID = search.selectedResultID;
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
    return m_workspace && m_workspace->providerSearch().nextCursor.has_value();
}

// An empty filter means no limit and counts as all connected accounts: with 3 connections an empty
// filter gives 3, and a filter of 2 ids gives 2.
int EmailWorkspaceAllMailModel::accountsInScopeCount() const
{
    if (!m_workspace)
        return 0;
    const QSet<QString> &filter = m_workspace->selection()->selectedAccountFilterIDs();
    return int(filter.isEmpty() ? m_workspace->cachedConnections().size() : filter.size());
}

QString EmailWorkspaceAllMailModel::inboxScopeTitle() const
{
    return m_workspace ? m_workspace->inboxScopeTitle() : QString();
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

// The unread count is read at the time of the call and the text doesn't update itself, so a menu
// has to ask again to show a new count. An id with no connection is returned as it is.
QString EmailWorkspaceAllMailModel::accountMenuTitle(const QString &accountID) const
{
    if (m_workspace)
        for (const auto &account : m_workspace->cachedConnections())
            if (account.id == accountID)
                return inboxScopeAccountTitle(account.provider, account.email, account.name, account.id,
                                              m_workspace->unreadInboxCount(account.id));
    return accountID;
}

// With no filter set, any id counts as in scope, even one that isn't connected. With no workspace
// the answer is false.
bool EmailWorkspaceAllMailModel::isAccountInInboxScope(const QString &accountID) const
{
    if (!m_workspace)
        return false;
    const QSet<QString> &filter = m_workspace->selection()->selectedAccountFilterIDs();
    return filter.isEmpty() || filter.contains(accountID);
}

// This asks for the empty filter, not for full coverage: a filter that lists each account by id
// gives false here, although isAccountInInboxScope is true for each of them.
bool EmailWorkspaceAllMailModel::allAccountsInScope() const
{
    return m_workspace && m_workspace->selection()->selectedAccountFilterIDs().isEmpty();
}

// An empty map stands for no toast. The undoLabel key is left out, not set to an empty string,
// when the event has no such label, so a reader should test for the key.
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

// Nothing is emitted here: the selection object announces the new text, and the link made in
// connectWorkspace turns that into searchTextChanged.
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

void EmailWorkspaceAllMailModel::perform(MailMessageAction action, const EmailVisibleThreadActionContext &context)
{
    if (m_workspace)
        m_workspace->perform(action, context);
}

void EmailWorkspaceAllMailModel::toggleFocusedThreadSelection()
{
    if (m_workspace)
        m_workspace->toggleFocusedThreadSelection();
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
        m_workspace->requestSearchFocus();
}

void EmailWorkspaceAllMailModel::selectAdjacentThread(const QStringList &ids, int direction, bool extendingSelection)
{
    if (m_workspace)
        m_workspace->selectAdjacentThread(ids, direction, extendingSelection);
}

void EmailWorkspaceAllMailModel::selectAllFromFocused(const QStringList &renderedThreadIDs)
{
    if (m_workspace)
        m_workspace->selectAllFromFocused(renderedThreadIDs);
}

void EmailWorkspaceAllMailModel::selectAllVisible(const QStringList &renderedThreadIDs)
{
    if (m_workspace)
        m_workspace->selectAllVisible(renderedThreadIDs);
}

void EmailWorkspaceAllMailModel::updateFocusFromSelection()
{
    if (m_workspace)
        m_workspace->updateFocusFromSelection();
}

void EmailWorkspaceAllMailModel::undoLastAction()
{
    if (m_workspace)
        m_workspace->startUndoLastAction();
}

void EmailWorkspaceAllMailModel::focusThread(const QString &id, bool selecting)
{
    if (m_workspace)
        m_workspace->focusThread(id, selecting, false);
}

void EmailWorkspaceAllMailModel::scheduleAllMailDerivation(int debounceMilliseconds)
{
    if (m_workspace)
        m_workspace->scheduleAllMailDerivation(debounceMilliseconds);
}

void EmailWorkspaceAllMailModel::refreshProviderSearch(int debounceMilliseconds)
{
    if (m_workspace)
        m_workspace->refreshProviderSearch(debounceMilliseconds);
}

void EmailWorkspaceAllMailModel::scheduleMailboxContentPreload(int debounceMilliseconds)
{
    if (m_workspace)
        m_workspace->preloadMailboxContent(debounceMilliseconds);
}

void EmailWorkspaceAllMailModel::preloadCurrentMailboxContent()
{
    if (m_workspace)
        m_workspace->preloadCurrentMailboxContent();
}

void EmailWorkspaceAllMailModel::refreshMailCommands()
{
    if (m_workspace)
        m_workspace->startMailCommandsRefresh();
}

// When settings are already the destination, setDestination isn't called again.
void EmailWorkspaceAllMailModel::openSettings()
{
    if (m_workspace && m_workspace->selection()->destination() != EmailDestination::settings)
        m_workspace->selection()->setDestination(EmailDestination::settings);
}

// Looks the hit up by id in the current results and copies it, so the value doesn't hang on the
// list while the workspace changes its state. If no hit matches, for example because the results
// were replaced after the row was drawn, the workspace is still called, with an empty optional.
void EmailWorkspaceAllMailModel::selectProviderSearchResult(const QString &resultID)
{
    if (!m_workspace)
        return;
    std::optional<MailSearchResult> chosen;
    for (const auto &hit : m_workspace->providerSearch().items) {
        if (hit.id() == resultID) {
            chosen = hit;
            break;
        }
    }
    m_workspace->selectProviderSearchResult(chosen);
}

void EmailWorkspaceAllMailModel::loadMoreProviderSearchResults()
{
    if (m_workspace)
        m_workspace->loadMoreProviderSearchResults();
}

void EmailWorkspaceAllMailModel::showAllAccounts()
{
    if (m_workspace)
        m_workspace->setInboxAccountScope({});
}

void EmailWorkspaceAllMailModel::toggleInboxAccountScope(const QString &accountID)
{
    if (m_workspace)
        m_workspace->toggleInboxAccountScope(accountID);
}

// The name is parsed before the workspace check, so an unknown one is logged even when no
// workspace is set. The workspace isn't called then, and the current mailbox stays as it was.
void EmailWorkspaceAllMailModel::selectMailbox(const QString &mailbox)
{
    const std::optional<EmailMailboxFilter> filter = fromRaw<EmailMailboxFilter>(mailbox);
    if (!filter) {
        qCWarning(lcMailUi) << "unknown mailbox asked for";
        return;
    }
    if (m_workspace)
        m_workspace->selectMailbox(*filter);
}

void EmailWorkspaceAllMailModel::autoMarkReadOnDisplay(const QString &threadID)
{
    if (m_workspace)
        m_workspace->autoMarkReadOnDisplay(threadID);
}

ChunkedList<EmailMessageProjection>
EmailWorkspaceAllMailModel::threadMessages(const EmailThreadProjection &thread) const
{
    return m_workspace ? m_workspace->messages(thread) : ChunkedList<EmailMessageProjection>();
}

QHash<QString, EmailMessageContent> EmailWorkspaceAllMailModel::messageContents() const
{
    return m_workspace ? m_workspace->messageContents() : QHash<QString, EmailMessageContent>();
}

QSet<QString> EmailWorkspaceAllMailModel::loadingContentMessageIDs() const
{
    return m_workspace ? m_workspace->loadingContentMessageIDs() : QSet<QString>();
}

int EmailWorkspaceAllMailModel::messageContentRevision() const
{
    return m_workspace ? m_workspace->messageContentRevision() : 0;
}

std::optional<EmailThreadRenderDocument> EmailWorkspaceAllMailModel::selectedThreadRenderDocument() const
{
    return m_workspace ? m_workspace->selectedThreadRenderDocument() : std::nullopt;
}

QList<EmailThreadRenderDocument> EmailWorkspaceAllMailModel::threadPreloadRenderDocuments() const
{
    return m_workspace ? m_workspace->threadPreloadRenderDocuments() : QList<EmailThreadRenderDocument>();
}

int EmailWorkspaceAllMailModel::lastThreadNavigationDirection() const
{
    return m_workspace ? m_workspace->lastThreadNavigationDirection() : 1;
}

QString EmailWorkspaceAllMailModel::threadMessageDisplayOrderValue() const
{
    return m_workspace ? m_workspace->threadMessageDisplayOrderValue() : QString();
}

// Both limits hold: rows a, b, c with a count of 2 give a, b, and with a count of 5 give all
// three. A count of zero or below gives an empty list, as the loop never starts.
QStringList EmailWorkspaceAllMailModel::leadingThreadIDs(int count) const
{
    QStringList ids;
    if (!m_workspace)
        return ids;
    const QList<EmailThreadRowModel> &rows = m_workspace->allMailRows().rows();
    for (qsizetype i = 0; i < rows.size() && i < count; ++i)
        ids.append(rows.at(i).id());
    return ids;
}

QString EmailWorkspaceAllMailModel::threadAccountLabel(const EmailThreadProjection &thread) const
{
    return m_workspace ? m_workspace->rowMetadata(thread).accountLabel : QString();
}

QString EmailWorkspaceAllMailModel::threadAccountColorCode(const EmailThreadProjection &thread) const
{
    return m_workspace ? m_workspace->rowMetadata(thread).accountColorCode : QString();
}

// The messages and the request live in the coroutine's own frame, so they last until the awaited
// load ends. Nothing of this object is used after the await. With no workspace the task finishes
// at once without loading.
QCoro::Task<void> EmailWorkspaceAllMailModel::loadStoredMessageContents(ChunkedList<EmailMessageProjection> messages)
{
    const QPointer<EmailWorkspaceViewModel> workspace = m_workspace;
    if (!workspace)
        co_return;
    // The shown thread: bodies missing locally are fetched, and failures are the user's to see.
    const EmailContentPreloadRequest request{EmailContentPreloadRequest::Source::focusedThread, messages, true, true};
    co_await workspace->loadStoredMessageContents(request, messages);
}

void EmailWorkspaceAllMailModel::preloadAroundFocusedThread(int direction)
{
    if (m_workspace)
        m_workspace->preloadAroundFocusedThread(direction);
}

void EmailWorkspaceAllMailModel::refreshSelectedThreadRenderDocument(
    const EmailThreadProjection &thread, const ChunkedList<EmailMessageProjection> &messages,
    const QSet<QString> &loadingMessageIDs)
{
    if (m_workspace)
        m_workspace->refreshSelectedThreadRenderDocument(thread, messages, loadingMessageIDs);
}

void EmailWorkspaceAllMailModel::refreshThreadPreloadDocuments(bool oldestFirst)
{
    if (m_workspace)
        m_workspace->refreshThreadPreloadDocuments(oldestFirst);
}

void EmailWorkspaceAllMailModel::downloadAttachment(const EmailAttachmentProjection &attachment,
                                                    const EmailMessageProjection &message)
{
    // The download reports its own outcome; nothing waits for it here.
    if (m_workspace)
        m_workspace->downloadAttachment(attachment, message);
}

void EmailWorkspaceAllMailModel::importCalendarInvite(const EmailAttachmentProjection &attachment,
                                                      const EmailMessageProjection &message)
{
    if (m_workspace)
        m_workspace->importCalendarInvite(attachment, message);
}

// The error is stored first and the message is reported after it, so a failed action does both. A
// success leaves the last error message as it was.
void EmailWorkspaceAllMailModel::reportDocumentAction(const QString &message, const std::optional<QString> &error)
{
    if (!m_workspace)
        return;
    if (error)
        m_workspace->setLastErrorMessage(error);
    m_workspace->report(message);
}

// Builds the source from the selected hit in the same way as makeSelectedProviderResultReader, so
// a changed id tells the screen that a reader made earlier no longer fits the selection. Keep the
// two in step. An empty string means there is no selected hit or no workspace.
QString EmailWorkspaceAllMailModel::selectedProviderResultSourceID() const
{
    if (!m_workspace)
        return {};
    const std::optional<MailSearchResult> hit = m_workspace->providerSearch().selectedResult();
    return hit ? EmailProviderThreadSource::search(*hit).id() : QString();
}

// Each call makes a new reader for the hit selected at that moment. Null means no workspace or no
// selected hit, and the caller must allow for it.
EmailProviderThreadReaderModel *EmailWorkspaceAllMailModel::makeSelectedProviderResultReader(QObject *parent) const
{
    if (!m_workspace)
        return nullptr;
    const std::optional<MailSearchResult> hit = m_workspace->providerSearch().selectedResult();
    if (!hit)
        return nullptr;
    // The labels follow the accounts as they are when the reader asks, not as they were now.
    const QPointer<EmailWorkspaceViewModel> workspace = m_workspace;
    // The callbacks hold a guarded workspace pointer and not this object, so they still answer
    // after the adapter or the workspace is gone: the label falls back to the account id and the
    // colour to blue.
    return new EmailProviderThreadReaderModel(
        EmailProviderThreadSource::search(*hit), m_workspace->cloudClient(),
        [workspace](const QString &accountID) { return workspace ? workspace->accountLabel(accountID) : accountID; },
        [workspace](const QString &accountID) {
            return workspace ? workspace->accountColorCode(accountID) : QStringLiteral("blue");
        },
        parent);
}

} // namespace halvic
