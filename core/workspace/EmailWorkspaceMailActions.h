#pragma once

#include "EmailSelectionCoordinator.h"
#include "EmailUndoStack.h"
#include "WorkspaceTask.h"
#include "cloud/mail-records/MailBatchActionIssue.h"
#include "cloud/mail-records/MailReadUpdate.h"
#include "core/commands/EmailMailCommandEntry.h"
#include "core/list/EmailAllMailDerivationResult.h"
#include "core/list/EmailLocalActionOverlayCoordinator.h"
#include "core/list/EmailMailboxInteractionIndex.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "core/model/EmailWorkspaceSnapshotPatch.h"
#include "core/model/MailMessageAction.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvic {

class EmailProjectionStore;
class EmailWorkspaceContext;
class EmailWorkspaceFocus;
class EmailWorkspaceStorage;
class EmailWorkspaceThreadList;
class WorkspaceBackgroundWork;

/// The read, flag, archive, trash and restore actions of the mail window: the optimistic start
/// over the local overlay, the per-account commit chains, the commit through the journal (or
/// the store, for flags), the outcome texts, the undo entries, and the focus moves after an
/// action. It keeps the undo stack, the threads whose archive or trash is under way and the
/// issues of the last commit; it reads the session, the stores and the snapshot of the
/// workspace's context, the list's caches and rows, and moves the focus through the focus room.
/// Made and owned by the workspace model, which shows its rows and adopts the snapshots it hands
/// over (`actorSnapshotReached`, `threadsOverlaid`); a commit of an earlier sign-in shows
/// nothing. GUI thread only.
///
/// Observation: each kept value notifies on its own signal; assigning an equal value is silent,
/// a change of the undo stack in place always notifies.
class EmailWorkspaceMailActions : public QObject
{
    Q_OBJECT

public:
    static constexpr int undoDepth = 32;

    /// `rows` are the All Mail rows the screen shows, kept by the model; `overlay` holds the read
    /// and flag changes still on their way.
    EmailWorkspaceMailActions(EmailWorkspaceContext &context, EmailWorkspaceStorage &storage,
                              EmailWorkspaceThreadList &threadList, EmailWorkspaceFocus &focus,
                              EmailLocalActionOverlayCoordinator &overlay, const EmailAllMailDerivationResult &rows);
    ~EmailWorkspaceMailActions() override;

    // --- What it keeps. ---
    const QList<MailBatchActionIssue> &mailActionIssues() const { return m_mailActionIssues; }
    void setMailActionIssues(const QList<MailBatchActionIssue> &issues);
    /// The threads whose archive or move to Trash is under way: hidden from the list until then.
    const QSet<QString> &pendingMailboxThreadIDs() const { return m_pendingMailboxThreadIDs; }
    void setPendingMailboxThreadIDs(const QSet<QString> &ids);
    const EmailUndoStack &undoStack() const { return m_undoStack; }
    void setUndoStack(const EmailUndoStack &stack);
    template<typename F>
    void modifyUndoStack(F &&change)
    {
        change(m_undoStack);
        Q_EMIT undoStackChanged();
    }
    bool canUndoLastAction() const { return m_undoStack.canUndo(); }

    static QString emptyMailActionMessage(MailMessageAction action, qsizetype threadCount);
    std::optional<QString> mailActionPreflightMessage(MailMessageAction action,
                                                      const ChunkedList<EmailMessageProjection> &messages) const;
    ChunkedList<EmailMessageProjection> targetMessages(MailMessageAction action, const EmailThreadProjection &thread);
    bool perform(MailMessageAction action, const EmailVisibleThreadActionContext &context);
    bool perform(MailMessageAction action, const ChunkedList<EmailThreadProjection> &threads,
                 const std::optional<QStringList> &renderedThreadIDs, ThreadActionFocusPreference preference);
    QCoro::Task<> performAndWait(MailMessageAction action, ChunkedList<EmailThreadProjection> threads,
                                 std::optional<QStringList> renderedThreadIDs, ThreadActionFocusPreference preference);
    static MailMessageAction toggledReadAction(const ChunkedList<EmailThreadProjection> &threads);
    static MailMessageAction toggledFlagAction(const ChunkedList<EmailThreadProjection> &threads);
    /// Pops the newest undo entry and re-applies the inverse change to its threads still in the
    /// workspace; the outcome is reported. Nothing happens with an empty stack.
    QCoro::Task<> undoLastAction();
    QCoro::Task<> markDisplayedThreadRead(EmailThreadProjection thread);
    /// The application's way out, before the drafts' flush: every read, flag, archive and trash
    /// change still queued or under way is recorded (a flag in the store, the others in the
    /// journal, whose entries the next start sends under their own ids), and from now on no
    /// request leaves. No change waits for the answer to one sent before it: that answer is
    /// waited for only once everything is recorded, and only decides whether the outcome is
    /// stored now or looked up at the next start. The event loop turns meanwhile, user input
    /// aside, for at most `timeout`; with nothing queued this returns at once. False when a
    /// change was still not recorded.
    bool recordMailChangesForExit(std::chrono::milliseconds timeout);
    /// The toast of a thread action that did not end confirmed.
    QString unconfirmedOrRetrying(MailMessageAction action) const;
    const QHash<QString, qint64> &actionCommitGenerationsByAccountID() const
    {
        return m_actionCommitGenerationsByAccountID;
    }
    const QHash<QString, std::shared_ptr<WorkspaceTask<>>> &actionCommitTasksByAccountID() const
    {
        return m_actionCommitTasksByAccountID;
    }
    /// Cancels and forgets every commit chain.
    void cancelCommitChains();

Q_SIGNALS:
    void mailActionIssuesChanged();
    void pendingMailboxThreadIDsChanged();
    void undoStackChanged();
    /// The actor's snapshot after a commit (with what each change did in place), for the screen to adopt.
    void actorSnapshotReached(const EmailWorkspaceSnapshot &snapshot,
                              const QList<EmailWorkspaceSnapshotPatch> &patches);
    /// An optimistic change laid over these threads: the rows show them so until the next derivation.
    void threadsOverlaid(const QHash<QString, EmailThreadProjection> &threads);
    /// A link of an account's commit chain ended, whatever became of its change.
    void actionCommitEnded();
    /// A journal operation was turned away for a passing reason: it goes out again later.
    void operationTurnedAway(std::exception_ptr error, quint64 generation);

private:
    using Self = QPointer<EmailWorkspaceMailActions>;
    using CommitWork = std::function<QCoro::Task<>(Self, qint64)>;

