// The model's focus and selection, held by EmailWorkspaceFocus, and the tracked direction of
// the last step through the list.
#include "EmailWorkspaceViewModel.h"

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

} // namespace halvic
