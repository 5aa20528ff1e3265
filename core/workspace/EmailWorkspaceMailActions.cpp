// Mail actions: the entry points, the optimistic read and flag actions, the commit through the
// journal or the local store, and the outcome texts, undo entries and focus moves after it.
#include "EmailWorkspaceMailActions.h"

#include "EmailOptimisticActionError.h"
#include "EmailWorkspaceActor.h"
#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceFocus.h"
#include "EmailWorkspaceStorage.h"
#include "EmailWorkspaceThreadList.h"
#include "WorkspaceBackgroundWork.h"
#include "cloud/mail-client/HalvicMailCloudError.h"
#include "concurrency/Cancellation.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/list/EmailOverlaidSnapshot.h"
#include "core/store/EmailStorageHelpers.h"

#include <QtCore/QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// The same wording is used by mailActionPreflightMessage, commitMailAction, commitThreadAction and
// undoLastAction, so a change here shows up on the optimistic path, the direct path and the undo
// key alike.
const QString signInText = u"Sign in to Halvic Cloud before changing messages."_s;
const QString offlineActionText = u"You appear to be offline. Try again when you're back online."_s;
// commitMailAction throws this text for unarchive and untrash before anything is prepared in the
// journal, so neither action leaves an operation behind.
const QString restoreText =
    u"Restore this message in your email provider. Halvic cannot confirm this Mail restore yet."_s;
// This text and the three after it are the fallback wordings that unconfirmedOrRetrying chooses
// from. Each makes a different promise about what happens next, so they are not interchangeable.
const QString unconfirmedText = u"Mail result unconfirmed. Check Mail operations."_s;
const QString retryingActionText = u"The cloud did not take this yet. Halvic is retrying it."_s;
const QString refusedActionText = u"The cloud refused this change. Mail operations says why."_s;
const QString failedText = u"Mail action failed."_s;

// This relies on declaration order in MailMessageAction: whatever is declared after unflag counts
// as a mailbox action. An enumerator inserted or moved across that point changes which actions may
// start optimistically and which are recorded for undo.
bool isMailboxAction(MailMessageAction action)
{
    return action > MailMessageAction::unflag;
}

QString failureWord(MailMessageAction action)
{
    switch (action) {
    case MailMessageAction::markRead: return u"Mark Read failed"_s;
    case MailMessageAction::markUnread: return u"Mark Unread failed"_s;
    case MailMessageAction::flag: return u"Flag failed"_s;
    case MailMessageAction::unflag: return u"Unflag failed"_s;
    default: return failedText;
    }
}

// The exception is rethrown only to recover its type, since an exception_ptr cannot be inspected
// directly. The pointer must hold an exception; both callers pass one caught from a commit that
// gave no result. Any type other than HalvicMailCloudError counts as not offline.
bool isOfflineError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HalvicMailCloudError &cloud) {
        return cloud.kind() == HalvicMailCloudError::Kind::offline;
    } catch (...) {
        return false;
    }
}

} // namespace

EmailWorkspaceMailActions::EmailWorkspaceMailActions(EmailWorkspaceContext &context, EmailWorkspaceStorage &storage,
                                                     EmailWorkspaceThreadList &threadList, EmailWorkspaceFocus &focus,
                                                     EmailLocalActionOverlayCoordinator &overlay,
                                                     const EmailAllMailDerivationResult &rows)
    : m_context(context)
    , m_storage(storage)
    , m_threadList(threadList)
    , m_focus(focus)
    , m_overlay(overlay)
    , m_rows(rows)
    , m_backgroundWork(new WorkspaceBackgroundWork(this))
{
}

EmailWorkspaceMailActions::~EmailWorkspaceMailActions() = default;

// The equality test keeps a repeated identical list from waking listeners. The member is assigned
// before the signal goes out, so a slot that reads it back sees the new list. The two setters
// below keep the same order.
void EmailWorkspaceMailActions::setMailActionIssues(const QList<MailBatchActionIssue> &issues)
{
    if (m_mailActionIssues == issues)
        return;
    m_mailActionIssues = issues;
    Q_EMIT mailActionIssuesChanged();
}

void EmailWorkspaceMailActions::setPendingMailboxThreadIDs(const QSet<QString> &ids)
{
    if (m_pendingMailboxThreadIDs == ids)
        return;
    m_pendingMailboxThreadIDs = ids;
    Q_EMIT pendingMailboxThreadIDsChanged();
}

void EmailWorkspaceMailActions::setUndoStack(const EmailUndoStack &stack)
{
    if (m_undoStack == stack)
        return;
    m_undoStack = stack;
    Q_EMIT undoStackChanged();
}

// --- Preflight. ---

QString EmailWorkspaceMailActions::emptyMailActionMessage(MailMessageAction action, qsizetype threadCount)
{
    // The text is a stem plus an ending chosen by the count: archive with 1 gives "No inbox
    // messages to archive in this thread.", and markRead with 3 gives "No messages found for these
    // threads." A count of 0 would take the plural ending, which is why beginOptimisticAction
    // passes 1 when it has no eligible thread.
    QString text;
    switch (action) {
    case MailMessageAction::archive: text = u"No inbox messages to archive in "_s; break;
    case MailMessageAction::unarchive: text = u"No archived messages to move back to Inbox in "_s; break;
    default: text = u"No messages found for "_s; break;
    }
    return text + (threadCount == 1 ? u"this thread"_s : u"these threads"_s) + u'.';
}

