// The model's mail actions, held by EmailWorkspaceMailActions, and the list state they share
// with the rest of the model: the pending thread sets, the overlaid snapshot, the reset.
#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceThreadList.h"
#include "core/store/EmailProjectionStore.h"

namespace halvic {

QString EmailWorkspaceViewModel::emptyMailActionMessage(MailMessageAction action, qsizetype threadCount)
{
    return EmailWorkspaceMailActions::emptyMailActionMessage(action, threadCount);
}

std::optional<QString>
EmailWorkspaceViewModel::mailActionPreflightMessage(MailMessageAction action,
                                                    const ChunkedList<EmailMessageProjection> &messages) const
{
    return m_mailActions->mailActionPreflightMessage(action, messages);
}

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

ChunkedList<EmailMessageProjection> EmailWorkspaceViewModel::targetMessages(MailMessageAction action,
                                                                            const EmailThreadProjection &thread)
{
    return m_mailActions->targetMessages(action, thread);
}

QCoro::Task<> EmailWorkspaceViewModel::undoLastAction()
{
    return m_mailActions->undoLastAction();
}

QCoro::Task<> EmailWorkspaceViewModel::markDisplayedThreadRead(EmailThreadProjection thread)
{
    return m_mailActions->markDisplayedThreadRead(std::move(thread));
}

bool EmailWorkspaceViewModel::recordMailChangesForExit(std::chrono::milliseconds timeout)
{
    return m_mailActions->recordMailChangesForExit(timeout);
}

ChunkedList<EmailMessageProjection> EmailWorkspaceViewModel::threadMessages(const EmailThreadProjection &thread)
{
    return currentMailboxInteractionIndex().messagesOfThread(thread.id);
}

void EmailWorkspaceViewModel::takeOverlaidSnapshot(const EmailWorkspaceSnapshot &snapshot,
                                                   std::optional<EmailMailboxInteractionIndex> index)
{
    setSnapshot(snapshot);
    // Built from exactly the snapshot just set: it is that snapshot's index.
    m_threadList->takeMailboxInteractionIndex(std::move(index));
}

QSet<QString> EmailWorkspaceViewModel::pendingArchiveThreadIDs() const
{
    QSet<QString> ids = m_archiveCoordinator->pendingThreadIDs();
    ids.unite(m_pendingMailboxThreadIDs);
    return ids;
}

QSet<QString> EmailWorkspaceViewModel::pendingLocalActionThreadIDs() const
{
    QSet<QString> ids = m_localActionOverlayCoordinator->pendingThreadIDs();
    ids.unite(m_pendingMailboxThreadIDs);
    return ids;
}

void EmailWorkspaceViewModel::resetMailActionState()
{
    m_mailActions->cancelCommitChains();
    m_localActionOverlayCoordinator->removeAll();
    setPendingMailboxThreadIDs({});
    m_archiveCoordinator->reset();
    m_threadList->dropCaches();
}

} // namespace halvic
