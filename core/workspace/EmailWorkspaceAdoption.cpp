/*
 * Applies what the workspace actor and the hydration coordinator return to the shared context, and
 * drops what belongs to an ended session. Deliveries enter through the handlers and pass through
 * deliver; those that wait on the actor run as static coroutines holding the object weakly,
 * because it may be gone at any suspension. Pages and removals wait for queued snapshot writes, go
 * to the actor, and come back through adoptActorSnapshot, which lays local archives and pending
 * changes over the result. Account lists lead to the filter repair and the purge. Slow store work
 * runs on pool threads, with everything it needs captured by value.
 */
#include "EmailWorkspaceAdoption.h"

#include "EmailWorkspaceActor.h"
#include "EmailWorkspaceContactSuggestions.h"
#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceFocus.h"
#include "EmailWorkspaceSnapshotWrites.h"
#include "EmailWorkspaceStorage.h"

#include "EmailSelectionCoordinator.h"
#include "WorkspaceLogging.h"
#include "core/list/EmailArchiveCoordinator.h"
#include "core/list/EmailLocalActionOverlayCoordinator.h"
#include "core/list/EmailOverlaidSnapshot.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailProjectionStore.h"
#include "core/store/EmailStorageHelpers.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace halvic {

namespace {

/// One delivery of the hydration coordinator: nothing once the model is gone. The arguments live
/// in this frame, not in the handler's closure, which the coordinator may replace meanwhile.
template<typename Arg>
QCoro::Task<> deliver(QPointer<EmailWorkspaceAdoption> self, quint64 generation, Arg arg,
                      QCoro::Task<> (EmailWorkspaceAdoption::*operation)(Arg, quint64))
{
    // Nothing of self is used after the await, so the model may go away while the operation runs.
    if (self)
        co_await ((*self).*operation)(std::move(arg), generation);
}

/// Deletes stored bodies off the GUI thread; a failure leaves them on disk.
QCoro::Task<> removeStoredBodies(std::shared_ptr<EmailContentStore> contentStore, QStringList ids)
{
    // The worker holds its own reference to the store and its own copy of the ids, so the deletion
    // can finish even if the model is destroyed meanwhile.
    QFuture<void> removal = QtConcurrent::run([contentStore, ids] {
        try {
            // Caught on the worker thread: an exception stored in the future would otherwise be
            // rethrown at the await and end the caller's remaining steps.
            contentStore->removeMessageContent(ids);
        } catch (...) {
            qCInfo(lcWorkspace, "stored bodies of removed messages could not be deleted");
        }
    });
    co_await removal;
}

// Runs on a pool thread, inside a queued write. Swallowing the failure lets that write end
// normally for whatever waits on the queue.
void persistAdoptedSnapshot(const std::shared_ptr<EmailProjectionStore> &store, const EmailWorkspaceSnapshot &snapshot)
{
    try {
        store->saveSnapshotInBackground(snapshot);
    } catch (...) {
        // The adjusted snapshot stays in memory and is adjusted again at the next adoption.
    }
}

// Joins the parts without normalising them, so two spellings of one account id give two different
// keys. The purge needs exactly that, while comparisons between accounts go through
// EmailProjectionStore::accountKey.
QString rawAccountKey(MailProvider provider, const QString &accountId)
{
    return toRaw(provider) + u':' + accountId;
}

/// The normalised account keys of every message, thread, draft and sync run.
QSet<QString> accountIdentityKeys(const EmailWorkspaceSnapshot &snapshot)
{
    // Drafts and sync runs count as well as mail: an account that left nothing but a draft behind
    // must still be found by the purge. The set folds the many records of one account into one
    // key.
    QSet<QString> keys;
    for (const EmailMessageProjection &message : snapshot.messages)
        keys.insert(EmailProjectionStore::accountKey(message.provider, message.accountId));
    for (const EmailThreadProjection &thread : snapshot.threads)
        keys.insert(EmailProjectionStore::accountKey(thread.provider, thread.accountId));
    for (const EmailDraftWorkItem &draft : snapshot.drafts)
        keys.insert(EmailProjectionStore::accountKey(draft.provider, draft.accountId));
    for (const EmailSyncRun &run : snapshot.syncRuns)
        keys.insert(EmailProjectionStore::accountKey(run.provider, run.accountId));
    return keys;
}

} // namespace

