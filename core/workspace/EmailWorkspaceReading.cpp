/*
 * Runs the provider search of the reading pane and holds the timers, change-only setters and
 * cancellation that the pane's other work shares. A search passes from `refreshProviderSearch`
 * through the debounce timer, or directly when there is no delay, to `startProviderSearchTask` and
 * on to `runProviderSearch`, which files its answer in `m_providerSearch`. Later pages enter
 * through `loadMoreProviderSearchResults` and end in the same coroutine. A request carries the
 * search and session generations it started with and checks them, its token and the object itself
 * before it touches the state. Stopping a search therefore comes before showing a new state.
 */
#include "EmailWorkspaceReading.h"

#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceThreadList.h"
#include "core/store/EmailStorageHelpers.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

/// Whether `value` replaced a different `field`: an equal value signals nothing, so redraws nothing.
template<typename T>
bool replaced(T &field, const T &value)
{
    // Compared before the assignment, because afterwards the two would be equal and the caller
    // would not signal.
    const bool differs = !(field == value);
    if (differs)
        field = value;
    return differs;
}

} // namespace

EmailWorkspaceReading::EmailWorkspaceReading(EmailWorkspaceContext &context, EmailWorkspaceMessageBodies &bodies,
                                             EmailWorkspaceThreadList &threadList, EmailWorkspaceFocus &focus,
                                             EmailWorkspaceMailActions &mailActions,
                                             const EmailAllMailDerivationResult &rows)
    : m_context(context)
    , m_bodies(bodies)
    , m_threadList(threadList)
    , m_focus(focus)
    , m_mailActions(mailActions)
    , m_rows(rows)
    , m_downloadFolder(downloadFolderName)
{
    // Without single shot the timer would go on firing and start the same search again after each
    // interval.
    m_providerSearchDebounce.setSingleShot(true);
    connect(&m_providerSearchDebounce, &QTimer::timeout, this, &EmailWorkspaceReading::startProviderSearchTask);
    m_mailboxContentPreloadTimer.setSingleShot(true);
    connect(&m_mailboxContentPreloadTimer, &QTimer::timeout, this,
            &EmailWorkspaceReading::preloadCurrentMailboxContent);
    // A focus move asks for its warm-up; the work runs one turn later, so a run of queued key
    // presses warms only the thread it stops on.
    m_focusedThreadWarmupTimer.setSingleShot(true);
    m_focusedThreadWarmupTimer.setInterval(0);
    connect(&m_focusedThreadWarmupTimer, &QTimer::timeout, this, &EmailWorkspaceReading::runFocusedThreadWarmup);
}

EmailWorkspaceReading::~EmailWorkspaceReading() = default;

// Only the last request counts: a call overwrites the stored thread and direction, and starting a
// pending timer restarts it rather than adding a second timeout. An empty id takes back the
// pending warm-up.
void EmailWorkspaceReading::requestFocusedThreadWarmup(const QString &threadID, int direction)
{
    m_focusedThreadWarmupThreadID = threadID;
    m_focusedThreadWarmupDirection = direction;
    if (threadID.isEmpty())
        m_focusedThreadWarmupTimer.stop();
    else
        m_focusedThreadWarmupTimer.start();
}

// The token alone ends the request here: the search generation, the task pointer and the shown
// search state stay as they are, unlike in `stopProviderSearch`.
void EmailWorkspaceReading::cancelTasks()
{
    if (m_providerSearchTask)
        m_providerSearchTask->cancel();
    m_providerSearchDebounce.stop();
    cancelDisplayWork();
}

void EmailWorkspaceReading::cancelDisplayWork()
{
    ++m_selectedThreadRenderDocumentGeneration;
    ++m_threadPreloadDocumentsGeneration;
    // Deleting null is harmless when no build runs. The QPointer turns null by itself, so
    // `isBuildingRenderDocuments` reports false right afterwards.
    delete m_selectedThreadRenderDocumentTask.data();
    delete m_threadPreloadDocumentsTask.data();
    m_mailboxContentPreloadTimer.stop();
    m_focusedThreadWarmupTimer.stop();
    // `std::as_const` keeps the loop from detaching the list. The tasks are only asked to stop and
    // remain in it.
    for (const auto &task : std::as_const(m_autoMarkReadTasks))
        task->cancel();
}

