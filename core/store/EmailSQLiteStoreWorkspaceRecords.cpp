#include "EmailSQLiteStore.h"

#include "EmailProjectionBuilder.h"
#include "EmailRecordStreamDecoder.h"
#include "EmailSnapshotPositions.h"
#include "EmailStoreLoadPipeline.h"
#include "EmailStorageHelpers.h"
#include "EmailStringPool.h"
#include "Logging.h"
#include "concurrency/ParallelChunks.h"
#include "core/commands/EmailDraftSendGeneration.h"

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <sqlite3.h>

namespace halvic {

namespace {
const QString workspaceDraftKind = QStringLiteral("draft");
} // namespace

qint64 EmailSQLiteStore::epochMilliseconds(Date date)
{
    // Dates made from whole milliseconds come back a hair below them after the trip through
    // seconds since 2001 (900 ms reads as 899.99999…); truncating that noise would store 899 and
    // reorder messages a millisecond apart. Only a genuine fraction of a millisecond is cut.
    const double exact = date.secondsSince1970() * 1000.0;
    const double nearest = std::round(exact);
    const double milliseconds = std::fabs(exact - nearest) < 1e-3 ? nearest : std::trunc(exact);
    // 2^63 is exactly representable; anything at or beyond it (or NaN) has no integer column value.
    if (!std::isfinite(milliseconds) || milliseconds >= 9223372036854775808.0 || milliseconds < -9223372036854775808.0)
        throw StorageError::generic();
    return qint64(milliseconds);
}

bool EmailSQLiteStore::isSealedKind(const QString &kind)
{
    return kind == workspaceDraftKind || kind == QLatin1String("overview") || kind == QLatin1String("mail-command");
}

namespace {
const QString upsertSQL =
    QStringLiteral("INSERT INTO records(owner, kind, entity_id, account_id, sort_value, payload, protection_version) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(owner, kind, entity_id) DO UPDATE SET "
                   "account_id=excluded.account_id, sort_value=excluded.sort_value, payload=excluded.payload, "
                   "protection_version=excluded.protection_version");
const QString deleteSQL = QStringLiteral("DELETE FROM records WHERE owner = ? AND kind = ? AND entity_id = ?");
} // namespace

void EmailSQLiteStore::upsertPayload(const QString &kind, const QString &entityID, const QString &accountID,
                                     Date sortDate, const QByteArray &json)
{
    writeRecordRows(kind, {{entityID, accountID, sortDate, json}}, {});
}

void EmailSQLiteStore::writeRecordRows(const QString &kind, const QList<PendingRecord> &upserts,
                                       const QStringList &deletions, const std::optional<QStringList> &keptIDs)
{
    // A page from the cloud replaces a whole large workspace; compiling a statement per row, or
    // seeking every doomed row on its own, would cost far more than the page itself.
    if (!deletions.isEmpty() && keptIDs) {
        // Every stored row of the kind was read in this transaction, so the rows outside the kept
        // set are exactly `deletions`.
        execute(
            QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS kept_records(entity_id TEXT PRIMARY KEY) WITHOUT ROWID"));
        execute(QStringLiteral("DELETE FROM temp.kept_records"));
        auto keep = prepare(QStringLiteral("INSERT OR IGNORE INTO temp.kept_records(entity_id) VALUES (?)"));
        for (const QString &entityID : *keptIDs) {
            keep.bindText(1, entityID);
            keep.stepToDone();
            keep.reset();
        }
        execute(QStringLiteral("DELETE FROM records WHERE owner = ? AND kind = ? "
                               "AND entity_id NOT IN (SELECT entity_id FROM temp.kept_records)"),
                {m_owner, kind});
        execute(QStringLiteral("DELETE FROM temp.kept_records"));
    } else if (!deletions.isEmpty()) {
        auto statement = prepare(deleteSQL, {m_owner, kind});
        for (const QString &entityID : deletions) {
            statement.bindText(3, entityID);
            statement.stepToDone();
            statement.reset();
        }
    }
    if (upserts.isEmpty())
        return;
    const bool sealed = isSealedKind(kind);
    auto statement = prepare(upsertSQL, {m_owner, kind});
    statement.bindInt64(7, sealed ? 1 : 0);
    for (const PendingRecord &record : upserts) {
        statement.bindText(3, record.entityID);
        statement.bindText(4, record.accountID);
        statement.bindInt64(5, epochMilliseconds(record.sortDate));
        statement.bindBlob(
            6, sealed ? m_encryption.seal(record.json, kind, record.entityID, record.accountID) : record.json);
        statement.stepToDone();
        statement.reset();
    }
}

QList<QByteArray> EmailSQLiteStore::recordPayloads(const QString &kind, std::optional<int> limit)
{
    QString sql = QStringLiteral("SELECT payload, entity_id, account_id, protection_version FROM records "
                                 "WHERE owner = ? AND kind = ? ORDER BY sort_value DESC, entity_id ASC");
    if (limit)
        sql += QStringLiteral(" LIMIT ") + QString::number(std::max(*limit, 1));
    auto statement = prepare(sql, {m_owner, kind});
    const bool sealed = isSealedKind(kind);
    QList<QByteArray> payloads;
    int result;
    while ((result = statement.step()) == SQLITE_ROW) {
        QByteArray payload = statement.columnBlob(0);
        if (statement.columnIsNull(0) || payload.isEmpty())
            throw StorageError::unreadableRecord();
        if (sealed) {
            // A record of a sealed kind that claims to be plain is refused, never read as plaintext.
            if (statement.columnInt64(3) != 1)
                throw EmailLocalEncryptionError(EmailLocalEncryptionError::Kind::invalidCiphertext);
            payload = m_encryption.open(payload, kind, statement.columnText(1), statement.columnText(2));
        }
        payloads.append(std::move(payload));
    }
    if (result != SQLITE_DONE)
        throw StorageError::generic();
    return payloads;
}

namespace {
QString recordCountQuery()
{
    return QStringLiteral("SELECT COUNT(*) FROM records WHERE owner = ? AND kind = ?");
}
} // namespace

struct EmailSQLiteStore::ThreadListing
{
    /// The messages the pool indexed, in the order the snapshot lists them.
    const QList<EmailMessageProjection> *messages = nullptr;
    /// Per message position, the key-order index of the thread listing it, or -1.
    std::vector<qint32> byMessage;
    std::atomic<bool> whole{true};

    /// Notes, for the thread at `index`, the messages its decoding found for its members
    /// (`found`, positions in `messages`). The listing stays whole only while every thread's
    /// members were each found, in the order it lists them, and no message is listed twice.
    /// Safe from several threads at once.
    void note(const EmailThreadProjection &thread, qint32 index, const std::vector<qint32> &found);
};

template<typename T>
void EmailSQLiteStore::recordsInKeyOrder(const QString &kind, QList<T> &records, std::vector<qint64> &sortValues,
                                         EmailStringPool *pool, ThreadListing *listing)
{
    // Reading by the date index would make every row a random lookup into the table; the key
    // order reads the table front to back, and the date order is then a cheap sort in memory
    // (sortByStoredDate).
    auto statement = prepare(QStringLiteral("SELECT sort_value, payload FROM records WHERE owner = ? AND kind = ? "
                                            "ORDER BY entity_id ASC"),
                             {m_owner, kind});
    // Counted first, so neither list ever grows (moving every record decoded so far). A caller
    // that counted them beside other work has made room for their dates already.
    const qint64 count = sortValues.capacity() > 0 ? qint64(sortValues.capacity())
                                                   : prepare(recordCountQuery(), {m_owner, kind}).singleInt64(0);
    sortValues.clear();
    sortValues.reserve(size_t(count));
    records.clear();
    records.reserve(count);
    if constexpr (std::is_same_v<T, EmailMessageProjection>) {
        if (pool)
            pool->readMessagesInto(records);
    }
    EmailStoreLoadPipeline<T, ThreadListing>(statement, records, sortValues, pool, listing, m_loadWindowBytes).run();
}

namespace {

/// The positions of records read in key order, put in stored-date order: newest first, and
/// stably, so rows of one date keep the key order, exactly as the date index lists them. The
/// dates are let go before it returns.
std::vector<qint32> storedDateOrder(std::vector<qint64> sortValues)
{
    // 32-bit positions: the order and the sort's scratch are held beside every record.
    if (sortValues.size() > size_t(std::numeric_limits<qint32>::max()))
        throw StorageError::generic();
    std::vector<qint32> order(sortValues.size());
    for (size_t index = 0; index < order.size(); ++index)
        order[index] = qint32(index);
    std::stable_sort(order.begin(), order.end(),
                     [&](qint32 a, qint32 b) { return sortValues[size_t(a)] > sortValues[size_t(b)]; });
    return order;
}

} // namespace

template<typename T>
std::vector<qint32> EmailSQLiteStore::sortByStoredDate(QList<T> &records, std::vector<qint64> sortValues)
{
    // Only positions are sorted; the records are then put in that order within their own list,
    // so a second list of every record is never held beside the first.
    std::vector<qint32> order = storedDateOrder(std::move(sortValues));
    // Taken before the records move: moving them uses the order up.
    std::vector<qint32> movedTo(order.size());
    for (size_t position = 0; position < order.size(); ++position)
        movedTo[size_t(order[position])] = qint32(position);
    storage::permuteInPlaceInParallel(records, order);
    return movedTo;
}

void EmailSQLiteStore::ThreadListing::note(const EmailThreadProjection &thread, qint32 index,
                                           const std::vector<qint32> &found)
{
    // Found through the pool, each member's identifier is its message's own text: comparing
    // them costs no search, and the message was just read. A thread whose members were not all
    // found (an identifier of no message, or one decoded another way) leaves the listing unknown.
    const QStringList &ids = thread.messageIDs;
    bool exact = qsizetype(found.size()) == ids.size();
    for (size_t member = 0; exact && member < found.size(); ++member) {
        const qint32 position = found[member];
        exact = position >= 0 && size_t(position) < byMessage.size()
            && messages->at(position).id == ids.at(qsizetype(member));
        if (exact) {
            qint32 none = -1;
            exact = std::atomic_ref<qint32>(byMessage[size_t(position)])
                        .compare_exchange_strong(none, index, std::memory_order_relaxed);
        }
    }
    if (!exact)
        whole.store(false, std::memory_order_relaxed);
}

void EmailSQLiteStore::recordProviderObservation()
{
    execute(QStringLiteral("UPDATE mail_provider_observations SET revision = revision + 1 WHERE owner = ?"), {m_owner});
}

qint64 EmailSQLiteStore::stateRevision()
{
    return prepare(QStringLiteral("SELECT revision FROM state WHERE owner = ?"), {m_owner}).singleInt64(0);
}

void EmailSQLiteStore::bumpStateRevision(Date updatedAt)
{
    execute(QStringLiteral("UPDATE state SET revision = revision + 1, updated_at = ? WHERE owner = ?"),
            {QString::number(epochMilliseconds(updatedAt)), m_owner});
    m_cachedRevision = stateRevision();
}

void EmailSQLiteStore::dropSnapshotCache()
{
    m_cached.reset();
    m_cachedPositions.reset();
    m_cachedRevision.reset();
    m_awaitsReadying = false;
}

/// What a whole load reads of the messages and threads, before the snapshot takes them.
struct EmailSQLiteStore::LoadedLists
{
    /// Read into whole lists, which the snapshot then takes as its chunks without a copy.
    QList<EmailMessageProjection> messages;
    QList<EmailThreadProjection> threads;
    /// The messages by identifier, as the load found them, and the thread listing each: a
    /// change before the readying finds its messages and their threads there instead of
    /// walking the lists.
    std::vector<qint32> identifierOrder;
    ThreadListing listing;
};

EmailWorkspaceSnapshot EmailSQLiteStore::loadSnapshot()
{
    std::lock_guard guard(m_lock);
    openDatabase();
    const bool ownsTransaction = !isInTransaction();
    if (ownsTransaction)
        execute(QStringLiteral("BEGIN"));
    try {
        const qint64 revision = stateRevision();
        if (m_cached && m_cachedRevision == revision) {
            if (ownsTransaction)
                execute(QStringLiteral("COMMIT"));
            return *m_cached;
        }
        return loadWholeSnapshot(revision, ownsTransaction);
    } catch (...) {
        if (ownsTransaction)
            rollbackQuietly();
        throw;
    }
}

EmailWorkspaceSnapshot EmailSQLiteStore::loadWholeSnapshot(qint64 revision, bool ownsTransaction)
{
    EmailLocalEncryption::KeyScope keyScope(m_encryption);
    // The write a first change would pay for the log is made meanwhile, on a connection of its
    // own: this one only reads until the load ends. Not when a caller's write is open here.
    if (ownsTransaction)
        startSettlingBeside();
    // The whole load reads each page once, front to back: a page cache of the usual size would
    // only add its megabytes to the load's peak.
    const qint64 usualCacheSize = prepare(QStringLiteral("PRAGMA cache_size")).singleInt64(0);
    execute(QStringLiteral("PRAGMA cache_size=-256"));
    const auto usualCache = qScopeGuard([&] {
        try {
            execute(QStringLiteral("PRAGMA cache_size=") + QString::number(usualCacheSize));
        } catch (const StorageError &) {
            // Only the cache stays small; the load's own outcome is the one to report.
        }
    });
    LoadedLists lists;
    readMessagesAndThreads(lists, revision);
    auto drafts = records<EmailDraftWorkItem>(workspaceDraftKind);
    auto syncRuns = records<EmailSyncRun>(QStringLiteral("sync"));
    EmailWorkspaceSnapshot snapshot = EmailWorkspaceSnapshot::make(
        std::move(lists.messages), std::move(lists.threads), std::move(drafts), std::move(syncRuns), storedUpdatedAt());
    if (ownsTransaction)
        execute(QStringLiteral("COMMIT"));
    m_cached = snapshot;
    // Where every message stands and which thread lists it is found by the readying after the
    // load (readyForChanges), in idle time once the screen has the mailbox, not on the way to
    // it; a change that comes first finds its messages by the load's order of them and walks
    // the threads for theirs (positionsForChange).
    m_cachedPositions.reset();
    if (!lists.identifierOrder.empty())
        m_cachedPositions = EmailSnapshotPositions::ofIdentifierOrder(
            std::move(lists.identifierOrder), std::move(lists.listing.byMessage), m_cached->threads.size());
    m_awaitsReadying = true;
    m_cachedRevision = revision;
    return snapshot;
}

void EmailSQLiteStore::readMessagesAndThreads(LoadedLists &lists, qint64 revision)
{
    std::vector<qint64> messageDates;
    std::vector<qint64> threadDates;
    // Counted by the first screen's read, while the window was made: room for the messages'
    // dates tells their read that they are counted, and the threads need no count either.
    // Each count takes a walk of the date index that the way to the list would wait for.
    const std::optional<RecordCounts> counted = std::exchange(m_counted, std::nullopt);
    const bool countedBefore = counted && counted->revision == revision;
    if (countedBefore)
        messageDates.reserve(size_t(std::max<qint64>(counted->messages, 1)));
    {
        EmailStringPool pool;
        recordsInKeyOrder(QStringLiteral("message"), lists.messages, messageDates, &pool);
        const qint64 threadCount =
            putMessagesInDateOrder(pool, lists.messages, std::move(messageDates),
                                   countedBefore ? std::optional<qint64>(counted->threads) : std::nullopt);
        lists.listing.messages = &lists.messages;
        lists.listing.byMessage.assign(size_t(lists.messages.size()), -1);
        // Room for the threads' dates tells their read that they are counted (at least one, so
        // that none is not counted again). Made here, not beside the move: the room the
        // messages' order and dates left is then free for it.
        threadDates.reserve(size_t(std::max<qint64>(threadCount, 1)));
        recordsInKeyOrder(QStringLiteral("thread"), lists.threads, threadDates, &pool, &lists.listing);
        lists.identifierOrder = pool.takeUniqueIdentifierOrder();
    }
    putThreadsInDateOrder(lists, std::move(threadDates));
}

qint64 EmailSQLiteStore::putMessagesInDateOrder(EmailStringPool &pool, QList<EmailMessageProjection> &messages,
                                                std::vector<qint64> dates, std::optional<qint64> threadCount)
{
    // The messages are put in date order before any thread is read: their dates and the sort's
    // scratch are let go here, not held beside the threads at the load's peak. The pool's index
    // of them follows, and the threads still find their members in it.
    std::vector<qint32> order;
    // The order needs only the dates: it is found while the pool indexes the messages.
    runChunksInParallel(2, [&](qsizetype task) {
        if (task == 0) {
            // Before any thread is decoded, so that each thread's copies of its messages' texts
            // are freed as it is read, never all held at the load's peak.
            pool.shareAmong(messages);
        } else {
            order = storedDateOrder(std::move(dates));
        }
    });
    pool.messagesMoved(order);
    // Threads share what they repeat through their members from here on: the messages' texts
    // need not stay pooled beside the threads at the load's peak. Letting them go touches no
    // message, so it is done while the messages move, and the threads are counted then too,
    // while the connection is free (unless the first screen's read counted them).
    qint64 threads = threadCount.value_or(0);
    runChunksInParallel(2, [&](qsizetype task) {
        if (task == 0) {
            storage::permuteInPlaceInParallel(messages, order);
        } else {
            pool.forgetTexts();
            if (!threadCount)
                threads = prepare(recordCountQuery(), {m_owner, QStringLiteral("thread")}).singleInt64(0);
        }
    });
    return threads;
}

void EmailSQLiteStore::putThreadsInDateOrder(LoadedLists &lists, std::vector<qint64> dates)
{
    const std::vector<qint32> threadMovedTo = sortByStoredDate(lists.threads, std::move(dates));
    if (lists.identifierOrder.empty() || !lists.listing.whole.load(std::memory_order_relaxed)) {
        std::vector<qint32>().swap(lists.listing.byMessage);
        return;
    }
    // Read in key order, the threads now stand in date order.
    for (qint32 &thread : lists.listing.byMessage) {
        if (thread >= 0)
            thread = threadMovedTo[size_t(thread)];
    }
}

Date EmailSQLiteStore::storedUpdatedAt()
{
    const qint64 updated =
        prepare(QStringLiteral("SELECT updated_at FROM state WHERE owner = ?"), {m_owner}).singleInt64(0);
    return Date::fromSecondsSince1970(double(updated) / 1000.0);
}

EmailWorkspaceFirstScreen EmailSQLiteStore::loadFirstScreen(int threadCount)
{
    std::lock_guard guard(m_lock);
    return runReadTransaction([&] {
        EmailWorkspaceFirstScreen screen;
        screen.threads = records<EmailThreadProjection>(QStringLiteral("thread"), threadCount);
        auto statement = prepare(QStringLiteral("SELECT sort_value, payload FROM records WHERE owner = ? AND "
                                                "kind = 'message' AND entity_id = ?"),
                                 {m_owner});
        std::vector<std::pair<qint64, EmailMessageProjection>> rows;
        QSet<QString> seen;
        for (const EmailThreadProjection &thread : std::as_const(screen.threads)) {
            for (const QString &id : thread.messageIDs) {
                if (seen.contains(id))
                    continue;
                seen.insert(id);
                statement.bindText(2, id);
                const int result = statement.step();
                if (result == SQLITE_ROW) {
                    const auto *data = static_cast<const char *>(sqlite3_column_blob(statement.handle(), 1));
                    const int length = sqlite3_column_bytes(statement.handle(), 1);
                    if (!data || length <= 0)
                        throw StorageError::unreadableRecord();
                    rows.emplace_back(statement.columnInt64(0),
                                      EmailRecordStreamDecoder::message(QByteArrayView(data, length)));
                } else if (result != SQLITE_DONE) {
                    throw StorageError::generic();
                }
                statement.reset();
            }
        }
        // The order of the whole load: stored date, newest first, then identifier.
        std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
            if (a.first != b.first)
                return a.first > b.first;
            return compareByUnicodeScalars(a.second.id, b.second.id) < 0;
        });
        screen.messages.reserve(qsizetype(rows.size()));
        for (auto &row : rows)
            screen.messages.append(std::move(row.second));
        screen.updatedAt = storedUpdatedAt();
        // The whole load follows at once: counted here, its lists need no count on its way.
        m_counted = RecordCounts{stateRevision(),
                                 prepare(recordCountQuery(), {m_owner, QStringLiteral("message")}).singleInt64(0),
                                 prepare(recordCountQuery(), {m_owner, QStringLiteral("thread")}).singleInt64(0)};
        return screen;
    });
}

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
    std::lock_guard guard(m_lock);
    EmailLocalEncryption::KeyScope keyScope(m_encryption);
    const EmailWorkspaceSnapshot stored = loadSnapshot();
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

    QHash<QString, const EmailDraftWorkItem *> storedDrafts;
    for (const EmailDraftWorkItem &draft : stored.drafts)
        storedDrafts.insert(draft.id, &draft);
    QList<EmailDraftWorkItem> finalDrafts;
    finalDrafts.reserve(result.drafts.size());
    for (const EmailDraftWorkItem &draft : std::as_const(result.drafts)) {
        const EmailDraftWorkItem *previous = storedDrafts.value(draft.id);
        if (previous && previous->updatedAt > draft.updatedAt) {
            finalDrafts.append(*previous);
            continue;
        }
        validateSendGeneration(draft, previous ? std::optional(*previous) : std::nullopt);
        finalDrafts.append(m_encryption.sealingAttachments(draft));
    }
    result.drafts = std::move(finalDrafts);

    writeRecordChanges(QStringLiteral("message"), stored.messages, result.messages);
    writeRecordChanges(QStringLiteral("thread"), stored.threads, result.threads);
    writeRecordChanges(workspaceDraftKind, stored.drafts, result.drafts);
    writeRecordChanges(QStringLiteral("sync"), stored.syncRuns, result.syncRuns);
    bumpStateRevision(result.updatedAt);
    m_cached = result;
    m_cachedPositions.reset();
    m_awaitsReadying = false;
    return result;
}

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

