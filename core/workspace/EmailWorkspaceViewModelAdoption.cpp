/*
 * Takes accounts, messages and sync status delivered for a cloud session into the model, and
 * purges data of accounts no longer connected. Work is tied to a session generation: a coroutine
 * gives up when that generation is no longer current, and checks after a wait that the model still
 * exists. Message changes wait for queued snapshot writes, go to the workspace actor, and come
 * back as a snapshot that adoptActorSnapshot overlays with local state before showing it. The
 * purge shows the actor's snapshot directly.
 */
#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceActor.h"
#include "WorkspaceLogging.h"
#include "core/list/EmailOverlaidSnapshot.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailProjectionStore.h"
#include "core/store/EmailStorageHelpers.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>

namespace halvic {

namespace {

/// Deletes stored bodies off the GUI thread; a failure leaves them on disk.
QCoro::Task<> removeStoredBodies(std::shared_ptr<EmailContentStore> contentStore, QStringList ids)
{
    // The store and the IDs are captured by value, so the worker stays valid even if the model
    // goes away meanwhile. Catching inside the worker keeps an exception out of the future, and
    // the awaiting coroutine carries on.
    QFuture<void> removal = QtConcurrent::run([contentStore, ids] {
        try {
            contentStore->removeMessageContent(ids);
        } catch (...) {
            qCInfo(lcWorkspace, "stored bodies of removed messages could not be deleted");
        }
    });
    co_await removal;
}

// Joins the account ID exactly as stored, without normalising it: with a raw provider value of
// "gmail", the ID "abc" gives "gmail:abc", and the ID "gmail:abc" gives "gmail:gmail:abc".
QString rawAccountKey(MailProvider provider, const QString &accountId)
{
    return toRaw(provider) + u':' + accountId;
}

} // namespace

void EmailWorkspaceViewModel::adoptActorSnapshot(const EmailWorkspaceSnapshot &snapshot,
                                                 const QList<EmailWorkspaceSnapshotPatch> &patches)
{
    // What the store does not know yet stays on screen: threads archived here leave the inbox,
    // and read or flag changes still in flight stay applied.
    auto [archived, changed] =
        EmailOverlaidSnapshot::applyLocalArchiveState(snapshot, m_archiveCoordinator->confirmedThreadIDs());
    // The overlay goes on top of the archived result, not the plain snapshot, so both local layers
    // show together while "archived" stays free of the overlay for the write below.
    auto [overlaid, overlays] =
        EmailOverlaidSnapshot::applyLocalActionOverlay(m_localActionOverlayCoordinator->entries(), archived);
    // With nothing laid over it, the store's result is shown as the store's changes of it.
    if (!changed && !overlays)
        setSnapshot(snapshot, patches);
    else
        setSnapshot(overlaid);
    if (changed) {
        // The archive state is written back (the overlay is not: its commits write their own).
        enqueueSnapshotPersistence([store = m_store, archived = std::move(archived)]() -> QCoro::Task<> {
            // Copied into locals before the co_await: captures live in the lambda object, locals
            // in the coroutine frame, so these outlast the lambda if it is destroyed during the
            // write.
            const std::shared_ptr<EmailProjectionStore> writer = store;
            const EmailWorkspaceSnapshot written = archived;
            QFuture<void> write = QtConcurrent::run([writer, written] { persistAdoptedSnapshot(writer, written); });
            co_await write;
        });
    }
}

// Ends the local hold on an archive once the store's own snapshot shows it. Callers run this
// before adoptActorSnapshot, which reads the confirmed set.
void EmailWorkspaceViewModel::dropConfirmedArchives(const EmailWorkspaceSnapshot &snapshot)
{
    const QSet<QString> confirmed = m_archiveCoordinator->confirmedThreadIDs();
    if (confirmed.isEmpty())
        return;
    // Only the confirmed threads are looked up: a table of every thread would copy the whole
    // mailbox on each adoption.
    QHash<QString, EmailThreadProjection> threadsByID;
    for (const EmailThreadProjection &thread : snapshot.threads) {
        if (confirmed.contains(thread.id))
            threadsByID.insert(thread.id, thread);
    }
    QSet<QString> left;
    // Walks the confirmed IDs rather than the table, so a thread absent from the snapshot is put
    // to threadLeftInbox too.
    for (const QString &id : confirmed) {
        if (EmailOverlaidSnapshot::threadLeftInbox(id, threadsByID))
            left.insert(id);
    }
    if (!left.isEmpty())
        m_archiveCoordinator->dropConfirmed(left);
}

QCoro::Task<> EmailWorkspaceViewModel::applyHydratedAccounts(QList<EmailBackendAccount> accounts, quint64 generation)
{
    if (!isCurrentSession(generation))
        co_return;
    // Must come before the purge, which compares the stored data with m_cachedConnections.
    setCachedConnections(accounts);
    QSet<QString> ids;
    for (const EmailBackendAccount &account : std::as_const(accounts))
        ids.insert(account.id);
    repairAccountFilter(ids);
    const QPointer<EmailWorkspaceViewModel> self(this);
    // Passing true lets an empty account list count as "none connected", so the data of all
    // accounts is then purged.
    const bool purged = co_await purgeDataForDisconnectedAccounts(true, generation);
    Q_UNUSED(purged)
}

// Unlike upsertHydratedMessages, this has no early return for an empty list: it goes to the actor
// as a page like any other.
QCoro::Task<> EmailWorkspaceViewModel::replaceHydratedMessages(ChunkedList<EmailMessageProjection> messages,
                                                               quint64 generation)
{
    if (!isCurrentSession(generation))
        co_return;
    const QPointer<EmailWorkspaceViewModel> self(this);
    // Set before the first wait so that it covers the whole replacement. An early return added
    // below has to clear it as long as the model exists.
    m_isApplyingAuthoritativeBackendReplacement = true;
    co_await waitForSnapshotPersistenceTail();
    if (!self)
        co_return;
    if (!isCurrentSession(generation)) {
        m_isApplyingAuthoritativeBackendReplacement = false;
        co_return;
    }
    EmailWorkspaceSnapshot saved;
    try {
        EmailWorkspaceActor *actor = m_workspaceActor.get();
        auto awaited = co_await actor->saveBackendPage(std::move(messages));
        saved = std::move(awaited);
    } catch (...) {
        // Reached after a wait, so the flag is cleared through the guarded pointer; the error then
        // goes on to the caller.
        if (self)
            self->m_isApplyingAuthoritativeBackendReplacement = false;
        throw;
    }
    if (!self)
        co_return;
    if (!isCurrentSession(generation)) {
        m_isApplyingAuthoritativeBackendReplacement = false;
        co_return;
    }
    dropConfirmedArchives(saved);
    adoptActorSnapshot(saved);
    setHasLoadedSnapshotFromStore(true);
    setInitialDisplay(std::nullopt);
    // Focus, contact suggestions and preloading follow the adoption because they are to work from
    // the new snapshot.
    repairFocus(std::nullopt);
    rebuildContactSuggestions();
    scheduleStorageUsageReload();
    preloadSelectedAndVisibleThreads();
    m_isApplyingAuthoritativeBackendReplacement = false;
}

// Merges a page into what is already there, so focus and the initial display are left alone. A
// failed merge is reported through the last error message instead of being thrown.
QCoro::Task<> EmailWorkspaceViewModel::upsertHydratedMessages(ChunkedList<EmailMessageProjection> messages,
                                                              quint64 generation)
{
    if (messages.isEmpty() || !isCurrentSession(generation))
        co_return;
    const QPointer<EmailWorkspaceViewModel> self(this);
    co_await waitForSnapshotPersistenceTail();
    if (!self || !isCurrentSession(generation))
        co_return;
    EmailWorkspaceActor *actor = m_workspaceActor.get();
    const EmailWorkspaceActor::Outcome merged = co_await actor->mergeMessages(std::move(messages));
    if (!self || !isCurrentSession(generation))
        co_return;
    if (merged.failed()) {
        // Not shown as merged: the store kept its state, and the next pass delivers the page again.
        setLastErrorMessage(emailDisplayMessage(merged.error));
        co_return;
    }
    dropConfirmedArchives(merged.snapshot);
    adoptActorSnapshot(merged.snapshot);
    scheduleStorageUsageReload();
}

QCoro::Task<> EmailWorkspaceViewModel::removeMessages(QStringList ids, quint64 generation)
{
    if (ids.isEmpty() || !isCurrentSession(generation))
        co_return;
    const QPointer<EmailWorkspaceViewModel> self(this);
    co_await waitForSnapshotPersistenceTail();
    if (!self || !isCurrentSession(generation))
        co_return;
    EmailWorkspaceActor *actor = m_workspaceActor.get();
    // The set drops duplicates for the actor: "a", "a", "b" becomes {a, b}.
    const QSet<QString> removing(ids.cbegin(), ids.cend());
    const EmailWorkspaceActor::Outcome removed = co_await actor->removeMessages(removing);
    if (!self || !isCurrentSession(generation))
        co_return;
    if (removed.failed()) {
        setLastErrorMessage(emailDisplayMessage(removed.error));
        co_return;
    }
    adoptActorSnapshot(removed.snapshot);
    // Bodies are deleted only after the actor has removed the messages; a failed removal returns
    // above and keeps them.
    co_await removeStoredBodies(m_contentStore, ids);
    if (self)
        self->scheduleStorageUsageReload();
}

QCoro::Task<> EmailWorkspaceViewModel::applySyncActivity(EmailBackendSyncActivity activity, quint64 generation)
{
    if (!isCurrentSession(generation))
        co_return;
    modifyLiveSyncStatus([&activity](EmailLiveSyncStatus &status) {
        status.isSyncing = activity.isSyncing;
        status.statusMessage = activity.message;
        status.lastPulledAt = activity.lastPulledAt;
        // While a pass is still running, the time and summary of the last completed one stay in
        // place.
        if (!activity.isSyncing) {
            status.lastCompletedAt = Date::now();
            status.lastCompletedSummary = activity.message;
        }
    });
    setIsOffline(activity.isOffline);
    // An error from an earlier pass survives the start of a new one: it is cleared when a pass
    // ends without an error, not while it is syncing.
    if (activity.lastErrorMessage)
        setLastErrorMessage(activity.lastErrorMessage);
    else if (!activity.isSyncing)
        setLastErrorMessage(std::nullopt);
    // A pass that ended well means the cloud answers again.
    if (!activity.isSyncing && !activity.isOffline && !activity.lastErrorMessage)
        retryTurnedAwayOperationsSoon();
}

// --- Purge of disconnected accounts. ---

QSet<QString> EmailWorkspaceViewModel::accountIdentityKeys(const EmailWorkspaceSnapshot &snapshot)
{
    // Four kinds of record are searched, so an account that has only a draft or a sync run left is
    // still found.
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

// Returns true only when accounts were removed and the new snapshot is shown. With nothing to
// purge, a failed removal, a changed session or a vanished model, the result is false.
QCoro::Task<bool> EmailWorkspaceViewModel::purgeDataForDisconnectedAccounts(bool allowPurgeToEmpty,
                                                                            std::optional<quint64> generation)
{
    if (m_cachedConnections.isEmpty() && !allowPurgeToEmpty)
        co_return false;
    // Both sides in the normalised form: an account the cloud lists as "abc" owns the mail
    // stored under "gmail:abc", and must keep it.
    QSet<QString> connected;
    for (const EmailBackendAccount &account : std::as_const(m_cachedConnections))
        connected.insert(EmailProjectionStore::accountKey(account.provider, account.id));
    const EmailWorkspaceSnapshot &current = m_snapshot;
    // With stored keys {gmail:a, gmail:b} and gmail:a connected, gmail:b remains. If no account is
    // connected, every stored key remains.
    QSet<QString> disconnected = accountIdentityKeys(current) - connected;
    if (disconnected.isEmpty())
        co_return false;
    // The store matches the keys as the records hold them.
    QSet<QString> storedKeys;
    // Has to be run over the same kinds of record as accountIdentityKeys; a kind left out could
    // leave a disconnected key without its stored form.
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

    const QPointer<EmailWorkspaceViewModel> self(this);
    EmailWorkspaceActor *actor = m_workspaceActor.get();
    const EmailWorkspaceActor::AccountRemovalOutcome removal = co_await actor->removeAccounts(storedKeys);
    if (!self)
        co_return false;
    // Without a generation the result is accepted whatever session is current by now.
    if (generation && !isCurrentSession(*generation))
        co_return false;
    if (removal.failed()) {
        setLastErrorMessage(emailDisplayMessage(removal.error));
        co_return false;
    }
    setSnapshot(removal.snapshot);
    if (!removal.removedMessageIDs.isEmpty()) {
        co_await removeStoredBodies(m_contentStore, removal.removedMessageIDs);
        if (!self)
            co_return false;
    }
    // Built afresh from m_cachedConnections, which may have changed during the waits above.
    QSet<QString> connectedIDs;
    for (const EmailBackendAccount &account : std::as_const(m_cachedConnections))
        connectedIDs.insert(account.id);
    repairAccountFilter(connectedIDs);
    if (const std::optional<QString> focus = m_selection->selectedThreadID()) {
        const bool present = std::any_of(m_snapshot.threads.cbegin(), m_snapshot.threads.cend(),
                                         [&](const EmailThreadProjection &thread) { return thread.id == *focus; });
        if (!present) {
            // The selected thread went with its account, so selection moves to the first one left,
            // or to none if the list is empty.
            m_selection->setSelectedThreadID(
                m_snapshot.threads.isEmpty() ? std::nullopt : std::optional(m_snapshot.threads.first().id));
        }
    }
    scheduleStorageUsageReload();
    co_return true;
}

// Drops accounts that are gone from the filter, and turns a filter naming every connected account
// into the empty one. With {a, b, c} connected, the filter {a, x} becomes {a}; with only {a}
// connected, it becomes empty. An empty filter is left as it is.
void EmailWorkspaceViewModel::repairAccountFilter(const QSet<QString> &connected)
{
    const QSet<QString> filter = m_selection->selectedAccountFilterIDs();
    if (filter.isEmpty())
        return;
    QSet<QString> kept = connected & filter;
    if (!connected.isEmpty() && kept.contains(connected))
        kept.clear();
    // Selection and stored scope are written together, and only on a real change.
    if (kept != filter) {
        m_selection->setSelectedAccountFilterIDs(kept);
        m_inboxScopeStore->save(kept);
    }
}

} // namespace halvic
