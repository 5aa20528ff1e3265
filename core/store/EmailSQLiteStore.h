#pragma once

#include "EmailLocalEncryption.h"
#include "EmailSnapshotPositions.h"
#include "SQLiteStatement.h"
#include "core/model/EmailWorkspaceFirstScreen.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "core/model/EmailWorkspaceSnapshotPatch.h"
#include "core/model/StorageError.h"
#include "foundation/UserFacingError.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

struct sqlite3;

namespace halvic {

class EmailStringPool;

namespace test {
struct EmailSQLiteStoreAccess;
}

struct EmailMailCommandEntry;
struct EmailOverviewCacheSnapshot;

/// The local database of one signed-in owner: one SQLite file holding the owner's workspace
/// records, saved Overviews and the mail-operation journal. Every row carries the owner.
///
/// Every operation holds the store's lock for its whole run (`locked` holds it across several);
/// the connection and the helpers that must run inside an operation's transaction are private.
/// The file is opened by the first operation and stays open until the store is destroyed.
class EmailSQLiteStore
{
public:
    /// Kept under the store's name for the code written before the error had a header of its own.
    using StorageError = halvic::StorageError;

    static constexpr qint64 currentSchemaVersion = 2;
    /// The page size of files this version creates.
    static constexpr int databasePageSize = 16384;
    /// The bytes of write-ahead log kept between checkpoints and between openings.
    static constexpr qint64 writeAheadLogSizeLimit = 4 * 1024 * 1024;

    EmailSQLiteStore(QUrl url, QString owner, std::shared_ptr<EmailLocalKeyProviding> keys);
    ~EmailSQLiteStore();
    EmailSQLiteStore(const EmailSQLiteStore &) = delete;
    EmailSQLiteStore &operator=(const EmailSQLiteStore &) = delete;

    const QUrl &url() const { return m_url; }
    const QString &owner() const { return m_owner; }
    EmailLocalEncryption &encryption() { return m_encryption; }

    // Mail-operation journal: one sealed record of kind "mail-command" per entry, the per-draft
    // index of send entries, and the per-message list of operations whose outcome is unsettled.

    /// One page of at most 100 entries, unresolved ones first; an offset below 1 reads from the start.
    QList<EmailMailCommandEntry> mailCommands(qint64 offset);
    std::optional<EmailMailCommandEntry> mailCommand(const QString &id);
    /// The send entry recorded last for the draft; the first call of an owner builds the index.
    std::optional<EmailMailCommandEntry> latestSendEntry(const QString &draftID);
    /// Stores the entry only when it continues `previousRevision` (0 for a new entry) exactly,
    /// in one immediate transaction; a refusal leaves the database as it was.
    void saveMailCommand(const EmailMailCommandEntry &entry, qint64 previousRevision);

    // Draft files: both are built from the stored drafts only, never from what a window shows.
    struct DraftFile
    {
        QByteArray data;
        qint64 draftCount = 0;
    };
    struct DraftRestore
    {
        QList<EmailDraftWorkItem> restored;
        qint64 skipped = 0;
    };
    /// A backup (`restorable`) or the readable export of the stored drafts, refused while any of
    /// `expected` (the drafts the workspace holds) differs from its stored copy.
    DraftFile exportDraftBackup(const QList<EmailDraftWorkItem> &expected, bool restorable);
    /// Adds the backup's drafts that are not stored yet, all or nothing. A backup file proves
    /// nothing about who wrote it, so every restored draft needs the user's approval again.
    DraftRestore restoreDraftBackup(const QByteArray &bytes);

    /// Applies the outcome stored on `entry` to the stored messages or draft, where nothing newer
    /// has happened locally since the request, and stores the snapshot and the entry's next
    /// revision together. Returns the stored entry and snapshot. `handed` and `patch` work as in
    /// saveMessagesInPlace when the receipt changes messages in place.
    std::pair<EmailMailCommandEntry, EmailWorkspaceSnapshot>
    applyMailCommandReceipt(const EmailMailCommandEntry &entry, EmailWorkspaceSnapshot *handed = nullptr,
                            std::optional<EmailWorkspaceSnapshotPatch> *patch = nullptr);

