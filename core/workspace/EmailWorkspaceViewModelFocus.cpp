// The model's focus and selection, held by EmailWorkspaceFocus, and the tracked direction of
// the last step through the list.
#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceFocus.h"

namespace halvic {

void EmailWorkspaceViewModel::setLastThreadNavigationDirection(int direction)
{
    setIfChanged(m_lastThreadNavigationDirection, direction,
                 &EmailWorkspaceViewModel::lastThreadNavigationDirectionChanged);
}

void EmailWorkspaceViewModel::selectAdjacentThread(const QStringList &renderedThreadIDs, int direction,
                                                   bool extendingSelection)
{
    m_focus->selectAdjacentThread(renderedThreadIDs, direction, extendingSelection);
}

void EmailWorkspaceViewModel::applyAdjacentSelection(const QString &threadID, int direction, bool extendingSelection)
{
    m_focus->applyAdjacentSelection(threadID, direction, extendingSelection);
}

void EmailWorkspaceViewModel::restartFocusedThreadWarmup(const std::optional<QString> &threadID, int direction)
{
    m_focus->restartFocusedThreadWarmup(threadID, direction);
}

void EmailWorkspaceViewModel::updateFocusFromSelection()
{
    m_focus->updateFocusFromSelection();
}

void EmailWorkspaceViewModel::selectAdjacentThread(int direction, bool extending)
{
    m_focus->selectAdjacentThread(direction, extending);
}

void EmailWorkspaceViewModel::focusThread(const QString &id, bool selecting, bool preload)
{
    m_focus->focusThread(id, selecting, preload);
}

void EmailWorkspaceViewModel::toggleFocusedThreadSelection()
{
    m_focus->toggleFocusedThreadSelection();
}

void EmailWorkspaceViewModel::clearSelection()
{
    m_focus->clearSelection();
}

std::optional<EmailThreadProjection> EmailWorkspaceViewModel::selectedThread()
{
    return m_focus->selectedThread();
}

ChunkedList<EmailThreadProjection> EmailWorkspaceViewModel::selectedThreads()
{
    return m_focus->selectedThreads();
}

void EmailWorkspaceViewModel::selectAllFromFocused(const QStringList &renderedIDs)
{
    m_focus->selectAllFromFocused(renderedIDs);
}

void EmailWorkspaceViewModel::selectAllVisible(const QStringList &renderedIDs)
{
    m_focus->selectAllVisible(renderedIDs);
}

void EmailWorkspaceViewModel::repairFocus(const std::optional<QString> &fallback)
{
    m_focus->repairFocus(fallback);
}

std::optional<Date> EmailWorkspaceViewModel::rapidThreadNavigationUntil() const
{
    return m_focus->rapidThreadNavigationUntil();
}

void EmailWorkspaceViewModel::setRapidThreadNavigationUntil(std::optional<Date> until)
{
    m_focus->setRapidThreadNavigationUntil(until);
}

} // namespace halvic
