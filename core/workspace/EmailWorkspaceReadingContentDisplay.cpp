// Which message bodies the reading pane wants and when: the warm-up around the focus, the
// rendered documents of the shown thread and its neighbours, the mailbox-wide preload and
// marking a shown thread read.
#include "EmailWorkspaceReading.h"

#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceFocus.h"
#include "EmailWorkspaceMailActions.h"
#include "EmailWorkspaceMessageBodies.h"
#include "EmailWorkspaceThreadList.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFutureWatcher>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// The pool is created on the first call and shared by the selected thread's build and the
// neighbours' build, so the two kinds of work compete for the same threads.
QThreadPool *documentPool()
{
    // A burst of focus moves starts a build per move; two threads keep them from taking every
    // core while the list is being scrolled.
    static QThreadPool pool;
    // The limit is set inside a static's initialiser, so it is applied exactly once, before the
    // first caller gets the pool, even if two threads arrive together.
    static const bool configured = (pool.setMaxThreadCount(2), true);
    Q_UNUSED(configured)
    return &pool;
}

/// Runs `work` on the document pool and hands its result to `done` on the GUI thread, unless
/// the returned watcher was deleted first (which is how a build is cancelled: the work still
/// ends on its thread, its result goes nowhere).
template<typename T, typename Work, typename Done>
QObject *buildOffThread(QObject *owner, Work work, Done done)
{
    // The owner is the watcher's parent, so destroying the owner deletes the watcher too and
    // `done` can't run against a dead object.
    auto *watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, done = std::move(done)]() mutable {
        // Deleted later, not now: this runs inside the watcher's own signal, and the result is
        // still read from it below.
        watcher->deleteLater();
        done(watcher->result());
    });
    // The future is set only after the connection is made; a build that ends at once could
    // otherwise finish before anyone listens.
    watcher->setFuture(QtConcurrent::run(documentPool(), std::move(work)));
    return watcher;
}

} // namespace

// Refreshes the bodies of the selected thread first, then warms up its neighbours in the direction
// recorded for this warm-up.
void EmailWorkspaceReading::runFocusedThreadWarmup()
{
    // The selection may have moved on since this warm-up was recorded; bodies around a thread no
    // longer selected are not worth fetching.
    if (m_context.selection()->selectedThreadID() != m_focusedThreadWarmupThreadID)
        return;
    if (const std::optional<EmailThreadProjection> thread = m_focus.selectedThread())
        m_bodies.refreshMessageContents(messages(*thread));
    preloadAroundFocusedThread(m_focusedThreadWarmupDirection);
}

// --- Messages of threads. ---

ChunkedList<EmailMessageProjection> EmailWorkspaceReading::messages(const EmailThreadProjection &thread)
{
    // The list's own rows come first; the mailbox index answers for a thread that has no row, such
    // as one the list currently filters out.
    if (m_rows.contains(thread.id))
        return m_rows.messages(thread.id);
    return m_threadList.currentMailboxInteractionIndex().messagesOfThread(thread.id);
}

// The result does not follow the order of `threadIDs`: messages of threads with a row come first,
// the others after them. For A without a row and B with one, B's messages precede A's. An id given
// twice yields its messages twice, so callers pass distinct ids.
ChunkedList<EmailMessageProjection> EmailWorkspaceReading::messages(const QStringList &threadIDs)
{
    ChunkedList<EmailMessageProjection> found;
    QStringList elsewhere;
    for (const QString &id : threadIDs) {
        if (m_rows.contains(id))
            found += m_rows.messages(id);
        else
            elsewhere.append(id);
    }
    if (!elsewhere.isEmpty()) {
        // The index is asked for only when some thread has no row.
        const EmailMailboxInteractionIndex &index = m_threadList.currentMailboxInteractionIndex();
        for (const QString &id : std::as_const(elsewhere))
            found += index.messagesOfThread(id);
    }
    return found;
}

// --- Warm-ups. ---

QStringList EmailWorkspaceReading::threadIDsAroundFocusedThread(int direction, bool includingFocused)
{
    return threadIDsAround(direction, includingFocused, std::numeric_limits<qsizetype>::max());
}

