// The focused thread and the multi-selection: keyboard steps, repairs after the selection
// changed, and reading the selection as threads in list order.
#include "EmailWorkspaceViewModel.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

void EmailWorkspaceViewModel::setLastThreadNavigationDirection(int direction)
{
    setIfChanged(m_lastThreadNavigationDirection, direction,
                 &EmailWorkspaceViewModel::lastThreadNavigationDirectionChanged);
}

void EmailWorkspaceViewModel::updateFocusFromSelection()
{
    const QSet<QString> &selected = m_selection->selectedThreadIDs();
    if (selected.isEmpty())
        return;
    const std::optional<QString> &focused = m_selection->selectedThreadID();
    if (focused && selected.contains(*focused))
        return;
    std::optional<QString> next = m_allMailRows.firstThreadID(selected);
    if (!next) {
        for (const QString &id : currentFilteredThreadsCache().threadIDs) {
            if (selected.contains(id)) {
                next = id;
                break;
            }
        }
    }
    if (!next)
        next = *std::min_element(selected.cbegin(), selected.cend());
    m_selection->setSelectedThreadID(next);
    restartFocusedThreadWarmup(m_selection->selectedThreadID(), m_lastThreadNavigationDirection);
}

void EmailWorkspaceViewModel::selectAdjacentThread(const QStringList &renderedThreadIDs, int direction,
                                                   bool extendingSelection)
{
    const QSet<QString> visible = visibleThreadIDSet();
    QStringList candidates;
    for (const QString &id : renderedThreadIDs) {
        if (visible.contains(id))
            candidates.append(id);
    }
    if (candidates.isEmpty())
        return;
    const QString current = m_selection->selectedThreadID().value_or(candidates.first());
    const qsizetype position = std::max<qsizetype>(0, candidates.indexOf(current));
    const qsizetype target = std::clamp<qsizetype>(position + direction, 0, candidates.size() - 1);
    applyAdjacentSelection(candidates.at(target), direction, extendingSelection);
}

void EmailWorkspaceViewModel::selectAdjacentThread(int direction, bool extendingSelection)
{
    QStringList ids;
    qsizetype position = 0;
    if (!m_allMailRows.isEmpty()) {
        ids = m_allMailRows.threadIDs();
        const QString current = m_selection->selectedThreadID().value_or(ids.first());
        position = m_allMailRows.index(current).value_or(0);
    } else {
        const FilteredThreadsCache &cache = currentFilteredThreadsCache();
        ids = cache.threadIDs;
        if (ids.isEmpty())
            return;
        position = cache.indexByThreadID.value(m_selection->selectedThreadID().value_or(ids.first()), 0);
    }
    const qsizetype target = std::clamp<qsizetype>(position + direction, 0, ids.size() - 1);
    applyAdjacentSelection(ids.at(target), direction, extendingSelection);
}

void EmailWorkspaceViewModel::applyAdjacentSelection(const QString &threadID, int direction, bool extendingSelection)
{
    // The user reads on: the thread's page is wanted now, whatever the start still waits for.
    letWebViewsStart();
    setLastThreadNavigationDirection(direction < 0 ? -1 : 1);
    m_rapidThreadNavigationUntil = Date::now().addingSeconds(0.35);
    m_selection->setSelectedThreadID(threadID);
    if (extendingSelection)
        m_selection->modifySelectedThreadIDs([&](QSet<QString> &ids) { ids.insert(threadID); });
    else
        m_selection->setSelectedThreadIDs({threadID});
    restartFocusedThreadWarmup(threadID, m_lastThreadNavigationDirection);
}

void EmailWorkspaceViewModel::focusThread(const QString &threadID, bool selecting, bool preloadImmediately)
{
    Q_UNUSED(preloadImmediately) // the warm-up always starts the same way
    letWebViewsStart();
    m_selection->setSelectedThreadID(threadID);
    if (selecting)
        m_selection->setSelectedThreadIDs({threadID});
    restartFocusedThreadWarmup(threadID, m_lastThreadNavigationDirection);
}

void EmailWorkspaceViewModel::restartFocusedThreadWarmup(const std::optional<QString> &threadID, int direction)
{
    // The content work of the warm-up belongs to the reading side; the focus only tells it
    // which thread to warm, through this signal, after queued key presses ran.
    Q_EMIT focusedThreadWarmupRequested(threadID.value_or(QString()), direction);
}

void EmailWorkspaceViewModel::toggleFocusedThreadSelection()
{
    const std::optional<EmailThreadProjection> thread = selectedThread();
    if (!thread)
        return;
    m_selection->modifySelectedThreadIDs([&](QSet<QString> &ids) {
        if (ids.contains(thread->id))
            ids.remove(thread->id);
        else
            ids.insert(thread->id);
    });
    m_selection->setSelectedThreadID(thread->id);
}

void EmailWorkspaceViewModel::clearSelection()
{
    m_selection->setSelectedThreadIDs({});
}

