/*
 * Runs three operations of EmailProjectionStore, applying a command receipt, exporting drafts and
 * restoring a draft backup, with a current session, with one from an earlier sign-in, and while a
 * storage failure is on record. A case signs in with activateOwner and then takes currentSession,
 * and that session is what the later calls are judged by. Refusals are checked by the text of the
 * StorageError. That nothing was written is checked by reading the earlier database again and by
 * looking for database files on disk.
 */
#include "EmailSQLiteStoreAccess.h"

#include "../commands/MailCommandFixtures.h"

#include "core/model/EmailMessageLabelRules.h"
#include "core/store/EmailProjectionStore.h"
#include "crypto/Crypto.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace halvic;
using Access = halvic::test::EmailSQLiteStoreAccess;
using namespace halvic::test;

namespace {

using Refusal = EmailProjectionStore::Refusal;

// Each owner has a folder named by the SHA-256 of the owner text in hex. This repeats the store's
// own layout and has to stay in step with it, since a check that no file exists would pass on any
// wrong path.
QString databasePath(const QString &root, const QString &ownerText)
{
    return QDir(root).filePath(crypto::sha256Hex(ownerText.toUtf8()) + u"/mail.sqlite"_s);
}

const QString restoredDraftId = u"draft:restored"_s;

} // namespace

// Receipts and draft files reach the owner's records only through the session gates: a caller
// that started under an earlier sign-in must not write into, or read out of, the database of
// whoever is signed in now.
class TstEmailProjectionStoreGatedRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void earlierSignInsAreRefusedAndWriteNothing_data();
    void earlierSignInsAreRefusedAndWriteNothing();
    void currentSessionReachesTheOwnersRecords();
    void draftFilesWaitOutARecordedStorageFailure_data();
    void draftFilesWaitOutARecordedStorageFailure();

private:
    /// Signs `owner` in and stores a message, a draft and an archive operation answered by the
    /// cloud but not applied yet; returns the answered entry.
    EmailMailCommandEntry recordAnsweredArchive(const EmailOverviewCacheSession &session);
    /// A backup of the same owner holding one draft that this store does not have.
    QByteArray backupFromAnotherDevice();
    // Given to the store as its root and to databasePath, so both speak of the same folders.
    QString tenants() const { return m_dir->filePath(u"tenants"_s); }

    // Members are destroyed in reverse order, so m_store, which was given a bare pointer to
    // m_defaults, is released before it, and the folder is removed last.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    // The store under test and the one standing in for another device share this provider and so
    // work with one set of local keys.
    std::shared_ptr<EmailLocalKeyProviding> m_keys;
    std::shared_ptr<EmailProjectionStore> m_store;
};

void TstEmailProjectionStoreGatedRecords::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
    // An in-memory keychain keeps the test's keys out of the system's keychain.
    m_keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>());
    m_store = std::make_shared<EmailProjectionStore>(m_defaults.get(), EmailProjectionStore::workspaceSnapshotKey,
                                                     std::nullopt, std::nullopt, QUrl::fromLocalFile(tenants()),
                                                     std::nullopt, m_keys, std::nullopt);
}

EmailMailCommandEntry
TstEmailProjectionStoreGatedRecords::recordAnsweredArchive(const EmailOverviewCacheSession &session)
{
    EmailWorkspaceSnapshot snapshot;
    snapshot.messages = {message(u"m1"_s)};
    snapshot.drafts = {draft()};
    snapshot.updatedAt = Date::fromEpochMilliseconds(1'765'000'000'000);
    // The snapshot goes in first, so that the message m1 which the archive operation names is
    // already stored.
    m_store->saveSnapshot(snapshot, false, true);

    EmailMailCommandEntry archive = entry(u"archive"_s);
    m_store->saveMailCommand(archive, 0, session);
    // The answered entry is saved as revision 2, with 1 passed beside it. Applying its receipt
    // later gives revision 3, which currentSessionReachesTheOwnersRecords relies on.
    archive.revision = 2;
    archive.mailbox = record(archive, u"confirmed"_s, {source(u"m1"_s, u"confirmed"_s, u"applied"_s)});
    m_store->saveMailCommand(archive, 1, session);
    return archive;
}