// The anchor comes first, then up to five threads on the side of travel, nearest first, then up to
// five on the other side. With 20 rows, the anchor at 7, direction 1 and limit 8, the positions
// are 7, 8, 9, 10, 11, 12, 6, 5; with direction -1 they are 7, 6, 5, 4, 3, 2, 8, 9. A direction of
// 0 counts as forward.
QStringList EmailWorkspaceReading::threadIDsAround(int direction, bool includingFocused, qsizetype limit)
{
    // The rows while the list shows any, else the filtered threads the rows are derived from.
    const EmailAllMailDerivationResult &rows = m_rows;
    const bool fromRows = !rows.isEmpty();
    // Null exactly when the rows are used, so each read of it below must stay behind `fromRows`.
    const FilteredThreadsCache *cache = fromRows ? nullptr : &m_threadList.currentFilteredThreadsCache();
    const qsizetype count = fromRows ? rows.size() : cache->threadIDs.size();
    const auto at = [&](qsizetype i) { return fromRows ? rows.rows().at(i).id() : cache->threadIDs.at(i); };

    std::optional<QString> anchor = m_context.selection()->selectedThreadID();
    // With nothing selected, the top of the list stands in for the focus.
    if (!anchor && count > 0)
        anchor = at(0);
    if (!anchor || limit < 1)
        return {};
    QStringList result;
    QSet<QString> seen;
    // Both the limit and the uniqueness of the ids are kept here, so the steps below may offer ids
    // freely.
    const auto append = [&](const QString &id) {
        if (result.size() < limit && !seen.contains(id)) {
            seen.insert(id);
            result.append(id);
        }
    };
    append(*anchor);

    // An anchor outside the list has no position and so no neighbours, but it stays in the result.
    std::optional<qsizetype> position;
    if (fromRows)
        position = rows.index(*anchor);
    else if (const auto found = cache->indexByThreadID.constFind(*anchor); found != cache->indexByThreadID.cend())
        position = *found;
    if (position) {
        const qsizetype m = *position;
        QStringList after;
        QStringList before;
        for (qsizetype i = m + 1; i <= m + 5 && i < count; ++i)
            after.append(at(i));
        for (qsizetype i = m - 1; i >= m - 5 && i >= 0; --i)
            before.append(at(i));
        for (const QString &id : direction < 0 ? before + after : after + before)
            append(id);
    }
    // The anchor is in the result whatever this flag says. The flag fills the remaining room from
    // the top of the list; without it there are at most eleven ids.
    if (includingFocused) {
        for (qsizetype i = 0; i < count && result.size() < limit; ++i)
            append(at(i));
    }
    return result;
}

void EmailWorkspaceReading::preloadAroundFocusedThread(int direction)
{
    const QStringList ids = threadIDsAround(direction, false, focusedWarmupThreadLimit);
    m_bodies.startContentWarmup(EmailContentPreloadRequest::Source::focusedThread, messages(ids), true, false);
}

// The ids are gathered by importance: the selected or first visible thread, its neighbours, then
// the visible list from the top. That order decides which threads survive the final cut.
void EmailWorkspaceReading::preloadCurrentMailboxContent()
{
    QStringList ids;
    const auto appendIfMissing = [&ids](const std::optional<QString> &id) {
        if (id && !ids.contains(*id))
            ids.append(*id);
    };
    const QStringList visible = m_threadList.visibleThreadIDs();
    if (m_context.selection()->selectedThreadID())
        appendIfMissing(m_context.selection()->selectedThreadID());
    else if (!visible.isEmpty())
        appendIfMissing(visible.first());
    const int direction = m_lastThreadNavigationDirection;
    for (const QString &id : threadIDsAround(direction, false, focusedWarmupThreadLimit))
        appendIfMissing(id);
    for (const QString &id : visible.mid(0, mailboxPreloadThreadLimit))
        appendIfMissing(id);
    // Cut again, because the focus and its neighbours may have come on top of a full share of
    // visible threads.
    m_bodies.startContentWarmup(EmailContentPreloadRequest::Source::currentMailbox,
                                messages(ids.mid(0, mailboxPreloadThreadLimit)), true, false);
}

void EmailWorkspaceReading::preloadMailboxContent(int delayMilliseconds)
{
    if (delayMilliseconds < 1) {
        // A preload still pending would otherwise repeat this one shortly afterwards.
        m_mailboxContentPreloadTimer.stop();
        preloadCurrentMailboxContent();
        return;
    }
    // Restarting replaces the pending preload: a burst of calls preloads once, after the last.
    m_mailboxContentPreloadTimer.start(delayMilliseconds);
}

// --- Rendered documents. ---

void EmailWorkspaceReading::refreshSelectedThreadRenderDocument(const EmailThreadProjection &thread,
                                                                const ChunkedList<EmailMessageProjection> &messages,
                                                                const QSet<QString> &loadingMessageIDs)
{
    // Each refresh takes a new number, which makes the result of any earlier build stale.
    const quint64 generation = ++m_selectedThreadRenderDocumentGeneration;
    const QHash<QString, EmailMessageContent> contents = m_bodies.messageContents();
    // Another thread's page is never shown for this one; the same thread's stays until its
    // replacement is ready.
    if (m_selectedThreadRenderDocument && m_selectedThreadRenderDocument->threadID != thread.id)
        setSelectedThreadRenderDocument(std::nullopt);
    // Deleting the watcher cancels the previous build's delivery; with no build under way this
    // does nothing.
    delete m_selectedThreadRenderDocumentTask.data();
    // Everything is captured by value, since the build runs on another thread and must not touch
    // this object.
    auto build = [thread, messages, contents, loadingMessageIDs] {
        return EmailThreadRenderDocument(thread, messages, contents, loadingMessageIDs);
    };
    const QString threadID = thread.id;
    m_selectedThreadRenderDocumentTask = buildOffThread<EmailThreadRenderDocument>(
        this, std::move(build), [this, threadID, generation](const EmailThreadRenderDocument &document) {
            // The selection is checked as well as the number, because it can move without a new
            // refresh having started.
            if (m_selectedThreadRenderDocumentGeneration != generation
                || m_context.selection()->selectedThreadID() != threadID)
                return;
            setSelectedThreadRenderDocument(document);
        });
}