// Returns the reason to refuse, or nullopt when the action may go ahead. The order decides which
// reason the user reads: an empty target list wins over a missing session, and a missing session
// wins over being offline.
std::optional<QString>
EmailWorkspaceMailActions::mailActionPreflightMessage(MailMessageAction action,
                                                      const ChunkedList<EmailMessageProjection> &messages) const
{
    if (messages.isEmpty())
        return emptyMailActionMessage(action, 1);
    if (!m_context.cloudSessionIsAuthorized() || !m_context.cloudClient())
        return signInText;
    if (m_context.isOffline())
        return offlineActionText;
    return std::nullopt;
}

// The whole entry is filed under the account of its first target's first message, as the raw
// provider, a colon and the account ID. applyUndo builds its keys in the same form, so the two
// must change together, or an undo would be queued under a different key than the change it takes
// back.
QString EmailWorkspaceMailActions::commitAccountKey(const EmailLocalActionOverlayEntry &entry)
{
    // first() must not be called on an empty list, so an entry without targets, or whose first
    // target has no messages, gets a fixed key instead.
    if (entry.targets.isEmpty() || entry.targets.first().messages.isEmpty())
        return u"unknown"_s;
    const EmailMessageProjection &first = entry.targets.first().messages.first();
    return toRaw(first.provider) + u':' + first.accountId;
}

// Answers whether archiving takes the thread out of the mailbox being shown. A thread that is
// missing from the map counts as hidden.
bool EmailWorkspaceMailActions::archiveHidesThread(const QString &threadID,
                                                   const QHash<QString, EmailThreadProjection> &threadsByID) const
{
    const auto thread = threadsByID.constFind(threadID);
    if (thread == threadsByID.cend())
        return true;
    switch (m_context.selection()->mailboxFilter()) {
    case EmailMailboxFilter::combinedInbox: return true;
    case EmailMailboxFilter::trash: return false;
    case EmailMailboxFilter::all:
        // In the view of all mail, a thread with a sent label stays listed after it is archived,
        // so only threads without one are reported as hidden. The labels are normalized first so
        // that the test does not depend on how they were stored.
        return !EmailMessageProjection::containsSentLabel(EmailMessageProjection::normalizedLabelSet(thread->labels));
    }
    return true;
}

// --- Messages an action reaches. ---

ChunkedList<EmailMessageProjection> EmailWorkspaceMailActions::threadMessages(const EmailThreadProjection &thread)
{
    return m_threadList.currentMailboxInteractionIndex().messagesOfThread(thread.id);
}

// Archive and unarchive reach only the messages they can still move, while other actions take the
// whole thread. In a thread of four messages with one archivable inbox message, archive returns
// that one. The result can be empty, and commitThreadAction then reports that there was nothing to
// do.
ChunkedList<EmailMessageProjection> EmailWorkspaceMailActions::targetMessages(MailMessageAction action,
                                                                              const EmailThreadProjection &thread)
{
    ChunkedList<EmailMessageProjection> messages = threadMessages(thread);
    if (action == MailMessageAction::archive)
        messages.removeIf([](const auto &m) { return !m.isArchivableInboxMessage(); });
    else if (action == MailMessageAction::unarchive)
        messages.removeIf([](const auto &m) { return !m.isUnarchivableMessage(); });
    return messages;
}

// --- The commit. ---

void EmailWorkspaceMailActions::checkSession(const Self &self, quint64 generation)
{
    if (!self || !self->m_context.isCurrentSession(generation))
        throw CancellationError();
}

QSet<QString> EmailWorkspaceMailActions::connectedAccountIDs() const
{
    QSet<QString> accountIDs;
    for (const EmailBackendAccount &account : std::as_const(m_context.cachedConnections()))
        accountIDs.insert(account.id);
    return accountIDs;
}

// Only the read actions carry per-message updates; markUnread on two messages gives two updates
// with the value false. Everything else that is not archive becomes "trash", so a caller must
// first turn away the flag and restore actions, as commitMailAction does.
EmailWorkspaceMailActions::JournalCommand
EmailWorkspaceMailActions::journalCommand(MailMessageAction action, const ChunkedList<EmailMessageProjection> &messages)
{
    if (action != MailMessageAction::markRead && action != MailMessageAction::markUnread)
        return {action == MailMessageAction::archive ? u"archive"_s : u"trash"_s, std::nullopt};
    QList<MailReadUpdate> updates;
    for (const EmailMessageProjection &message : messages)
        updates.append({message.id, action == MailMessageAction::markRead});
    return {u"set_read_state"_s, std::move(updates)};
}

