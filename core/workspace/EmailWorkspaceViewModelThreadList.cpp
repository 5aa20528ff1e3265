// The All Mail rows the model keeps and shows; EmailWorkspaceThreadList derives them.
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

} // namespace halvic
