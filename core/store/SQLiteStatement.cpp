#include "SQLiteStatement.h"

#include "EmailSQLiteStore.h"

#include <sqlite3.h>

#include <limits>

namespace halvic {

sqlite3_stmt *SQLiteStatementCache::take(sqlite3 *connection, const QByteArray &sql)
{
    if (connection != m_connection) {
        clear();
        m_connection = connection;
    }
    return m_idle.take(sql);
}

void SQLiteStatementCache::giveBack(const QByteArray &sql, sqlite3_stmt *handle)
{
    if (!handle)
        return;
    // A failed step's code comes back from the reset again; the statement's user has seen it.
    sqlite3_reset(handle);
    sqlite3_clear_bindings(handle);
    if (m_connection && sqlite3_db_handle(handle) == m_connection && m_idle.size() < capacity
        && !m_idle.contains(sql)) {
        m_idle.insert(sql, handle);
        return;
    }
    sqlite3_finalize(handle);
}

void SQLiteStatementCache::clear()
{
    for (sqlite3_stmt *handle : std::as_const(m_idle))
        sqlite3_finalize(handle);
    m_idle.clear();
    m_connection = nullptr;
}

void SQLiteStatement::release()
{
    if (m_cache)
        m_cache->giveBack(m_sql, m_handle);
    else
        sqlite3_finalize(m_handle);
    m_handle = nullptr;
    m_cache = nullptr;
}

SQLiteStatement &SQLiteStatement::operator=(SQLiteStatement &&other) noexcept
{
    if (this != &other) {
        release();
        m_handle = other.m_handle;
        m_cache = other.m_cache;
        m_sql = std::move(other.m_sql);
        other.m_handle = nullptr;
        other.m_cache = nullptr;
    }
    return *this;
}

SQLiteStatement::~SQLiteStatement()
{
    release();
}

int SQLiteStatement::step()
{
    return sqlite3_step(m_handle);
}

void SQLiteStatement::stepToDone()
{
    int result = step();
    while (result == SQLITE_ROW)
        result = step();
    if (result != SQLITE_DONE)
        throw StorageError::generic();
}

qint64 SQLiteStatement::singleInt64(qint64 fallback)
{
    const int result = step();
    if (result == SQLITE_ROW)
        return columnInt64(0);
    if (result == SQLITE_DONE)
        return fallback;
    throw StorageError::generic();
}

qint64 SQLiteStatement::columnInt64(int column) const
{
    return sqlite3_column_int64(m_handle, column);
}

QString SQLiteStatement::columnText(int column) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_handle, column));
    const int length = sqlite3_column_bytes(m_handle, column);
    return text ? QString::fromUtf8(text, length) : QString();
}

QByteArray SQLiteStatement::columnBlob(int column) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_handle, column));
    const int length = sqlite3_column_bytes(m_handle, column);
    return data ? QByteArray(data, length) : QByteArray();
}

bool SQLiteStatement::columnIsNull(int column) const
{
    return sqlite3_column_type(m_handle, column) == SQLITE_NULL;
}

void SQLiteStatement::bindBlob(int parameter, const QByteArray &bytes)
{
    if (bytes.size() >= qsizetype(std::numeric_limits<int>::max())
        || sqlite3_bind_blob(m_handle, parameter, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        throw StorageError::generic();
}

void SQLiteStatement::bindInt64(int parameter, qint64 value)
{
    if (sqlite3_bind_int64(m_handle, parameter, value) != SQLITE_OK)
        throw StorageError::generic();
}

void SQLiteStatement::bindText(int parameter, const QString &text)
{
    const QByteArray value = text.toUtf8();
    if (value.size() >= qsizetype(std::numeric_limits<int>::max())
        || sqlite3_bind_text(m_handle, parameter, value.constData(), int(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        throw StorageError::generic();
}

void SQLiteStatement::reset()
{
    // The result of the last step was already checked; reset only repeats it.
    sqlite3_reset(m_handle);
}

} // namespace halvic
