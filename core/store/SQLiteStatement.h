#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

struct sqlite3_stmt;

namespace halvic {

/// One compiled statement, finalized when it goes out of scope, on every path.
class SQLiteStatement
{
public:
    SQLiteStatement() = default;
    explicit SQLiteStatement(sqlite3_stmt *handle)
        : m_handle(handle)
    {
    }
    SQLiteStatement(SQLiteStatement &&other) noexcept
        : m_handle(other.m_handle)
    {
        other.m_handle = nullptr;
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
    sqlite3_stmt *m_handle = nullptr;
};

} // namespace halvic