namespace {

/// Where a page of messages goes among the stored ones, newest first: a stored message the page
/// replaces keeps its place, and a new message goes after every stored one of its time, new ones
/// of one time in the order they arrived.
class MessagePageMerge
{
public:
    MessagePageMerge(const ChunkedList<EmailMessageProjection> &stored, const ChunkedList<EmailMessageProjection> &page)
        : m_stored(stored)
        , m_page(page)
    {
    }

    /// Whether the page merges in place: the stored messages stand newest first, the page lists
    /// no message twice, and each message it replaces keeps its time. Finds where each goes.
    bool plan()
    {
        if (!storedAreNewestFirst() || !findReplaced())
            return false;
        sortArriving();
        return true;
    }
    /// The stored messages with the page merged in; noted in `changed` and `added`.
    ChunkedList<EmailMessageProjection> merged();
    /// (stored position, merged position) of each stored message the page replaced.
    const QList<std::pair<qsizetype, qsizetype>> &changed() const { return m_changed; }
    /// The merged position of each new message.
    const QList<qsizetype> &added() const { return m_added; }

private:
    bool storedAreNewestFirst() const;
    bool findReplaced();
    void sortArriving();
    void addArrivingNewerThan(ChunkedList<EmailMessageProjection> &merged, const EmailMessageProjection *stored);