// Returns only when the change has been applied to the store, and reports every other ending by
// throwing. Read, archive and trash changes go through the journal in a fixed order: load the
// entries, prepare the command, dispatch it, then apply the receipt. Flag changes leave early for
// the local store. A returned commit may still carry issues, so callers must look at those before
// calling it a success.
QCoro::Task<EmailWorkspaceMailActions::MailActionCommit>
EmailWorkspaceMailActions::commitMailAction(MailMessageAction action, ChunkedList<EmailMessageProjection> messages,
                                            quint64 generation)
{
    // These checks repeat the callers' own on purpose of order: an optimistic commit can run well
    // after its preflight, and the session may have ended in between.
    if (messages.isEmpty())
        throw EmailOptimisticActionError(emptyMailActionMessage(action, 1));
    if (!m_context.cloudSessionIsAuthorized() || !m_context.cloudClient())
        throw EmailOptimisticActionError(signInText);
    if (action == MailMessageAction::unarchive || action == MailMessageAction::untrash)
        throw EmailOptimisticActionError(restoreText);
    if (action == MailMessageAction::flag || action == MailMessageAction::unflag) {
        MailActionCommit flagged = co_await commitFlagChange(action, std::move(messages), generation);
        co_return flagged;
    }

    const Self self(this);
    // The account IDs are collected before the first suspension and passed on as a value, so the
    // load works from one fixed set even if the connections change while it runs.
    const QSet<QString> accountIDs = connectedAccountIDs();
    co_await m_context.mailCommands()->loadEntries(accountIDs, false);
    // The load suspended this coroutine, so the object and the session are checked before the
    // members are used again. Each later co_await on this path is followed by the same check.
    checkSession(self, generation);
    const JournalCommand command = journalCommand(action, messages);
    // On the way out an earlier change of the same message may still await its answer, which may
    // come too late or never: this one is recorded now, to go out once that one is answered (at
    // the next start if need be), and never waits for it.
    const QStringList follows =
        m_context.commitsOnlyRecord() ? m_context.mailCommands()->holdingOperations(messages) : QStringList();
    // The ID is made before the command is prepared and is stored with it, so that a later resend
    // goes out under the same ID instead of as a second operation.
    const QString operationID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::optional<EmailDraftWorkItem> noDraft;
    EmailMailCommandEntry prepared = co_await m_context.mailCommands()->prepareCommand(
        command.name, messages, noDraft, operationID, command.readUpdates, follows);
    checkSession(self, generation);
    // On the way out the journal keeps the operation for the next start to send: a request sent
    // now would be cut off with the process, and its answer never applied.
    if (m_context.commitsOnlyRecord())
        throw CancellationError();
    EmailMailCommandEntry dispatched = co_await dispatchAndAwaitAnswer(std::move(prepared), generation);
    // The receipt is applied through the actor, which holds the result already.
    EmailMailCommandsViewModel::AppliedReceipt applied = co_await m_context.mailCommands()->applyReceipt(dispatched);
    checkSession(self, generation);
    // The mailbox result is optional. Without one there are no issues, and the callers count every
    // message of the commit as confirmed.
    QList<MailBatchActionIssue> issues =
        dispatched.mailbox ? dispatched.mailbox->issues() : QList<MailBatchActionIssue>();
    // The snapshot and the patch are moved out of the receipt because nothing reads it after this
    // point.
    co_return MailActionCommit{std::move(applied.snapshot), std::move(issues), std::move(applied.patch)};
}

// Flags are written through the workspace actor alone, with no journal entry and no wait for a
// cloud answer. The actor reports failure inside its outcome, which is turned into a throw here so
// that callers handle both kinds of commit in the same way.
QCoro::Task<EmailWorkspaceMailActions::MailActionCommit>
EmailWorkspaceMailActions::commitFlagChange(MailMessageAction action, ChunkedList<EmailMessageProjection> messages,
                                            quint64 generation)
{
    checkSession(Self(this), generation);
    m_context.setIsOffline(false);
    QList<MailMessageActionRequest> requests;
    // The requests take copies of the messages, one per message, and are sent as a single batch,
    // so the thread's flags come back in one snapshot and one patch.
    for (const EmailMessageProjection &message : std::as_const(messages))
        requests.append({action, message});
    EmailWorkspaceActor::Outcome outcome =
        co_await m_context.workspaceActor()->applyMessageActions(std::move(requests));
    // A flag that the store did not keep must not be reported as done.
    if (outcome.failed())
        std::rethrow_exception(outcome.error);
    co_return MailActionCommit{std::move(outcome.snapshot), {}, std::move(outcome.patch)};
}

QCoro::Task<EmailMailCommandEntry> EmailWorkspaceMailActions::dispatchAndAwaitAnswer(EmailMailCommandEntry prepared,
                                                                                     quint64 generation)
{
    // On the way out the commit stops waiting for the answer: the operation is recorded, and
    // what follows it in the chain is recorded too, however long the cloud takes.
    const Self self(this);
    // The sending runs as a task of its own, held by a shared pointer, so that this coroutine can
    // stop waiting without being the thing that performs the request.
    const std::shared_ptr<WorkspaceTask<EmailMailCommandEntry>> sending = startDispatch(std::move(prepared));
    const std::shared_ptr<WorkspaceTaskGate> answer = keepExitGate(WorkspaceTaskGate::following(sending));
    co_await answer->opened();
    checkSession(self, generation);
    // The gate can open for two reasons: the sending finished, or the exit released it. If the
    // task is still running it was the exit, and waiting on it now would hold up the way out, so
    // the commit is cancelled instead.
    if (!sending->isFinished())
        throw CancellationError();
    std::optional<EmailMailCommandEntry> answered;
    std::exception_ptr turnedAway;
    try {
        auto awaited = co_await sending->wait();
        answered = std::move(awaited);
    } catch (...) {
        // The failure is kept and dealt with after the handler, so that the signal is emitted and
        // the exception rethrown from one place. An empty pointer afterwards means that the answer
        // arrived.
        turnedAway = std::current_exception();
    }
    if (turnedAway) {
        // Turned away for a while (a rate limit, a server error, a cut connection), it goes out
        // again in this session, under its id, when the cloud answers again.
        if (self)
            Q_EMIT self->operationTurnedAway(turnedAway, generation);
        // The caller still gets the failure even though a resend may follow, because it has to
        // choose the text to show and release what it put on screen.
        std::rethrow_exception(turnedAway);
    }
    checkSession(self, generation);
    EmailMailCommandEntry dispatched = std::move(*answered);
    co_return dispatched;
}

// --- Outcomes. ---

