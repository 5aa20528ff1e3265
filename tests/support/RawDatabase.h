#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

struct sqlite3;

namespace halvic::test {

/// A connection of the test's own to a store's database file, for writing fixture files and for
/// looking at what the store left behind, apart from the store's own code. A statement that fails
/// ends the test program: it is a fault of the test, not a finding.
class RawDatabase
{
public:
    /// Opens (or creates) the file; waits up to 5 s for a lock the store still holds.
    explicit RawDatabase(const QString &path);
    ~RawDatabase();
    RawDatabase(const RawDatabase &) = delete;
    RawDatabase &operator=(const RawDatabase &) = delete;

    void exec(const char *sql);
    /// The first column of every row, as text.
    QStringList column(const char *sql);
    /// The first column of the first row as text; empty without a row.
    QString value(const char *sql);
    /// The first column of the first row as bytes; empty without a row.
    QByteArray blob(const char *sql);
    /// From now on every insert, update or delete of `records` adds one row, its kind, to
    /// `record_writes`; the count starts at zero.
    void countRecordWrites();

private:
    sqlite3 *m_db = nullptr;
};

} // namespace halvic::test