    const ChunkedList<EmailMessageProjection> &m_stored;
    const ChunkedList<EmailMessageProjection> &m_page;
    /// Stored messages the page replaces, in stored order, as (stored position, page position).
    QList<std::pair<qsizetype, qsizetype>> m_replaced;
    /// The page positions of new messages, newest first once sorted.
    QList<qsizetype> m_arriving;
    qsizetype m_nextArriving = 0;
    QList<std::pair<qsizetype, qsizetype>> m_changed;
    QList<qsizetype> m_added;
};

bool MessagePageMerge::storedAreNewestFirst() const
{
    for (qsizetype index = 1; index < m_stored.size(); ++index) {
        if (m_stored.at(index - 1).receivedAt < m_stored.at(index).receivedAt)
            return false;
    }
    return true;
}

bool MessagePageMerge::findReplaced()
{
    QHash<QString, qsizetype> incoming;
    incoming.reserve(m_page.size());
    for (qsizetype index = 0; index < m_page.size(); ++index) {
        if (incoming.contains(m_page.at(index).id))
            return false;
        incoming.insert(m_page.at(index).id, index);
    }
    std::vector<bool> isStored(size_t(m_page.size()), false);
    for (qsizetype index = 0; index < m_stored.size(); ++index) {
        const auto hit = incoming.constFind(m_stored.at(index).id);
        if (hit == incoming.cend())
            continue;
        if (isStored[size_t(*hit)] || m_page.at(*hit).receivedAt != m_stored.at(index).receivedAt)
            return false;
        isStored[size_t(*hit)] = true;
        m_replaced.append({index, *hit});
    }
    for (qsizetype index = 0; index < m_page.size(); ++index) {
        if (!isStored[size_t(index)])
            m_arriving.append(index);
    }
    return true;
}

void MessagePageMerge::sortArriving()
{
    std::stable_sort(m_arriving.begin(), m_arriving.end(),
                     [&](qsizetype a, qsizetype b) { return m_page.at(a).receivedAt > m_page.at(b).receivedAt; });
}

void MessagePageMerge::addArrivingNewerThan(ChunkedList<EmailMessageProjection> &merged,
                                            const EmailMessageProjection *stored)
{
    while (m_nextArriving < m_arriving.size()
           && (!stored || m_page.at(m_arriving.at(m_nextArriving)).receivedAt > stored->receivedAt)) {
        m_added.append(merged.size());
        merged.append(m_page.at(m_arriving.at(m_nextArriving++)));
    }
}

ChunkedList<EmailMessageProjection> MessagePageMerge::merged()
{
    ChunkedList<EmailMessageProjection> merged;
    merged.reserve(m_stored.size() + m_arriving.size());
    qsizetype nextReplaced = 0;
    for (qsizetype index = 0; index < m_stored.size(); ++index) {
        addArrivingNewerThan(merged, &m_stored.at(index));
        if (nextReplaced < m_replaced.size() && m_replaced.at(nextReplaced).first == index) {
            m_changed.append({index, merged.size()});
            merged.append(m_page.at(m_replaced.at(nextReplaced++).second));
        } else {
            merged.append(m_stored.at(index));
        }
    }
    addArrivingNewerThan(merged, nullptr);
    return merged;
}

} // namespace

