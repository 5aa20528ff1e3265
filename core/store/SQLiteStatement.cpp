#include "SQLiteStatement.h"

#include "EmailSQLiteStore.h"

#include <sqlite3.h>

#include <limits>

namespace halvic {

SQLiteStatement &SQLiteStatement::operator=(SQLiteStatement &&other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_handle);
        m_handle = other.m_handle;
        other.m_handle = nullptr;
    }
    return *this;
}

SQLiteStatement::~SQLiteStatement()
{
    sqlite3_finalize(m_handle);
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
