#pragma once

#include "core/store/EmailSQLiteStore.h"

#include <sqlite3.h>

#include <mutex>
#include <utility>

namespace halvic::test {

/// The store's own connection and transaction helpers, which only the store's operations use, for
/// the tests that check those helpers or must hold the store's lock or its open transaction.
/// Tests that only set up or read rows use RawDatabase, a connection of their own.
struct EmailSQLiteStoreAccess
{
    static std::recursive_mutex &lock(EmailSQLiteStore &store) { return store.m_lock; }
    static void openDatabase(EmailSQLiteStore &store) { store.openDatabase(); }
    static bool isInTransaction(const EmailSQLiteStore &store) { return store.isInTransaction(); }
    static SQLiteStatement prepare(EmailSQLiteStore &store, const QString &sql, const QStringList &bindings = {})
    {
        return store.prepare(sql, bindings);
    }
    static void execute(EmailSQLiteStore &store, const QString &sql, const QStringList &bindings = {})
    {
        store.execute(sql, bindings);
    }
    template<typename F>
    static std::invoke_result_t<F> runImmediateTransaction(EmailSQLiteStore &store, F &&body)
    {
        return store.runImmediateTransaction(std::forward<F>(body));
    }
    template<typename F>
    static std::invoke_result_t<F> runReadTransaction(EmailSQLiteStore &store, F &&body)
    {
        return store.runReadTransaction(std::forward<F>(body));
    }
    /// Splits a whole load into windows of about `bytes` of stored rows.
    static void setLoadWindowBytes(EmailSQLiteStore &store, qsizetype bytes) { store.m_loadWindowBytes = bytes; }
    /// As a process that starts holds nothing of the snapshot: the next load reads it whole.
    static void dropSnapshotCache(EmailSQLiteStore &store) { store.dropSnapshotCache(); }
    /// Whether the store knows where its cached messages and threads are, and whether it can use that.
    static std::optional<bool> cachedPositionsUsable(const EmailSQLiteStore &store)
    {
        if (!store.m_cachedPositions || store.m_cachedPositions->isFromLoad())
            return std::nullopt;
        return store.m_cachedPositions->isUsable();
    }
    /// Whether the store holds its messages' order by identifier as its load found it, and not
    /// (yet) where every message and thread is.
    static bool holdsLoadedOrder(const EmailSQLiteStore &store)
    {
        return store.m_cachedPositions && store.m_cachedPositions->isFromLoad();
    }
    /// The positions a whole load left for the changes before the readying, or none.
    static const EmailSnapshotPositions *loadedPositions(const EmailSQLiteStore &store)
    {
        return store.m_cachedPositions && store.m_cachedPositions->isFromLoad() ? &*store.m_cachedPositions : nullptr;
    }
    /// Waits for the settling of the log beside a load; whether it committed, none when none ran.
    static std::optional<bool> settledBeside(EmailSQLiteStore &store)
    {
        store.awaitSettling();
        return store.m_settledBeside;
    }
    /// How many statements the connection holds compiled, in use or kept for the next use.
    static int compiledStatements(EmailSQLiteStore &store)
    {
        int count = 0;
        for (sqlite3_stmt *statement = sqlite3_next_stmt(store.m_connection, nullptr); statement;
             statement = sqlite3_next_stmt(store.m_connection, statement))
            ++count;
        return count;
    }
    template<typename T>
    static QList<T> records(EmailSQLiteStore &store, const QString &kind, std::optional<int> limit = std::nullopt)
    {
        return store.records<T>(kind, limit);
    }
};

} // namespace halvic::test
