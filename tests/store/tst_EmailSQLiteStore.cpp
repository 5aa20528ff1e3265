/*
 * Tests the SQLite mail store by driving it through a test accessor and comparing what it reports
 * with what a separate raw connection or the file system sees. Each test gets a new fixture,
 * builds a store on one fixed path and then opens the database, which is the step that creates,
 * upgrades or refuses the file. Tests that need an older, blocked or newer file write it raw
 * before the store opens it. The later tests cover rollback, error texts, 64-bit values, the
 * reported size and how the write-ahead log behaves across closing and checkpoints.
 */
#include "EmailSQLiteStoreAccess.h"
#include "RawDatabase.h"
#include "StoreFixture.h"
#include "Thrown.h"
#include "core/commands/EmailMailCommandEntry.h"
#include "core/store/EmailSQLiteStore.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QTest>

using namespace halvic;
using Access = halvic::test::EmailSQLiteStoreAccess;
using namespace Qt::StringLiterals;
using halvic::test::RawDatabase;

namespace {

// Expected both when opening fails part way and when a single statement fails, so callers see this
// text and not SQLite's own message.
const QString genericText = u"The local mail database could not complete the change. Your existing data is retained."_s;

/// The layout an earlier release wrote: `records` without `protection_version`, user version 1.
void writeVersion1File(const QString &path)
{
    RawDatabase db(path);
    // The upgrade tests look for these values again: revision 7 and two records for owner-1. The
    // version is set last, once the tables it describes exist.
    db.exec("CREATE TABLE state(owner TEXT PRIMARY KEY, revision INTEGER NOT NULL, updated_at INTEGER NOT NULL, "
            "recovery_complete INTEGER NOT NULL DEFAULT 0);"
            "INSERT INTO state VALUES ('owner-1', 7, 1000, 0);"
            "CREATE TABLE records(owner TEXT NOT NULL, kind TEXT NOT NULL, entity_id TEXT NOT NULL, "
            "account_id TEXT NOT NULL, sort_value INTEGER NOT NULL, payload BLOB NOT NULL, "
            "PRIMARY KEY(owner, kind, entity_id)) WITHOUT ROWID;"
            "INSERT INTO records VALUES ('owner-1', 'message', 'm1', 'acc', 5, '{}');"
            "INSERT INTO records VALUES ('owner-1', 'message', 'm2', 'acc', 6, '{}');"
            "PRAGMA user_version=1;");
}

// Opens the store expecting a StorageError and hands back its text, so a test can compare the
// wording and call it again for a second attempt.
QString failureText(EmailSQLiteStore &store)
{
    return test::thrownMessage<StorageError>([&] { Access::openDatabase(store); });
}

// Thrown from inside transactions. It is unrelated to StorageError, so catching exactly this type
// shows that the rollback passed the caller's own exception on.
struct Aborted
{
};

} // namespace

// QtTest runs the private slots as tests, calls init() before each of them, and takes the rows for
// a test from the slot of the same name ending in _data.
class TstEmailSQLiteStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void newFileHasTheWholeSchema();
    void filesAndFoldersAreOwnerOnly();
    void upgradesVersion1Records();
    void upgradeThatFailsPartWayIsRerunCleanly();
    void newerSchemaIsRefusedAndLeftAlone();
    void failedWriteRollsBackAndKeepsItsError();
    void innerFailureRollsBackTheOuterTransaction();
    void statementFailuresUseTheStoreText();
    void sizeCountsDatabaseWalAndShm();
    void theLogIsKeptBetweenOpeningsWithinItsLimit_data();
    void theLogIsKeptBetweenOpeningsWithinItsLimit();
    void statementsKeptForReuseHoldNoReadOpen();

private:
    std::unique_ptr<EmailSQLiteStore> makeStore(const QString &owner = u"owner-1"_s);
    // Must name the same relative path as makeStore(), otherwise the raw checks would look at a
    // different file from the one the store uses.
    QString databasePath() const { return m_fixture->path(u"mail-state/tenants/abc/mail.sqlite"_s); }
    qint64 count(EmailSQLiteStore &store, const QString &sql);

    std::unique_ptr<test::StoreFixture> m_fixture;
};