    // Saved Overviews: one sealed record of kind "overview" per account scope, keyed by the
    // scope's storage key; at most 16 per owner, the most recently saved.

    /// The copy saved for exactly these two lists, in the order given, or none.
    std::optional<EmailOverviewCacheSnapshot> loadSavedOverview(const QStringList &accountIds,
                                                                const QStringList &connectedAccountIds);
    /// Replaces the scope's copy and trims the owner's copies to 16, in one immediate transaction.
    /// A copy whose JSON exceeds 8 MiB is refused before anything is written.
    void saveOverview(const EmailOverviewCacheSnapshot &snapshot);
    static constexpr qsizetype maximumSavedOverviewBytes = 8'388'608;
    static constexpr int maximumSavedOverviews = 16;

    // Whole-owner maintenance: the one-time draft recovery, the two purges and the sealing of
    // drafts that earlier versions stored in plain form.

    /// True until the owner's draft recovery has run once.
    bool needsDraftRecovery();
    /// Stores the unsent drafts of the recovery file that are not stored yet and marks the
    /// recovery complete; once complete, it stores nothing.
    void recoverDrafts(const QList<EmailDraftWorkItem> &drafts);
    /// Deletes every record of the owner except drafts and journal entries.
    void purgeMailCache();
    /// Deletes every record and journal index row of the owner; revisions and the recovery flag stay.
    void purgeOwnerData();
    /// Seals plain draft records in one transaction and marks the file for compaction.
    void protectUnprotectedDrafts();
    /// Checkpoints, compacts and checkpoints again when a compaction is pending.
    void completeProtectionCleanup();

    /// Bytes of the database file and its "-wal" and "-shm" files; missing files count 0.
    qint64 databaseSize() const;

    // Workspace records: each element of the snapshot is one row of `records`, keyed by owner,
    // kind and identifier; drafts (and the journal and saved Overviews) are sealed.

    /// The owner's snapshot, read from the records only when the owner's revision moved.
    EmailWorkspaceSnapshot loadSnapshot();
    /// The newest max(`threadCount`, 1) threads and their messages, in the order loadSnapshot
    /// lists them, read by the thread index without reading the rest of the mailbox.
    EmailWorkspaceFirstScreen loadFirstScreen(int threadCount);
    /// A stored list image and what changed in the store since it was made.
    struct ListImageRead
    {
        /// The payload given to writeListImage.
        QByteArray payload;
        /// The owner's revision now, which the image with the changes below is up to date with.
        qint64 revision = 0;
        /// The threads whose records were written or deleted since the image was made.
        QSet<QString> changedThreadIDs;
        /// Those of them still stored, and their messages.
        ChunkedList<EmailThreadProjection> changedThreads;
        ChunkedList<EmailMessageProjection> changedMessages;
    };
    /// Threads changed since the image beyond which it is dropped rather than brought up to date.
    static constexpr qsizetype maximumListImageChanges = 512;
    /// The owner's list image, when the one stored was made in `format` at the owner's current
    /// revision, or at an earlier one with every change since noted (the threads written or
    /// deleted since, read with it); none otherwise, or when it cannot be opened. Opened without
    /// the store's lock.
    std::optional<ListImageRead> loadListImage(qint64 format);
    /// Stores `payload` as the owner's list image of `revision` in `format`, sealed with both,
    /// unless the owner's revision has moved from `revision`; true when it was stored. Sealed
    /// without the store's lock.
    bool writeListImage(qint64 revision, qint64 format, const QByteArray &payload);
    /// The owner's current revision when the cached snapshot is of it (the one the workspace was
    /// handed); none otherwise.
    std::optional<qint64> cachedSnapshotRevision();
    /// loadSnapshot, with the revision it is of.
    std::pair<EmailWorkspaceSnapshot, qint64> loadSnapshotWithRevision();
    /// Saves `snapshot` as a difference to the stored one, inside the caller's write transaction.
    /// A stored snapshot with a later `updatedAt` wins: nothing is written and it is returned, so
    /// no caller is told that an older change was saved.
    EmailWorkspaceSnapshot saveSnapshot(const EmailWorkspaceSnapshot &snapshot, bool observesProviderState);
    /// Stores each draft unless its stored version is newer, in one write transaction of its own.
    EmailWorkspaceSnapshot updateDrafts(const QList<EmailDraftWorkItem> &drafts);

