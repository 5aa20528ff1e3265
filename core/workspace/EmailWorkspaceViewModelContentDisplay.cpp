// Which message bodies the mail window wants and when: the messages of a thread, the warm-up
// around the focus, the rendered documents of the shown thread and its neighbours, the
// mailbox-wide preload and marking a shown thread read.
#include "EmailWorkspaceViewModel.h"

#include "WorkspaceLogging.h"
#include "foundation/UserDefaults.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFutureWatcher>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// One pool shared by both kinds of document build, separate from the global pool so that long
// builds do not hold up other work there.
QThreadPool *documentPool()
{
    // A burst of focus moves starts a build per move; two threads keep them from taking every
    // core while the list is being scrolled.
    static QThreadPool pool;
    // Initialising a static sets the limit exactly once, even if several threads get here first at
    // the same time.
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
    // The owner is the parent, so a build still running when the owner is destroyed loses its
    // watcher and never calls back into it.
    auto *watcher = new QFutureWatcher<T>(owner);
    // Connected before setFuture, so a build that ends at once cannot finish unnoticed.
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, done = std::move(done)]() mutable {
        // Deletion is deferred to the event loop, which keeps the watcher valid while its result
        // is read on the next line.
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(documentPool(), std::move(work)));
    return watcher;
}

} // namespace

// Has to run before preloadMailboxContent, which uses its timer without checking that it exists.
void EmailWorkspaceViewModel::initContentForDisplay()
{
    m_mailboxContentPreloadTimer = new QTimer(this);
    m_mailboxContentPreloadTimer->setSingleShot(true);
    connect(m_mailboxContentPreloadTimer, &QTimer::timeout, this,
            &EmailWorkspaceViewModel::preloadCurrentMailboxContent);

    // A focus move asks for its warm-up; the work runs one turn later, so a run of queued key
    // presses warms only the thread it stops on.
    m_focusedThreadWarmupTimer = new QTimer(this);
    m_focusedThreadWarmupTimer->setSingleShot(true);
    m_focusedThreadWarmupTimer->setInterval(0);
    connect(m_focusedThreadWarmupTimer, &QTimer::timeout, this, &EmailWorkspaceViewModel::runFocusedThreadWarmup);
    connect(this, &EmailWorkspaceViewModel::focusedThreadWarmupRequested, this,
            [this](const QString &threadID, int direction) {
                m_focusedThreadWarmupThreadID = threadID;
                m_focusedThreadWarmupDirection = direction;
                // An empty ID means that no thread has the focus, so a warm-up still waiting is
                // dropped. Otherwise the latest thread and direction have replaced the earlier
                // ones, and one timer run serves them all.
                if (threadID.isEmpty())
                    m_focusedThreadWarmupTimer->stop();
                else
                    m_focusedThreadWarmupTimer->start();
            });
}

// Stops everything this part of the model has pending. Builds already on the pool run to their
// end, but without their watchers nobody receives the result.
void EmailWorkspaceViewModel::cancelContentForDisplayTasks()
{
    // With the generations raised, a result from an earlier build no longer passes the check in
    // its handler.
    ++m_selectedThreadRenderDocumentGeneration;
    ++m_threadPreloadDocumentsGeneration;
    delete m_selectedThreadRenderDocumentTask.data();
    delete m_threadPreloadDocumentsTask.data();
    // The timers are created in initContentForDisplay; the checks allow cancelling before that has
    // run.
    if (m_mailboxContentPreloadTimer)
        m_mailboxContentPreloadTimer->stop();
    if (m_focusedThreadWarmupTimer)
        m_focusedThreadWarmupTimer->stop();
    for (const auto &task : std::as_const(m_autoMarkReadTasks))
        task->cancel();
}

void EmailWorkspaceViewModel::runFocusedThreadWarmup()
{
    // The selection can move between the request and this turn of the event loop; a warm-up for a
    // thread that is no longer selected would load the wrong neighbourhood.
    if (m_selection->selectedThreadID() != m_focusedThreadWarmupThreadID)
        return;
    // The selected thread's own contents are asked for before those of its neighbours.
    if (const std::optional<EmailThreadProjection> thread = selectedThread())
        refreshMessageContents(messages(*thread));
    preloadAroundFocusedThread(m_focusedThreadWarmupDirection);
}

// --- Messages of threads. ---

