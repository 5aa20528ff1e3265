// Where the focus goes after a list action: the thread to focus once the acted-on threads leave
// the list, and the move there once they left it or came back.
#include "EmailWorkspaceMailActions.h"

#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceFocus.h"
#include "EmailWorkspaceThreadList.h"

namespace halvic {

// Chooses the next focus from the current list order. requestMailboxAction calls it before marking
// its threads as pending, and passes the threads pending from earlier requests in `removing` too,
// so none of them should be taken as the target.
std::optional<QString> EmailWorkspaceMailActions::nextFocusThreadID(const QSet<QString> &removing,
                                                                    const std::optional<QStringList> &renderedThreadIDs,
                                                                    ThreadActionFocusPreference preference)
{
    std::optional<QString> focused = m_context.selection()->selectedThreadID();
    // With no focused id, the thread that the focus object reports as selected serves as the
    // starting point.
    if (!focused) {
        if (const auto thread = m_focus.selectedThread())
            focused = thread->id;
    }
    const QStringList visible = m_threadList.visibleFilteredThreadOrder(renderedThreadIDs);
    if (visible.isEmpty())
        return std::nullopt;
    return threadIDToFocus(removing, focused, visible, preference);
}

// Takes the order and the selected threads from the context it is given, without asking the thread
// list. Only the focused id is read live.
std::optional<QString>
EmailWorkspaceMailActions::nextFocusThreadID(const QSet<QString> &removing,
                                             const EmailVisibleThreadActionContext &context) const
{
    std::optional<QString> focused = m_context.selection()->selectedThreadID();
    if (!focused && !context.selectedThreads.isEmpty())
        focused = context.selectedThreads.first().id;
    return threadIDToFocus(removing, focused, context.renderedThreadIDs, context.focusPreference);
}

void EmailWorkspaceMailActions::focusAfterRemoval(const std::optional<QString> &nextFocus,
                                                  const QSet<QString> &removedThreadIDs,
                                                  const std::optional<QStringList> &renderedThreadIDs)
{
    if (removedThreadIDs.isEmpty())
        return;
    // The suggestion is tested only against the removed ids, not against the visible list.
    if (nextFocus && !removedThreadIDs.contains(*nextFocus)) {
        m_focus.focusThread(*nextFocus, true, true);
        return;
    }
    focusAmong(nextFocus, m_threadList.visibleFilteredThreadOrder(renderedThreadIDs));
}

void EmailWorkspaceMailActions::focusAfterOptimisticAction(const std::optional<QString> &nextFocus,
                                                           const QSet<QString> &threadIDs,
                                                           const QStringList &renderedThreadIDs)
{
    if (threadIDs.isEmpty())
        return;
    if (nextFocus && !threadIDs.contains(*nextFocus)) {
        m_focus.focusThread(*nextFocus, true, true);
        return;
    }
    // Works on the caller's order with the acted-on threads taken out. For rows a, b, c with b
    // acted on, focused and suggested, a and c remain, and focusAmong moves to a.
    QStringList visible = renderedThreadIDs;
    visible.removeIf([&](const QString &id) { return threadIDs.contains(id); });
    focusAmong(nextFocus, visible);
}

// Tries the suggested thread, then the current focus, then the first row; the first one found in
// `visible` wins.
void EmailWorkspaceMailActions::focusAmong(const std::optional<QString> &nextFocus, const QStringList &visible)
{
    if (nextFocus && visible.contains(*nextFocus)) {
        m_focus.focusThread(*nextFocus, true, true);
        return;
    }
    const std::optional<QString> focused = m_context.selection()->selectedThreadID();
    if (focused && visible.contains(*focused)) {
        // Selecting is requested with zero or one selected thread, but not from two on, where the
        // focus stays within a multi-selection.
        m_focus.focusThread(*focused, m_context.selection()->selectedThreadIDs().size() < 2, true);
        return;
    }
    if (!visible.isEmpty()) {
        m_focus.focusThread(visible.first(), true, true);
        return;
    }
    // Nothing is left to focus, so both the focused id and the selection are cleared; otherwise
    // they could still name threads that have left the list.
    m_context.selection()->setSelectedThreadID(std::nullopt);
    m_context.selection()->setSelectedThreadIDs({});
}

} // namespace halvic