QString EmailWorkspaceMailActions::mailActionIssueLine(const MailBatchActionIssue &issue) const
{
    // The email ID stands in for the subject when the message is not in the current snapshot.
    // Underscores in the reason become spaces: subject "Invoice" with reason "not_found" reads
    // "Invoice: not found".
    QString subject = issue.detail.emailId;
    for (const EmailMessageProjection &message : m_context.snapshot().messages) {
        if (message.id == issue.detail.emailId) {
            subject = message.subject.toString();
            break;
        }
    }
    return subject + u": "_s + QString(issue.detail.reason).replace(u'_', u' ');
}

// At most five issues are spelled out, followed by the closing line, so seven issues give five
// lines and the notice. The full list stays available through setMailActionIssues. Callers ask for
// a summary only when there is at least one issue; an empty list would begin with a line break.
QString EmailWorkspaceMailActions::mailActionIssueSummary(const QList<MailBatchActionIssue> &issues) const
{
    QStringList lines;
    for (qsizetype i = 0; i < std::min<qsizetype>(5, issues.size()); ++i)
        lines.append(mailActionIssueLine(issues.at(i)));
    return lines.join(u'\n') + u"\nNo unconfirmed action will be repeated automatically."_s;
}

// Mailbox actions are left out because inverseAction has no opposite for them. The caller passes
// only confirmed threads, so an undo never reverses a change that did not go through.
void EmailWorkspaceMailActions::recordUndo(MailMessageAction action, const QSet<QString> &threadIDs)
{
    if (isMailboxAction(action))
        return;
    EmailUndoEntry entry;
    entry.id = QUuid::createUuid();
    entry.originalAction = action;
    // The IDs come from a set, so their order carries no meaning. undoLastAction turns them back
    // into a set before matching.
    entry.threadIDs = QStringList(threadIDs.cbegin(), threadIDs.cend());
    entry.createdAt = Date::now();
    modifyUndoStack([&](EmailUndoStack &stack) { stack.push(entry); });
}

// Describes the most recent failure by the two flags that commitThreadAction sets. It must be
// called before another commitThreadAction starts, since that one clears both flags at its
// beginning.
QString EmailWorkspaceMailActions::unconfirmedOrRetrying(MailMessageAction action) const
{
    if (m_lastFailureRetries)
        return retryingActionText;
    if (m_lastFailureRefused)
        return refusedActionText;
    // With neither flag set, only archive and trash point the user to Mail operations; the
    // remaining actions get the plain failure text.
    return action == MailMessageAction::archive || action == MailMessageAction::trash ? unconfirmedText : failedText;
}

// Commits one thread without an overlay and returns true only when every message was confirmed.
// Failures end here as status and error texts and are not thrown on, so commitMailboxAction can go
// on to its next thread and applyUndo can simply count the successes.
QCoro::Task<bool> EmailWorkspaceMailActions::commitThreadAction(MailMessageAction action, EmailThreadProjection thread)
{
    // Both flags are cleared before the first early return. Otherwise an offline or empty attempt
    // would leave the previous failure's flags behind, and the caller would report a retry that
    // does not concern this action.
    m_lastFailureRetries = false;
    m_lastFailureRefused = false;
    if (m_context.isOffline()) {
        m_context.report(offlineActionText);
        co_return false;
    }
    ChunkedList<EmailMessageProjection> messages = targetMessages(action, thread);
    if (messages.isEmpty()) {
        m_context.setStatusMessage(emptyMailActionMessage(action, 1));
        co_return false;
    }
    if (!m_context.cloudSessionIsAuthorized()) {
        m_context.setStatusMessage(signInText);
        co_return false;
    }
    // The generation is taken before the first suspension, so an answer that arrives after a
    // sign-out or a new sign-in no longer matches and is dropped.
    const quint64 generation = m_context.cloudSessionGeneration();
    m_context.setStatusMessage(statusText(action) + u"..."_s);
    const Self self(this);
    std::exception_ptr failure;
    std::optional<MailActionCommit> commit;
    try {
        auto awaited = co_await commitMailAction(action, std::move(messages), generation);
        commit = std::move(awaited);
    } catch (...) {
        failure = std::current_exception();
    }
    // On the way out nothing more is shown: the change is recorded, or it is lost whatever the
    // screen would say.
    if (!self || !m_context.isCurrentSession(generation) || m_context.commitsOnlyRecord())
        co_return false;
    if (commit) {
        // The snapshot is adopted before the issues are examined, because a commit with issues can
        // still have changed some messages. The result is false in that case all the same: one
        // unconfirmed message out of four makes the thread unconfirmed.
        m_context.setSnapshot(commit->snapshot, commit->patch);
        setMailActionIssues(commit->issues);
        m_storage.scheduleUsageReload();
        if (!commit->issues.isEmpty()) {
            m_context.setStatusMessage(u"Some messages were not confirmed."_s);
            m_context.setLastErrorMessage(mailActionIssueSummary(commit->issues));
            co_return false;
        }
        m_context.setStatusMessage(statusText(action));
        co_return true;
    }
    m_context.setLastErrorMessage(emailDisplayMessage(failure));
    if (isOfflineError(failure))
        m_context.setIsOffline(true);
    // Turned away for a while, the operation goes out again by itself: the toast says so.
    const EmailMailCommandsViewModel::Refusal refusal = EmailMailCommandsViewModel::refusalOf(failure);
    // At most one flag ends up set, since the refusal is a single value. When it is neither
    // passing nor final, both stay false and the wording falls back to the action's own.
    m_lastFailureRetries = refusal == EmailMailCommandsViewModel::Refusal::passing;
    m_lastFailureRefused = refusal == EmailMailCommandsViewModel::Refusal::final;
    m_context.setStatusMessage(unconfirmedOrRetrying(action));
    co_return false;
}

