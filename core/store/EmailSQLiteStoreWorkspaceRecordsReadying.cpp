#include "EmailSQLiteStore.h"

#include "EmailProjectionBuilder.h"
#include "EmailSnapshotPositions.h"
#include "Logging.h"

#include <QtCore/QFile>
#include <QtCore/QScopeGuard>

#include <future>

#include <sqlite3.h>

namespace halvic {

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
    const QByteArray settings =
        "PRAGMA journal_size_limit=" + QByteArray::number(logSizeLimit) + "; PRAGMA synchronous=FULL; BEGIN IMMEDIATE";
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
    m_settling =
        std::async(std::launch::async, settleLogBeside, QFile::encodeName(m_url.toLocalFile()), writeAheadLogSizeLimit);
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
                threadRows.append({thread.id, thread.accountId, thread.newestMessageAt, json::encode(thread.toJson())});
            writeRecordRows(QStringLiteral("thread"), threadRows, {});
        }
        // The change's own raise of the revision (with the list image's notes), the cache's
        // revision kept as it was.
        const auto keptRevision =
            qScopeGuard([this, cachedRevision = m_cachedRevision] { m_cachedRevision = cachedRevision; });
        bumpStateRevision(stored.updatedAt);
    } catch (...) {
        rollbackQuietly();
        throw;
    }
    rollbackQuietly();
}

} // namespace halvic
