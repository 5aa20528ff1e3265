// The per-account commit chains of list actions, archive and trash requests, the read mark of a
// displayed thread, and the refresh of the overlaid snapshot after an optimistic action.
#include "EmailWorkspaceMailActions.h"

#include "EmailWorkspaceActor.h"
#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceThreadList.h"
#include "WorkspaceBackgroundWork.h"
#include "WorkspaceLogging.h"
#include "concurrency/Cancellation.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/list/EmailOverlaidSnapshot.h"
#include "core/store/EmailStorageHelpers.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <qcoro/qcorofuture.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

void EmailWorkspaceMailActions::enqueueCommit(const QString &accountKey, CommitWork work)
{
    std::shared_ptr<WorkspaceTask<>> previous = m_actionCommitTasksByAccountID.value(accountKey);
    const qint64 generation = m_actionCommitGenerationsByAccountID.value(accountKey, 0) + 1;
    m_actionCommitGenerationsByAccountID.insert(accountKey, generation);
    auto task = WorkspaceTask<>::start([self = Self(this), previous, accountKey, generation,
                                        work = std::move(work)](CancellationToken) -> QCoro::Task<> {
        // A commit starts after the caller's turn of the event loop, so the caller's status text
        // and focus move are seen before the commit's own, and the slot is recorded before the
        // chain can clear it. A model that goes first ends the wait, and the commit with it.
        auto turn = self->m_backgroundWork->nextTurn();
        co_await turn;
        // The chain waits for its predecessor whatever became of it: outcomes are reported by
        // the work itself, so one failed commit never blocks the account.
        if (!self)
            co_return;
        if (previous)
            co_await previous->waitQuietly();
        if (!self)
            co_return;
        co_await work(self, generation);
        if (self)
            self->clearActionCommitSlot(accountKey, generation);
    });
    connect(task->endSignal(), &WorkspaceTaskSignal::finished, this, &EmailWorkspaceMailActions::actionCommitEnded);
    m_actionCommitTasksByAccountID.insert(accountKey, task);
}

bool EmailWorkspaceMailActions::recordMailChangesForExit(std::chrono::milliseconds timeout)
{
    m_context.setCommitsOnlyRecord();
    // No change waits any longer for the answer to a request sent before it: each commit now
    // records and ends, the requests in flight go on by themselves.
    for (const std::weak_ptr<WorkspaceTaskGate> &weak : std::exchange(m_exitGates, {}))
        if (const std::shared_ptr<WorkspaceTaskGate> gate = weak.lock())
            gate->open();
    // The newest link of each chain ends after every link before it.
    const auto recorded = [this] {
        return std::all_of(m_actionCommitTasksByAccountID.cbegin(), m_actionCommitTasksByAccountID.cend(),
                           [](const std::shared_ptr<WorkspaceTask<>> &task) { return task->isFinished(); });
    };
    const auto answered = [this] {
        return std::all_of(m_dispatchTasks.cbegin(), m_dispatchTasks.cend(),
                           [](const auto &task) { return task->isFinished(); });
    };
    if (recorded() && answered())
        return true;
    QEventLoop loop;
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    // Asked again at each end, as a link queued meanwhile (the read mark of a thread shown long
    // enough) joins the chains. What was sent is waited for only once everything is recorded:
    // its answer is stored now if it comes in time, and looked up at the next start otherwise.
    const auto check = [&loop, &recorded, &answered] {
        if (recorded() && answered())
            loop.quit();
    };
    connect(this, &EmailWorkspaceMailActions::actionCommitEnded, &loop, check);
    for (const auto &task : std::as_const(m_dispatchTasks))
        connect(task->endSignal(), &WorkspaceTaskSignal::finished, &loop, check);
    // A key pressed now would ask for a change that could not be sent.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return recorded();
}

std::shared_ptr<WorkspaceTaskGate> EmailWorkspaceMailActions::keepExitGate(std::shared_ptr<WorkspaceTaskGate> gate)
{
    if (m_context.commitsOnlyRecord()) {
        gate->open();
        return gate;
    }
    std::erase_if(m_exitGates, [](const std::weak_ptr<WorkspaceTaskGate> &weak) { return weak.expired(); });
    m_exitGates.push_back(gate);
    return gate;
}