// The collaborators are kept by reference and not owned, so each must outlive this object.
EmailWorkspaceAdoption::EmailWorkspaceAdoption(EmailWorkspaceContext &context, EmailWorkspaceStorage &storage,
                                               EmailWorkspaceSnapshotWrites &snapshotWrites, EmailWorkspaceFocus &focus,
                                               EmailWorkspaceContactSuggestions &contactSuggestions,
                                               EmailArchiveCoordinator &archives,
                                               EmailLocalActionOverlayCoordinator &overlays)
    : m_context(context)
    , m_storage(storage)
    , m_snapshotWrites(snapshotWrites)
    , m_focus(focus)
    , m_contactSuggestions(contactSuggestions)
    , m_archives(archives)
    , m_overlays(overlays)
{
}

EmailWorkspaceAdoption::~EmailWorkspaceAdoption() = default;

void EmailWorkspaceAdoption::adoptActorSnapshot(const EmailWorkspaceSnapshot &snapshot,
                                                const QList<EmailWorkspaceSnapshotPatch> &patches)
{
    // What the store does not know yet stays on screen: threads archived here leave the inbox,
    // and read or flag changes still in flight stay applied.
    auto [archived, changed] = EmailOverlaidSnapshot::applyLocalArchiveState(snapshot, m_archives.confirmedThreadIDs());
    // Laid over the archived form, not the plain snapshot, so the result shown carries both
    // adjustments. The archived form stays separate because it alone is written back below.
    auto [overlaid, overlays] = EmailOverlaidSnapshot::applyLocalActionOverlay(m_overlays.entries(), archived);
    // With nothing laid over it, the store's result is shown as the store's changes of it.
    if (!changed && !overlays)
        m_context.setSnapshot(snapshot, patches);
    else
        m_context.setSnapshot(overlaid);
    // The patches describe the step to the store's own snapshot, so an adjusted snapshot was set
    // without them. The write goes through the queue, which later pages and removals wait for
    // before they reach the actor.
    if (changed) {
        // The archive state is written back (the overlay is not: its commits write their own).
        m_snapshotWrites.enqueue([store = m_context.store(), archived = std::move(archived)]() -> QCoro::Task<> {
            // Copied out of the closure into the coroutine's frame, so that the rest of the write
            // does not depend on the closure outliving the suspension.
            const std::shared_ptr<EmailProjectionStore> writer = store;
            const EmailWorkspaceSnapshot written = archived;
            QFuture<void> write = QtConcurrent::run([writer, written] { persistAdoptedSnapshot(writer, written); });
            co_await write;
        });
    }
}

void EmailWorkspaceAdoption::dropConfirmedArchives(const EmailWorkspaceSnapshot &snapshot)
{
    // Called before adoptActorSnapshot for merged and replaced pages, so that archives the
    // snapshot already reflects are no longer laid over it.
    EmailArchiveCoordinator *archives = &m_archives;
    const QSet<QString> confirmed = archives->confirmedThreadIDs();
    if (confirmed.isEmpty())
        return;
    // Only the confirmed threads are looked up: a table of every thread would copy the whole
    // mailbox on each adoption.
    QHash<QString, EmailThreadProjection> threadsByID;
    // One pass over the threads with a set lookup each; the table ends up no larger than the
    // confirmed set.
    for (const EmailThreadProjection &thread : snapshot.threads) {
        if (confirmed.contains(thread.id))
            threadsByID.insert(thread.id, thread);
    }
    // A confirmed id without an entry in the table is a thread the snapshot no longer holds; it is
    // still passed to threadLeftInbox. The ids are gathered first and dropped in one call, so the
    // coordinator is not changed during the loop.
    QSet<QString> left;
    for (const QString &id : confirmed) {
        if (EmailOverlaidSnapshot::threadLeftInbox(id, threadsByID))
            left.insert(id);
    }
    if (!left.isEmpty())
        archives->dropConfirmed(left);
}