// Commits the threads one after the other and waits for each before starting the next. Nothing is
// overlaid first: the list changes as each commit brings in its snapshot, and the selection and
// focus are settled once at the end.
QCoro::Task<> EmailWorkspaceMailActions::commitMailboxAction(MailMessageAction action,
                                                             ChunkedList<EmailThreadProjection> threads,
                                                             std::optional<QStringList> renderedThreadIDs,
                                                             ThreadActionFocusPreference preference)
{
    const Self self(this);
    QSet<QString> ids;
    for (const EmailThreadProjection &thread : std::as_const(threads))
        ids.insert(thread.id);
    // The next thread is chosen while the affected threads are still in the list. After the
    // commits their positions would be gone, and with them the neighbour to move to.
    const std::optional<QString> nextFocus = nextFocusThreadID(ids, renderedThreadIDs, preference);
    QSet<QString> confirmed;
    for (const EmailThreadProjection &thread : std::as_const(threads)) {
        const bool done = co_await commitThreadAction(action, thread);
        if (!self)
            co_return;
        if (done)
            confirmed.insert(thread.id);
    }
    if (m_context.commitsOnlyRecord())
        co_return;
    if (!threads.isEmpty()) {
        if (!confirmed.isEmpty())
            m_context.report(statusText(action));
        else
            m_context.report(unconfirmedOrRetrying(action));
    }
    const QStringList visible = m_threadList.visibleFilteredThreadOrder(renderedThreadIDs);
    const QSet<QString> visibleSet(visible.cbegin(), visible.cend());
    // Threads that left the list must not stay selected, or the next action would reach messages
    // the user cannot see. With A, B and C selected and A, C and D visible, A and C remain.
    QSet<QString> trimmed = m_context.selection()->selectedThreadIDs();
    trimmed.intersect(visibleSet);
    m_context.selection()->setSelectedThreadIDs(trimmed);
    if (action == MailMessageAction::archive || action == MailMessageAction::trash) {
        focusAfterRemoval(nextFocus, confirmed, renderedThreadIDs);
    } else if (m_context.selection()->selectedThreadID()
               && !visibleSet.contains(*m_context.selection()->selectedThreadID())) {
        focusAfterRemoval(nextFocus, confirmed, renderedThreadIDs);
    }
}

// Adds one target's commit to the running result. The latest snapshot replaces the one before,
// while patches and issues pile up in commit order. The thread goes into exactly one of the two ID
// sets, and a single issue is enough to put it among the failed ones.
void EmailWorkspaceMailActions::OptimisticOutcome::take(const QString &threadID, MailActionCommit commit)
{
    latest = commit.snapshot;
    if (commit.patch)
        patches.append(std::move(*commit.patch));
    else
        everyCommitPatched = false;
    issues.append(commit.issues);
    if (!commit.issues.isEmpty())
        failedIDs.insert(threadID);
    else
        confirmedIDs.insert(threadID);
}

// The summary is made before the commit is moved into the outcome, since its issues belong to the
// outcome from then on.
void EmailWorkspaceMailActions::noteTargetCommitted(OptimisticOutcome &outcome, const QString &threadID,
                                                    MailActionCommit commit)
{
    if (!commit.issues.isEmpty())
        m_context.setLastErrorMessage(mailActionIssueSummary(commit.issues));
    outcome.take(threadID, std::move(commit));
}

// Nothing is added to the snapshot or the patches here, so earlier successful targets of the same
// action keep their results, and latest stays empty if no target succeeded.
void EmailWorkspaceMailActions::noteTargetFailed(OptimisticOutcome &outcome, const QString &threadID,
                                                 std::exception_ptr failure)
{
    m_context.setLastErrorMessage(emailDisplayMessage(failure));
    if (isOfflineError(failure))
        m_context.setIsOffline(true);
    outcome.failedIDs.insert(threadID);
}

// Second half of an optimistic action: the list already shows the change, and this commits it
// target by target and then replaces the overlay with the stored state. A failed target does not
// stop the others. The context is taken by value, so its targets stay valid across every
// suspension.
QCoro::Task<> EmailWorkspaceMailActions::commitOptimisticAction(EmailOptimisticActionContext context)
{
    const Self self(this);
    const quint64 generation = context.cloudSessionGeneration;
    // The lambda tests self before it reads the context, so it can be called after any co_await,
    // even when the object was destroyed in the meantime.
    const auto current = [&] { return self && m_context.isCurrentSession(generation); };
    if (!current())
        co_return;
    const MailMessageAction action = context.entry.action;
    OptimisticOutcome outcome;
    for (const EmailLocalActionTarget &target : context.entry.targets) {
        if (!current())
            co_return;
        std::exception_ptr failure;
        std::optional<MailActionCommit> commit;
        try {
            // commitMailAction takes its list by value and moves it onward, so it is given a copy,
            // and the overlay entry keeps its targets unchanged.
            ChunkedList<EmailMessageProjection> messages = target.messages;
            auto awaited = co_await commitMailAction(action, std::move(messages), generation);
            commit = std::move(awaited);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!current())
            co_return;
        // On the way out every target is recorded and nothing is shown of it.
        if (m_context.commitsOnlyRecord())
            continue;
        if (commit)
            noteTargetCommitted(outcome, target.threadID, std::move(*commit));
        else
            noteTargetFailed(outcome, target.threadID, failure);
    }
    if (!current() || m_context.commitsOnlyRecord())
        co_return;
    // The list of the whole action replaces the previous one, so an action without issues also
    // clears what an earlier one left.
    setMailActionIssues(outcome.issues);
    // The overlay entry goes before the new snapshot is announced. If it were still there, the
    // optimistic change would be laid over the real state, and a failed target would go on looking
    // as if it had succeeded.
    m_overlay.remove(context.entry.id);
    // This runs before the failure branch on purpose of partial success: with three targets and
    // one failure, the two confirmed threads can still be undone.
    if (!outcome.confirmedIDs.isEmpty())
        recordUndo(action, outcome.confirmedIDs);
    if (!outcome.failedIDs.isEmpty()) {
        co_await rollBackFailedTargets(action, std::move(outcome), context.focusContext.renderedThreadIDs, generation);
        co_return;
    }
    if (outcome.latest)
        Q_EMIT actorSnapshotReached(
            *outcome.latest, outcome.everyCommitPatched ? outcome.patches : QList<EmailWorkspaceSnapshotPatch>());
    m_context.report(statusText(action));
}