std::shared_ptr<WorkspaceTask<EmailMailCommandEntry>>
EmailWorkspaceMailActions::startDispatch(EmailMailCommandEntry prepared)
{
    const QPointer<EmailMailCommandsViewModel> commands(m_context.mailCommands());
    auto task = WorkspaceTask<EmailMailCommandEntry>::start(
        [commands, prepared = std::move(prepared)](CancellationToken) -> QCoro::Task<EmailMailCommandEntry> {
            if (!commands)
                throw CancellationError();
            EmailMailCommandEntry dispatched = co_await commands->dispatch(prepared);
            co_return dispatched;
        });
    m_dispatchTasks.removeIf([](const auto &t) { return t->isFinished(); });
    m_dispatchTasks.append(task);
    return task;
}

void EmailWorkspaceMailActions::enqueueActionCommit(EmailOptimisticActionContext context)
{
    // Named before the move below: arguments are evaluated in no fixed order.
    const QString accountKey = commitAccountKey(context.entry);
    enqueueCommit(accountKey, [context = std::move(context)](Self self, qint64) -> QCoro::Task<> {
        co_await self->commitOptimisticAction(context);
    });
}

void EmailWorkspaceMailActions::clearActionCommitSlot(const QString &accountKey, qint64 generation)
{
    if (m_actionCommitGenerationsByAccountID.value(accountKey, -1) != generation)
        return;
    m_actionCommitTasksByAccountID.remove(accountKey);
    m_actionCommitGenerationsByAccountID.remove(accountKey);
}

bool EmailWorkspaceMailActions::requestMailboxAction(MailMessageAction action,
                                                     const ChunkedList<EmailThreadProjection> &threads,
                                                     const ThreadActionFocusContext &focus)
{
    const quint64 generation = m_context.cloudSessionGeneration();
    if (!m_context.cloudSessionIsAuthorized() || !m_context.cloudClient()) {
        m_context.report(u"Sign in to Halvic Cloud before changing messages."_s);
        return false;
    }
    if (m_context.isOffline()) {
        m_context.report(u"You appear to be offline. Try again when you're back online."_s);
        return false;
    }
    ChunkedList<EmailThreadProjection> remaining;
    QSet<QString> ids;
    for (const EmailThreadProjection &thread : threads) {
        if (!m_pendingMailboxThreadIDs.contains(thread.id)) {
            remaining.append(thread);
            ids.insert(thread.id);
        }
    }
    if (remaining.isEmpty())
        return false;
    QSet<QString> removing = m_pendingMailboxThreadIDs;
    removing.unite(ids);
    const std::optional<QString> nextFocus =
        nextFocusThreadID(removing, focus.renderedThreadIDs, focus.focusPreference);
    setPendingMailboxThreadIDs(removing);
    m_context.report(action == MailMessageAction::archive ? u"Archive requested\u2026"_s
                                                          : u"Move to Trash requested\u2026"_s);
    focusAfterRemoval(nextFocus, ids, focus.renderedThreadIDs);

    const EmailThreadProjection &first = remaining.first();
    const QString key = toRaw(first.provider) + u':' + first.accountId;
    enqueueCommit(key, [generation, action, remaining, focus, ids](Self self, qint64 chainGeneration) -> QCoro::Task<> {
        if (!self->m_context.isCurrentSession(generation))
            co_return;
        co_await self->commitMailboxAction(action, remaining, focus.renderedThreadIDs, focus.focusPreference);
        // On the way out the threads stay hidden: their change is recorded.
        if (!self || !self->m_context.isCurrentSession(generation) || self->m_context.commitsOnlyRecord())
            co_return;
        QSet<QString> pending = self->m_pendingMailboxThreadIDs;
        pending.subtract(ids);
        self->setPendingMailboxThreadIDs(pending);
        // The chain clears its own slot after this; clearing here too changes nothing.
        Q_UNUSED(chainGeneration)
    });
    return true;
}