    struct MailActionCommit
    {
        EmailWorkspaceSnapshot snapshot;
        /// One per message the cloud did not confirm; always empty for flags.
        QList<MailBatchActionIssue> issues;
        /// What the store's change did, when it was made in place.
        std::optional<EmailWorkspaceSnapshotPatch> patch = std::nullopt;
    };
    /// What an optimistic read or flag action hands to its commit.
    struct EmailOptimisticActionContext
    {
        EmailLocalActionOverlayEntry entry;
        ThreadActionFocusContext focusContext;
        quint64 cloudSessionGeneration = 0;
        /// The snapshot when the action began (a rollback adopts the actor's current one instead).
        EmailWorkspaceSnapshot preActionDurableBase;
    };
    /// The journal's name of an action and, for read changes, the state each message takes.
    struct JournalCommand
    {
        QString name;
        std::optional<QList<MailReadUpdate>> readUpdates;
    };
    /// What the commits of an optimistic action's targets came to, in order.
    struct OptimisticOutcome
    {
        QSet<QString> confirmedIDs;
        QSet<QString> failedIDs;
        QList<MailBatchActionIssue> issues;
        std::optional<EmailWorkspaceSnapshot> latest;
        /// What each commit changed in place, in order; none as soon as one was not made in place.
        QList<EmailWorkspaceSnapshotPatch> patches;
        bool everyCommitPatched = true;

        void take(const QString &threadID, MailActionCommit commit);
    };

    static QString commitAccountKey(const EmailLocalActionOverlayEntry &entry);
    bool archiveHidesThread(const QString &threadID, const QHash<QString, EmailThreadProjection> &threadsByID) const;
    ChunkedList<EmailMessageProjection> threadMessages(const EmailThreadProjection &thread);

    // The optimistic start and its commit.
    std::optional<EmailOptimisticActionContext> beginOptimisticAction(MailMessageAction action,
                                                                      const EmailVisibleThreadActionContext &context);
    /// Refuses (throws EmailOptimisticActionError) empty targets, a missing session and restores;
    /// throws CancellationError when the session ends between its steps.
    QCoro::Task<MailActionCommit> commitMailAction(MailMessageAction action,
                                                   ChunkedList<EmailMessageProjection> messages, quint64 generation);
    /// Throws CancellationError unless this object lives and the session is still `generation`'s.
    static void checkSession(const Self &self, quint64 generation);
    QSet<QString> connectedAccountIDs() const;
    static JournalCommand journalCommand(MailMessageAction action, const ChunkedList<EmailMessageProjection> &messages);
    /// A flag is kept in the store alone: the actor changes it and the journal never sees it.
    QCoro::Task<MailActionCommit> commitFlagChange(MailMessageAction action,
                                                   ChunkedList<EmailMessageProjection> messages, quint64 generation);
    /// Sends the recorded operation and waits for its answer (the way out stops the wait).
    QCoro::Task<EmailMailCommandEntry> dispatchAndAwaitAnswer(EmailMailCommandEntry prepared, quint64 generation);
    QCoro::Task<bool> commitThreadAction(MailMessageAction action, EmailThreadProjection thread);
    QCoro::Task<> commitMailboxAction(MailMessageAction action, ChunkedList<EmailThreadProjection> threads,
                                      std::optional<QStringList> renderedThreadIDs,
                                      ThreadActionFocusPreference preference);
    QCoro::Task<> commitOptimisticAction(EmailOptimisticActionContext context);
    void noteTargetCommitted(OptimisticOutcome &outcome, const QString &threadID, MailActionCommit commit);
    void noteTargetFailed(OptimisticOutcome &outcome, const QString &threadID, std::exception_ptr failure);
    /// Some targets failed: the actor's snapshot is shown again, the failure said, and the focus
    /// goes to a failed thread when none is focused.
    QCoro::Task<> rollBackFailedTargets(MailMessageAction action, OptimisticOutcome outcome,
                                        std::optional<QStringList> renderedThreadIDs, quint64 generation);
    void startRestore(MailMessageAction action, ChunkedList<EmailThreadProjection> threads,
                      std::optional<QStringList> renderedThreadIDs, ThreadActionFocusPreference preference);