ChunkedList<EmailMessageProjection> EmailWorkspaceViewModel::messages(const EmailThreadProjection &thread)
{
    // A thread in the shown rows takes its messages from there; the mailbox index serves those the
    // rows do not hold.
    if (m_allMailRows.contains(thread.id))
        return m_allMailRows.messages(thread.id);
    return currentMailboxInteractionIndex().messagesOfThread(thread.id);
}

// The result does not follow the order of threadIDs: threads found in the rows come first, the
// others after them. For a, b, c with only b missing from the rows, the messages come as a, c, b.
// An ID given twice contributes its messages twice.
ChunkedList<EmailMessageProjection> EmailWorkspaceViewModel::messages(const QStringList &threadIDs)
{
    ChunkedList<EmailMessageProjection> found;
    QStringList elsewhere;
    for (const QString &id : threadIDs) {
        if (m_allMailRows.contains(id))
            found += m_allMailRows.messages(id);
        else
            elsewhere.append(id);
    }
    if (!elsewhere.isEmpty()) {
        const EmailMailboxInteractionIndex &index = currentMailboxInteractionIndex();
        for (const QString &id : std::as_const(elsewhere))
            found += index.messagesOfThread(id);
    }
    return found;
}

ChunkedList<EmailMessageProjection>
EmailWorkspaceViewModel::sortMessagesForDisplay(ChunkedList<EmailMessageProjection> messages, bool oldestFirst)
{
    // The sort is stable, so messages that compare as equal keep the order they came in and do not
    // swap places between refreshes.
    messages.stableSort(
        [oldestFirst](const auto &a, const auto &b) { return EmailMessageProjection::precedes(a, b, oldestFirst); });
    return messages;
}

QCoro::Task<> EmailWorkspaceViewModel::loadContent(EmailThreadProjection thread)
{
    const ChunkedList<EmailMessageProjection> threadMessages = messages(thread);
    const EmailContentPreloadRequest request{EmailContentPreloadRequest::Source::focusedThread, threadMessages, true,
                                             true};
    co_await loadStoredMessageContents(request, threadMessages);
}

// --- Warm-ups. ---

QStringList EmailWorkspaceViewModel::threadIDsAroundFocusedThread(int direction, bool includingFocused)
{
    // The largest possible limit means no cut, so with includingFocused set the result covers the
    // whole list, nearest threads first.
    return threadIDsAround(direction, includingFocused, std::numeric_limits<qsizetype>::max());
}

// Lists thread IDs by how soon they are likely to be needed: the focused one, up to five on each
// side, then optionally the rest from the top. The focused thread comes first whatever
// includingFocused says; the flag only decides about that last fill. With rows t0 to t9, focus on
// t3 and limit 4, direction 1 gives t3, t4, t5, t6, and direction -1 gives t3, t2, t1, t0.
QStringList EmailWorkspaceViewModel::threadIDsAround(int direction, bool includingFocused, qsizetype limit)
{
    // The rows while the list shows any, else the filtered threads the rows are derived from.
    const bool fromRows = !m_allMailRows.isEmpty();
    const FilteredThreadsCache *cache = fromRows ? nullptr : &currentFilteredThreadsCache();
    const qsizetype count = fromRows ? m_allMailRows.size() : cache->threadIDs.size();
    const auto at = [&](qsizetype i) { return fromRows ? m_allMailRows.rows().at(i).id() : cache->threadIDs.at(i); };

    // With nothing selected, the first thread of the list stands in as the focus; an empty list
    // then gives an empty result.
    std::optional<QString> anchor = m_selection->selectedThreadID();
    if (!anchor && count > 0)
        anchor = at(0);
    if (!anchor || limit < 1)
        return {};
    QStringList result;
    QSet<QString> seen;
    // Limit and duplicates are both handled here, so the loops below can offer IDs freely.
    const auto append = [&](const QString &id) {
        if (result.size() < limit && !seen.contains(id)) {
            seen.insert(id);
            result.append(id);
        }
    };
    append(*anchor);

    // Stays empty when the selected thread is not in the list, for instance because a filter hides
    // it. Then it has no neighbours, and only the anchor and the optional fill are returned.
    std::optional<qsizetype> position;
    if (fromRows)
        position = m_allMailRows.index(*anchor);
    else if (const auto found = cache->indexByThreadID.constFind(*anchor); found != cache->indexByThreadID.cend())
        position = *found;
    if (position) {
        const qsizetype m = *position;
        QStringList after;
        QStringList before;
        for (qsizetype i = m + 1; i <= m + 5 && i < count; ++i)
            after.append(at(i));
        // Walks backwards so that the nearest thread comes first, as in the other direction; a
        // limit then cuts off the farthest ones.
        for (qsizetype i = m - 1; i >= m - 5 && i >= 0; --i)
            before.append(at(i));
        // Only a negative direction puts the preceding threads first; 0 counts as moving forward.
        for (const QString &id : direction < 0 ? before + after : after + before)
            append(id);
    }
    if (includingFocused) {
        for (qsizetype i = 0; i < count && result.size() < limit; ++i)
            append(at(i));
    }
    return result;
}