// Shows the stored state after at least one target failed. The overlay entry is already removed,
// so adopting the snapshot is what makes the failed threads look as they did before, while
// confirmed targets keep their change.
QCoro::Task<> EmailWorkspaceMailActions::rollBackFailedTargets(MailMessageAction action, OptimisticOutcome outcome,
                                                               std::optional<QStringList> renderedThreadIDs,
                                                               quint64 generation)
{
    const Self self(this);
    // Roll back to the actor's current snapshot, not the copy taken when the action began:
    // that copy would drop every change adopted while the commit ran.
    // No co_await inside a conditional expression: GCC 12 destroys its result twice.
    EmailWorkspaceSnapshot fallback;
    // If some target committed, its snapshot is at hand and its patches lead up to it. If none
    // did, the actor is asked, and the signal carries no patches because there is no known step
    // from the shown state.
    if (outcome.latest)
        fallback = *outcome.latest;
    else {
        auto awaited = co_await m_context.workspaceActor()->currentSnapshot();
        fallback = std::move(awaited);
    }
    if (!self || !m_context.isCurrentSession(generation))
        co_return;
    Q_EMIT actorSnapshotReached(fallback,
                                outcome.latest && outcome.everyCommitPatched ? outcome.patches
                                                                             : QList<EmailWorkspaceSnapshotPatch>());
    const QList<MailBatchActionIssue> &issues = outcome.issues;
    // Issues mean that the cloud answered but left messages unconfirmed, so they are counted: one
    // gives "1 message not confirmed.", three give "3 messages not confirmed." Without issues the
    // targets failed by exception, and the action's own failure word is used.
    const QString text = !issues.isEmpty()
        ? QString(QString::number(issues.size()) + (issues.size() == 1 ? u" message"_s : u" messages"_s)
                  + u" not confirmed. Unresolved messages remain in the list."_s)
        : QString(failureWord(action) + u". The message is back in the list."_s);
    m_context.report(text);
    // Focus returns to a failed thread only when nothing is selected, so a thread the user has
    // opened since is left alone. The walk follows the visible order, which makes the topmost
    // failed thread the one that is focused.
    if (!m_context.selection()->selectedThreadID()) {
        const QStringList visible = m_threadList.visibleFilteredThreadOrder(renderedThreadIDs);
        for (const QString &id : visible) {
            if (outcome.failedIDs.contains(id)) {
                m_focus.focusThread(id, true, true);
                break;
            }
        }
    }
}

// Returns how many threads were confirmed. The counter is shared with the queued jobs, so it stays
// valid for a job that outlives this coroutine.
QCoro::Task<int> EmailWorkspaceMailActions::applyUndo(MailMessageAction action,
                                                      ChunkedList<EmailThreadProjection> threads)
{
    // Each undo takes its turn in its account's chain, like every other change. Beside the chain
    // it raced whatever had joined it since (the read mark of the thread shown next, another key):
    // each commit ends by showing the store's snapshot of its own moment, and the one that ended
    // last brought back the state the other had just changed.
    const auto count = std::make_shared<int>(0);
    QList<std::shared_ptr<WorkspaceTask<>>> queued;
    for (const EmailThreadProjection &thread : std::as_const(threads)) {
        const QString accountKey = toRaw(thread.provider) + u':' + thread.accountId;
        enqueueCommit(accountKey, [action, thread, count](Self self, qint64) -> QCoro::Task<> {
            const bool done = co_await self->commitThreadAction(action, thread);
            if (done)
                ++*count;
        });
        // The task is read from the map right after queueing, while it still stands for the chain
        // that includes this job. Two threads of one account may yield two tasks; all of them are
        // awaited before the count is read.
        if (std::shared_ptr<WorkspaceTask<>> task = m_actionCommitTasksByAccountID.value(accountKey))
            queued.append(std::move(task));
    }
    for (const std::shared_ptr<WorkspaceTask<>> &task : std::as_const(queued))
        co_await task->waitQuietly();
    co_return *count;
}

// Read and flag actions swap with their opposites. Other actions come back unchanged, which
// undoLastAction does not meet through recordUndo, since that keeps mailbox actions off the stack.
MailMessageAction EmailWorkspaceMailActions::inverseAction(MailMessageAction action)
{
    switch (action) {
    case MailMessageAction::markRead: return MailMessageAction::markUnread;
    case MailMessageAction::markUnread: return MailMessageAction::markRead;
    case MailMessageAction::flag: return MailMessageAction::unflag;
    case MailMessageAction::unflag: return MailMessageAction::flag;
    default: return action;
    }
}