std::optional<EmailThreadProjection> EmailWorkspaceViewModel::selectedThread()
{
    const std::optional<QString> &focused = m_selection->selectedThreadID();
    if (focused) {
        if (auto thread = threadProjection(focused))
            return thread;
    }
    const QSet<QString> &selected = m_selection->selectedThreadIDs();
    if (auto first = m_allMailRows.firstThreadID(selected)) {
        if (auto thread = m_allMailRows.thread(first))
            return thread;
    }
    if (!selected.isEmpty()) {
        const QString smallest = *std::min_element(selected.cbegin(), selected.cend());
        if (const EmailThreadProjection *found = currentFilteredThreadsCache().threadByID(smallest))
            return *found;
    }
    if (!m_allMailRows.isEmpty())
        return *m_allMailRows.rows().first()->thread;
    // The first filtered thread needs none of the cache's lookups over every thread.
    const EmailSharedThreadList &threads = currentFilteredThreadList();
    if (!threads.isEmpty())
        return threads.first();
    return std::nullopt;
}

ChunkedList<EmailThreadProjection> EmailWorkspaceViewModel::selectedThreads()
{
    // While the first screen's rows stand in for the mailbox's own, nothing on the list can be
    // acted on and the focused thread shows no detail yet: nothing is selected either. The screen
    // asks the moment a loaded mailbox is applied, and the filter over every thread that answered
    // it then held the GUI thread just before and while its rows were derived.
    if (m_allMailRows.isEmpty() && showsFirstScreenRows())
        return {};
    const QSet<QString> &selected = m_selection->selectedThreadIDs();
    const std::optional<QString> &focused = m_selection->selectedThreadID();
    if (!selected.isEmpty() && !m_allMailRows.isEmpty()) {
        ChunkedList<EmailThreadProjection> threads;
        for (const QString &id : selected) {
            if (auto thread = m_allMailRows.thread(id))
                threads.append(std::move(*thread));
        }
        if (!threads.isEmpty()) {
            threads.sort([this](const auto &a, const auto &b) { return precedesInAllMailRows(a.id, b.id); });
            return threads;
        }
    }
    if (focused) {
        if (auto thread = m_allMailRows.thread(focused))
            return {*thread};
    }
    if (!selected.isEmpty()) {
        const FilteredThreadsCache &cache = currentFilteredThreadsCache();
        ChunkedList<EmailThreadProjection> threads;
        for (const QString &id : selected) {
            if (const EmailThreadProjection *found = cache.threadByID(id))
                threads.append(*found);
        }
        if (!threads.isEmpty()) {
            threads.sort(
                [&cache](const auto &a, const auto &b) { return precedesInFilteredThreads(a.id, b.id, cache); });
            return threads;
        }
    }
    // One thread is the answer, found in the filtered threads themselves. The screen asks
    // whenever the mail changes, also while a loaded mailbox's rows are still being derived, and
    // the cache's lookups over every thread then held the window for tens of milliseconds at
    // 100,000 messages.
    if (focused) {
        const EmailSharedThreadList &threads = currentFilteredThreadList();
        // From the end: the cache's lookup keeps the last of threads that share an identifier.
        for (qsizetype i = threads.size() - 1; i >= 0; --i) {
            if (threads.at(i).id == *focused)
                return {threads.at(i)};
        }
        return {};
    }
    if (!m_allMailRows.isEmpty())
        return {*m_allMailRows.rows().first()->thread};
    const EmailSharedThreadList &threads = currentFilteredThreadList();
    if (!threads.isEmpty())
        return {threads.first()};
    return {};
}

void EmailWorkspaceViewModel::selectAllFromFocused(const QStringList &renderedThreadIDs)
{
    const QSet<QString> visible = visibleThreadIDSet();
    QStringList ids;
    for (const QString &id : renderedThreadIDs) {
        if (visible.contains(id))
            ids.append(id);
    }
    if (ids.isEmpty()) {
        m_selection->setSelectedThreadIDs({});
        m_selection->setSelectedThreadID(std::nullopt);
        restartFocusedThreadWarmup(std::nullopt, m_lastThreadNavigationDirection);
        return;
    }
    const QString anchor = m_selection->selectedThreadID().value_or(ids.first());
    const qsizetype start = std::max<qsizetype>(0, ids.indexOf(anchor));
    const QStringList tail = ids.mid(start);
    m_selection->setSelectedThreadIDs(QSet<QString>(tail.cbegin(), tail.cend()));
    m_selection->setSelectedThreadID(ids.at(start));
    restartFocusedThreadWarmup(ids.at(start), m_lastThreadNavigationDirection);
}

void EmailWorkspaceViewModel::selectAllVisible(const QStringList &renderedThreadIDs)
{
    const QSet<QString> visible = visibleThreadIDSet();
    QStringList ids;
    for (const QString &id : renderedThreadIDs) {
        if (visible.contains(id))
            ids.append(id);
    }
    m_selection->setSelectedThreadIDs(QSet<QString>(ids.cbegin(), ids.cend()));
    const std::optional<QString> &focused = m_selection->selectedThreadID();
    if (focused && ids.contains(*focused)) {
        restartFocusedThreadWarmup(focused, m_lastThreadNavigationDirection);
        return;
    }
    m_selection->setSelectedThreadID(ids.isEmpty() ? std::nullopt : std::optional<QString>(ids.first()));
    restartFocusedThreadWarmup(m_selection->selectedThreadID(), m_lastThreadNavigationDirection);
}

} // namespace halvic