std::optional<EmailWorkspaceSnapshot>
EmailSQLiteStore::mergeMessagesInPlace(const ChunkedList<EmailMessageProjection> &page, Date now,
                                       bool observesProviderState)
{
    return runImmediateTransaction([&]() -> std::optional<EmailWorkspaceSnapshot> {
        std::lock_guard guard(m_lock);
        const EmailWorkspaceSnapshot stored = loadSnapshot();
        const ChunkedList<EmailMessageProjection> &messages = stored.messages;
        MessagePageMerge merge(messages, page);
        if (!merge.plan())
            return std::nullopt;
        ChunkedList<EmailMessageProjection> merged = merge.merged();

        const Date updatedAt = std::max(now, stored.updatedAt);
        ChunkedList<EmailThreadProjection> rebuilt;
        std::optional<ChunkedList<EmailThreadProjection>> threads = EmailProjectionBuilder::rebuildMerged(
            stored.threads, messages, merged, merge.changed(), merge.added(), &rebuilt);
        if (!threads)
            return std::nullopt;
        if (observesProviderState)
            recordProviderObservation();
        QList<PendingRecord> messageRows;
        for (const auto &[storedPosition, position] : merge.changed()) {
            const EmailMessageProjection &message = merged.at(position);
            if (message != messages.at(storedPosition))
                messageRows.append({message.id, message.accountId, message.receivedAt, json::encode(message.toJson())});
        }
        for (qsizetype position : merge.added()) {
            const EmailMessageProjection &message = merged.at(position);
            messageRows.append({message.id, message.accountId, message.receivedAt, json::encode(message.toJson())});
        }
        QList<PendingRecord> threadRows;
        for (const EmailThreadProjection &thread : std::as_const(rebuilt))
            threadRows.append({thread.id, thread.accountId, thread.newestMessageAt, json::encode(thread.toJson())});
        writeRecordRows(QStringLiteral("message"), messageRows, {});
        writeRecordRows(QStringLiteral("thread"), threadRows, {});
        bumpStateRevision(updatedAt);
        EmailWorkspaceSnapshot next = stored;
        next.messages = std::move(merged);
        next.threads = std::move(*threads);
        next.updatedAt = updatedAt;
        m_cached = next;
        m_cachedPositions.reset();
        m_awaitsReadying = false;
        return next;
    });
}