// Takes back the newest entry by committing the opposite action on its threads. commitThreadAction
// records no undo entry of its own, so an undo does not put a new step on the stack.
QCoro::Task<> EmailWorkspaceMailActions::undoLastAction()
{
    if (!m_undoStack.canUndo()) {
        // Signed out (the trial mailbox too) no change was ever made to take back: the key says
        // why, as the change itself did.
        if (!m_context.cloudSessionIsAuthorized())
            m_context.report(signInText);
        co_return;
    }
    std::optional<EmailUndoEntry> entry;
    // popTop fills the entry through the captured reference. The canUndo test above is what allows
    // entry to be dereferenced afterwards without another check.
    modifyUndoStack([&entry](EmailUndoStack &stack) { entry = stack.popTop(); });
    // The entry is consumed whatever follows: a failed or partial undo is not put back.
    const QSet<QString> ids(entry->threadIDs.cbegin(), entry->threadIDs.cend());
    // The threads are looked up in the current snapshot, because the entry keeps only IDs and the
    // commit needs today's state. Threads that have disappeared are left out and do not count as
    // failures: with three recorded and one gone, two confirmations are a full success.
    ChunkedList<EmailThreadProjection> threads;
    for (const EmailThreadProjection &thread : std::as_const(m_context.snapshot().threads)) {
        if (ids.contains(thread.id))
            threads.append(thread);
    }
    if (threads.isEmpty()) {
        m_context.report(u"Nothing to undo \u2014 those messages are no longer available."_s);
        co_return;
    }
    const Self self(this);
    // The count is taken before the list is moved into applyUndo, after which its size could no
    // longer be relied on.
    const qsizetype wanted = threads.size();
    const MailMessageAction inverse = inverseAction(entry->originalAction);
    const int confirmed = co_await applyUndo(inverse, std::move(threads));
    if (!self || m_context.commitsOnlyRecord())
        co_return;
    if (confirmed == wanted) {
        m_context.report(entry->label() + u" \u2014 updated "_s + QString::number(confirmed)
                         + (confirmed == 1 ? u" thread."_s : u" threads."_s));
    } else {
        m_context.report(u"Undo could not be confirmed for every thread."_s);
    }
}

// --- Entry points. ---

bool EmailWorkspaceMailActions::perform(MailMessageAction action, const EmailVisibleThreadActionContext &context)
{
    switch (action) {
    case MailMessageAction::archive:
    case MailMessageAction::trash:
        return requestMailboxAction(action, context.selectedThreads,
                                    ThreadActionFocusContext{context.renderedThreadIDs, context.focusPreference});
    case MailMessageAction::unarchive:
    case MailMessageAction::untrash:
        startRestore(action, context.selectedThreads, context.renderedThreadIDs, context.focusPreference);
        return true;
    default: break;
    }
    if (auto optimistic = beginOptimisticAction(action, context)) {
        enqueueActionCommit(std::move(*optimistic));
        return true;
    }
    return false;
}

// For callers that hold only threads. Mailbox actions are routed here directly; for read and flag
// actions a full context is built and passed to the overload above, so both share one optimistic
// path.
bool EmailWorkspaceMailActions::perform(MailMessageAction action, const ChunkedList<EmailThreadProjection> &threads,
                                        const std::optional<QStringList> &renderedThreadIDs,
                                        ThreadActionFocusPreference preference)
{
    switch (action) {
    case MailMessageAction::archive:
    case MailMessageAction::trash:
        return requestMailboxAction(action, threads, ThreadActionFocusContext{renderedThreadIDs, preference});
    case MailMessageAction::unarchive:
    case MailMessageAction::untrash: startRestore(action, threads, renderedThreadIDs, preference); return true;
    default: break;
    }
    EmailVisibleThreadActionContext context;
    // Without an order from the caller, the cached filtered list is used, so that choosing the
    // next thread still has a list to work from.
    context.renderedThreadIDs =
        renderedThreadIDs ? *renderedThreadIDs : m_threadList.currentFilteredThreadsCache().threadIDs;
    for (const EmailThreadProjection &thread : threads)
        context.selectedThreadIDs.insert(thread.id);
    context.selectedThreads = threads;
    context.focusPreference = preference;
    context.interactionStartedAt = Date::now();
    return perform(action, context);
}

// Runs the restore without making the caller wait. The task holds only a guarded pointer to this
// object and checks it before starting, and it owns its copies of the threads and the rendered
// order.
void EmailWorkspaceMailActions::startRestore(MailMessageAction action, ChunkedList<EmailThreadProjection> threads,
                                             std::optional<QStringList> renderedThreadIDs,
                                             ThreadActionFocusPreference preference)
{
    auto task = WorkspaceTask<>::start([self = Self(this), action, threads = std::move(threads),
                                        rendered = std::move(renderedThreadIDs),
                                        preference](CancellationToken) -> QCoro::Task<> {
        if (self)
            co_await self->commitMailboxAction(action, threads, rendered, preference);
    });
    // Keeping the task in the list holds on to it while it runs. Finished ones are cleared
    // whenever another restore begins, so the list does not grow with every restore.
    m_restoreTasks.append(task);
    m_restoreTasks.removeIf([](const auto &t) { return t->isFinished(); });
}