void EmailWorkspaceAdoption::startActorAdoption(const EmailWorkspaceSnapshot &snapshot)
{
    // The task captures a copy of the snapshot, so the caller's reference may end, but the actor
    // only as a plain pointer: it has to live until the task is done.
    EmailWorkspaceActor *actor = m_context.workspaceActor();
    // The handle of an earlier adoption is replaced here, so only the latest one can be waited
    // for.
    m_actorAdoptionTask =
        WorkspaceTask<>::start([actor, snapshot](CancellationToken) { return actor->adoptSnapshot(snapshot); });
}

QList<std::shared_ptr<WorkspaceTaskBase>> EmailWorkspaceAdoption::takeActorAdoptionForSignOut()
{
    if (!m_actorAdoptionTask)
        return {};
    // The exchange empties the member, so a second call returns an empty list and the next session
    // starts without an old task.
    return {std::exchange(m_actorAdoptionTask, nullptr)};
}

// --- The hydration handlers and their deliveries. ---

EmailBackendHydrationHandlers EmailWorkspaceAdoption::makeHydrationHandlers(quint64 generation)
{
    // Each handler holds this collaborator weakly and carries the generation it was made for: a
    // delivery of an ended session finds the model gone or the generation stale and drops it.
    const Self self(this);
    // The lambdas are not coroutines themselves: each moves its argument into deliver's frame and
    // returns that task.
    EmailBackendHydrationHandlers handlers;
    handlers.accountsChanged = [self, generation](QList<EmailBackendAccount> accounts) {
        return deliver(self, generation, std::move(accounts), &EmailWorkspaceAdoption::applyHydratedAccounts);
    };
    handlers.replaceMessages = [self, generation](ChunkedList<EmailMessageProjection> messages) {
        return deliver(self, generation, std::move(messages), &EmailWorkspaceAdoption::replaceHydratedMessages);
    };
    handlers.upsertMessages = [self, generation](ChunkedList<EmailMessageProjection> messages) {
        return deliver(self, generation, std::move(messages), &EmailWorkspaceAdoption::upsertHydratedMessages);
    };
    handlers.removeMessages = [self, generation](QStringList ids) {
        return deliver(self, generation, std::move(ids), &EmailWorkspaceAdoption::removeMessages);
    };
    handlers.activityChanged = [self, generation](EmailBackendSyncActivity activity) {
        return deliver(self, generation, std::move(activity), &EmailWorkspaceAdoption::applySyncActivity);
    };
    return handlers;
}

QCoro::Task<> EmailWorkspaceAdoption::applyHydratedAccounts(QList<EmailBackendAccount> accounts, quint64 generation)
{
    // Suspends only in the purge, its last step: nothing here is touched after it.
    if (!m_context.isCurrentSession(generation))
        co_return;
    // Must come before the purge, which reads the cached connections to decide which accounts are
    // gone.
    m_context.setCachedConnections(accounts);
    QSet<QString> ids;
    for (const EmailBackendAccount &account : std::as_const(accounts))
        ids.insert(account.id);
    // Uses the plain account ids, the form the filter holds, not the normalised keys the purge
    // compares.
    repairAccountFilter(ids);
    // True lets an empty list count: when the coordinator reports no accounts at all, the records
    // of every stored account are purged.
    const bool purged = co_await purgeDataForDisconnectedAccounts(true, generation);
    Q_UNUSED(purged)
}

QCoro::Task<> EmailWorkspaceAdoption::replaceHydratedMessages(ChunkedList<EmailMessageProjection> messages,
                                                              quint64 generation)
{
    // Not a coroutine itself, so no suspended frame depends on this; the static coroutine gets a
    // weak pointer instead.
    return runReplacement(Self(this), std::move(messages), generation);
}