    // Outcomes and undo.
    QString mailActionIssueSummary(const QList<MailBatchActionIssue> &issues) const;
    QString mailActionIssueLine(const MailBatchActionIssue &issue) const;
    void recordUndo(MailMessageAction action, const QSet<QString> &threadIDs);
    QCoro::Task<int> applyUndo(MailMessageAction action, ChunkedList<EmailThreadProjection> threads);
    /// markRead and markUnread swap, flag and unflag swap; any other action is its own.
    static MailMessageAction inverseAction(MailMessageAction action);

    // Focus after an action.
    std::optional<QString> nextFocusThreadID(const QSet<QString> &removing,
                                             const std::optional<QStringList> &renderedThreadIDs,
                                             ThreadActionFocusPreference preference);
    std::optional<QString> nextFocusThreadID(const QSet<QString> &removing,
                                             const EmailVisibleThreadActionContext &context) const;
    void focusAfterRemoval(const std::optional<QString> &nextFocus, const QSet<QString> &removedThreadIDs,
                           const std::optional<QStringList> &renderedThreadIDs);
    void focusAfterOptimisticAction(const std::optional<QString> &nextFocus, const QSet<QString> &threadIDs,
                                    const QStringList &renderedThreadIDs);
    void focusAmong(const std::optional<QString> &nextFocus, const QStringList &visible);

    // The commit chains, the way out and the sends of recorded operations.
    void enqueueCommit(const QString &accountKey, CommitWork work);
    void enqueueActionCommit(EmailOptimisticActionContext context);
    void clearActionCommitSlot(const QString &accountKey, qint64 generation);
    bool requestMailboxAction(MailMessageAction action, const ChunkedList<EmailThreadProjection> &threads,
                              const ThreadActionFocusContext &focus);
    /// Keeps `gate` for the way out to open, or opens it at once when that has begun.
    std::shared_ptr<WorkspaceTaskGate> keepExitGate(std::shared_ptr<WorkspaceTaskGate> gate);
    /// Sends a recorded operation as a task of its own, which goes on when its commit stops
    /// waiting for it on the way out.
    std::shared_ptr<WorkspaceTask<EmailMailCommandEntry>> startDispatch(EmailMailCommandEntry prepared);
    void startOverlaidSnapshotRefresh(const QUuid &entryID, quint64 generation);
    QCoro::Task<> refreshOverlaidSnapshot(QUuid entryID, quint64 generation);
    /// Sets `snapshot` with `index`, built from exactly it, as its mailbox interaction index.
    void takeOverlaidSnapshot(const EmailWorkspaceSnapshot &snapshot,
                              std::optional<EmailMailboxInteractionIndex> index);

    EmailWorkspaceContext &m_context;
    EmailWorkspaceStorage &m_storage;
    EmailWorkspaceThreadList &m_threadList;
    EmailWorkspaceFocus &m_focus;
    EmailLocalActionOverlayCoordinator &m_overlay;
    const EmailAllMailDerivationResult &m_rows;
    QList<MailBatchActionIssue> m_mailActionIssues;
    QSet<QString> m_pendingMailboxThreadIDs;
    EmailUndoStack m_undoStack{undoDepth};
    /// The turns of the event loop the commits wait for; ends them when this object goes.
    WorkspaceBackgroundWork *m_backgroundWork;
    QHash<QString, std::shared_ptr<WorkspaceTask<>>> m_actionCommitTasksByAccountID;
    QHash<QString, qint64> m_actionCommitGenerationsByAccountID;
    /// The last thread action failed in a way the journal sends again by itself.
    bool m_lastFailureRetries = false;
    /// The last thread action failed because the cloud refused it for good.
    bool m_lastFailureRefused = false;
    /// The waits of commits for an answer of the cloud; the way out opens them all.
    std::vector<std::weak_ptr<WorkspaceTaskGate>> m_exitGates;
    /// Sends of recorded operations whose answer a commit awaits; the way out waits for them last.
    QList<std::shared_ptr<WorkspaceTask<EmailMailCommandEntry>>> m_dispatchTasks;
    QList<std::shared_ptr<WorkspaceTask<>>> m_restoreTasks;
    QList<std::shared_ptr<WorkspaceTask<>>> m_overlayRefreshTasks;
};

} // namespace halvic