void EmailWorkspaceReading::refreshThreadPreloadDocuments(bool oldestFirst)
{
    const quint64 generation = ++m_threadPreloadDocumentsGeneration;
    // Passing true fills the list up to the limit from the top, so documents are also built for
    // threads further from the focus.
    const QStringList ids = threadIDsAround(m_lastThreadNavigationDirection, true, preloadDocumentThreadLimit);
    const EmailAllMailDerivationResult &rows = m_rows;
    const EmailMailboxInteractionIndex &index = m_threadList.currentMailboxInteractionIndex();
    QList<std::pair<EmailThreadProjection, ChunkedList<EmailMessageProjection>>> pairs;
    for (const QString &id : ids) {
        // A row's thread that the index doesn't know is skipped: there is no projection to build a
        // page from.
        const EmailThreadProjection *thread = index.threadByID(id);
        if (!thread)
            continue;
        ChunkedList<EmailMessageProjection> threadMessages =
            rows.contains(id) ? rows.messages(id) : index.messagesOfThread(id);
        pairs.append({*thread, sortMessagesForDisplay(std::move(threadMessages), oldestFirst)});
    }
    const QHash<QString, EmailMessageContent> contents = m_bodies.messageContents();
    const QSet<QString> loading = m_bodies.loadingContentMessageIDs();
    delete m_threadPreloadDocumentsTask.data();
    auto build = [pairs, contents, loading] {
        QList<EmailThreadRenderDocument> documents;
        for (const auto &[thread, threadMessages] : pairs) {
            EmailThreadRenderDocument document(thread, threadMessages, contents, loading);
            // An incomplete page would have to be built again when its bodies arrive.
            if (document.isComplete())
                documents.append(std::move(document));
        }
        return documents;
    };
    m_threadPreloadDocumentsTask = buildOffThread<QList<EmailThreadRenderDocument>>(
        this, std::move(build), [this, generation](const QList<EmailThreadRenderDocument> &documents) {
            // The new list replaces the old one whole, even when it is empty; until then the
            // earlier documents stay.
            if (m_threadPreloadDocumentsGeneration == generation)
                setThreadPreloadRenderDocuments(documents);
        });
}

// --- Marking a shown thread read. ---

void EmailWorkspaceReading::autoMarkReadOnDisplay(const QString &threadID)
{
    const auto &threads = m_context.snapshot().threads;
    const auto thread = std::find_if(threads.cbegin(), threads.cend(),
                                     [&](const EmailThreadProjection &t) { return t.id == threadID; });
    if (thread == threads.cend())
        return;
    // With several threads selected the user is triaging, not reading.
    if (!thread->isUnread || m_context.selection()->selectedThreadIDs().size() != 1
        || m_context.selection()->destination() != EmailDestination::allMail)
        return;
    // Finished tasks are dropped here, on the next start, which keeps the list from growing with
    // each thread shown.
    m_autoMarkReadTasks.removeIf([](const auto &task) { return task->isFinished(); });
    const Self self(this);
    // A copy, because the task may run after the snapshot that `thread` points into has been
    // replaced.
    const EmailThreadProjection shown = *thread;
    m_autoMarkReadTasks.append(
        WorkspaceTask<>::start([self, shown](CancellationToken) { return markShownThreadRead(self, shown); }));
}

// The guard and the thread are taken by value, so they live in the coroutine itself across its
// suspension.
QCoro::Task<> EmailWorkspaceReading::markShownThreadRead(Self self, EmailThreadProjection shown)
{
    if (!self)
        co_return;
    co_await self->m_mailActions.markDisplayedThreadRead(shown);
}

// Works on its own copy, so the caller's list keeps its order. The sort is stable: messages that
// compare equal stay in the order they came.
ChunkedList<EmailMessageProjection>
EmailWorkspaceReading::sortMessagesForDisplay(ChunkedList<EmailMessageProjection> messages, bool oldestFirst)
{
    messages.stableSort(
        [oldestFirst](const auto &a, const auto &b) { return EmailMessageProjection::precedes(a, b, oldestFirst); });
    return messages;
}

} // namespace halvic