QCoro::Task<> EmailWorkspaceAdoption::runReplacement(Self self, ChunkedList<EmailMessageProjection> messages,
                                                     quint64 generation)
{
    // The pointer is not tested on entry because the caller has just made it from a live object.
    // An empty page is not turned away here, unlike in runUpsert: it replaces the workspace like
    // any other.
    if (!self->m_context.isCurrentSession(generation))
        co_return;
    // From here on every way out has to clear the flag, unless the model is gone: the two
    // stale-session exits, the catch block and the end of showReplacement.
    self->m_context.setIsApplyingAuthoritativeBackendReplacement(true);
    // Snapshot writes queued earlier finish first, so that an older state is not written over the
    // page saved below.
    co_await self->m_snapshotWrites.waitForTail();
    // The order of the two checks matters: the session may be asked for only through a pointer
    // known to be alive.
    if (!self)
        co_return;
    if (!self->m_context.isCurrentSession(generation)) {
        self->m_context.setIsApplyingAuthoritativeBackendReplacement(false);
        co_return;
    }
    // Declared outside the try block because the result is used after it.
    EmailWorkspaceSnapshot saved;
    try {
        EmailWorkspaceActor *actor = self->m_context.workspaceActor();
        auto awaited = co_await actor->saveBackendPage(std::move(messages));
        saved = std::move(awaited);
    } catch (...) {
        // The await may have failed after the model went away, so the pointer is tested before the
        // flag is cleared. The rethrow then carries the failure through deliver to the
        // coordinator.
        if (self)
            self->m_context.setIsApplyingAuthoritativeBackendReplacement(false);
        throw;
    }
    if (!self)
        co_return;
    if (!self->m_context.isCurrentSession(generation)) {
        self->m_context.setIsApplyingAuthoritativeBackendReplacement(false);
        co_return;
    }
    self->showReplacement(saved);
}

void EmailWorkspaceAdoption::showReplacement(const EmailWorkspaceSnapshot &saved)
{
    // Confirmed archives go first, since adoptActorSnapshot reads them.
    dropConfirmedArchives(saved);
    // No patches: the whole workspace was replaced, so there is no step from the previous snapshot
    // to describe.
    adoptActorSnapshot(saved, {});
    Q_EMIT workspaceReplaced();
    m_focus.repairFocus(std::nullopt);
    m_contactSuggestions.rebuild();
    m_storage.scheduleUsageReload();
    Q_EMIT adoptedMailShown();
    // Cleared last, so slots connected directly to the two signals, and the repair between them,
    // still run with the replacement marked as under way.
    m_context.setIsApplyingAuthoritativeBackendReplacement(false);
}

// A non-null result stands for both checks, the living model and the current session, so callers
// test only the pointer before they use the actor.
QCoro::Task<EmailWorkspaceActor *> EmailWorkspaceAdoption::actorAfterEarlierWrites(Self self, quint64 generation)
{
    if (!self->m_context.isCurrentSession(generation))
        co_return nullptr;
    co_await self->m_snapshotWrites.waitForTail();
    if (!self || !self->m_context.isCurrentSession(generation))
        co_return nullptr;
    EmailWorkspaceActor *actor = self->m_context.workspaceActor();
    co_return actor;
}

QCoro::Task<> EmailWorkspaceAdoption::upsertHydratedMessages(ChunkedList<EmailMessageProjection> messages,
                                                             quint64 generation)
{
    return runUpsert(Self(this), std::move(messages), generation);
}

QCoro::Task<> EmailWorkspaceAdoption::runUpsert(Self self, ChunkedList<EmailMessageProjection> messages,
                                                quint64 generation)
{
    // An empty page changes nothing, so it returns without waiting for the write queue.
    if (messages.isEmpty())
        co_return;
    EmailWorkspaceActor *actor = co_await actorAfterEarlierWrites(self, generation);
    if (!actor)
        co_return;
    // A merge failure arrives as a value in the outcome, not as an exception as in runReplacement,
    // so it is shown as a message and not passed on to the coordinator.
    const EmailWorkspaceActor::Outcome merged = co_await actor->mergeMessages(std::move(messages));
    if (!self || !self->m_context.isCurrentSession(generation))
        co_return;
    if (merged.failed()) {
        // Not shown as merged: the store kept its state, and the next pass delivers the page again.
        self->m_context.setLastErrorMessage(emailDisplayMessage(merged.error));
        co_return;
    }
    // The same order as in showReplacement: let go of settled archives, then lay the remaining
    // ones over the snapshot.
    self->dropConfirmedArchives(merged.snapshot);
    self->adoptActorSnapshot(merged.snapshot, {});
    self->m_storage.scheduleUsageReload();
}

