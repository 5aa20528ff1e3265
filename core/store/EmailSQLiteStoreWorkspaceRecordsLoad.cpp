#include "EmailSQLiteStore.h"

#include "EmailRecordStreamDecoder.h"
#include "EmailSnapshotPositions.h"
#include "EmailStorageHelpers.h"
#include "EmailStoreLoadPipeline.h"
#include "EmailStringPool.h"
#include "concurrency/ParallelChunks.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace halvic {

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
        // messages' order and dates left is then free for it, and for the threads' texts.
        threadDates.reserve(size_t(std::max<qint64>(threadCount, 1)));
        pool.reserveForThreads(threadCount);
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

} // namespace halvic
