#include "EmailSQLiteStore.h"

#include "EmailProjectionBuilder.h"
#include "EmailSnapshotPositions.h"

#include <QtCore/QScopeGuard>

#include <utility>

namespace halvic {

void EmailSQLiteStore::beginHandOver(EmailWorkspaceSnapshot *handed)
{
    openDatabase();
    // Only a change that owns its transaction can give the snapshot back: a failure inside a
    // caller's transaction would reach the caller's own rollback, after this change has ended.
    if (handed && !isInTransaction())
        m_handed = HandedSnapshot{handed, false, {}, {}, {}};
}

std::optional<EmailWorkspaceSnapshot>
EmailSQLiteStore::saveMessagesInPlace(const MessageChanges &changes, Date now, bool observesProviderState,
                                      EmailWorkspaceSnapshot *handed, std::optional<EmailWorkspaceSnapshotPatch> *patch)
{
    std::lock_guard guard(m_lock);
    beginHandOver(handed);
    const auto ended = qScopeGuard([this] { m_handed.reset(); });
    return runImmediateTransaction([&]() -> std::optional<EmailWorkspaceSnapshot> {
        const EmailWorkspaceSnapshot &stored = cachedSnapshot();
        std::optional<QList<MessageChange>> changed =
            changes(stored.messages, [this](const QStringList &ids) { return cachedPositionsOf(ids); });
        if (!changed)
            return std::nullopt;
        return writeMessagesInPlace(std::move(*changed), std::max(now, stored.updatedAt), observesProviderState, patch);
    });
}

const EmailWorkspaceSnapshot &EmailSQLiteStore::cachedSnapshot()
{
    const std::optional<qint64> cachedRevision = m_cachedRevision;
    loadSnapshot();
    // Read again inside an operation (someone else wrote): no readying follows that load, so the
    // change finds the positions itself, as after a whole save.
    if (m_cachedRevision != cachedRevision)
        m_awaitsReadying = false;
    return *m_cached;
}

QList<qsizetype> EmailSQLiteStore::cachedPositionsOf(const QStringList &ids)
{
    const EmailWorkspaceSnapshot &stored = cachedSnapshot();
    const EmailSnapshotPositions *positions = positionsForChange();
    return positions ? positions->messagePositions(ids, stored.messages)
                     : EmailProjectionBuilder::positionsOf(stored.messages, ids);
}

const EmailSnapshotPositions *EmailSQLiteStore::positionsForChange()
{
    cachedSnapshot();
    // Between a load and its readying, a change finds its messages by the load's order of them
    // and walks the threads for theirs (or, without that order, walks the lists for both): that
    // costs a fraction of finding where every message stands, which the readying does in idle
    // time, and finds what the positions would. Elsewhere the first change finds them and the
    // later ones use them.
    if (m_awaitsReadying && (!m_cachedPositions || m_cachedPositions->isFromLoad()))
        return m_cachedPositions ? &*m_cachedPositions : nullptr;
    const EmailSnapshotPositions &positions = cachedPositions();
    return positions.isUsable() ? &positions : nullptr;
}

const EmailSnapshotPositions &EmailSQLiteStore::cachedPositions()
{
    const EmailWorkspaceSnapshot &stored = cachedSnapshot();
    // The readying after a whole load finds them; a whole save or a merge leaves them to the
    // next change.
    if (!m_cachedPositions || m_cachedPositions->isFromLoad())
        m_cachedPositions = EmailSnapshotPositions::of(stored.messages, stored.threads);
    return *m_cachedPositions;
}

std::optional<EmailWorkspaceSnapshot>
EmailSQLiteStore::writeMessagesInPlace(QList<MessageChange> changes, Date updatedAt, bool observesProviderState,
                                       std::optional<EmailWorkspaceSnapshotPatch> *patch)
{
    const EmailWorkspaceSnapshot &stored = cachedSnapshot();
    // A stored snapshot that is newer keeps winning, exactly as a whole save would decide.
    if (stored.updatedAt > updatedAt)
        return stored;
    for (const auto &[position, message] : std::as_const(changes)) {
        if (position < 0 || position >= stored.messages.size())
            return std::nullopt;
    }
    const EmailSnapshotPositions *positions = positionsForChange();
    std::optional<QList<std::pair<qsizetype, EmailThreadProjection>>> rebuilt =
        EmailProjectionBuilder::rebuiltThreads(stored.threads, stored.messages, changes, positions);
    if (!rebuilt)
        return std::nullopt;
    if (observesProviderState)
        recordProviderObservation();
    QList<PendingRecord> messageRows;
    for (const auto &[position, message] : std::as_const(changes)) {
        if (message != stored.messages.at(position))
            messageRows.append({message.id, message.accountId, message.receivedAt, json::encode(message.toJson())});
    }
    QList<PendingRecord> threadRows;
    for (const auto &[position, thread] : std::as_const(*rebuilt)) {
        if (thread != stored.threads.at(position))
            threadRows.append({thread.id, thread.accountId, thread.newestMessageAt, json::encode(thread.toJson())});
    }

    // The cache is changed where it is: a chunk of a list is copied only when someone besides
    // the store still holds it (a caller that handed its copy over no longer does). A failure
    // from here on drops the cache with the transaction, after undoing the change for a caller
    // that handed its snapshot over.
    takeHandedSnapshot();
    HandedSnapshot *undo = m_handed && m_handed->taken ? &*m_handed : nullptr;
    EmailWorkspaceSnapshot &cache = *m_cached;
    EmailWorkspaceSnapshotPatch made;
    made.previousUpdatedAt = cache.updatedAt;
    made.updatedAt = updatedAt;
    made.messageCount = cache.messages.size();
    made.threadCount = cache.threads.size();
    for (auto &[position, message] : changes) {
        if (undo)
            undo->previousMessages.append({position, cache.messages.at(position)});
        if (patch)
            made.replaceMessage(position, cache.messages.at(position), message);
        cache.messages[position] = std::move(message);
    }
    for (auto &[position, thread] : *rebuilt) {
        if (undo)
            undo->previousThreads.append({position, cache.threads.at(position)});
        if (patch)
            made.replaceThread(position, cache.threads.at(position), thread);
        cache.threads[position] = std::move(thread);
    }
    cache.updatedAt = updatedAt;

    writeRecordRows(QStringLiteral("message"), messageRows, {});
    writeRecordRows(QStringLiteral("thread"), threadRows, {});
    bumpStateRevision(updatedAt);
    if (patch)
        *patch = std::move(made);
    return cache;
}

void EmailSQLiteStore::takeHandedSnapshot()
{
    if (!m_handed || m_handed->taken || !m_cached)
        return;
    EmailWorkspaceSnapshot &held = *m_handed->held;
    const EmailWorkspaceSnapshot &cache = *m_cached;
    // The very snapshot the cache holds, not an equal one: only then is the cache, with the
    // change undone, what the caller held. (Lists that share their chunks compare at once.)
    if (!held.messages.isSharedWith(cache.messages) || !held.threads.isSharedWith(cache.threads) || held != cache)
        return;
    held = EmailWorkspaceSnapshot();
    m_handed->taken = true;
    m_handed->previousUpdatedAt = cache.updatedAt;
}

void EmailSQLiteStore::giveHandedSnapshotBack()
{
    if (!m_handed || !m_handed->taken || !m_cached)
        return;
    m_handed->taken = false;
    EmailWorkspaceSnapshot &cache = *m_cached;
    // Undone in reverse, so a position changed twice ends with its first value.
    for (auto it = m_handed->previousThreads.rbegin(); it != m_handed->previousThreads.rend(); ++it)
        cache.threads[it->first] = std::move(it->second);
    for (auto it = m_handed->previousMessages.rbegin(); it != m_handed->previousMessages.rend(); ++it)
        cache.messages[it->first] = std::move(it->second);
    cache.updatedAt = m_handed->previousUpdatedAt;
    *m_handed->held = std::move(cache);
}

} // namespace halvic
