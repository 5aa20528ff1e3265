/*
 * Reconciles incoming workspace state with what is stored, then writes it and replaces the cached
 * snapshot. A whole snapshot and a computed change both end in saveSnapshotInTransaction, which
 * settles the drafts one by one and hands the stored and new lists to writeRecordChanges. A batch
 * of drafts takes a shorter path that upserts just the drafts it accepts. Each public entry runs
 * in an immediate transaction, so the state it compares against cannot change before its own
 * write.
 */
#include "EmailSQLiteStore.h"

#include "core/commands/EmailDraftSendGeneration.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>

namespace halvic {

EmailWorkspaceSnapshot EmailSQLiteStore::saveSnapshot(const EmailWorkspaceSnapshot &snapshot,
                                                      bool observesProviderState)
{
    // Callers already run this in their write transaction; running it in one here as well keeps a
    // direct call from ever leaving half a snapshot behind.
    return runImmediateTransaction([&] { return saveSnapshotInTransaction(snapshot, observesProviderState); });
}

EmailWorkspaceSnapshot EmailSQLiteStore::saveSnapshotInTransaction(const EmailWorkspaceSnapshot &snapshot,
                                                                   bool observesProviderState)
{
    // saveChange already holds this lock when it calls here, and loadSnapshot takes it once more,
    // so m_lock has to be lockable repeatedly by one thread.
    std::lock_guard guard(m_lock);
    EmailLocalEncryption::KeyScope keyScope(m_encryption);
    const EmailWorkspaceSnapshot stored = loadSnapshot();
    // An older snapshot writes nothing and the caller gets the stored state back: with 200 stored,
    // 150 is refused, while an equal 200 goes on to be saved.
    if (stored.updatedAt > snapshot.updatedAt)
        return stored;
    if (observesProviderState)
        recordProviderObservation();

    EmailWorkspaceSnapshot result = snapshot;
    // A snapshot that merely lacks a draft never removes it; only sent drafts leave this way.
    QSet<QString> newDraftIDs;
    for (const EmailDraftWorkItem &draft : snapshot.drafts)
        newDraftIDs.insert(draft.id);
    for (const EmailDraftWorkItem &storedDraft : stored.drafts) {
        if (storedDraft.status != EmailDraftStatus::sent && !newDraftIDs.contains(storedDraft.id))
            result.drafts.append(storedDraft);
    }

    // The pointers lead into stored.drafts, which is const and outlives this map.
    QHash<QString, const EmailDraftWorkItem *> storedDrafts;
    for (const EmailDraftWorkItem &draft : stored.drafts)
        storedDrafts.insert(draft.id, &draft);
    QList<EmailDraftWorkItem> finalDrafts;
    finalDrafts.reserve(result.drafts.size());
    for (const EmailDraftWorkItem &draft : std::as_const(result.drafts)) {
        const EmailDraftWorkItem *previous = storedDrafts.value(draft.id);
        // The later version of each draft wins, and a tie goes to the incoming one: stored 120
        // against incoming 100 keeps the stored draft untouched. A draft carried over above meets
        // itself here with equal times, so it still goes through the check and sealing below.
        if (previous && previous->updatedAt > draft.updatedAt) {
            finalDrafts.append(*previous);
            continue;
        }
        validateSendGeneration(draft, previous ? std::optional(*previous) : std::nullopt);
        finalDrafts.append(m_encryption.sealingAttachments(draft));
    }
    result.drafts = std::move(finalDrafts);

    const QStringList writtenMessages = writeRecordChanges(QStringLiteral("message"), stored.messages, result.messages);
    writeRecordChanges(QStringLiteral("thread"), stored.threads, result.threads);
    // A message's row text can change while its thread's record stays equal (its preview).
    noteListImageMessageChanges(writtenMessages, result.threads);
    writeRecordChanges(workspaceDraftKind, stored.drafts, result.drafts);
    writeRecordChanges(QStringLiteral("sync"), stored.syncRuns, result.syncRuns);
    bumpStateRevision(result.updatedAt);
    // loadSnapshot hands out m_cached while its revision matches, so this must be the result as
    // written, with kept and sealed drafts, not the caller's snapshot.
    m_cached = result;
    m_cachedPositions.reset();
    m_awaitsReadying = false;
    return result;
}

EmailWorkspaceSnapshot EmailSQLiteStore::saveChange(const SnapshotChange &change, bool observesProviderState)
{
    return runImmediateTransaction([&] {
        std::lock_guard guard(m_lock);
        EmailLocalEncryption::KeyScope keyScope(m_encryption);
        EmailWorkspaceSnapshot stored = loadSnapshot();
        // Computed from the state read inside this transaction; an empty result means nothing is
        // written, not even a new revision.
        std::optional<EmailWorkspaceSnapshot> next = change(stored);
        if (!next)
            return stored;
        return saveSnapshotInTransaction(*next, observesProviderState);
    });
}

EmailWorkspaceSnapshot EmailSQLiteStore::updateDrafts(const QList<EmailDraftWorkItem> &drafts)
{
    return runImmediateTransaction([&] {
        std::lock_guard guard(m_lock);
        EmailLocalEncryption::KeyScope keyScope(m_encryption);
        EmailWorkspaceSnapshot snapshot = loadSnapshot();
        for (const EmailDraftWorkItem &draft : drafts) {
            // Searches the list being updated, so a draft repeated in the batch is compared with
            // its earlier accepted copy.
            const auto position = std::find_if(snapshot.drafts.begin(), snapshot.drafts.end(),
                                               [&](const EmailDraftWorkItem &stored) { return stored.id == draft.id; });
            const bool exists = position != snapshot.drafts.end();
            if (exists && position->updatedAt > draft.updatedAt)
                continue;
            validateSendGeneration(draft, exists ? std::optional(*position) : std::nullopt);
            EmailDraftWorkItem sealed = m_encryption.sealingAttachments(draft);
            if (exists)
                *position = sealed;
            else
                snapshot.drafts.append(sealed);
            upsertRecord(sealed, workspaceDraftKind, sealed.accountId, sealed.updatedAt);
        }
        // Never behind the stored time, so a clock set back cannot make later saves refuse this one.
        snapshot.updatedAt = std::max(Date::now(), snapshot.updatedAt);
        // Reached even when every draft was skipped, so the revision and time still move.
        bumpStateRevision(snapshot.updatedAt);
        m_cached = snapshot;
        m_cachedPositions.reset();
        m_awaitsReadying = false;
        return snapshot;
    });
}

} // namespace halvic
