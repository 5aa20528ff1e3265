// Application commands of the menus and the screen, the focus requests, and opening a thread.
#include "EmailWorkspaceViewModel.h"

#include "WorkspaceLogging.h"
#include "core/model/EmailAppCommand.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace halvic {

void EmailWorkspaceViewModel::keepCommandTask(std::shared_ptr<WorkspaceTask<>> task)
{
    m_commandTasks.removeIf([](const auto &t) { return t->isFinished(); });
    if (!task->isFinished())
        m_commandTasks.append(std::move(task));
}

void EmailWorkspaceViewModel::startUndoLastAction()
{
    // A read or flag change enters the undo stack once the cloud has confirmed it. An undo asked
    // for while changes are still on their way waits for them, so that it takes back the change
    // the user just made, not an older one or nothing at all.
    const QList<std::shared_ptr<WorkspaceTask<>>> inFlight = actionCommitTasksByAccountID().values();
    keepCommandTask(WorkspaceTask<>::start(
        [self = QPointer<EmailWorkspaceViewModel>(this), inFlight](CancellationToken) -> QCoro::Task<> {
            for (const std::shared_ptr<WorkspaceTask<>> &commit : inFlight)
                co_await commit->waitQuietly();
            if (self)
                co_await self->undoLastAction();
        }));
}

void EmailWorkspaceViewModel::startMailCommandsRefresh()
{
    keepCommandTask(
        WorkspaceTask<>::start([self = QPointer<EmailWorkspaceViewModel>(this)](CancellationToken) -> QCoro::Task<> {
            if (self)
                co_await self->refreshMailCommands(false);
        }));
}

void EmailWorkspaceViewModel::handle(EmailAppCommand command, const HalvicAppIdentity &identity)
{
    switch (command) {
    case EmailAppCommand::sync: startSyncCommand(identity); return;
    case EmailAppCommand::undoMailAction: startUndoLastAction(); return;
    case EmailAppCommand::compose: composeNewMessage(); return;
    case EmailAppCommand::reply:
    case EmailAppCommand::replyAll:
    case EmailAppCommand::forward: composeOnSelectedThread(command); return;
    case EmailAppCommand::saveThreadPDF:
    case EmailAppCommand::printThread:
    case EmailAppCommand::showKeyboardShortcuts:
        // The screen and the root view carry these themselves.
        return;
    case EmailAppCommand::archive:
    case EmailAppCommand::trash:
    case EmailAppCommand::toggleRead:
    case EmailAppCommand::toggleFlag: performOnSelectedThreads(command); return;
    case EmailAppCommand::focusSearch:
        m_selection->setDestination(EmailDestination::allMail);
        requestSearchFocus();
        return;
    case EmailAppCommand::focusCommand:
        m_selection->setDestination(EmailDestination::allMail);
        requestCommandFocus();
        return;
    case EmailAppCommand::openSettings: m_selection->setDestination(EmailDestination::settings); return;
    default: break;
    }
    if (m_selection->destination() == EmailDestination::allMail)
        moveAllMailSelection(command);
}

void EmailWorkspaceViewModel::startSyncCommand(const HalvicAppIdentity &identity)
{
    keepCommandTask(WorkspaceTask<>::start(
        [self = QPointer<EmailWorkspaceViewModel>(this), identity](CancellationToken) -> QCoro::Task<> {
            if (self)
                co_await self->syncNow(identity);
        }));
}

void EmailWorkspaceViewModel::composeOnSelectedThread(EmailAppCommand command)
{
    const bool allMail = m_selection->destination() == EmailDestination::allMail;
    const ChunkedList<EmailThreadProjection> threads =
        allMail ? selectedThreads() : ChunkedList<EmailThreadProjection>();
    if (threads.isEmpty())
        return;
    const EmailCompositionKind kind = command == EmailAppCommand::reply ? EmailCompositionKind::reply
        : command == EmailAppCommand::replyAll                          ? EmailCompositionKind::replyAll
                                                                        : EmailCompositionKind::forward;
    compose(kind, threads.first());
}