    /// The snapshot a change makes of the stored one, or none when it changes nothing.
    using SnapshotChange = std::function<std::optional<EmailWorkspaceSnapshot>(const EmailWorkspaceSnapshot &)>;
    /// Reads the stored snapshot, lets `change` make the next one of it and saves that as
    /// saveSnapshot does, all in one immediate transaction: no other write can land between the
    /// read the change was made from and its save, where its newer time would make the save keep
    /// it and drop the change. Returns what is stored, the read snapshot when `change` gives none.
    EmailWorkspaceSnapshot saveChange(const SnapshotChange &change, bool observesProviderState);

    /// A stored message changed in place: its position in the stored list and its new value.
    using MessageChange = std::pair<qsizetype, EmailMessageProjection>;
    /// Positions of the stored messages with the given identifiers, ascending.
    using PositionsOf = std::function<QList<qsizetype>(const QStringList &)>;
    using MessageChanges = std::function<std::optional<QList<MessageChange>>(
        const ChunkedList<EmailMessageProjection> &, const PositionsOf &)>;
    /// Changes stored messages in place, in one immediate transaction: `changes` gets the stored
    /// messages (and a lookup of their positions: indexed, or one walk before the readying) and
    /// returns what changes, or none when the change is not one in place. Only the changed
    /// messages and the threads holding them are rebuilt and written, and the snapshot is stamped
    /// `now`, or the stored time when that is later. Returns none, having written nothing, when
    /// `changes` does or when the threads need a whole rebuild (EmailProjectionBuilder::rebuildChanged):
    /// the caller then saves a whole snapshot.
    ///
    /// With `handed`, the caller's copy of the stored snapshot is handed over for the change:
    /// when it is the cached snapshot itself, it is emptied while the change runs, so lists that
    /// only the store and the caller shared are changed where they are instead of copied; on a
    /// failure it is given back with exactly the value it had. When the change is made (or
    /// found unneeded) the caller takes the returned snapshot instead.
    ///
    /// With `patch`, a change made in place also says what it did (EmailWorkspaceSnapshotPatch),
    /// so a holder of a copy of its own (the screen's) can change that copy the same way instead
    /// of taking the store's lists; it stays unset when the change was not made in place.
    std::optional<EmailWorkspaceSnapshot>
    saveMessagesInPlace(const MessageChanges &changes, Date now, bool observesProviderState,
                        EmailWorkspaceSnapshot *handed = nullptr,
                        std::optional<EmailWorkspaceSnapshotPatch> *patch = nullptr);

    /// Readies the store, once a caller has a whole load at hand, for the first change to cost
    /// what later ones cost; meant for idle time right after the load, never for a path anyone
    /// waits on.
    void readyForChanges();

    /// Merges a sync page in place, in one immediate transaction: stored messages with the page's
    /// identifiers are replaced, the others are inserted where a newest-first sort puts them, and
    /// only the threads holding a page message are rebuilt (EmailProjectionBuilder::rebuildMerged)
    /// and written with those messages. Stamped like saveMessagesInPlace. Returns none, having
    /// written nothing, when the page needs the whole merge: a stored message whose time the page
    /// changes, an identifier stored or paged twice, or threads only a whole rebuild gets right.
    std::optional<EmailWorkspaceSnapshot> mergeMessagesInPlace(const ChunkedList<EmailMessageProjection> &page,
                                                               Date now, bool observesProviderState);