QByteArray TstEmailProjectionStoreGatedRecords::backupFromAnotherDevice()
{
    // This database lies outside the tenants folder and is closed on return, so only the exported
    // bytes reach the store under test.
    EmailSQLiteStore other(QUrl::fromLocalFile(m_dir->filePath(u"other-device/mail.sqlite"_s)), owner, m_keys);
    other.updateDrafts({draft(restoredDraftId)});
    return other.exportDraftBackup({}, true).data;
}

void TstEmailProjectionStoreGatedRecords::earlierSignInsAreRefusedAndWriteNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("nextOwner"); // null: sign-out
    // Signing the same owner in again is listed because a session belongs to one sign-in: the same
    // owner text does not make an old session valid.
    const QList<std::pair<const char *, QString>> switches{
        {"another owner", u"owner-b"_s}, {"the same owner again", owner}, {"sign-out", QString()}};
    // Three operations times three switches give nine rows, named for example "receipt after
    // sign-out".
    for (const char *operation : {"receipt", "export", "restore"}) {
        for (const auto &[name, next] : switches)
            QTest::addRow("%s after %s", operation, name) << QString::fromLatin1(operation) << next;
    }
}

void TstEmailProjectionStoreGatedRecords::earlierSignInsAreRefusedAndWriteNothing()
{
    QFETCH(QString, operation);
    QFETCH(QString, nextOwner);

    const QByteArray backup = backupFromAnotherDevice();
    m_store->activateOwner(owner);
    const EmailOverviewCacheSession stale = *m_store->currentSession();
    const EmailMailCommandEntry answered = recordAnsweredArchive(stale);
    // Holding the pointer keeps the earlier owner's database readable after the store has moved on
    // to another sign-in.
    const std::shared_ptr<EmailSQLiteStore> earlier = m_store->ownedDatabase();
    // The lambda limits the lock to this one read, so it is free again before the sign-in changes.
    const EmailWorkspaceSnapshot before = [&] {
        std::lock_guard guard(Access::lock(*earlier));
        return earlier->loadSnapshot();
    }();

    // The null string from the table becomes an empty optional, which signs the owner out.
    m_store->activateOwner(nextOwner.isNull() ? std::nullopt : std::optional(nextOwner));

    const QHash<QString, std::pair<QString, std::function<void()>>> calls{
        {u"receipt"_s, {Refusal::mailResult, [&] { m_store->applyMailCommandReceipt(answered, stale); }}},
        {u"export"_s, {Refusal::draftExport, [&] { m_store->exportDrafts(before.drafts, true, stale); }}},
        {u"restore"_s, {Refusal::draftRestore, [&] { m_store->restoreDraftBackup(backup, stale); }}},
    };
    // value() returns a copy of the pair, and the const reference keeps that copy alive for as
    // long as the two names are used.
    const auto &[refusal, call] = calls.value(operation);
    QCOMPARE(test::thrownMessage<StorageError>(call), refusal);

    // Neither the earlier owner's records nor a newly signed-in owner's database were touched.
    std::lock_guard guard(Access::lock(*earlier));
    const EmailWorkspaceSnapshot after = earlier->loadSnapshot();
    QCOMPARE(after.messages, before.messages);
    QCOMPARE(after.drafts, before.drafts);
    QCOMPARE(earlier->mailCommand(answered.id), answered);
    // Only this row can check for a missing file: the same owner's database already exists, and a
    // sign-out has no new owner to look up. Neither the sign-in nor the refused call may create
    // one.
    if (nextOwner == u"owner-b"_s)
        QVERIFY(!QFileInfo::exists(databasePath(tenants(), nextOwner)));
}

