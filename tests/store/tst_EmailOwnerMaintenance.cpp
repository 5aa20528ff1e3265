/*
 * Checks what the SQLite mail store does to one owner's records when a database with unprotected
 * drafts is opened, when drafts are recovered, and when the cache or all of the owner's data is
 * purged. The cases drive the store through its own calls, then look behind them with raw SQL and
 * by reading the database files as bytes. Rows in a chosen state, such as payloads marked as
 * version 0, are put in by insertRow. Stores opened within one case share that case's fixture, so
 * a later store sees what an earlier one left on disk.
 */
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailSQLiteStore.h"
#include "json/JsonWriter.h"

#include "EmailSQLiteStoreAccess.h"
#include "StoreFixture.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtTest/QTest>

#include <memory>

using namespace halvic;
using Access = halvic::test::EmailSQLiteStoreAccess;
using namespace Qt::StringLiterals;

namespace {

const QString owner = u"user_1:personal"_s;
const QString otherOwner = u"user_2:personal"_s;

// Apart from the status, all that varies comes from the id and the time is fixed, so a draft read
// back can be compared with the whole draft that was written.
EmailDraftWorkItem makeDraft(const QString &id, EmailDraftStatus status = EmailDraftStatus::approved)
{
    EmailDraftWorkItem draft;
    draft.id = id;
    draft.sourceThreadID = u"new:"_s + id;
    draft.accountId = u"acct-1"_s;
    draft.provider = MailProvider::gmail;
    draft.to = {u"ada@example.com"_s};
    draft.subject = u"Subject "_s + id;
    // The marker is what openingSealsPlainDraftsOnce searches for in the raw files, so it has to
    // stay the same text in both places.
    draft.plainText = u"PLAINMARKER-"_s + id;
    draft.status = status;
    draft.updatedAt = Date::fromEpochMilliseconds(1'765'000'000'000);
    return draft;
}

} // namespace

class TstEmailOwnerMaintenance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void openingSealsPlainDraftsOnce();
    void recoveryRunsOnce();
    void purgesLeaveNothingOfTheOwner();

private:
    std::unique_ptr<EmailSQLiteStore> makeStore(const QString &who = owner);
    qint64 count(EmailSQLiteStore &store, const QString &sql, const QStringList &bindings = {owner});
    void insertRow(EmailSQLiteStore &store, const QString &who, const QString &kind, const QString &id,
                   const QByteArray &payload, qint64 version);

    std::unique_ptr<test::StoreFixture> m_fixture;
};

void TstEmailOwnerMaintenance::init()
{
    // Qt Test calls init before each test function, so no case sees the records of another.
    m_fixture = std::make_unique<test::StoreFixture>();
}

std::unique_ptr<EmailSQLiteStore> TstEmailOwnerMaintenance::makeStore(const QString &who)
{
    return m_fixture->openStore(who);
}

qint64 TstEmailOwnerMaintenance::count(EmailSQLiteStore &store, const QString &sql, const QStringList &bindings)
{
    // The lock is held from before the database is opened until the value has been read. The
    // statement is a temporary and is gone before the guard lets go.
    std::lock_guard guard(Access::lock(store));
    Access::openDatabase(store);
    return Access::prepare(store, sql, bindings).singleInt64(-1);
}

void TstEmailOwnerMaintenance::insertRow(EmailSQLiteStore &store, const QString &who, const QString &kind,
                                         const QString &id, const QByteArray &payload, qint64 version)
{
    std::lock_guard guard(Access::lock(store));
    Access::openDatabase(store);
    // The three texts fill the first three placeholders. The payload and the version are bound by
    // hand as 4 and 5, counted from 1 and over placeholders only, since the literal 'acct-1' and 0
    // take no index.
    auto statement = Access::prepare(
        store,
        u"INSERT INTO records(owner, kind, entity_id, account_id, sort_value, payload, protection_version) "
        "VALUES (?, ?, ?, 'acct-1', 0, ?, ?)"_s,
        {who, kind, id});
    statement.bindBlob(4, payload);
    statement.bindInt64(5, version);
    statement.stepToDone();
}