// The awaitable counterpart of perform: it returns after the commit and its follow-up have run.
// Here the commit is awaited directly, where perform hands it to enqueueActionCommit. Success or
// failure is visible only through the reported texts and the state, as nothing is returned.
QCoro::Task<> EmailWorkspaceMailActions::performAndWait(MailMessageAction action,
                                                        ChunkedList<EmailThreadProjection> threads,
                                                        std::optional<QStringList> renderedThreadIDs,
                                                        ThreadActionFocusPreference preference)
{
    if (isMailboxAction(action)) {
        co_await commitMailboxAction(action, std::move(threads), std::move(renderedThreadIDs), preference);
        co_return;
    }
    EmailVisibleThreadActionContext context;
    context.renderedThreadIDs =
        renderedThreadIDs ? *renderedThreadIDs : m_threadList.currentFilteredThreadsCache().threadIDs;
    for (const EmailThreadProjection &thread : std::as_const(threads))
        context.selectedThreadIDs.insert(thread.id);
    context.selectedThreads = std::move(threads);
    context.focusPreference = preference;
    context.interactionStartedAt = Date::now();
    if (auto optimistic = beginOptimisticAction(action, context))
        co_await commitOptimisticAction(std::move(*optimistic));
}

// A mixed selection moves to one common state: one unread thread among five gives markRead for all
// five, and markUnread comes only when every thread is read. An empty list also gives markUnread,
// because any_of is false for it.
MailMessageAction EmailWorkspaceMailActions::toggledReadAction(const ChunkedList<EmailThreadProjection> &threads)
{
    return std::any_of(threads.cbegin(), threads.cend(), [](const auto &t) { return t.isUnread; })
        ? MailMessageAction::markRead
        : MailMessageAction::markUnread;
}

// Mirrors the read toggle with the test reversed: one unflagged thread is enough to flag them all,
// and only a fully flagged selection, or an empty one, gives unflag.
MailMessageAction EmailWorkspaceMailActions::toggledFlagAction(const ChunkedList<EmailThreadProjection> &threads)
{
    return std::any_of(threads.cbegin(), threads.cend(), [](const auto &t) { return !t.isFlagged; })
        ? MailMessageAction::flag
        : MailMessageAction::unflag;
}

// --- The optimistic start. ---

std::optional<EmailWorkspaceMailActions::EmailOptimisticActionContext>
EmailWorkspaceMailActions::beginOptimisticAction(MailMessageAction action,
                                                 const EmailVisibleThreadActionContext &context)
{
    if (isMailboxAction(action))
        return std::nullopt;
    ChunkedList<EmailThreadProjection> eligible;
    for (const EmailThreadProjection &thread : context.selectedThreads) {
        // A thread with a change still in flight is skipped, so two overlays never compete for it.
        // With three threads selected and one pending, the action goes on with the other two.
        if (!m_overlay.hasPendingThread(thread.id))
            eligible.append(thread);
    }
    QList<EmailLocalActionTarget> targets;
    const EmailMailboxInteractionIndex &index = m_threadList.currentMailboxInteractionIndex();
    for (const EmailThreadProjection &thread : std::as_const(eligible)) {
        ChunkedList<EmailMessageProjection> messages =
            m_rows.contains(thread.id) ? m_rows.messages(thread.id) : index.messagesOfThread(thread.id);
        // The rows are derived on a worker after each snapshot and can trail it for a moment; the
        // receipt is checked against the stored message, so each target is taken as the snapshot
        // holds it now. A read state from before the last change would read as a newer change
        // made meanwhile, and the receipt would be dropped while the cloud kept the change.
        for (EmailMessageProjection &message : messages)
            if (const EmailMessageProjection *current = index.messageByID(message.id))
                message = *current;
        if (!messages.isEmpty())
            targets.append({thread.id, std::move(messages)});
    }
    if (targets.isEmpty()) {
        m_context.report(emptyMailActionMessage(action, eligible.isEmpty() ? 1 : eligible.size()));
        return std::nullopt;
    }
    // All targets are checked before the first change is shown, and one refusal stops the whole
    // action. A selection is therefore not left half changed on screen.
    for (const EmailLocalActionTarget &target : std::as_const(targets)) {
        if (const auto refusal = mailActionPreflightMessage(action, target.messages)) {
            m_context.report(*refusal);
            return std::nullopt;
        }
    }
    if (!m_context.cloudSessionIsAuthorized())
        return std::nullopt;

    const quint64 generation = m_context.cloudSessionGeneration();
    // The IDs are copied out before the targets are moved into the overlay, because both focus
    // steps below need them.
    QSet<QString> threadIDs;
    for (const EmailLocalActionTarget &target : std::as_const(targets))
        threadIDs.insert(target.threadID);
    const std::optional<QString> nextFocus = nextFocusThreadID(threadIDs, context);
    EmailLocalActionOverlayEntry entry = m_overlay.add(action, std::move(targets));
    // This copy of the stored state is taken without the optimistic change, which lives only in
    // the overlay.
    EmailWorkspaceSnapshot preActionDurableBase = m_context.snapshot();

    const QHash<QString, EmailThreadProjection> overlaid =
        EmailOverlaidSnapshot::overlaidThreads(entry, m_threadList.currentMailboxInteractionIndex());
    // A derivation already running began without this entry and could bring the old rows back over
    // the change, so it is cancelled before the overlaid threads are announced. A new one is then
    // scheduled to catch up.
    m_threadList.cancelAllMailDerivation();
    Q_EMIT threadsOverlaid(overlaid);
    m_threadList.scheduleAllMailDerivation(150);

    m_focus.setRapidThreadNavigationUntil(Date::now().addingSeconds(0.35));
    m_context.setStatusMessage(statusText(action) + u" in background..."_s);
    focusAfterOptimisticAction(nextFocus, threadIDs, context.renderedThreadIDs);
    startOverlaidSnapshotRefresh(entry.id, generation);
    return EmailOptimisticActionContext{entry,
                                        ThreadActionFocusContext{context.renderedThreadIDs, context.focusPreference},
                                        generation, std::move(preActionDurableBase)};
}

} // namespace halvic