void TstEmailProjectionStoreGatedRecords::currentSessionReachesTheOwnersRecords()
{
    const QByteArray backup = backupFromAnotherDevice();
    m_store->activateOwner(owner);
    const EmailOverviewCacheSession session = *m_store->currentSession();
    const EmailMailCommandEntry answered = recordAnsweredArchive(session);

    // The answered entry was revision 2, so applying it gives 3 and lists m1 as applied locally.
    // The snapshot returned must already show the change, and the stored entry must equal the
    // returned one.
    const auto [applied, snapshot] = m_store->applyMailCommandReceipt(answered, session);
    QCOMPARE(applied.revision, 3);
    QCOMPARE(applied.localAppliedIds, QStringList{u"m1"_s});
    // The expected labels come from the model's own archive rule, applied to a fresh copy of the
    // message.
    QCOMPARE(snapshot.messages.first().labels, applying(message(u"m1"_s), MailMessageAction::archive).labels);
    QCOMPARE(m_store->mailCommand(answered.id, session), applied);

    const EmailSQLiteStore::DraftFile file = m_store->exportDrafts(snapshot.drafts, true, session);
    QCOMPARE(file.draftCount, 1);
    QVERIFY(!file.data.isEmpty());

    const EmailSQLiteStore::DraftRestore restore = m_store->restoreDraftBackup(backup, session);
    QCOMPARE(restore.skipped, 0);
    QCOMPARE(restore.restored.size(), 1);
    QCOMPARE(restore.restored.first().id, restoredDraftId);
    // The draft from recordAnsweredArchive and the restored one stand side by side.
    QCOMPARE(m_store->loadSnapshot(false).drafts.size(), 2);
}

void TstEmailProjectionStoreGatedRecords::draftFilesWaitOutARecordedStorageFailure_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("export") << u"export"_s << Refusal::draftExport;
    QTest::newRow("restore") << u"restore"_s << Refusal::draftRestore;
}

void TstEmailProjectionStoreGatedRecords::draftFilesWaitOutARecordedStorageFailure()
{
    QFETCH(QString, operation);
    QFETCH(QString, refusal);

    const QByteArray backup = backupFromAnotherDevice();
    // Signing in as someone else first yields a session that is already out of date once the owner
    // signs in.
    m_store->activateOwner(u"owner-a"_s);
    const EmailOverviewCacheSession stale = *m_store->currentSession();
    m_store->activateOwner(owner);
    const EmailOverviewCacheSession session = *m_store->currentSession();

    // A folder where the database file belongs fails the load, which records the failure; once
    // it is gone the database would open again, so only the recorded text can stop the work.
    const QString path = databasePath(tenants(), owner);
    QVERIFY(QDir().mkpath(path));
    // The result is not needed: the load does not throw but leaves its error text in the store, to
    // be read on the next line.
    m_store->loadSnapshot(false);
    const std::optional<QString> failure = m_store->lastBackgroundWriteErrorMessage();
    QVERIFY(failure.has_value());
    QVERIFY(QDir(path).removeRecursively());

    const auto call = [&](const EmailOverviewCacheSession &caller) {
        // The session is copied because the returned lambda outlives the parameter. The rest is
        // captured by reference and belongs to the test, which runs the call at once.
        return [&, caller] {
            if (operation == u"export"_s)
                m_store->exportDrafts({}, true, caller);
            else
                m_store->restoreDraftBackup(backup, caller);
        };
    };
    // The session is judged before the recorded failure, so a stale caller gets the plain refusal
    // and not the error text of the owner signed in now.
    QCOMPARE(test::thrownMessage<StorageError>(call(stale)), refusal);
    QCOMPARE(test::thrownMessage<StorageError>(call(session)), *failure);
    // The path was cleared above, so finding anything there would mean that one of the two calls
    // had opened the database.
    QVERIFY(!QFileInfo::exists(path));
}

QTEST_GUILESS_MAIN(TstEmailProjectionStoreGatedRecords)
#include "tst_EmailProjectionStoreGatedRecords.moc"