void EmailWorkspaceViewModel::performOnSelectedThreads(EmailAppCommand command)
{
    if (m_selection->destination() != EmailDestination::allMail)
        return;
    const ChunkedList<EmailThreadProjection> threads = selectedThreads();
    if (threads.isEmpty())
        return;
    MailMessageAction action = MailMessageAction::archive;
    if (command == EmailAppCommand::trash)
        action = MailMessageAction::trash;
    else if (command == EmailAppCommand::toggleRead)
        action = toggledReadAction(threads);
    else if (command == EmailAppCommand::toggleFlag)
        action = toggledFlagAction(threads);
    const QStringList rendered = visibleThreadIDs();
    perform(action, threads, rendered, ThreadActionFocusPreference::automatic);
}

void EmailWorkspaceViewModel::moveAllMailSelection(EmailAppCommand command)
{
    switch (command) {
    case EmailAppCommand::toggleThreadSelection: toggleFocusedThreadSelection(); return;
    case EmailAppCommand::clearSelection: m_selection->setSelectedThreadIDs({}); return;
    case EmailAppCommand::selectNextThread: selectAdjacentThread(1, false); return;
    case EmailAppCommand::selectPreviousThread: selectAdjacentThread(-1, false); return;
    case EmailAppCommand::extendSelectionDown: selectAdjacentThread(1, true); return;
    case EmailAppCommand::extendSelectionUp: selectAdjacentThread(-1, true); return;
    case EmailAppCommand::openSelectedThread: {
        const ChunkedList<EmailThreadProjection> threads = selectedThreads();
        if (!threads.isEmpty())
            openThread(threads.first());
        return;
    }
    default: return;
    }
}

void EmailWorkspaceViewModel::requestSearchFocus()
{
    // The counters only grow; running past the largest value is a fault, not a wrap.
    Q_ASSERT(searchFocusRequest() < std::numeric_limits<int>::max());
    setSearchFocusRequest(searchFocusRequest() + 1);
}

void EmailWorkspaceViewModel::requestCommandFocus()
{
    Q_ASSERT(commandFocusRequest() < std::numeric_limits<int>::max());
    setCommandFocusRequest(commandFocusRequest() + 1);
}

void EmailWorkspaceViewModel::openThread(const EmailThreadProjection &thread)
{
    revealThreadsInAccountScope({thread.id});
    m_selection->setSelectedThreadID(thread.id);
    m_selection->setSelectedThreadIDs({thread.id});
    m_selection->setSearchText(QString());
    m_selection->setSelectedFolderID(std::nullopt);
    // The content of the opened thread and its neighbours warms through the reading side.
    Q_EMIT focusedThreadWarmupRequested(thread.id, m_lastThreadNavigationDirection);
    m_selection->setDestination(EmailDestination::allMail);
}

void EmailWorkspaceViewModel::revealThreadsInAccountScope(const QStringList &threadIDs)
{
    const QSet<QString> filter = m_selection->selectedAccountFilterIDs();
    if (filter.isEmpty())
        return;
    const QSet<QString> keys = EmailAllMailDerivationResult::accountKeys(filter, m_cachedConnections);
    const QSet<QString> wanted(threadIDs.cbegin(), threadIDs.cend());
    for (const EmailThreadProjection &thread : std::as_const(m_snapshot.threads)) {
        if (!wanted.contains(thread.id))
            continue;
        if (filter.contains(thread.accountId)
            || keys.contains(EmailAllMailDerivationResult::accountKey(thread.provider, thread.accountId)))
            continue;
        // All accounts: the scope, the folder and the selection reset, the focus on the top row.
        m_selection->setSelectedAccountFilterIDs({});
        m_selection->setSelectedFolderID(std::nullopt);
        m_selection->setSelectedThreadIDs({});
        const QStringList &ids = currentFilteredThreadsCache().threadIDs;
        m_selection->setSelectedThreadID(ids.isEmpty() ? std::nullopt : std::optional(ids.first()));
        if (m_inboxScopeStore)
            m_inboxScopeStore->save({});
        return;
    }
}

} // namespace halvic