void TstEmailOwnerMaintenance::openingSealsPlainDraftsOnce()
{
    const QList<EmailDraftWorkItem> drafts{makeDraft(u"d1"_s), makeDraft(u"d2"_s)};
    {
        // The first insertRow opens this store's database while it holds no drafts, and the block
        // closes the store again. Sealing the version 0 rows is therefore left to the second
        // store.
        auto earlier = makeStore();
        for (const EmailDraftWorkItem &draft : drafts)
            insertRow(*earlier, owner, u"draft"_s, draft.id, json::encode(draft.toJson()), 0);
    }

    auto store = makeStore();
    QCOMPARE(store->loadSnapshot().drafts.size(), 2);
    // Reading the snapshot is not enough, as plain drafts would load too. The stored version and
    // the cleared cleanup flag show that the rows were rewritten and the cleanup was finished.
    QCOMPARE(count(*store, u"SELECT COUNT(*) FROM records WHERE owner = ? AND protection_version = 0"_s), 0);
    QCOMPARE(count(*store, u"SELECT cleanup_pending FROM protection_maintenance WHERE owner = ?"_s), 0);
    const qint64 revision = count(*store, u"SELECT revision FROM state WHERE owner = ?"_s);
    for (const EmailDraftWorkItem &stored : store->loadSnapshot().drafts)
        QVERIFY(drafts.contains(stored));
    // Closed first, so that the files are read in the state the store leaves behind.
    store.reset();

    // No plain copy is left in the file, its log or its free pages.
    for (const QString &suffix : {QString(), u"-wal"_s, u"-shm"_s}) {
        QFile file(m_fixture->path(u"mail.sqlite"_s + suffix));
        // SQLite normally deletes the -wal and -shm files when the last connection closes, so a
        // file that cannot be opened is passed over.
        if (file.open(QIODevice::ReadOnly))
            QVERIFY2(!file.readAll().contains("PLAINMARKER"), qPrintable(suffix));
    }

    // Opening again finds nothing to do and changes nothing.
    auto again = makeStore();
    // The count opens the database itself, so any repeated sealing would already show here as a
    // higher revision.
    QCOMPARE(count(*again, u"SELECT revision FROM state WHERE owner = ?"_s), revision);
    QCOMPARE(again->loadSnapshot().drafts.size(), 2);
}

void TstEmailOwnerMaintenance::recoveryRunsOnce()
{
    auto store = makeStore();
    store->updateDrafts({makeDraft(u"kept"_s)});
    QVERIFY(store->needsDraftRecovery());

    EmailDraftWorkItem replacement = makeDraft(u"kept"_s);
    replacement.subject = u"from the recovery file"_s;
    // Three cases in one call: a sent draft is left out, an unknown one is added, and one the
    // store already has keeps the store's version, so the subject stays "Subject kept".
    store->recoverDrafts({makeDraft(u"gone"_s, EmailDraftStatus::sent), makeDraft(u"new"_s), replacement});
    QVERIFY(!store->needsDraftRecovery());

    QStringList ids;
    for (const EmailDraftWorkItem &draft : store->loadSnapshot().drafts) {
        ids.append(draft.id);
        if (draft.id == u"kept"_s)
            QCOMPARE(draft.subject, u"Subject kept"_s);
    }
    ids.sort();
    QCOMPARE(ids, QStringList({u"kept"_s, u"new"_s}));
    QCOMPARE(count(*store, u"SELECT COUNT(*) FROM records WHERE owner = ? AND protection_version != 1"_s), 0);

    // Recovery is already settled, so this call must add nothing and the count stays at 2.
    store->recoverDrafts({makeDraft(u"late"_s)});
    QCOMPARE(store->loadSnapshot().drafts.size(), 2);
}