void TstEmailSQLiteStore::init()
{
    // Replacing the fixture gives every test and data row its own start; several tests depend on
    // no database file being there yet.
    m_fixture = std::make_unique<test::StoreFixture>();
}

std::unique_ptr<EmailSQLiteStore> TstEmailSQLiteStore::makeStore(const QString &owner)
{
    return m_fixture->openStore(owner, u"mail-state/tenants/abc/mail.sqlite"_s);
}

// Opens the database first, so it also works on a store that is already open or was just built.
// The owner is the only bound value, so the SQL needs exactly one placeholder.
qint64 TstEmailSQLiteStore::count(EmailSQLiteStore &store, const QString &sql)
{
    Access::openDatabase(store);
    return Access::prepare(store, sql, {store.owner()}).singleInt64(-1);
}

void TstEmailSQLiteStore::newFileHasTheWholeSchema()
{
    auto store = makeStore();
    // Building a store touches no file; only opening it does. The tests that plant an older or
    // newer file rely on this.
    QVERIFY(!QFileInfo::exists(databasePath()));
    Access::openDatabase(*store);

    RawDatabase db(databasePath());
    QCOMPARE(db.value("PRAGMA user_version"), u"2"_s);
    QCOMPARE(db.value("PRAGMA journal_mode"), u"wal"_s);
    QCOMPARE(db.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
             QStringList({u"list_image_changes"_s, u"list_image_changes_noted"_s, u"list_images"_s,
                          u"mail_command_observations"_s, u"mail_command_source_rebuilds"_s, u"mail_command_sources"_s,
                          u"mail_provider_observations"_s, u"mail_send_drafts"_s, u"mail_send_index_versions"_s,
                          u"protection_maintenance"_s, u"records"_s, u"state"_s}));
    // Indexes that SQLite makes itself for primary keys have no SQL text, so this condition leaves
    // just the ones the schema creates by name.
    QCOMPARE(db.column("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
             QStringList({u"mail_send_by_draft"_s, u"records_account_page"_s, u"records_page"_s}));
    // Joining the columns checks the whole row at once: a new owner starts with revision, update
    // time and recovery flag all at 0.
    QCOMPARE(db.column("SELECT owner || ',' || revision || ',' || updated_at || ',' || recovery_complete FROM state"),
             QStringList({u"owner-1,0,0,0"_s}));
    QCOMPARE(db.column("SELECT owner || ',' || revision FROM mail_provider_observations"),
             QStringList({u"owner-1,0"_s}));

    // A second owner in the same file gets its own rows; the first owner's stay as they were.
    auto second = makeStore(u"owner-2"_s);
    Access::openDatabase(*second);
    QCOMPARE(db.column("SELECT owner FROM state ORDER BY owner"), QStringList({u"owner-1"_s, u"owner-2"_s}));
}

void TstEmailSQLiteStore::filesAndFoldersAreOwnerOnly()
{
    auto store = makeStore();
    Access::openDatabase(*store);
    // The store stays open after this write, because closing the last connection could remove the
    // -wal and -shm files checked below.
    Access::execute(*store, u"INSERT INTO records VALUES (?, 'message', 'm', 'a', 0, x'7b7d', 0)"_s, {store->owner()});

    for (const QString &suffix : {u""_s, u"-wal"_s, u"-shm"_s}) {
        const QFileInfo file(databasePath() + suffix);
        QVERIFY2(file.exists(), qPrintable(file.filePath()));
        // Masks out read and write for the owner and expects nothing to remain. Mode 0600 leaves
        // an empty set, while 0640 would leave ReadGroup and fail.
        QCOMPARE(
            file.permissions()
                & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadOwner | QFileDevice::WriteOwner),
            QFileDevice::Permissions());
    }
    // Each level of the path is checked, not just the last folder. Mode 0700 passes; 0755 would
    // leave the group and other read and execute bits set.
    for (const QString &folder : {u"mail-state"_s, u"mail-state/tenants"_s, u"mail-state/tenants/abc"_s}) {
        const QFileInfo info(m_fixture->path(folder));
        QCOMPARE(
            info.permissions()
                & (QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
            QFileDevice::Permissions());
    }
}

void TstEmailSQLiteStore::upgradesVersion1Records()
{
    // SQLite creates a missing file but not missing folders, so the path has to exist before the
    // raw connection writes to it.
    QDir().mkpath(QFileInfo(databasePath()).path());
    writeVersion1File(databasePath());

    auto store = makeStore();
    Access::openDatabase(*store);
    // Rows from before the upgrade must receive protection version 0, and both must still be
    // there.
    QCOMPARE(count(*store, u"SELECT COUNT(*) FROM records WHERE owner = ? AND protection_version = 0"_s), 2);
    QCOMPARE(count(*store, u"SELECT revision FROM state WHERE owner = ?"_s), 7);
    RawDatabase db(databasePath());
    QCOMPARE(db.value("PRAGMA user_version"), u"2"_s);
    QCOMPARE(db.value("SELECT COUNT(*) FROM protection_maintenance"), u"0"_s);
}

void TstEmailSQLiteStore::upgradeThatFailsPartWayIsRerunCleanly()
{
    // A stray table under an index name makes the upgrade fail after the column was added.
    QDir().mkpath(QFileInfo(databasePath()).path());
    writeVersion1File(databasePath());
    // Tables and indexes share one namespace in SQLite, so creating the index of this name fails.
    // The temporary connection is gone by the end of the statement, before the store opens the
    // file.
    RawDatabase(databasePath()).exec("CREATE TABLE records_account_page(x)");

    auto store = makeStore();
    QCOMPARE(failureText(*store), genericText);
    {
        RawDatabase db(databasePath());
        // The version, the column and the rows must all be back as they were. Had the column
        // stayed behind while the version said 1, the next attempt would fail on adding it twice.
        QCOMPARE(db.value("PRAGMA user_version"), u"1"_s);
        QCOMPARE(db.value("SELECT COUNT(*) FROM pragma_table_info('records') WHERE name = 'protection_version'"),
                 u"0"_s);
        QCOMPARE(db.value("SELECT COUNT(*) FROM records"), u"2"_s);
        db.exec("DROP TABLE records_account_page");
    }

    // Once the obstacle is gone the same upgrade runs from the start and succeeds.
    Access::openDatabase(*store);
    // This is the same store object whose first opening failed, so a failure must not leave it
    // stuck or half open.
    QCOMPARE(count(*store, u"SELECT COUNT(*) FROM records WHERE owner = ? AND protection_version = 0"_s), 2);
    RawDatabase db(databasePath());
    QCOMPARE(db.value("PRAGMA user_version"), u"2"_s);
    QCOMPARE(db.value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'records_account_page' AND type = 'index'"),
             u"1"_s);
}

void TstEmailSQLiteStore::newerSchemaIsRefusedAndLeftAlone()
{
    QDir().mkpath(QFileInfo(databasePath()).path());
    // Version 3 is one above the 2 that the store writes itself.
    RawDatabase(databasePath()).exec("CREATE TABLE future(x); INSERT INTO future VALUES (1); PRAGMA user_version=3;");
    QFile file(databasePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Taken after the raw connection has closed and before the store exists, so any later
    // difference comes from the store.
    const QByteArray before = file.readAll();
    file.close();

    auto store = makeStore();
    const QString newer = u"This local workspace requires a newer Halvic app. Your existing data is retained."_s;
    QCOMPARE(failureText(*store), newer);
    // The second attempt must be refused like the first; a store that remembered itself as open
    // would let it through. The read transaction below is refused as well.
    QCOMPARE(failureText(*store), newer);
    QVERIFY_THROWS_EXCEPTION(StorageError, Access::runReadTransaction(*store, [] {}));

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    // Switching to write-ahead logging would rewrite the file header and create this log, so the
    // refusal has to come before the journal mode is set.
    QVERIFY(!QFileInfo::exists(databasePath() + u"-wal"_s));
}

void TstEmailSQLiteStore::failedWriteRollsBackAndKeepsItsError()
{
    auto store = makeStore();
    // Nothing opened the store beforehand, so the transaction has to do that itself before running
    // the callback.
    QVERIFY_THROWS_EXCEPTION(
        Aborted, Access::runImmediateTransaction(*store, [&] {
            Access::execute(*store, u"UPDATE state SET revision = 42 WHERE owner = ?"_s, {store->owner()});
            Access::execute(*store, u"INSERT INTO records VALUES (?, 'message', 'm', 'a', 0, x'7b7d', 0)"_s,
                            {store->owner()});
            throw Aborted();
        }));
    // Checked before the counts, since reads inside a transaction left open would still see the
    // uncommitted revision 42 and the new record.
    QVERIFY(!Access::isInTransaction(*store));
    QCOMPARE(count(*store, u"SELECT revision FROM state WHERE owner = ?"_s), 0);
    QCOMPARE(count(*store, u"SELECT COUNT(*) FROM records WHERE owner = ?"_s), 0);

    // The callback's return value comes back through the transaction call, and this time the
    // change is committed: both sides are 5.
    const int stored = Access::runImmediateTransaction(*store, [&] {
        Access::execute(*store, u"UPDATE state SET revision = 5 WHERE owner = ?"_s, {store->owner()});
        return 5;
    });
    QCOMPARE(count(*store, u"SELECT revision FROM state WHERE owner = ?"_s), stored);
}

void TstEmailSQLiteStore::innerFailureRollsBackTheOuterTransaction()
{
    auto store = makeStore();
    QVERIFY_THROWS_EXCEPTION(
        Aborted, Access::runImmediateTransaction(*store, [&] {
            Access::execute(*store, u"UPDATE state SET revision = 1 WHERE owner = ?"_s, {store->owner()});
            // SQLite does not allow BEGIN inside a transaction, so the inner call has to join the
            // outer one. Its failure therefore undoes the outer update too, and revision returns
            // from 1 to 0.
            Access::runImmediateTransaction(*store, [&] {
                QVERIFY(Access::isInTransaction(*store));
                Access::execute(*store, u"INSERT INTO records VALUES (?, 'message', 'm', 'a', 0, x'7b7d', 0)"_s,
                                {store->owner()});
                throw Aborted();
            });
        }));
    QCOMPARE(count(*store, u"SELECT revision FROM state WHERE owner = ?"_s), 0);
    QCOMPARE(count(*store, u"SELECT COUNT(*) FROM records WHERE owner = ?"_s), 0);
}

void TstEmailSQLiteStore::statementFailuresUseTheStoreText()
{
    auto store = makeStore();
    Access::openDatabase(*store);
    try {
        // Leaves out columns declared NOT NULL, which makes SQLite reject the row.
        Access::execute(*store, u"INSERT INTO records(owner) VALUES (?)"_s, {store->owner()});
        QFAIL("a constraint violation was accepted");
    } catch (const StorageError &error) {
        QCOMPARE(error.displayMessage(), genericText);
    }
    // Malformed SQL is reported when it is prepared, without being run.
    QVERIFY_THROWS_EXCEPTION(StorageError, Access::prepare(*store, u"SELEC 1"_s));
    // Numbers are bound as text and stored as integers by the column's affinity.
    Access::execute(*store, u"UPDATE state SET revision = ? WHERE owner = ?"_s,
                    {u"9007199254740993"_s, store->owner()});
    // This is 2^53 + 1, which a double cannot hold; a detour through floating point would give
    // 9007199254740992.
    QCOMPARE(count(*store, u"SELECT revision FROM state WHERE owner = ?"_s), Q_INT64_C(9007199254740993));
}

void TstEmailSQLiteStore::sizeCountsDatabaseWalAndShm()
{
    auto store = makeStore();
    QCOMPARE(store->databaseSize(), 0);
    Access::openDatabase(*store);
    qint64 expected = 0;
    // A missing file counts as 0 here, so the check below confirms that the -shm file really is
    // part of the sum.
    for (const QString &suffix : {u""_s, u"-wal"_s, u"-shm"_s})
        expected += QFileInfo(databasePath() + suffix).size();
    QVERIFY(QFileInfo::exists(databasePath() + u"-shm"_s));
    QCOMPARE(store->databaseSize(), expected);
}

void TstEmailSQLiteStore::theLogIsKeptBetweenOpeningsWithinItsLimit_data()
{
    QTest::addColumn<qint64>("written");
    QTest::addColumn<bool>("kept");
    // The first row stays well under the limit, so the log survives closing. The second exceeds it
    // by a million bytes, so the log must be empty or gone; both read as size 0.
    QTest::newRow("a change") << qint64(2000) << true;
    QTest::newRow("more than the limit") << EmailSQLiteStore::writeAheadLogSizeLimit + 1'000'000 << false;
}

void TstEmailSQLiteStore::theLogIsKeptBetweenOpeningsWithinItsLimit()
{
    QFETCH(qint64, written);
    QFETCH(bool, kept);
    const QString log = databasePath() + u"-wal"_s;
    {
        // The inner block closes the store, and the log is measured after that. No raw connection
        // is opened in this test, since another open connection would change what closing does.
        auto store = makeStore();
        Access::openDatabase(*store);
        Access::execute(*store, u"INSERT INTO records VALUES (?, 'message', 'm', 'a', 0, randomblob(?), 0)"_s,
                        {store->owner(), QString::number(written)});
        // The log stores whole pages with headers, so it is larger than the payload while the
        // store is open.
        QVERIFY(QFileInfo(log).size() > written);
    }
    // The next opening's first write then reuses the log's room instead of creating and growing it.
    QCOMPARE(QFileInfo(log).size() > 0, kept);

    // What the closed log held is in the file either way.
    auto reopened = makeStore();
    QCOMPARE(count(*reopened, u"SELECT length(payload) FROM records WHERE owner = ?"_s), written);
    Access::execute(*reopened, u"UPDATE records SET sort_value = 1 WHERE owner = ?"_s, {reopened->owner()});
    QCOMPARE(count(*reopened, u"SELECT sort_value FROM records WHERE owner = ?"_s), 1);
}

void TstEmailSQLiteStore::statementsKeptForReuseHoldNoReadOpen()
{
    auto store = makeStore();
    Access::openDatabase(*store);
    Access::execute(*store, u"INSERT INTO records VALUES (?, 'message', 'm', 'a', 0, x'7b7d', 0)"_s, {store->owner()});
    // Stepped to a row and never to its end: kept as it is, it would go on reading the database
    // as it was, and no checkpoint could empty the log behind it.
    QCOMPARE(count(*store, u"SELECT COUNT(*) FROM records WHERE owner = ?"_s), 1);
    QCOMPARE(count(*store, u"SELECT COUNT(*) FROM records WHERE owner = ?"_s), 1);
    // Sends another of the store's own reads through before the checkpoint; it finds nothing, as
    // no command was stored.
    QVERIFY(store->mailCommands(0).isEmpty());

    RawDatabase db(databasePath());
    // With no waiting time, a checkpoint blocked by a reader reports busy at once instead of
    // retrying.
    db.exec("PRAGMA busy_timeout=0");
    // busy, log frames, frames checkpointed
    QCOMPARE(db.value("PRAGMA wal_checkpoint(TRUNCATE)"), u"0"_s);
    // A truncating checkpoint cuts the log to zero bytes only when no connection still reads from
    // it, and the store is still open here.
    QCOMPARE(QFileInfo(databasePath() + u"-wal"_s).size(), 0);
    // A kept statement runs again and reads the file as it is now.
    db.exec("INSERT INTO records VALUES ('owner-1', 'message', 'm2', 'a', 0, x'7b7d', 0)");
    // One record came from the store and one from the raw connection, so a result of 1 would mean
    // the statement still saw the old state.
    QCOMPARE(count(*store, u"SELECT COUNT(*) FROM records WHERE owner = ?"_s), 2);
}

// Provides a main() that needs no GUI. The moc output is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstEmailSQLiteStore)
#include "tst_EmailSQLiteStore.moc"