QCoro::Task<> EmailWorkspaceMailActions::markDisplayedThreadRead(EmailThreadProjection thread)
{
    ChunkedList<EmailMessageProjection> messages = threadMessages(thread);
    if (messages.isEmpty())
        co_return;
    if (!m_context.cloudSessionIsAuthorized()) {
        // Signed out, the mail shown is the synthetic mailbox's, with neither a cloud nor an
        // owner's store behind it: the mark is made to the actor's copy and the screen's alone,
        // and goes with the process. The user's own read and flag changes are refused there, so
        // none of theirs can race it.
        if (m_context.cloudClient() || m_context.activeOwnerSession())
            co_return;
        QList<MailMessageActionRequest> requests;
        for (const EmailMessageProjection &message : std::as_const(messages))
            requests.append({MailMessageAction::markRead, message});
        const Self self(this);
        const quint64 generation = m_context.cloudSessionGeneration();
        EmailWorkspaceActor::Outcome outcome =
            co_await m_context.workspaceActor()->applyMessageActionsInMemory(std::move(requests));
        // A sign-in meanwhile replaced the synthetic mailbox.
        if (self && m_context.cloudSessionGeneration() == generation && !m_context.cloudSessionIsAuthorized())
            m_context.setSnapshot(outcome.snapshot, outcome.patch);
        co_return;
    }
    const quint64 generation = m_context.cloudSessionGeneration();
    // The read mark takes its turn in the account's chain like the user's own changes. Beside
    // them it could overtake a change made just before it, or be overtaken by one made just
    // after, and the snapshot of whichever commit ended last would be shown: a thread the user
    // had just marked unread came back read.
    const QString accountKey = toRaw(messages.first().provider) + u':' + messages.first().accountId;
    enqueueCommit(accountKey, [messages = std::move(messages), generation](Self self, qint64) mutable -> QCoro::Task<> {
        try {
            MailActionCommit commit =
                co_await self->commitMailAction(MailMessageAction::markRead, std::move(messages), generation);
            if (self && self->m_context.isCurrentSession(generation))
                self->m_context.setSnapshot(commit.snapshot, commit.patch);
        } catch (const CancellationError &) {
            // Signed out or another owner: the thread belongs to no one shown now.
        } catch (...) {
            // The user asked for nothing, so no toast: the thread stays unread and is
            // marked when shown again. The log says why.
            qCWarning(lcWorkspace).noquote()
                << "A shown thread could not be marked read:" << emailDisplayMessage(std::current_exception());
        }
    });
    if (const std::shared_ptr<WorkspaceTask<>> queued = m_actionCommitTasksByAccountID.value(accountKey))
        co_await queued->waitQuietly();
}

void EmailWorkspaceMailActions::cancelCommitChains()
{
    for (const auto &task : std::as_const(m_actionCommitTasksByAccountID))
        task->cancel();
    m_actionCommitTasksByAccountID.clear();
    m_actionCommitGenerationsByAccountID.clear();
}

void EmailWorkspaceMailActions::startOverlaidSnapshotRefresh(const QUuid &entryID, quint64 generation)
{
    auto task = WorkspaceTask<>::start([self = Self(this), entryID, generation](CancellationToken) -> QCoro::Task<> {
        if (self)
            co_await self->refreshOverlaidSnapshot(entryID, generation);
    });
    m_overlayRefreshTasks.removeIf([](const auto &t) { return t->isFinished(); });
    m_overlayRefreshTasks.append(std::move(task));
}

QCoro::Task<> EmailWorkspaceMailActions::refreshOverlaidSnapshot(QUuid entryID, quint64 generation)
{
    const Self self(this);
    // Let the work already queued on the GUI thread (the rest of the action, queued key presses)
    // run first.
    auto turn = m_backgroundWork->nextTurn();
    co_await turn;
    if (!self || !m_context.isCurrentSession(generation))
        co_return;
    const QList<EmailLocalActionOverlayEntry> entries = m_overlay.entries();
    QList<QUuid> entryIDs;
    for (const EmailLocalActionOverlayEntry &entry : entries)
        entryIDs.append(entry.id);
    if (!entryIDs.contains(entryID))
        co_return;
    const EmailWorkspaceSnapshot base = m_context.snapshot();
    const quint64 revision = m_threadList.snapshotRevision();
    QFuture<EmailOverlaidSnapshot::Computed> future =
        QtConcurrent::run([base, entries] { return EmailOverlaidSnapshot::computeOverlaidSnapshot(base, entries); });
    EmailOverlaidSnapshot::Computed computed = co_await future;
    if (!self || !m_context.isCurrentSession(generation))
        co_return;
    QList<QUuid> currentIDs;
    for (const EmailLocalActionOverlayEntry &entry : m_overlay.entries())
        currentIDs.append(entry.id);
    // A snapshot adopted meanwhile (a sync page, another commit) is newer than the copy the
    // result was computed from: replacing it would lose that change.
    if (currentIDs != entryIDs || m_threadList.snapshotRevision() != revision || !computed.changed)
        co_return;
    takeOverlaidSnapshot(computed.snapshot, std::move(computed.index));
}

void EmailWorkspaceMailActions::takeOverlaidSnapshot(const EmailWorkspaceSnapshot &snapshot,
                                                     std::optional<EmailMailboxInteractionIndex> index)
{
    m_context.setSnapshot(snapshot);
    // Built from exactly the snapshot just set: it is that snapshot's index.
    m_threadList.takeMailboxInteractionIndex(std::move(index));
}

} // namespace halvic