    /// Milliseconds since 1970, truncated toward zero; a date outside 64 bits is a storage failure.
    static qint64 epochMilliseconds(Date date);

    /// Runs `work` holding the store's lock, so that several operations follow one another
    /// with no other caller's operation between them.
    template<typename F>
    std::invoke_result_t<F> locked(F &&work)
    {
        std::lock_guard guard(m_lock);
        return work();
    }

private:
    friend struct test::EmailSQLiteStoreAccess;

    /// Opens, configures and brings the schema up to date when the file is not open yet.
    void openDatabase();
    /// Compiles `sql` and binds `bindings` as text to parameters 1, 2, …; the caller steps it.
    SQLiteStatement prepare(const QString &sql, const QStringList &bindings = {});
    /// Prepares and steps a statement without result rows to its end.
    void execute(const QString &sql, const QStringList &bindings = {});
    /// Runs `body` in one "BEGIN IMMEDIATE" transaction, or inside the one already open. Any
    /// failure rolls everything back, drops the snapshot cache and reaches the caller unchanged.
    template<typename F>
    std::invoke_result_t<F> runImmediateTransaction(F &&body);
    /// Runs `body` in a deferred read transaction, or inside the one already open.
    template<typename F>
    std::invoke_result_t<F> runReadTransaction(F &&body);
    bool isInTransaction() const;
    /// Every record of `kind`, newest `sort_value` first, ties by identifier; at most
    /// max(limit, 1) when a limit is given.
    template<typename T>
    QList<T> records(const QString &kind, std::optional<int> limit = std::nullopt);

    // Helpers that run inside the transaction of one of the operations above; only the store's
    // own operations call them, so no caller can run one outside a transaction.
    /// The operations a new one may find still holding its messages: the archive it undoes, and
    /// the operation it follows with the ones that follows in turn.
    QStringList mailCommandHoldersAllowed(const EmailMailCommandEntry &entry);
    /// The body of the save, inside the caller's transaction.
    void writeMailCommand(const EmailMailCommandEntry &entry, qint64 previousRevision);
    /// At sign-out: the settled operations go with the index of the messages each names; the
    /// unsettled ones stay sealed, and their index is made again at the next write.
    void forgetSettledMailCommands();
    void rebuildMailCommandSourcesIfNeeded();
    /// Opens and verifies a row of (payload, entity_id, account_id, protection_version).
    EmailMailCommandEntry decodeMailCommandRow(const SQLiteStatement &row);
    /// The stored message with this id, none when the store holds none.
    std::optional<EmailMessageProjection> storedMessage(const QString &id);
    std::optional<EmailThreadProjection> storedThread(const QString &id);
    /// While the owner has a list image: notes that these threads' rows may have changed since
    /// it was made (too many, and the image is dropped instead).
    void noteListImageChanges(const QStringList &threadIDs);
    /// The threads holding the messages `messageIDs` in `threads`.
    void noteListImageMessageChanges(const QStringList &messageIDs, const ChunkedList<EmailThreadProjection> &threads);
    bool hasListImage();
    void backfillSendIndex();
    void indexSendEntry(const EmailMailCommandEntry &entry, bool backfilling);
    /// Refuses more than 1,000 stored drafts or 25 MiB of them; returns how many there are.
    qint64 checkStoredDraftCeilings();
    /// The body of the upgrade, inside the caller's transaction.
    void resealUnprotectedDrafts();
    /// Moves the write-ahead log into the file and truncates it; nothing inside a transaction.
    void emptyWriteAheadLog();
    /// Inserts or replaces one record; `T` has `id` and `toJson()`.
    template<typename T>
    void upsertRecord(const T &element, const QString &kind, const QString &accountID, Date sortDate);
    /// Writes what differs between `stored` and `updated`: changed or new elements are upserted,
    /// elements missing from `updated` are deleted, equal ones cost nothing.
    /// Returns the identifiers written or deleted.
    template<typename List>
    QStringList writeRecordChanges(const QString &kind, const List &stored, const List &updated);