void EmailWorkspaceViewModel::preloadAroundFocusedThread(int direction)
{
    // The false leaves out the fill from the top of the list; the focused thread itself is still
    // part of the result.
    const QStringList ids = threadIDsAround(direction, false, focusedWarmupThreadLimit);
    startContentWarmup(EmailContentPreloadRequest::Source::focusedThread, messages(ids), true, false);
}

// Gathers threads in order of urgency: the selected or first visible one, its neighbours, then the
// visible list from the top. The order matters because the final cut to mailboxPreloadThreadLimit
// drops whatever stands at the end.
void EmailWorkspaceViewModel::preloadCurrentMailboxContent()
{
    QStringList ids;
    const auto appendIfMissing = [&ids](const std::optional<QString> &id) {
        if (id && !ids.contains(*id))
            ids.append(*id);
    };
    const QStringList visible = visibleThreadIDs();
    if (m_selection->selectedThreadID())
        appendIfMissing(m_selection->selectedThreadID());
    else if (!visible.isEmpty())
        appendIfMissing(visible.first());
    for (const QString &id : threadIDsAround(m_lastThreadNavigationDirection, false, focusedWarmupThreadLimit))
        appendIfMissing(id);
    for (const QString &id : visible.mid(0, mailboxPreloadThreadLimit))
        appendIfMissing(id);
    startContentWarmup(EmailContentPreloadRequest::Source::currentMailbox,
                       messages(ids.mid(0, mailboxPreloadThreadLimit)), true, false);
}

void EmailWorkspaceViewModel::preloadMailboxContent(int delayMilliseconds)
{
    if (delayMilliseconds < 1) {
        // Without this stop, a preload scheduled earlier would still fire and repeat the work done
        // now.
        m_mailboxContentPreloadTimer->stop();
        preloadCurrentMailboxContent();
        return;
    }
    // Restarting replaces the pending preload: a burst of calls preloads once, after the last.
    m_mailboxContentPreloadTimer->start(delayMilliseconds);
}

// --- Rendered documents. ---

QString EmailWorkspaceViewModel::threadMessageDisplayOrderValue() const
{
    return m_defaults ? m_defaults->string(threadMessageDisplayOrderKey).value_or(QString()) : QString();
}

void EmailWorkspaceViewModel::setSelectedThreadRenderDocument(const std::optional<EmailThreadRenderDocument> &document)
{
    setIfChanged(m_selectedThreadRenderDocument, document,
                 &EmailWorkspaceViewModel::selectedThreadRenderDocumentChanged);
}

void EmailWorkspaceViewModel::setThreadPreloadRenderDocuments(const QList<EmailThreadRenderDocument> &documents)
{
    setIfChanged(m_threadPreloadRenderDocuments, documents,
                 &EmailWorkspaceViewModel::threadPreloadRenderDocumentsChanged);
}

// Stays true while a finished build hands over its document, since its watcher is deleted only
// afterwards.
bool EmailWorkspaceViewModel::isBuildingRenderDocuments() const
{
    return m_selectedThreadRenderDocumentTask || m_threadPreloadDocumentsTask;
}

