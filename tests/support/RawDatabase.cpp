/*
 * Runs a test's SQL over its own SQLite connection. The readers share one helper that prepares a
 * statement, hands its rows to a callback until that declines more, and finalises it. An error
 * while opening, executing or preparing ends the process, so callers get no error value to check.
 */
#include "RawDatabase.h"

#include <QtCore/QFile>

#include <sqlite3.h>

namespace halvic::test {

RawDatabase::RawDatabase(const QString &path)
{
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK)
        qFatal("cannot open the test's database %s: %s", qPrintable(path), sqlite3_errmsg(m_db));
    sqlite3_busy_timeout(m_db, 5000);
}

RawDatabase::~RawDatabase()
{
    sqlite3_close_v2(m_db);
}

void RawDatabase::exec(const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("the test's statement failed: %s (%s)", error ? error : "unknown error", sql);
}

namespace {

// `read` returns whether to go on. The statement is finalised after an early stop too; left open,
// it would keep its read lock on the store's file.
template<typename Read>
void eachRow(sqlite3 *db, const char *sql, Read read)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        qFatal("the test's query failed: %s (%s)", sqlite3_errmsg(db), sql);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        if (!read(statement))
            break;
    }
    sqlite3_finalize(statement);
}

// SQL NULL gives a null pointer with length 0 and so an empty string, as empty text does.
QString text(sqlite3_stmt *statement)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)),
                             sqlite3_column_bytes(statement, 0));
}

} // namespace

QStringList RawDatabase::column(const char *sql)
{
    QStringList values;
    eachRow(m_db, sql, [&](sqlite3_stmt *statement) {
        values.append(text(statement));
        return true;
    });
    return values;
}

QString RawDatabase::value(const char *sql)
{
    QString result;
    eachRow(m_db, sql, [&](sqlite3_stmt *statement) {
        result = text(statement);
        return false;
    });
    return result;
}

QByteArray RawDatabase::blob(const char *sql)
{
    QByteArray bytes;
    eachRow(m_db, sql, [&](sqlite3_stmt *statement) {
        // The bytes are copied because SQLite's pointer does not outlive the statement.
        bytes = QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, 0)),
                           sqlite3_column_bytes(statement, 0));
        return false;
    });
    return bytes;
}

// The triggers are saved in the file, so writes by the store's own connection count too. `records`
// must already exist. A repeated call keeps the triggers and only empties the count.
void RawDatabase::countRecordWrites()
{
    exec("CREATE TABLE IF NOT EXISTS record_writes(kind TEXT);"
         "CREATE TRIGGER IF NOT EXISTS count_insert AFTER INSERT ON records BEGIN INSERT INTO record_writes VALUES "
         "(new.kind); END;"
         "CREATE TRIGGER IF NOT EXISTS count_update AFTER UPDATE ON records BEGIN INSERT INTO record_writes VALUES "
         "(new.kind); END;"
         "CREATE TRIGGER IF NOT EXISTS count_delete AFTER DELETE ON records BEGIN INSERT INTO record_writes VALUES "
         "(old.kind); END;"
         "DELETE FROM record_writes;");
}

} // namespace halvic::test