void EmailSQLiteStore::readyForChanges()
{
    std::lock_guard guard(m_lock);
    awaitSettling();
    // Where every message stands, found now: a user's first mark read after a start would
    // otherwise wait for a walk of the whole mailbox. They describe the cached lists, and a
    // reload replaces them with the lists.
    if (m_cached && (!m_cachedPositions || m_cachedPositions->isFromLoad()))
        m_cachedPositions = EmailSnapshotPositions::of(m_cached->messages, m_cached->threads);
    m_awaitsReadying = false;
    rehearseChange();
    settleWriteAheadLog();
}

void EmailSQLiteStore::settleWriteAheadLog()
{
    if (m_logSettled || !m_connection || isInTransaction())
        return;
    // A connection's first commit syncs the log's folder as well as the log, and a log that
    // starts afresh (a new file, or one a checkpoint emptied) has its header written and synced
    // before the first frame: together several times a later commit's cost. A rolled-back
    // rehearsal writes nothing, so a commit pays them here: the schema version set to the value
    // it has writes the database's first page unchanged but for SQLite's own change counter.
    // A failure leaves the cache as it is: nothing of it was written.
    runTransaction(QStringLiteral("BEGIN IMMEDIATE"), false, [this] {
        const qint64 version = prepare(QStringLiteral("PRAGMA user_version")).singleInt64(0);
        execute(QStringLiteral("PRAGMA user_version=") + QString::number(version));
    });
    m_logSettled = true;
}

