// The model's side of the derived thread list: the All Mail rows it keeps and shows, and the
// making of EmailWorkspaceThreadList, which derives them and whose signals it forwards.
#include "EmailWorkspaceViewModel.h"

#include "core/list/EmailThreadRowListModel.h"

#include <QtCore/QThreadPool>

#include <utility>

namespace halvic {

std::unique_ptr<EmailWorkspaceThreadList> EmailWorkspaceViewModel::makeThreadList()
{
    auto list = std::make_unique<EmailWorkspaceThreadList>(*this);
    using List = EmailWorkspaceThreadList;
    using Signal = void (EmailWorkspaceViewModel::*)();
    const std::pair<void (List::*)(), Signal> listSignals[] = {
        {&List::firstScreenRowsChanged, &EmailWorkspaceViewModel::firstScreenRowsChanged},
        {&List::firstScreenWasShown, &EmailWorkspaceViewModel::firstScreenWasShown},
        {&List::wholeListWasDrawn, &EmailWorkspaceViewModel::wholeListWasDrawn},
        {&List::deferredWorkStarted, &EmailWorkspaceViewModel::deferredWorkStarted},
        {&List::webViewsHoldChanged, &EmailWorkspaceViewModel::webViewsHoldChanged},
    };
    for (const auto &[from, to] : listSignals)
        connect(list.get(), from, this, to);
    return list;
}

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
