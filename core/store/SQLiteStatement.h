#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>

struct sqlite3;
struct sqlite3_stmt;

namespace halvic {

/// Compiled statements of one connection kept between uses, one per SQL text: a change runs the
/// same few statements each time, and compiling them again costs more than the rows it writes.
class SQLiteStatementCache
{
public:
    SQLiteStatementCache() = default;
    SQLiteStatementCache(const SQLiteStatementCache &) = delete;
    SQLiteStatementCache &operator=(const SQLiteStatementCache &) = delete;
    ~SQLiteStatementCache() { clear(); }

    /// An idle statement of `connection` compiled from `sql`, or null.
    sqlite3_stmt *take(sqlite3 *connection, const QByteArray &sql);
    /// Resets the statement (ending any read it holds) and keeps it for the next use, when it is of
    /// the connection the cache serves, no other copy of it waits and the cache has room; else
    /// finalizes it.
    void giveBack(const QByteArray &sql, sqlite3_stmt *handle);
    /// Finalizes every idle statement; before the connection closes.
    void clear();

    static constexpr qsizetype capacity = 64;

private:
    sqlite3 *m_connection = nullptr;
    QHash<QByteArray, sqlite3_stmt *> m_idle;
};

/// One compiled statement, finalized (or given back to its cache) when it goes out of scope, on
/// every path.
class SQLiteStatement
{
public:
    SQLiteStatement() = default;
    explicit SQLiteStatement(sqlite3_stmt *handle)
        : m_handle(handle)
    {
    }
    SQLiteStatement(sqlite3_stmt *handle, SQLiteStatementCache *cache, QByteArray sql)
        : m_handle(handle)
        , m_cache(cache)
        , m_sql(std::move(sql))
    {
    }
    SQLiteStatement(SQLiteStatement &&other) noexcept
        : m_handle(other.m_handle)
        , m_cache(other.m_cache)
        , m_sql(std::move(other.m_sql))
    {
        other.m_handle = nullptr;
        other.m_cache = nullptr;
    }
    SQLiteStatement &operator=(SQLiteStatement &&other) noexcept;
    SQLiteStatement(const SQLiteStatement &) = delete;
    SQLiteStatement &operator=(const SQLiteStatement &) = delete;
    ~SQLiteStatement();

    sqlite3_stmt *handle() const { return m_handle; }

    /// SQLite's result code of one step (SQLITE_ROW, SQLITE_DONE or a failure).
    int step();
    /// Steps a statement without result rows; anything but done is the store's generic failure.
    void stepToDone();
    /// Steps once: a row gives column 0, done gives `fallback`, anything else the generic failure.
    qint64 singleInt64(qint64 fallback);

    qint64 columnInt64(int column) const;
    QString columnText(int column) const;
    QByteArray columnBlob(int column) const;
    bool columnIsNull(int column) const;

    void bindBlob(int parameter, const QByteArray &bytes);
    void bindInt64(int parameter, qint64 value);
    void bindText(int parameter, const QString &text);
    /// Makes the statement ready to run again; the bindings stay until they are replaced.
    void reset();

private:
    void release();

    sqlite3_stmt *m_handle = nullptr;
    SQLiteStatementCache *m_cache = nullptr;
    QByteArray m_sql;
};

} // namespace halvic