QCoro::Task<> EmailWorkspaceAdoption::removeMessages(QStringList ids, quint64 generation)
{
    return runRemoval(Self(this), std::move(ids), generation);
}

QCoro::Task<> EmailWorkspaceAdoption::runRemoval(Self self, QStringList ids, quint64 generation)
{
    if (ids.isEmpty())
        co_return;
    EmailWorkspaceActor *actor = co_await actorAfterEarlierWrites(self, generation);
    if (!actor)
        co_return;
    // The set drops repeated ids for the actor; the original list is kept for deleting the bodies.
    const QSet<QString> removing(ids.cbegin(), ids.cend());
    const EmailWorkspaceActor::Outcome removed = co_await actor->removeMessages(removing);
    if (!self || !self->m_context.isCurrentSession(generation))
        co_return;
    if (removed.failed()) {
        self->m_context.setLastErrorMessage(emailDisplayMessage(removed.error));
        co_return;
    }
    // The messages leave the screen before their bodies are deleted, so nothing shown still refers
    // to a body already gone.
    self->adoptActorSnapshot(removed.snapshot, {});
    // Fetched while the model is known to be alive. The shared pointer then carries the deletion
    // through without it.
    const std::shared_ptr<EmailContentStore> contentStore = self->m_context.contentStore();
    co_await removeStoredBodies(contentStore, ids);
    if (self)
        self->m_storage.scheduleUsageReload();
}

QCoro::Task<> EmailWorkspaceAdoption::applySyncActivity(EmailBackendSyncActivity activity, quint64 generation)
{
    if (!m_context.isCurrentSession(generation))
        co_return;
    // Emitted for every report of the current session, before the state below changes.
    Q_EMIT syncActivityReported(activity);
    m_context.setIsOffline(activity.isOffline);
    // Three cases: a reported error is shown even while the sync still runs; a running sync
    // without an error leaves the earlier message standing; an ended one without an error clears
    // it. A pass that ended offline without an error therefore clears the message but does not
    // emit cloudAnswersAgain.
    if (activity.lastErrorMessage)
        m_context.setLastErrorMessage(activity.lastErrorMessage);
    else if (!activity.isSyncing)
        m_context.setLastErrorMessage(std::nullopt);
    // A pass that ended well means the cloud answers again.
    if (!activity.isSyncing && !activity.isOffline && !activity.lastErrorMessage)
        Q_EMIT cloudAnswersAgain();
}

// --- Purge of disconnected accounts. ---

QCoro::Task<bool> EmailWorkspaceAdoption::purgeDataForDisconnectedAccounts(bool allowPurgeToEmpty,
                                                                           std::optional<quint64> generation)
{
    // Wrapped for the same reason as the deliveries: the coroutine must not rely on this after a
    // suspension.
    return runPurge(Self(this), allowPurgeToEmpty, generation);
}

QSet<QString> EmailWorkspaceAdoption::disconnectedStoredKeys(bool allowPurgeToEmpty) const
{
    const QList<EmailBackendAccount> &connections = m_context.cachedConnections();
    // Without permission an empty list is not read as every account being disconnected; otherwise
    // all stored records would be up for purging.
    if (connections.isEmpty() && !allowPurgeToEmpty)
        return {};
    // Both sides in the normalised form: an account the cloud lists as "abc" owns the mail
    // stored under "gmail:abc", and must keep it.
    QSet<QString> connected;
    for (const EmailBackendAccount &account : connections)
        connected.insert(EmailProjectionStore::accountKey(account.provider, account.id));
    const EmailWorkspaceSnapshot &current = m_context.snapshot();
    // With records of accounts A, B and C and connections A and D, this leaves B and C; D has no
    // records and plays no part.
    const QSet<QString> disconnected = accountIdentityKeys(current) - connected;
    if (disconnected.isEmpty())
        return {};
    // The store matches the keys as the records hold them.
    QSet<QString> storedKeys;
    // Tests in the normalised form but collects the raw one, so an account stored under two
    // spellings yields both keys. The loops below must cover the same record kinds as
    // accountIdentityKeys, or a disconnected account could yield no stored key and runPurge would
    // stop early.
    const auto collect = [&](MailProvider provider, const QString &accountId) {
        if (disconnected.contains(EmailProjectionStore::accountKey(provider, accountId)))
            storedKeys.insert(rawAccountKey(provider, accountId));
    };
    for (const EmailMessageProjection &message : current.messages)
        collect(message.provider, message.accountId);
    for (const EmailThreadProjection &thread : current.threads)
        collect(thread.provider, thread.accountId);
    for (const EmailDraftWorkItem &draft : current.drafts)
        collect(draft.provider, draft.accountId);
    for (const EmailSyncRun &run : current.syncRuns)
        collect(run.provider, run.accountId);
    return storedKeys;
}

