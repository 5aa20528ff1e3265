// The focused thread and the multi-selection: keyboard steps, repairs after the selection
// changed, and reading the selection as threads in list order.
#include "EmailWorkspaceFocus.h"

#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceThreadList.h"

#include <algorithm>
#include <utility>

namespace halvic {

EmailWorkspaceFocus::EmailWorkspaceFocus(EmailWorkspaceContext &context, EmailWorkspaceThreadList &threadList)
    : m_context(context)
    , m_threadList(threadList)
{
}

EmailWorkspaceFocus::~EmailWorkspaceFocus() = default;

void EmailWorkspaceFocus::setLastThreadNavigationDirection(int direction)
{
    if (std::exchange(m_lastThreadNavigationDirection, direction) != direction)
        Q_EMIT lastThreadNavigationDirectionChanged();
}

void EmailWorkspaceFocus::updateFocusFromSelection()
{
    EmailSelectionCoordinator *selection = m_context.selection();
    const QSet<QString> &selected = selection->selectedThreadIDs();
    if (selected.isEmpty())
        return;
    const std::optional<QString> &focused = selection->selectedThreadID();
    if (focused && selected.contains(*focused))
        return;
    std::optional<QString> next = m_threadList.allMailRows().firstThreadID(selected);
    if (!next) {
        for (const QString &id : m_threadList.currentFilteredThreadsCache().threadIDs) {
            if (selected.contains(id)) {
                next = id;
                break;
            }
        }
    }
    if (!next)
        next = *std::min_element(selected.cbegin(), selected.cend());
    selection->setSelectedThreadID(next);
    restartFocusedThreadWarmup(selection->selectedThreadID(), m_lastThreadNavigationDirection);
}

QStringList EmailWorkspaceFocus::visibleRenderedThreadIDs(const QStringList &renderedThreadIDs)
{
    const QSet<QString> visible = m_threadList.visibleThreadIDSet();
    QStringList ids;
    for (const QString &id : renderedThreadIDs) {
        if (visible.contains(id))
            ids.append(id);
    }
    return ids;
}

void EmailWorkspaceFocus::selectAdjacentThread(const QStringList &renderedThreadIDs, int direction,
                                               bool extendingSelection)
{
    const QStringList candidates = visibleRenderedThreadIDs(renderedThreadIDs);
    if (candidates.isEmpty())
        return;
    const QString current = m_context.selection()->selectedThreadID().value_or(candidates.first());
    const qsizetype position = std::max<qsizetype>(0, candidates.indexOf(current));
    const qsizetype target = std::clamp<qsizetype>(position + direction, 0, candidates.size() - 1);
    applyAdjacentSelection(candidates.at(target), direction, extendingSelection);
}

void EmailWorkspaceFocus::selectAdjacentThread(int direction, bool extendingSelection)
{
    const EmailAllMailDerivationResult &rows = m_threadList.allMailRows();
    const std::optional<QString> &focused = m_context.selection()->selectedThreadID();
    QStringList ids;
    qsizetype position = 0;
    if (!rows.isEmpty()) {
        ids = rows.threadIDs();
        const QString current = focused.value_or(ids.first());
        position = rows.index(current).value_or(0);
    } else {
        const FilteredThreadsCache &cache = m_threadList.currentFilteredThreadsCache();
        ids = cache.threadIDs;
        if (ids.isEmpty())
            return;
        position = cache.indexByThreadID.value(focused.value_or(ids.first()), 0);
    }
    const qsizetype target = std::clamp<qsizetype>(position + direction, 0, ids.size() - 1);
    applyAdjacentSelection(ids.at(target), direction, extendingSelection);
}

void EmailWorkspaceFocus::applyAdjacentSelection(const QString &threadID, int direction, bool extendingSelection)
{
    // The user reads on: the thread's page is wanted now, whatever the start still waits for.
    m_threadList.letWebViewsStart();
    setLastThreadNavigationDirection(direction < 0 ? -1 : 1);
    m_rapidThreadNavigationUntil = Date::now().addingSeconds(0.35);
    EmailSelectionCoordinator *selection = m_context.selection();
    selection->setSelectedThreadID(threadID);
    if (extendingSelection)
        selection->modifySelectedThreadIDs([&](QSet<QString> &ids) { ids.insert(threadID); });
    else
        selection->setSelectedThreadIDs({threadID});
    restartFocusedThreadWarmup(threadID, m_lastThreadNavigationDirection);
}

void EmailWorkspaceFocus::focusThread(const QString &threadID, bool selecting, bool preloadImmediately)
{
    Q_UNUSED(preloadImmediately) // the warm-up always starts the same way
    m_threadList.letWebViewsStart();
    EmailSelectionCoordinator *selection = m_context.selection();
    selection->setSelectedThreadID(threadID);
    if (selecting)
        selection->setSelectedThreadIDs({threadID});
    restartFocusedThreadWarmup(threadID, m_lastThreadNavigationDirection);
}

void EmailWorkspaceFocus::restartFocusedThreadWarmup(const std::optional<QString> &threadID, int direction)
{
    // The content work of the warm-up belongs to the reading side; the focus only tells it
    // which thread to warm, through this signal, after queued key presses ran.
    Q_EMIT focusedThreadWarmupRequested(threadID.value_or(QString()), direction);
}

void EmailWorkspaceFocus::toggleFocusedThreadSelection()
{
    const std::optional<EmailThreadProjection> thread = selectedThread();
    if (!thread)
        return;
    EmailSelectionCoordinator *selection = m_context.selection();
    selection->modifySelectedThreadIDs([&](QSet<QString> &ids) {
        if (ids.contains(thread->id))
            ids.remove(thread->id);
        else
            ids.insert(thread->id);
    });
    selection->setSelectedThreadID(thread->id);
}

void EmailWorkspaceFocus::clearSelection()
{
    m_context.selection()->setSelectedThreadIDs({});
}

std::optional<EmailThreadProjection> EmailWorkspaceFocus::selectedThread()
{
    EmailSelectionCoordinator *selection = m_context.selection();
    const std::optional<QString> &focused = selection->selectedThreadID();
    if (focused) {
        if (auto thread = m_threadList.threadProjection(focused))
            return thread;
    }
    const EmailAllMailDerivationResult &rows = m_threadList.allMailRows();
    const QSet<QString> &selected = selection->selectedThreadIDs();
    if (auto first = rows.firstThreadID(selected)) {
        if (auto thread = rows.thread(first))
            return thread;
    }
    if (!selected.isEmpty()) {
        const QString smallest = *std::min_element(selected.cbegin(), selected.cend());
        if (const EmailThreadProjection *found = m_threadList.currentFilteredThreadsCache().threadByID(smallest))
            return *found;
    }
    if (!rows.isEmpty())
        return *rows.rows().first()->thread;
    // The first filtered thread needs none of the cache's lookups over every thread.
    const EmailSharedThreadList &threads = m_threadList.currentFilteredThreadList();
    if (!threads.isEmpty())
        return threads.first();
    return std::nullopt;
}

ChunkedList<EmailThreadProjection> EmailWorkspaceFocus::selectedThreads()
{
    const EmailAllMailDerivationResult &rows = m_threadList.allMailRows();
    // While the first screen's rows stand in for the mailbox's own, nothing on the list can be
    // acted on and the focused thread shows no detail yet: nothing is selected either. The screen
    // asks the moment a loaded mailbox is applied, and the filter over every thread that answered
    // it then held the GUI thread just before and while its rows were derived.
    if (rows.isEmpty() && m_threadList.showsFirstScreenRows())
        return {};
    EmailSelectionCoordinator *selection = m_context.selection();
    const QSet<QString> &selected = selection->selectedThreadIDs();
    const std::optional<QString> &focused = selection->selectedThreadID();
    if (!selected.isEmpty() && !rows.isEmpty()) {
        ChunkedList<EmailThreadProjection> threads;
        for (const QString &id : selected) {
            if (auto thread = rows.thread(id))
                threads.append(std::move(*thread));
        }
        if (!threads.isEmpty()) {
            const EmailWorkspaceThreadList &list = m_threadList;
            threads.sort([&list](const auto &a, const auto &b) { return list.precedesInAllMailRows(a.id, b.id); });
            return threads;
        }
    }
    if (focused) {
        if (auto thread = rows.thread(focused))
            return {*thread};
    }
    if (!selected.isEmpty()) {
        const FilteredThreadsCache &cache = m_threadList.currentFilteredThreadsCache();
        ChunkedList<EmailThreadProjection> threads;
        for (const QString &id : selected) {
            if (const EmailThreadProjection *found = cache.threadByID(id))
                threads.append(*found);
        }
        if (!threads.isEmpty()) {
            threads.sort([&cache](const auto &a, const auto &b) {
                return EmailWorkspaceThreadList::precedesInFilteredThreads(a.id, b.id, cache);
            });
            return threads;
        }
    }
    // One thread is the answer, found in the filtered threads themselves. The screen asks
    // whenever the mail changes, also while a loaded mailbox's rows are still being derived, and
    // the cache's lookups over every thread then held the window for tens of milliseconds at
    // 100,000 messages.
    if (focused) {
        const EmailSharedThreadList &threads = m_threadList.currentFilteredThreadList();
        // From the end: the cache's lookup keeps the last of threads that share an identifier.
        for (qsizetype i = threads.size() - 1; i >= 0; --i) {
            if (threads.at(i).id == *focused)
                return {threads.at(i)};
        }
        return {};
    }
    if (!rows.isEmpty())
        return {*rows.rows().first()->thread};
    const EmailSharedThreadList &threads = m_threadList.currentFilteredThreadList();
    if (!threads.isEmpty())
        return {threads.first()};
    return {};
}

void EmailWorkspaceFocus::selectAllFromFocused(const QStringList &renderedThreadIDs)
{
    EmailSelectionCoordinator *selection = m_context.selection();
    const QStringList ids = visibleRenderedThreadIDs(renderedThreadIDs);
    if (ids.isEmpty()) {
        selection->setSelectedThreadIDs({});
        selection->setSelectedThreadID(std::nullopt);
        restartFocusedThreadWarmup(std::nullopt, m_lastThreadNavigationDirection);
        return;
    }
    const QString anchor = selection->selectedThreadID().value_or(ids.first());
    const qsizetype start = std::max<qsizetype>(0, ids.indexOf(anchor));
    const QStringList tail = ids.mid(start);
    selection->setSelectedThreadIDs(QSet<QString>(tail.cbegin(), tail.cend()));
    selection->setSelectedThreadID(ids.at(start));
    restartFocusedThreadWarmup(ids.at(start), m_lastThreadNavigationDirection);
}

void EmailWorkspaceFocus::selectAllVisible(const QStringList &renderedThreadIDs)
{
    EmailSelectionCoordinator *selection = m_context.selection();
    const QStringList ids = visibleRenderedThreadIDs(renderedThreadIDs);
    selection->setSelectedThreadIDs(QSet<QString>(ids.cbegin(), ids.cend()));
    const std::optional<QString> &focused = selection->selectedThreadID();
    if (focused && ids.contains(*focused)) {
        restartFocusedThreadWarmup(focused, m_lastThreadNavigationDirection);
        return;
    }
    selection->setSelectedThreadID(ids.isEmpty() ? std::nullopt : std::optional<QString>(ids.first()));
    restartFocusedThreadWarmup(selection->selectedThreadID(), m_lastThreadNavigationDirection);
}

void EmailWorkspaceFocus::repairFocus(const std::optional<QString> &fallback)
{
    EmailSelectionCoordinator *selection = m_context.selection();
    std::optional<QString> focus = selection->selectedThreadID();
    if (!focus)
        focus = fallback;
    const EmailWorkspaceSnapshot &snapshot = m_context.snapshot();
    if (!focus && !snapshot.threads.isEmpty())
        focus = snapshot.threads.first().id;
    selection->setSelectedThreadID(focus);
}

} // namespace halvic
