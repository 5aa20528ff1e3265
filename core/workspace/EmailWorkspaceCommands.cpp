// Application commands of the menus and the screen, the focus requests, and opening a thread.
#include "EmailWorkspaceCommands.h"

#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceDrafts.h"
#include "EmailWorkspaceFocus.h"
#include "EmailWorkspaceLiveRefresh.h"
#include "EmailWorkspaceMailActions.h"
#include "EmailWorkspaceRecordedOperations.h"
#include "EmailWorkspaceThreadList.h"
#include "core/model/EmailAppCommand.h"

#include <limits>
#include <utility>

namespace halvic {

// The collaborators are kept by reference and must outlive this object; the tasks started here
// hold the object weakly instead.
EmailWorkspaceCommands::EmailWorkspaceCommands(EmailWorkspaceContext &context, EmailWorkspaceThreadList &threadList,
                                               EmailWorkspaceFocus &focus, EmailWorkspaceMailActions &mailActions,
                                               EmailWorkspaceDrafts &drafts, EmailWorkspaceLiveRefresh &liveRefresh,
                                               EmailWorkspaceRecordedOperations &recordedOperations)
    : m_context(context)
    , m_threadList(threadList)
    , m_focus(focus)
    , m_mailActions(mailActions)
    , m_drafts(drafts)
    , m_liveRefresh(liveRefresh)
    , m_recordedOperations(recordedOperations)
{
}

EmailWorkspaceCommands::~EmailWorkspaceCommands() = default;

void EmailWorkspaceCommands::startUndoLastAction()
{
    // A read or flag change enters the undo stack once the cloud has confirmed it. An undo asked
    // for while changes are still on their way waits for them, so that it takes back the change
    // the user just made, not an older one or nothing at all.
    const QList<std::shared_ptr<WorkspaceTask<>>> inFlight = m_mailActions.actionCommitTasksByAccountID().values();
    // The list is fixed when the command is given: a change started afterwards is not waited for.
    // The commits are already running, so awaiting them in turn takes about as long as the slowest
    // one.
    keepCommandTask(WorkspaceTask<>::start([self = Self(this), inFlight](CancellationToken) -> QCoro::Task<> {
        for (const std::shared_ptr<WorkspaceTask<>> &commit : inFlight)
            co_await commit->waitQuietly();
        // The waits may outlast the model, so the pointer is tested only now.
        if (self)
            co_await self->m_mailActions.undoLastAction();
    }));
}

void EmailWorkspaceCommands::startMailCommandsRefresh()
{
    keepCommandTask(WorkspaceTask<>::start([self = Self(this)](CancellationToken) -> QCoro::Task<> {
        if (self)
            co_await self->m_recordedOperations.reload(false);
    }));
}

void EmailWorkspaceCommands::keepCommandTask(std::shared_ptr<WorkspaceTask<>> task)
{
    // Finished tasks are dropped on each addition, which keeps the list from growing with every
    // command. With three kept tasks of which two are done, adding a running one leaves two.
    m_commandTasks.removeIf([](const auto &t) { return t->isFinished(); });
    // A task that completed within its start needs no keeping.
    if (!task->isFinished())
        m_commandTasks.append(std::move(task));
}

// Works in two stages. Commands that apply everywhere, or check the destination themselves, return
// from the switch; the rest reach the end and act only on the all-mail screen. A new command
// without a case here ends up in moveAllMailSelection, whose default ignores it.
void EmailWorkspaceCommands::handle(EmailAppCommand command, const HalvicAppIdentity &identity)
{
    EmailSelectionCoordinator *selection = m_context.selection();
    switch (command) {
    case EmailAppCommand::sync: startSyncCommand(identity); return;
    case EmailAppCommand::undoMailAction: startUndoLastAction(); return;
    case EmailAppCommand::compose: m_drafts.composeNewMessage(); return;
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
    // The destination changes before the request is raised, so a listener to the request finds the
    // all-mail destination already selected.
    case EmailAppCommand::focusSearch:
        selection->setDestination(EmailDestination::allMail);
        requestSearchFocus();
        return;
    case EmailAppCommand::focusCommand:
        selection->setDestination(EmailDestination::allMail);
        requestCommandFocus();
        return;
    case EmailAppCommand::openSettings: selection->setDestination(EmailDestination::settings); return;
    default: break;
    }
    if (selection->destination() == EmailDestination::allMail)
        moveAllMailSelection(command);
}

void EmailWorkspaceCommands::startSyncCommand(const HalvicAppIdentity &identity)
{
    // The identity is captured by value because the sync may run on after the caller's reference
    // has ended.
    keepCommandTask(WorkspaceTask<>::start([self = Self(this), identity](CancellationToken) -> QCoro::Task<> {
        if (self)
            co_await self->m_liveRefresh.syncNow(identity);
    }));
}

void EmailWorkspaceCommands::composeOnSelectedThread(EmailAppCommand command)
{
    const bool allMail = m_context.selection()->destination() == EmailDestination::allMail;
    // Outside the all-mail screen the list stays empty, so the command ends at the same check as
    // an empty selection.
    const ChunkedList<EmailThreadProjection> threads =
        allMail ? m_focus.selectedThreads() : ChunkedList<EmailThreadProjection>();
    if (threads.isEmpty())
        return;
    // Forward is the remaining case, not a tested one: handle passes only the three composing
    // commands, and any other would be composed as a forward.
    const EmailCompositionKind kind = command == EmailAppCommand::reply ? EmailCompositionKind::reply
        : command == EmailAppCommand::replyAll                          ? EmailCompositionKind::replyAll
                                                                        : EmailCompositionKind::forward;
    // With several threads selected, only the first is answered or forwarded.
    m_drafts.compose(kind, threads.first());
}

void EmailWorkspaceCommands::performOnSelectedThreads(EmailAppCommand command)
{
    if (m_context.selection()->destination() != EmailDestination::allMail)
        return;
    const ChunkedList<EmailThreadProjection> threads = m_focus.selectedThreads();
    if (threads.isEmpty())
        return;
    // Archive is the starting value, so the archive command needs no branch. The two toggles
    // derive a single action from the whole selection: a mix of read and unread threads gets one
    // common change, not a flip of each thread.
    MailMessageAction action = MailMessageAction::archive;
    if (command == EmailAppCommand::trash)
        action = MailMessageAction::trash;
    else if (command == EmailAppCommand::toggleRead)
        action = EmailWorkspaceMailActions::toggledReadAction(threads);
    else if (command == EmailAppCommand::toggleFlag)
        action = EmailWorkspaceMailActions::toggledFlagAction(threads);
    // Read before the action is performed, so it holds the rows as they stood when the user gave
    // the command.
    const QStringList rendered = m_threadList.visibleThreadIDs();
    m_mailActions.perform(action, threads, rendered, ThreadActionFocusPreference::automatic);
}

// Reached only while all mail is the destination, which handle has checked.
void EmailWorkspaceCommands::moveAllMailSelection(EmailAppCommand command)
{
    switch (command) {
    case EmailAppCommand::toggleThreadSelection: m_focus.toggleFocusedThreadSelection(); return;
    case EmailAppCommand::clearSelection: m_context.selection()->setSelectedThreadIDs({}); return;
    // The first argument is the step, 1 for the next row and -1 for the previous one; the second
    // is true for the commands that extend the selection.
    case EmailAppCommand::selectNextThread: m_focus.selectAdjacentThread(1, false); return;
    case EmailAppCommand::selectPreviousThread: m_focus.selectAdjacentThread(-1, false); return;
    case EmailAppCommand::extendSelectionDown: m_focus.selectAdjacentThread(1, true); return;
    case EmailAppCommand::extendSelectionUp: m_focus.selectAdjacentThread(-1, true); return;
    case EmailAppCommand::openSelectedThread: {
        const ChunkedList<EmailThreadProjection> threads = m_focus.selectedThreads();
        if (!threads.isEmpty())
            openThread(threads.first());
        return;
    }
    default: return;
    }
}

void EmailWorkspaceCommands::requestSearchFocus()
{
    // The counters only grow; running past the largest value is a fault, not a wrap.
    Q_ASSERT(m_searchFocusRequest < std::numeric_limits<int>::max());
    // A counter, not a flag, so that asking again is still a change: going from 3 to 4 and then to
    // 5 emits the signal twice, even if the search field never lost its focus in between.
    setSearchFocusRequest(m_searchFocusRequest + 1);
}

void EmailWorkspaceCommands::requestCommandFocus()
{
    Q_ASSERT(m_commandFocusRequest < std::numeric_limits<int>::max());
    setCommandFocusRequest(m_commandFocusRequest + 1);
}

void EmailWorkspaceCommands::setSearchFocusRequest(int request)
{
    // The exchange stores the new value before the comparison, so a slot reading it on the signal
    // sees the new one. Setting the same value emits nothing, which also stops two-way bindings
    // from looping. The setters below work the same way.
    if (std::exchange(m_searchFocusRequest, request) != request)
        Q_EMIT searchFocusRequestChanged();
}

void EmailWorkspaceCommands::setCommandFocusRequest(int request)
{
    if (std::exchange(m_commandFocusRequest, request) != request)
        Q_EMIT commandFocusRequestChanged();
}

void EmailWorkspaceCommands::setAllMailSearchFocusHandledRequest(int request)
{
    // Kept apart from the request counter, so noting a request as handled does not raise a new
    // one.
    if (std::exchange(m_allMailSearchFocusHandledRequest, request) != request)
        Q_EMIT allMailSearchFocusHandledRequestChanged();
}

void EmailWorkspaceCommands::setAllMailCommandFocusHandledRequest(int request)
{
    if (std::exchange(m_allMailCommandFocusHandledRequest, request) != request)
        Q_EMIT allMailCommandFocusHandledRequestChanged();
}

void EmailWorkspaceCommands::setAllMailSearchIsFocused(bool focused)
{
    if (std::exchange(m_allMailSearchIsFocused, focused) != focused)
        Q_EMIT allMailSearchIsFocusedChanged();
}

void EmailWorkspaceCommands::openThread(const EmailThreadProjection &thread)
{
    // Has to come first: when it widens the scope it also clears the selection and moves the focus
    // to the top row, which would undo the lines below.
    revealThreadsInAccountScope({thread.id});
    EmailSelectionCoordinator *selection = m_context.selection();
    selection->setSelectedThreadID(thread.id);
    selection->setSelectedThreadIDs({thread.id});
    // The search and the folder are cleared because either could filter the opened thread out of
    // the list.
    selection->setSearchText(QString());
    selection->setSelectedFolderID(std::nullopt);
    // The content of the opened thread and its neighbours warms through the reading side.
    m_focus.restartFocusedThreadWarmup(thread.id, m_focus.lastThreadNavigationDirection());
    // Set last, so the all-mail screen is entered with the thread, the search and the folder
    // already settled.
    selection->setDestination(EmailDestination::allMail);
}

void EmailWorkspaceCommands::revealThreadsInAccountScope(const QStringList &threadIDs)
{
    EmailSelectionCoordinator *selection = m_context.selection();
    const QSet<QString> filter = selection->selectedAccountFilterIDs();
    // An empty filter already shows all accounts, so there is nothing to widen.
    if (filter.isEmpty())
        return;
    // The filter holds account ids, and a thread may store its account in another form; the keys
    // let the two be compared. A thread counts as in scope when either form matches.
    const QSet<QString> keys = EmailAllMailDerivationResult::accountKeys(filter, m_context.cachedConnections());
    const QSet<QString> wanted(threadIDs.cbegin(), threadIDs.cend());
    // Walks the snapshot, so ids it does not hold are ignored and change nothing.
    for (const EmailThreadProjection &thread : std::as_const(m_context.snapshot().threads)) {
        if (!wanted.contains(thread.id))
            continue;
        if (filter.contains(thread.accountId)
            || keys.contains(EmailAllMailDerivationResult::accountKey(thread.provider, thread.accountId)))
            continue;
        // All accounts: the scope, the folder and the selection reset, the focus on the top row.
        selection->setSelectedAccountFilterIDs({});
        // The first wanted thread outside the scope decides for all. With a filter of account a, a
        // wanted thread of a is passed over and one of b opens the scope to all accounts.
        selection->setSelectedFolderID(std::nullopt);
        selection->setSelectedThreadIDs({});
        // Read after the resets, so the focus comes from the list as it stands then; an empty list
        // leaves no focus.
        const QStringList &ids = m_threadList.currentFilteredThreadsCache().threadIDs;
        selection->setSelectedThreadID(ids.isEmpty() ? std::nullopt : std::optional(ids.first()));
        // Saved as well, so that the stored scope agrees with the one now shown.
        m_context.inboxScopeStore().save({});
        return;
    }
}

} // namespace halvic
