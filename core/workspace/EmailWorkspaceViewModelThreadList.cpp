// The All Mail rows the model keeps and shows, and the model's forwarding to
// EmailWorkspaceThreadList, which derives them.
#include "EmailWorkspaceViewModel.h"

#include "core/list/EmailThreadRowListModel.h"

#include <QtCore/QThreadPool>

#include <utility>

namespace halvic {

void EmailWorkspaceViewModel::setAllMailRows(EmailAllMailDerivationResult rows)
{
    if (m_allMailRows == rows)
        return;
    EmailAllMailDerivationResult previous = std::exchange(m_allMailRows, std::move(rows));
    m_threadRows->setResult(m_allMailRows);
    Q_EMIT allMailRowsChanged();
    // The rows of a large list hold hundreds of thousands of texts: letting them go would cost
    // the GUI thread milliseconds per derivation, so the last reference is dropped on the pool.
    constexpr qsizetype releasedElsewhereFrom = 4096;
    if (previous.size() >= releasedElsewhereFrom)
        QThreadPool::globalInstance()->start([previous = std::move(previous)]() mutable { previous = {}; });
}

const EmailMailboxInteractionIndex &EmailWorkspaceViewModel::currentMailboxInteractionIndex()
{
    return m_threadList->currentMailboxInteractionIndex();
}

const AllMailRowMetadataCache &EmailWorkspaceViewModel::currentAllMailRowMetadataCache()
{
    return m_threadList->currentAllMailRowMetadataCache();
}

EmailThreadRowMetadata EmailWorkspaceViewModel::rowMetadata(const EmailThreadProjection &thread)
{
    return m_threadList->rowMetadata(thread);
}

QStringList EmailWorkspaceViewModel::visibleFilteredThreadOrder(const std::optional<QStringList> &rendered)
{
    return m_threadList->visibleFilteredThreadOrder(rendered);
}

std::optional<EmailThreadProjection> EmailWorkspaceViewModel::threadProjection(const std::optional<QString> &id)
{
    return m_threadList->threadProjection(id);
}

bool EmailWorkspaceViewModel::precedesInAllMailRows(const QString &a, const QString &b) const
{
    return m_threadList->precedesInAllMailRows(a, b);
}

bool EmailWorkspaceViewModel::precedesInFilteredThreads(const QString &a, const QString &b,
                                                        const FilteredThreadsCache &cache)
{
    return EmailWorkspaceThreadList::precedesInFilteredThreads(a, b, cache);
}

EmailVisibleThreadActionContext
EmailWorkspaceViewModel::visibleThreadActionContext(const QList<EmailThreadRowModel> &rows,
                                                    const std::optional<QStringList> &renderedThreadIDs,
                                                    ThreadActionFocusPreference focusPreference) const
{
    return m_threadList->visibleThreadActionContext(rows, renderedThreadIDs, focusPreference);
}

void EmailWorkspaceViewModel::scheduleAllMailDerivation(int debounceMilliseconds)
{
    m_threadList->scheduleAllMailDerivation(debounceMilliseconds);
}

void EmailWorkspaceViewModel::setDeferredWorkWaitsForWholeList(std::chrono::milliseconds atMost)
{
    m_threadList->setDeferredWorkWaitsForWholeList(atMost);
}

void EmailWorkspaceViewModel::setWebViewsWaitForWholeList(std::chrono::milliseconds atMost)
{
    m_threadList->setWebViewsWaitForWholeList(atMost);
}

} // namespace halvic
