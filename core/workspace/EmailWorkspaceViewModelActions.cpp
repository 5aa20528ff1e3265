// The model's mail actions, held by EmailWorkspaceMailActions, and the list state they share
// with the rest of the model: the pending thread sets, the overlaid snapshot, the reset.
#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceMailActions.h"
#include "EmailWorkspaceThreadList.h"
#include "core/store/EmailProjectionStore.h"

namespace halvic {

// Passes mail actions, undo and the recording before exit on to m_mailActions, and joins its
// pending mailbox threads with what the archive and local action coordinators hold. Since these
// three keep separate state, resetMailActionState has to clear them together.
bool EmailWorkspaceViewModel::perform(MailMessageAction action, const EmailVisibleThreadActionContext &context)
{
    return m_mailActions->perform(action, context);
}

bool EmailWorkspaceViewModel::perform(MailMessageAction action, const ChunkedList<EmailThreadProjection> &threads,
                                      const std::optional<QStringList> &renderedThreadIDs,
                                      ThreadActionFocusPreference preference)
{
    return m_mailActions->perform(action, threads, renderedThreadIDs, preference);
}

QCoro::Task<> EmailWorkspaceViewModel::undoLastAction()
{
    return m_mailActions->undoLastAction();
}

bool EmailWorkspaceViewModel::recordMailChangesForExit(std::chrono::milliseconds timeout)
{
    return m_mailActions->recordMailChangesForExit(timeout);
}

// Only the ID of the passed thread is used, so an older projection still yields the messages the
// current index holds for it.
ChunkedList<EmailMessageProjection> EmailWorkspaceViewModel::threadMessages(const EmailThreadProjection &thread)
{
    return currentMailboxInteractionIndex().messagesOfThread(thread.id);
}

const EmailUndoStack &EmailWorkspaceViewModel::undoStack() const
{
    return m_mailActions->undoStack();
}

bool EmailWorkspaceViewModel::canUndoLastAction() const
{
    return m_mailActions->canUndoLastAction();
}

// With {a, b} pending in the coordinator and {b, c} in the mail actions, the result is {a, b, c}.
QSet<QString> EmailWorkspaceViewModel::pendingArchiveThreadIDs() const
{
    QSet<QString> ids = m_archiveCoordinator->pendingThreadIDs();
    ids.unite(m_mailActions->pendingMailboxThreadIDs());
    return ids;
}

// The mailbox threads are added here as well, so such a thread is in both pending sets at once.
QSet<QString> EmailWorkspaceViewModel::pendingLocalActionThreadIDs() const
{
    QSet<QString> ids = m_localActionOverlayCoordinator->pendingThreadIDs();
    ids.unite(m_mailActions->pendingMailboxThreadIDs());
    return ids;
}

void EmailWorkspaceViewModel::resetMailActionState()
{
    // The commit chains are cancelled before the overlays and pending sets they belong to are
    // emptied.
    m_mailActions->cancelCommitChains();
    m_localActionOverlayCoordinator->removeAll();
    m_mailActions->setPendingMailboxThreadIDs({});
    m_archiveCoordinator->reset();
    m_threadList->dropCaches();
}

} // namespace halvic