void EmailWorkspaceReading::dropSearchAndDownloadsForSignOut()
{
    // Stopped before the state is emptied, so a request that resumes later finds itself outdated
    // and cannot put results back.
    stopProviderSearch();
    setProviderSearch(EmailProviderSearchState::empty());
    m_attachmentsAwaitingConfirmation.clear();
}

void EmailWorkspaceReading::dropDocumentsForSignOut()
{
    cancelDisplayWork();
    setSelectedThreadRenderDocument(std::nullopt);
    setThreadPreloadRenderDocuments({});
}

void EmailWorkspaceReading::setSelectedThreadRenderDocument(const std::optional<EmailThreadRenderDocument> &document)
{
    if (replaced(m_selectedThreadRenderDocument, document))
        Q_EMIT selectedThreadRenderDocumentChanged();
}

void EmailWorkspaceReading::setThreadPreloadRenderDocuments(const QList<EmailThreadRenderDocument> &documents)
{
    if (replaced(m_threadPreloadRenderDocuments, documents))
        Q_EMIT threadPreloadRenderDocumentsChanged();
}

// --- Provider search. ---

void EmailWorkspaceReading::setProviderSearch(const EmailProviderSearchState &state)
{
    if (replaced(m_providerSearch, state))
        Q_EMIT providerSearchChanged();
}

void EmailWorkspaceReading::stopProviderSearch()
{
    // Outdates a running request even after its task pointer is released: one started at
    // generation 4 finds 5 and leaves the state alone.
    ++m_providerSearchGeneration;
    m_providerSearchDebounce.stop();
    if (m_providerSearchTask) {
        m_providerSearchTask->cancel();
        m_providerSearchTask.reset();
    }
}

void EmailWorkspaceReading::refreshProviderSearch(int debounceMilliseconds)
{
    const QString query = m_context.selection()->searchText().trimmed();
    const QSet<QString> &scope = m_context.selection()->selectedAccountFilterIDs();
    QStringList ids(scope.begin(), scope.end());
    // A QSet has no fixed order. Sorting gives the same scope the same list, so comparing states
    // or account ids does not see a change where there is none.
    std::sort(ids.begin(), ids.end());

    stopProviderSearch();
    if (query.isEmpty()) {
        setProviderSearch(EmailProviderSearchState::empty());
        return;
    }
    // Starts from a new state, so nothing of the previous query is carried over. It counts as
    // loading from the debounce on, which also keeps `loadMoreProviderSearchResults` out until the
    // first page has settled.
    EmailProviderSearchState waiting;
    waiting.query = query;
    waiting.accountIDs = ids;
    waiting.isLoading = true;
    setProviderSearch(waiting);
    if (!m_context.cloudSessionIsAuthorized() || !m_context.cloudClient()) {
        waiting.isLoading = false;
        waiting.errorMessage = EmailWorkspaceReading::providerSearchUnavailableText;
        setProviderSearch(waiting);
        return;
    }
    // The debounce is a timer rather than a sleeping task: a restart stops it, and a model
    // destroyed meanwhile leaves no suspended task behind.
    if (debounceMilliseconds > 0)
        m_providerSearchDebounce.start(debounceMilliseconds);
    else
        startProviderSearchTask();
}

void EmailWorkspaceReading::startProviderSearchTask()
{
    // Checked again because the session may have ended while the debounce ran.
    if (!m_context.cloudSessionIsAuthorized() || !m_context.cloudClient() || m_providerSearch.query.isEmpty())
        return;
    const Self self(this);
    const HalvicMailCloudClient client = *m_context.cloudClient();
    const QString query = m_providerSearch.query;
    const QStringList ids = m_providerSearch.accountIDs;
    const quint64 generation = m_providerSearchGeneration;
    const quint64 sessionGeneration = m_context.cloudSessionGeneration();
    m_providerSearchTask = WorkspaceTask<>::start([=](CancellationToken token) {
        return runProviderSearch(self, client, query, ids, std::nullopt, generation, sessionGeneration, token);
    });
}