namespace {

/// Commits, on a connection of its own, a write that leaves every row as it was: the log is then
/// created, or started afresh, with its header synced and its folder too, before the store's own
/// connection writes. Nothing else is changed, and the log's settings are the store's, so no later
/// write is less durable. Returns whether it committed; a failure leaves the file as it was.
bool settleLogBeside(const QByteArray &path, qint64 logSizeLimit)
{
    sqlite3 *connection = nullptr;
    // The store's connection opened and set the file up; this one only writes to it.
    if (sqlite3_open_v2(path.constData(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        sqlite3_close_v2(connection);
        return false;
    }
    // A writer that holds the file now has settled the log itself: this one does not wait.
    sqlite3_busy_timeout(connection, 0);
    int keepsLog = 1;
    const QByteArray settings = "PRAGMA journal_size_limit=" + QByteArray::number(logSizeLimit)
        + "; PRAGMA synchronous=FULL; BEGIN IMMEDIATE";
    bool settled = sqlite3_file_control(connection, "main", SQLITE_FCNTL_PERSIST_WAL, &keepsLog) == SQLITE_OK
        && sqlite3_exec(connection, settings.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (settled) {
        // Only a file the store set up in write-ahead mode, read inside the write transaction.
        sqlite3_stmt *statement = nullptr;
        qint64 version = -1;
        QByteArray mode;
        if (sqlite3_prepare_v2(connection, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            mode = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        statement = nullptr;
        if (sqlite3_prepare_v2(connection, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            version = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        const QByteArray same = "PRAGMA user_version=" + QByteArray::number(version);
        settled = mode == "wal" && version >= 0
            && sqlite3_exec(connection, same.constData(), nullptr, nullptr, nullptr) == SQLITE_OK
            && sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!settled)
            sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(connection);
    return settled;
}

} // namespace

void EmailSQLiteStore::startSettlingBeside()
{
    if (m_settlingStarted || m_logSettled || !m_connection || m_settling.valid())
        return;
    m_settlingStarted = true;
    // On a thread of its own, not the pool's: the load's decoding takes every thread there, and
    // this waits on the disk, not on a core.
    m_settling = std::async(std::launch::async, settleLogBeside, QFile::encodeName(m_url.toLocalFile()),
                            writeAheadLogSizeLimit);
}

void EmailSQLiteStore::awaitSettling()
{
    std::lock_guard guard(m_lock);
    if (!m_settling.valid())
        return;
    m_settledBeside = m_settling.get();
    if (!*m_settledBeside)
        qCInfo(lcStore) << "could not settle the log beside the load; the first change settles it";
}

void EmailSQLiteStore::rehearseChange()
{
    if (!m_cached || m_cached->messages.isEmpty() || !m_cachedPositions || isInTransaction())
        return;
    // The newest message changed to its own value and rolled back: the first real change then
    // finds its statements compiled, the pages above its rows in SQLite's cache and the thread
    // rebuild and the encoders run once, and costs what later ones cost. Nothing is kept, the
    // cache and its revision are not touched.
    execute(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        const EmailWorkspaceSnapshot &stored = *m_cached;
        const QList<MessageChange> unchanged{{0, stored.messages.constFirst()}};
        stateRevision();
        const std::optional<QList<std::pair<qsizetype, EmailThreadProjection>>> rebuilt =
            EmailProjectionBuilder::rebuiltThreads(stored.threads, stored.messages, unchanged, &*m_cachedPositions);
        const EmailMessageProjection &message = unchanged.constFirst().second;
        writeRecordRows(QStringLiteral("message"),
                        {{message.id, message.accountId, message.receivedAt, json::encode(message.toJson())}}, {});
        if (rebuilt) {
            QList<PendingRecord> threadRows;
            for (const auto &[position, thread] : *rebuilt)
                threadRows.append(
                    {thread.id, thread.accountId, thread.newestMessageAt, json::encode(thread.toJson())});
            writeRecordRows(QStringLiteral("thread"), threadRows, {});
        }
        execute(QStringLiteral("UPDATE state SET revision = revision + 1, updated_at = ? WHERE owner = ?"),
                {QString::number(epochMilliseconds(stored.updatedAt)), m_owner});
        stateRevision();
    } catch (...) {
        rollbackQuietly();
        throw;
    }
    rollbackQuietly();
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

EmailWorkspaceSnapshot EmailSQLiteStore::updateDrafts(const QList<EmailDraftWorkItem> &drafts)
{
    return runImmediateTransaction([&] {
        std::lock_guard guard(m_lock);
        EmailLocalEncryption::KeyScope keyScope(m_encryption);
        EmailWorkspaceSnapshot snapshot = loadSnapshot();
        for (const EmailDraftWorkItem &draft : drafts) {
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
        bumpStateRevision(snapshot.updatedAt);
        m_cached = snapshot;
        m_cachedPositions.reset();
        m_awaitsReadying = false;
        return snapshot;
    });
}

} // namespace halvic
