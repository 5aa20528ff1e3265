// The model's focus and selection, with the direction of the last step through the list, held
// by EmailWorkspaceFocus.
#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceFocus.h"

namespace halvic {

int EmailWorkspaceViewModel::lastThreadNavigationDirection() const
{
    return m_focus->lastThreadNavigationDirection();
}

// The model keeps no copy of the direction, so there is no second value to hold in step with this
// one.
void EmailWorkspaceViewModel::setLastThreadNavigationDirection(int direction)
{
    m_focus->setLastThreadNavigationDirection(direction);
}

// Steps through the order the caller has rendered. The overload without a list leaves the choice
// of order to EmailWorkspaceFocus.
void EmailWorkspaceViewModel::selectAdjacentThread(const QStringList &renderedThreadIDs, int direction,
                                                   bool extendingSelection)
{
    m_focus->selectAdjacentThread(renderedThreadIDs, direction, extendingSelection);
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

// Empty when the focus object yields no thread, so callers must test the result before using it.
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

// syncNow calls this without a fallback once a sync has ended, and before it preloads the selected
// and visible threads, so that preloading starts from a repaired focus.
void EmailWorkspaceViewModel::repairFocus(const std::optional<QString> &fallback)
{
    m_focus->repairFocus(fallback);
}

// An empty value means no time is set. Nothing here compares it with the clock, so that is left to
// the caller.
std::optional<Date> EmailWorkspaceViewModel::rapidThreadNavigationUntil() const
{
    return m_focus->rapidThreadNavigationUntil();
}

void EmailWorkspaceViewModel::setRapidThreadNavigationUntil(std::optional<Date> until)
{
    m_focus->setRapidThreadNavigationUntil(until);
}

} // namespace halvic