void EmailWorkspaceReading::loadMoreProviderSearchResults()
{
    // The loading check keeps a second call from requesting the same cursor again and appending
    // its page twice; a missing cursor means there is no further page.
    if (m_providerSearch.isLoading || !m_providerSearch.nextCursor || !m_context.cloudSessionIsAuthorized()
        || !m_context.cloudClient())
        return;
    const Self self(this);
    const HalvicMailCloudClient client = *m_context.cloudClient();
    const QString query = m_providerSearch.query;
    const QStringList ids = m_providerSearch.accountIDs;
    const std::optional<QString> cursor = m_providerSearch.nextCursor;
    // The generation is not raised: a further page belongs to the current search and is outdated
    // together with it.
    const quint64 generation = m_providerSearchGeneration;
    const quint64 sessionGeneration = m_context.cloudSessionGeneration();
    EmailProviderSearchState more = m_providerSearch;
    more.isLoading = true;
    more.errorMessage.reset();
    setProviderSearch(more);
    if (m_providerSearchTask)
        m_providerSearchTask->cancel();
    m_providerSearchTask = WorkspaceTask<>::start([=](CancellationToken token) {
        return runProviderSearch(self, client, query, ids, cursor, generation, sessionGeneration, token);
    });
}

// The parameters are taken by value because the coroutine outlives its caller's locals while it is
// suspended.
QCoro::Task<> EmailWorkspaceReading::runProviderSearch(Self self, HalvicMailCloudClient client, QString query,
                                                       QStringList ids, std::optional<QString> cursor,
                                                       quint64 generation, quint64 sessionGeneration,
                                                       CancellationToken token)
{
    const auto stillCurrent = [&] {
        // `self` is tested first, since the later checks dereference it and the object may be
        // destroyed during the await.
        return self && !token.isCancelled() && self->m_providerSearchGeneration == generation
            && self->m_context.isCurrentSession(sessionGeneration);
    };
    if (!stillCurrent())
        co_return;
    const bool paging = cursor.has_value();
    std::exception_ptr failure;
    try {
        const std::optional<qint64> limit = providerSearchPageSize;
        const std::optional<qint64> none;
        const MailSearchPage page = co_await client.search(query, limit, cursor, ids, none, none);
        if (!stillCurrent() || self->m_providerSearch.query != query || self->m_providerSearch.accountIDs != ids)
            co_return;
        // Copied after the await, so it builds on the present state, including a hit selected
        // while the request ran.
        EmailProviderSearchState next = self->m_providerSearch;
        if (paging)
            next.appendPage(page.items, page.failures, page.nextCursor);
        else
            next.applyResults(query, ids, page.items, page.failures, page.nextCursor);
        self->setProviderSearch(next);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A request that failed because it was cancelled or replaced ends here and shows no error.
    if (!stillCurrent())
        co_return;
    // The copy keeps the results and the cursor already there, so after a failed further page the
    // same page can be requested again.
    EmailProviderSearchState failed = self->m_providerSearch;
    failed.isLoading = false;
    const QString &prefix = paging ? EmailWorkspaceReading::providerSearchMoreFailedPrefix
                                   : EmailWorkspaceReading::providerSearchFailedPrefix;
    failed.errorMessage = prefix + emailDisplayMessage(failure);
    self->setProviderSearch(failed);
}

// Signals even when the same hit is chosen again. Passing none clears only the recorded hit and
// leaves the thread selection alone.
void EmailWorkspaceReading::selectProviderSearchResult(const std::optional<MailSearchResult> &result)
{
    m_providerSearch.selectedResultID = result ? std::optional<QString>(result->id()) : std::nullopt;
    Q_EMIT providerSearchChanged();
    if (result) {
        m_context.selection()->setSelectedThreadID(std::nullopt);
        m_context.selection()->setSelectedThreadIDs({});
    }
}

} // namespace halvic