    void recordProviderObservation();
    /// Raises the owner's revision, sets the snapshot time and remembers the new revision for the cache.
    void bumpStateRevision(Date updatedAt);

    void upsertPayload(const QString &kind, const QString &entityID, const QString &accountID, Date sortDate,
                       const QByteArray &json);
    QList<QByteArray> recordPayloads(const QString &kind, std::optional<int> limit);
    /// Which thread lists each message of a load, found as the threads are read (ThreadListing
    /// in the source).
    struct ThreadListing;
    /// Every record of an unsealed `kind` in key order into `records`, and the stored date of each
    /// in `sortValues`. Into the caller's list, so a pool that indexed it still knows it after.
    /// Threads read over a pool that indexed the messages fill `listing` when given.
    template<typename T>
    void recordsInKeyOrder(const QString &kind, QList<T> &records, std::vector<qint64> &sortValues,
                           EmailStringPool *pool = nullptr, ThreadListing *listing = nullptr);
    /// What a whole load reads of the messages and threads (LoadedLists in the source).
    struct LoadedLists;
    /// loadSnapshot when the cache is not at `revision`, inside the transaction it opened or
    /// found open (`ownsTransaction` when it opened it).
    EmailWorkspaceSnapshot loadWholeSnapshot(qint64 revision, bool ownsTransaction);
    void readMessagesAndThreads(LoadedLists &lists, qint64 revision);
    /// Puts the messages read in key order in date order, pooled and indexed by `pool`, and
    /// returns how many threads are stored (`threadCount` when counted before).
    qint64 putMessagesInDateOrder(EmailStringPool &pool, QList<EmailMessageProjection> &messages,
                                  std::vector<qint64> dates, std::optional<qint64> threadCount);
    /// Puts the threads read in key order in date order, and their listing of messages with them.
    static void putThreadsInDateOrder(LoadedLists &lists, std::vector<qint64> dates);
    /// Puts records read in key order in the order of `records`: newest stored date first.
    /// Returns where each went: the record read k-th now stands at the returned [k].
    template<typename T>
    static std::vector<qint32> sortByStoredDate(QList<T> &records, std::vector<qint64> sortValues);
    struct PendingRecord
    {
        QString entityID;
        QString accountID;
        Date sortDate;
        QByteArray json;
    };
    /// Deletes and upserts rows of one kind, each statement compiled once for all of them. With
    /// `keptIDs` (every identifier of the kind that stays) the deletions run as one statement.
    void writeRecordRows(const QString &kind, const QList<PendingRecord> &upserts, const QStringList &deletions,
                         const std::optional<QStringList> &keptIDs = std::nullopt);
    qint64 stateRevision();
    Date storedUpdatedAt();
    /// The kind of the workspace's draft records.
    static inline const QString workspaceDraftKind = QStringLiteral("draft");
    static bool isSealedKind(const QString &kind);
    EmailWorkspaceSnapshot saveSnapshotInTransaction(const EmailWorkspaceSnapshot &snapshot,
                                                     bool observesProviderState);
    /// The cached snapshot, read first when the owner's revision moved; valid until the cache changes.
    const EmailWorkspaceSnapshot &cachedSnapshot();
    /// Where the cached snapshot's messages and threads are, found by the readying after a whole
    /// load (else by the first change after the cache was replaced); changes in place keep it.
    const EmailSnapshotPositions &cachedPositions();
    /// EmailProjectionBuilder::positionsOf over the cached messages, by the positions when usable.
    QList<qsizetype> cachedPositionsOf(const QStringList &ids);
    /// The positions a change looks its messages and threads up by, or none when it walks the
    /// lists instead: when they are not usable, or between a whole load and its readying.
    const EmailSnapshotPositions *positionsForChange();
    /// Runs the write path of a change in place once, inside a transaction it rolls back; part
    /// of readyForChanges.
    void rehearseChange();
    /// Commits, once per connection, a write that leaves every row as it was; part of
    /// readyForChanges.
    void settleWriteAheadLog();
    /// Starts, beside a whole load and on a connection of its own, the commit a first change
    /// would otherwise pay for the log (settleLogBeside in the source), once per connection.
    void startSettlingBeside();
    /// Waits for the settling beside a load, when one runs: before anything writes on the
    /// connection, so the two never contend for the file's write lock.
    void awaitSettling();
    /// Writes the cached snapshot with `changes` applied, rebuilding only the threads holding
    /// them, stamped `updatedAt`; none, with nothing written, when that cannot give the threads
    /// a whole rebuild would.
    std::optional<EmailWorkspaceSnapshot> writeMessagesInPlace(QList<MessageChange> changes, Date updatedAt,
                                                               bool observesProviderState,
                                                               std::optional<EmailWorkspaceSnapshotPatch> *patch);

