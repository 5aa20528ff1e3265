#include "EmailWorkspaceViewModel.h"

#include "EmailSelectionCoordinator.h"
#include "EmailWorkspaceThreadList.h"

namespace halvic {

void EmailWorkspaceViewModel::preloadSelectedAndVisibleThreads()
{
    // Only the list's first threads are asked for: the identifiers of every row of a whole
    // mailbox cost the frame that shows it milliseconds.
    QStringList visible;
    const EmailAllMailDerivationResult &allMailRows = m_threadList->allMailRows();
    if (allMailRows.isEmpty()) {
        visible = visibleThreadIDs();
    } else {
        const QList<EmailThreadRowModel> &rows = allMailRows.rows();
        for (qsizetype i = 0; i < std::min<qsizetype>(rows.size(), startupPreloadThreadLimit); ++i)
            visible.append(rows.at(i).id());
    }
    std::optional<QString> anchor = selection()->selectedThreadID();
    if (!anchor && !visible.isEmpty())
        anchor = visible.first();
    QStringList ids;
    if (anchor)
        ids.append(*anchor);
    for (const QString &id : visible.first(std::min<qsizetype>(visible.size(), startupPreloadThreadLimit))) {
        if (!ids.contains(id))
            ids.append(id);
    }
    ids = ids.first(std::min<qsizetype>(ids.size(), startupPreloadThreadLimit));
    // Stored bodies only, and quietly: a load must not start cloud traffic or report a missing body.
    startContentWarmup(EmailContentPreloadRequest::Source::inbox, messages(ids), false, false);
}

} // namespace halvic
