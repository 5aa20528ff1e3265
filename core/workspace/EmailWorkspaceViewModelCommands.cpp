// The undo and the operations history's reload, run as tasks the commands keep.
#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceMailActions.h"

namespace halvic {

void EmailWorkspaceViewModel::startUndoLastAction()
{
    // A read or flag change enters the undo stack once the cloud has confirmed it. An undo asked
    // for while changes are still on their way waits for them, so that it takes back the change
    // the user just made, not an older one or nothing at all.
    const QList<std::shared_ptr<WorkspaceTask<>>> inFlight = m_mailActions->actionCommitTasksByAccountID().values();
    m_commands->keepCommandTask(WorkspaceTask<>::start(
        [self = QPointer<EmailWorkspaceViewModel>(this), inFlight](CancellationToken) -> QCoro::Task<> {
            for (const std::shared_ptr<WorkspaceTask<>> &commit : inFlight)
                co_await commit->waitQuietly();
            if (self)
                co_await self->undoLastAction();
        }));
}

void EmailWorkspaceViewModel::startMailCommandsRefresh()
{
    m_commands->keepCommandTask(
        WorkspaceTask<>::start([self = QPointer<EmailWorkspaceViewModel>(this)](CancellationToken) -> QCoro::Task<> {
            if (self)
                co_await self->refreshMailCommands(false);
        }));
}

} // namespace halvic