QCoro::Task<bool> EmailWorkspaceAdoption::runPurge(Self self, bool allowPurgeToEmpty, std::optional<quint64> generation)
{
    // Every disconnected key belongs to a record, so no stored key means nothing to purge.
    const QSet<QString> storedKeys = self->disconnectedStoredKeys(allowPurgeToEmpty);
    if (storedKeys.isEmpty())
        co_return false;
    EmailWorkspaceActor *actor = self->m_context.workspaceActor();
    const EmailWorkspaceActor::AccountRemovalOutcome removal = co_await actor->removeAccounts(storedKeys);
    if (!self)
        co_return false;
    // The actor has already done its work by now; a stale generation only keeps its result away
    // from the new session.
    if (generation && !self->m_context.isCurrentSession(*generation))
        co_return false;
    if (removal.failed()) {
        self->m_context.setLastErrorMessage(emailDisplayMessage(removal.error));
        co_return false;
    }
    self->m_context.setSnapshot(removal.snapshot);
    // An account may leave only drafts or sync runs, and then there are no bodies to delete.
    if (!removal.removedMessageIDs.isEmpty()) {
        const std::shared_ptr<EmailContentStore> contentStore = self->m_context.contentStore();
        co_await removeStoredBodies(contentStore, removal.removedMessageIDs);
        if (!self)
            co_return false;
    }
    // Runs after the new snapshot is set, because the focus is checked against the threads that
    // are left.
    self->repairAfterPurge();
    co_return true;
}

void EmailWorkspaceAdoption::repairAfterPurge()
{
    QSet<QString> connectedIDs;
    for (const EmailBackendAccount &account : m_context.cachedConnections())
        connectedIDs.insert(account.id);
    repairAccountFilter(connectedIDs);
    EmailSelectionCoordinator *selection = m_context.selection();
    const EmailWorkspaceSnapshot &snapshot = m_context.snapshot();
    // No focus stays no focus. One whose thread was purged moves to the first thread of the
    // snapshot, or to none when no threads are left.
    if (const std::optional<QString> focus = selection->selectedThreadID()) {
        const bool present = std::any_of(snapshot.threads.cbegin(), snapshot.threads.cend(),
                                         [&](const EmailThreadProjection &thread) { return thread.id == *focus; });
        if (!present) {
            selection->setSelectedThreadID(snapshot.threads.isEmpty() ? std::nullopt
                                                                      : std::optional(snapshot.threads.first().id));
        }
    }
    m_storage.scheduleUsageReload();
}

// An empty filter means all accounts, so a filter whose accounts are all gone widens to everything
// instead of showing nothing.
void EmailWorkspaceAdoption::repairAccountFilter(const QSet<QString> &connected)
{
    EmailSelectionCoordinator *selection = m_context.selection();
    const QSet<QString> filter = selection->selectedAccountFilterIDs();
    if (filter.isEmpty())
        return;
    // With a, b and c connected, a filter of a and x becomes a, while one of a, b, c and x first
    // becomes a, b, c and is then cleared, as it no longer excludes anything.
    QSet<QString> kept = connected & filter;
    if (!connected.isEmpty() && kept.contains(connected))
        kept.clear();
    // An unchanged filter causes neither a selection change nor a save, so this can run at each
    // account delivery.
    if (kept != filter) {
        selection->setSelectedAccountFilterIDs(kept);
        m_context.inboxScopeStore().save(kept);
    }
}

} // namespace halvic