    /// A caller's snapshot handed over for one in-place change (saveMessagesInPlace).
    struct HandedSnapshot
    {
        EmailWorkspaceSnapshot *held = nullptr;
        /// Set once the caller's copy has been let go; the cache then stands for it.
        bool taken = false;
        /// The values the change replaced in the cache, put back when the change fails.
        QList<MessageChange> previousMessages;
        QList<std::pair<qsizetype, EmailThreadProjection>> previousThreads;
        Date previousUpdatedAt;
    };
    /// Starts the hand-over of `handed` for a change that owns its transaction (none otherwise).
    void beginHandOver(EmailWorkspaceSnapshot *handed);
    /// Lets the handed-over snapshot go when it is the cached one, so the cache is the only holder.
    void takeHandedSnapshot();
    /// After a failed change: the cache, with the change undone, goes back to the caller.
    void giveHandedSnapshotBack();

    void closeConnection();
    void configureAndMigrate();
    /// The file's schema version; throws for a newer release's file, which stays as it is.
    qint64 openableSchemaVersion();
    /// Page size, log and write safety of the connection.
    void configureConnection();
    /// Brings the schema of a file at `version` up to the current one, all or nothing.
    void migrateSchema(qint64 version);
    /// The tables and indexes of the current schema, with the owner's rows, where missing.
    void createSchema();
    void restrictFilePermissions() const;
    bool recordsHasProtectionVersion();
    void rollbackQuietly();
    void dropSnapshotCache();

    template<typename F>
    std::invoke_result_t<F> runTransaction(const QString &begin, bool dropsCacheOnFailure, F &&body);