void TstEmailOwnerMaintenance::purgesLeaveNothingOfTheOwner()
{
    auto store = makeStore();
    store->updateDrafts({makeDraft(u"d1"_s)});
    // Recovery is settled with an empty list before the purges. The last needsDraftRecovery check
    // then demands that losing the drafts does not ask for it again.
    store->recoverDrafts({});
    // Both owners get the same five rows. With its draft the purged owner has six, and the other
    // owner's five must still be there at the end.
    for (const QString &kind : {u"message"_s, u"thread"_s, u"sync"_s, u"overview"_s, u"mail-command"_s}) {
        insertRow(*store, owner, kind, u"x"_s, kind == u"message"_s ? R"({"snippet":"PRIVATE-SNIPPET"})" : "{}", 0);
        insertRow(*store, otherOwner, kind, u"x"_s, "{}", 0);
    }
    {
        std::lock_guard guard(Access::lock(*store));
        for (const QString &who : {owner, otherOwner}) {
            Access::execute(*store, u"INSERT INTO mail_command_sources VALUES (?, 'm1', 'c1', 1)"_s, {who});
            Access::execute(*store, u"INSERT INTO mail_send_drafts VALUES (?, 'd1', 'c1', 1)"_s, {who});
            Access::execute(*store, u"INSERT INTO mail_send_index_versions VALUES (?, 1)"_s, {who});
            Access::execute(*store, u"INSERT INTO mail_command_observations VALUES (?, 'c1', 1)"_s, {who});
        }
    }
    const qint64 revision = count(*store, u"SELECT revision FROM state WHERE owner = ?"_s);
    const qint64 observed = count(*store, u"SELECT revision FROM mail_provider_observations WHERE owner = ?"_s);

    store->purgeMailCache();
    // The two counts work together: this one leaves draft and mail-command rows out, and the next
    // allows a single row in all, so of the six only the draft may remain.
    QCOMPARE(count(*store, u"SELECT COUNT(*) FROM records WHERE owner = ? AND kind NOT IN ('draft', 'mail-command')"_s),
             0);
    // The draft stays; the settled operation goes, and with it the index that names its message.
    QCOMPARE(count(*store, u"SELECT COUNT(*) FROM records WHERE owner = ?"_s), 1);
    QCOMPARE(count(*store, u"SELECT COUNT(*) FROM mail_command_sources WHERE owner = ?"_s), 0);
    QCOMPARE(count(*store, u"SELECT COUNT(*) FROM mail_command_sources WHERE owner = ?"_s, {otherOwner}), 1);
    QCOMPARE(store->loadSnapshot().drafts.size(), 1);
    // With the store still open, neither the file nor its write-ahead log keeps the purged text.
    QDirIterator files(m_fixture->dir.path(), QDir::Files | QDir::Hidden);
    // Every file directly in the folder is read, whatever its name, so extra files beside the
    // database are covered as well.
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains("PRIVATE-SNIPPET"), qPrintable(file.fileName()));
    }

    store->purgeOwnerData();
    for (const QString &table : {u"records"_s, u"mail_command_sources"_s, u"mail_send_drafts"_s,
                                 u"mail_send_index_versions"_s, u"mail_command_observations"_s}) {
        QCOMPARE(count(*store, u"SELECT COUNT(*) FROM "_s + table + u" WHERE owner = ?"_s), 0);
        // The other owner keeps its five records and the one row put into each index table, which
        // shows that the deletes are limited by owner.
        QCOMPARE(count(*store, u"SELECT COUNT(*) FROM "_s + table + u" WHERE owner = ?"_s, {otherOwner}),
                 table == u"records"_s ? 5 : 1);
    }
    QCOMPARE(store->loadSnapshot().drafts.size(), 0);
    QVERIFY(!store->needsDraftRecovery());
    // Each of the two purges raises both revisions by one, hence the two steps from the values
    // read before the first purge.
    QCOMPARE(count(*store, u"SELECT revision FROM state WHERE owner = ?"_s), revision + 2);
    QCOMPARE(count(*store, u"SELECT revision FROM mail_provider_observations WHERE owner = ?"_s), observed + 2);
}

QTEST_GUILESS_MAIN(TstEmailOwnerMaintenance)
#include "tst_EmailOwnerMaintenance.moc"