void EmailWorkspaceViewModel::refreshSelectedThreadRenderDocument(const EmailThreadProjection &thread,
                                                                  const ChunkedList<EmailMessageProjection> &messages,
                                                                  const QSet<QString> &loadingMessageIDs)
{
    const quint64 generation = ++m_selectedThreadRenderDocumentGeneration;
    // Taken on this thread and captured by value, so the build works on a fixed state and never
    // reads the model from the pool.
    const QHash<QString, EmailMessageContent> contents = messageContents();
    // Another thread's page is never shown for this one; the same thread's stays until its
    // replacement is ready.
    if (m_selectedThreadRenderDocument && m_selectedThreadRenderDocument->threadID != thread.id)
        setSelectedThreadRenderDocument(std::nullopt);
    // Deleting the watcher drops the previous build's result. The handle is not reset here, so it
    // must be a kind that clears itself when its object is destroyed.
    delete m_selectedThreadRenderDocumentTask.data();
    auto build = [thread, messages, contents, loadingMessageIDs] {
        return EmailThreadRenderDocument(thread, messages, contents, loadingMessageIDs);
    };
    // Copied because the thread parameter is a reference that may no longer be valid when the
    // build ends.
    const QString threadID = thread.id;
    m_selectedThreadRenderDocumentTask = buildOffThread<EmailThreadRenderDocument>(
        this, std::move(build), [this, threadID, generation](const EmailThreadRenderDocument &document) {
            // Both checks are needed: the generation rejects a build replaced by a newer one, the
            // selection one whose thread was left without another refresh being started.
            if (m_selectedThreadRenderDocumentGeneration != generation || m_selection->selectedThreadID() != threadID)
                return;
            setSelectedThreadRenderDocument(document);
        });
}

void EmailWorkspaceViewModel::refreshThreadPreloadDocuments(bool oldestFirst)
{
    const quint64 generation = ++m_threadPreloadDocumentsGeneration;
    // Here the fill is wanted: when the focus has too few neighbours, threads from the top of the
    // list use up the rest of the limit.
    const QStringList ids = threadIDsAround(m_lastThreadNavigationDirection, true, preloadDocumentThreadLimit);
    const EmailMailboxInteractionIndex &index = currentMailboxInteractionIndex();
    QList<std::pair<EmailThreadProjection, ChunkedList<EmailMessageProjection>>> pairs;
    for (const QString &id : ids) {
        const EmailThreadProjection *thread = index.threadByID(id);
        // A thread the index does not know has no projection to render and is skipped, so there
        // can be fewer documents than IDs.
        if (!thread)
            continue;
        ChunkedList<EmailMessageProjection> threadMessages =
            m_allMailRows.contains(id) ? m_allMailRows.messages(id) : index.messagesOfThread(id);
        // The projection is copied out of the index, as the build may still run after the index
        // has changed.
        pairs.append({*thread, sortMessagesForDisplay(std::move(threadMessages), oldestFirst)});
    }
    const QHash<QString, EmailMessageContent> contents = messageContents();
    const QSet<QString> loading = loadingContentMessageIDs();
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
            // The new list replaces the old one as a whole. No selection check is needed, because
            // the documents belong to several threads and not just the selected one.
            if (m_threadPreloadDocumentsGeneration == generation)
                setThreadPreloadRenderDocuments(documents);
        });
}

// --- Marking a shown thread read. ---

void EmailWorkspaceViewModel::autoMarkReadOnDisplay(const QString &threadID)
{
    const auto thread = std::find_if(m_snapshot.threads.cbegin(), m_snapshot.threads.cend(),
                                     [&](const EmailThreadProjection &t) { return t.id == threadID; });
    if (thread == m_snapshot.threads.cend())
        return;
    // With several threads selected the user is triaging, not reading.
    if (!thread->isUnread || m_selection->selectedThreadIDs().size() != 1
        || m_selection->destination() != EmailDestination::allMail)
        return;
    // Finished tasks are cleared out here, which keeps the list from growing with every thread
    // shown.
    m_autoMarkReadTasks.removeIf([](const auto &task) { return task->isFinished(); });
    const QPointer<EmailWorkspaceViewModel> self(this);
    // Copied because the iterator points into the snapshot, which can be replaced before the task
    // is done.
    const EmailThreadProjection shown = *thread;
    // The task is kept in the list so that cancelContentForDisplayTasks can cancel it; the guarded
    // pointer covers a model that is gone by the time the body starts.
    m_autoMarkReadTasks.append(WorkspaceTask<>::start([self, shown](CancellationToken) -> QCoro::Task<> {
        if (!self)
            co_return;
        co_await self->markDisplayedThreadRead(shown);
    }));
}

} // namespace halvic