    /// Held by every operation for its whole run; recursive, so operations can call each other.
    std::recursive_mutex m_lock;
    QUrl m_url;
    QString m_owner;
    EmailLocalEncryption m_encryption;
    sqlite3 *m_connection = nullptr;
    /// Emptied whenever the connection closes.
    SQLiteStatementCache m_statements;
    std::optional<EmailWorkspaceSnapshot> m_cached;
    std::optional<EmailSnapshotPositions> m_cachedPositions;
    std::optional<qint64> m_cachedRevision;
    /// The messages and threads stored at `revision`, counted by a first screen's read.
    struct RecordCounts
    {
        qint64 revision = 0;
        qint64 messages = 0;
        qint64 threads = 0;
    };
    /// Taken by the whole load that follows the first screen's read, at the same revision.
    std::optional<RecordCounts> m_counted;
    /// Set by a whole load, until readyForChanges (or anything else replacing the cache).
    bool m_awaitsReadying = false;
    /// Set once this connection has committed a write (settleWriteAheadLog).
    bool m_logSettled = false;
    /// The settling beside a load (startSettlingBeside): whether it committed.
    std::future<bool> m_settling;
    /// Whether this connection has started one; what the last one that ended gave.
    bool m_settlingStarted = false;
    std::optional<bool> m_settledBeside;
    /// Only during a saveMessagesInPlace that was handed a snapshot, under the lock.
    std::optional<HandedSnapshot> m_handed;
    /// How many bytes of stored rows a whole load copies out of the database at a time, to be
    /// decoded on several threads while the next ones are read. Two windows are held until the
    /// load's end, its peak: few, but enough that each turn's decoding outweighs starting it.
    qsizetype m_loadWindowBytes = 256 * 1024;
};

namespace detail {
// The ordering date of each record kind: the one its listings sort by.
inline Date recordSortDate(const EmailMessageProjection &message)
{
    return message.receivedAt;
}
inline Date recordSortDate(const EmailThreadProjection &thread)
{
    return thread.newestMessageAt;
}
inline Date recordSortDate(const EmailDraftWorkItem &draft)
{
    return draft.updatedAt;
}
inline Date recordSortDate(const EmailSyncRun &run)
{
    return run.startedAt;
}
} // namespace detail

template<typename List>
QStringList EmailSQLiteStore::writeRecordChanges(const QString &kind, const List &stored, const List &updated)
{
    using T = typename List::value_type;
    QHash<QString, const T *> storedByID;
    storedByID.reserve(stored.size());
    for (const T &element : stored)
        storedByID.insert(element.id, &element);
    QList<PendingRecord> upserts;
    for (const T &element : updated) {
        const auto found = storedByID.find(element.id);
        if (found != storedByID.end()) {
            const bool unchanged = **found == element;
            storedByID.erase(found);
            if (unchanged)
                continue;
        }
        upserts.append(
            {element.id, element.accountId, detail::recordSortDate(element), json::encode(element.toJson())});
    }
    QStringList deletions;
    deletions.reserve(storedByID.size());
    for (auto it = storedByID.cbegin(); it != storedByID.cend(); ++it)
        deletions.append(it.key());
    std::optional<QStringList> keptIDs;
    if (deletions.size() > updated.size()) {
        keptIDs.emplace();
        keptIDs->reserve(updated.size());
        for (const T &element : updated)
            keptIDs->append(element.id);
    }
    writeRecordRows(kind, upserts, deletions, keptIDs);
    QStringList written = std::move(deletions);
    for (const PendingRecord &upsert : std::as_const(upserts))
        written.append(upsert.entityID);
    return written;
}

template<typename T>
void EmailSQLiteStore::upsertRecord(const T &element, const QString &kind, const QString &accountID, Date sortDate)
{
    upsertPayload(kind, element.id, accountID, sortDate, json::encode(element.toJson()));
}

template<typename T>
QList<T> EmailSQLiteStore::records(const QString &kind, std::optional<int> limit)
{
    QList<T> elements;
    const QList<QByteArray> payloads = recordPayloads(kind, limit);
    elements.reserve(payloads.size());
    for (const QByteArray &payload : payloads)
        elements.append(T::fromJson(json::parse(payload)));
    return elements;
}

template<typename F>
std::invoke_result_t<F> EmailSQLiteStore::runTransaction(const QString &begin, bool dropsCacheOnFailure, F &&body)
{
    std::lock_guard guard(m_lock);
    openDatabase();
    if (isInTransaction())
        return body();
    execute(begin);
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            body();
            execute(QStringLiteral("COMMIT"));
        } else {
            auto result = body();
            execute(QStringLiteral("COMMIT"));
            return result;
        }
    } catch (...) {
        rollbackQuietly();
        if (dropsCacheOnFailure) {
            giveHandedSnapshotBack();
            dropSnapshotCache();
        }
        throw;
    }
}

template<typename F>
std::invoke_result_t<F> EmailSQLiteStore::runImmediateTransaction(F &&body)
{
    awaitSettling();
    return runTransaction(QStringLiteral("BEGIN IMMEDIATE"), true, std::forward<F>(body));
}

template<typename F>
std::invoke_result_t<F> EmailSQLiteStore::runReadTransaction(F &&body)
{
    return runTransaction(QStringLiteral("BEGIN"), false, std::forward<F>(body));
}

} // namespace halvic
