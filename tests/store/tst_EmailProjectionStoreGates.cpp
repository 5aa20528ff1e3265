/*
 * Checks the rule that a session is good until the next sign-in and no longer. Once activateOwner
 * runs again, a copy of the earlier session is turned away with the refusal text of the operation
 * it was used for, before any database is opened. Many tests therefore activate an owner, copy the
 * session, activate again and use the old copy. Others cover how owner text picks a database file,
 * what a store without a database root does, and how draft writers and export windows behave
 * across sign-ins.
 */
#include "EmailSQLiteStoreAccess.h"

#include "../commands/MailCommandFixtures.h"

#include "core/store/EmailProjectionStore.h"
#include "crypto/Crypto.h"
#include "json/JsonWriter.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using Access = halvic::test::EmailSQLiteStoreAccess;

namespace {

using Refusal = EmailProjectionStore::Refusal;

// Rebuilds the path the store should pick: a folder named by the hex SHA-256 of the owner's UTF-8
// bytes. The text is hashed as given, so a leading space leads to another folder.
QString databasePath(const QString &root, const QString &owner)
{
    return QDir(root).filePath(crypto::sha256Hex(owner.toUtf8()) + u"/mail.sqlite"_s);
}

EmailDraftWorkItem draft(const QString &id, const QString &subject)
{
    EmailDraftWorkItem item;
    item.id = id;
    item.sourceThreadID = u"thread-"_s + id;
    item.accountId = u"acc"_s;
    item.subject = subject;
    item.updatedAt = Date(800000000);
    return item;
}

} // namespace

class TstEmailProjectionStoreGates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void staleSessionsAreRefusedAndTouchNothing_data();
    void staleSessionsAreRefusedAndTouchNothing();
    void currentSessionRunsOnTheOwnersDatabase();
    void journalGatesRefuseEarlierSignIns();
    void journalReadsWorkOnAReopenedDatabase();
    void blankOwnerClosesTheDatabase();
    void ownerTextIsHashedUntrimmed();
    void storeWithoutDatabaseRootIgnoresActivation();
    void storageFailureIsRaisedOnlyToCurrentSessions();
    void draftExportWindowEndsOnRenewal();
    void draftWriterStaysWithItsDatabase();
    void draftWriterNeedsASignedInOwner();

private:
    std::unique_ptr<EmailProjectionStore> makeStore(std::optional<QUrl> databaseRoot);
    QString tenants() const { return m_dir->filePath(u"tenants"_s); }

    // Order matters at destruction, which runs from last to first: the store goes before the
    // defaults it was given as a plain pointer, and the temporary directory is removed last.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::shared_ptr<EmailLocalKeyProviding> m_keys;
    std::unique_ptr<EmailProjectionStore> m_store;
};

// Runs before each test function and each data row, so files, defaults and keys start out new. No
// owner is active yet: a test must call activateOwner before it dereferences currentSession.
void TstEmailProjectionStoreGates::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
    m_keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>());
    m_store = makeStore(QUrl::fromLocalFile(tenants()));
}

std::unique_ptr<EmailProjectionStore> TstEmailProjectionStoreGates::makeStore(std::optional<QUrl> databaseRoot)
{
    return std::make_unique<EmailProjectionStore>(m_defaults.get(), EmailProjectionStore::workspaceSnapshotKey,
                                                  std::nullopt, std::nullopt, std::move(databaseRoot), std::nullopt,
                                                  m_keys, std::nullopt);
}

// Crosses eight gates with three ways to end a sign-in, which makes 24 rows. No storage failure
// exists here, so gates that check for one must give the same plain refusal as those that do not.
void TstEmailProjectionStoreGates::staleSessionsAreRefusedAndTouchNothing_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("checksStorageError");
    QTest::addColumn<QString>("nextOwner"); // null: sign-out
    const QList<std::pair<QString, bool>> gates{
        {Refusal::mailCommandNotSaved, false}, {Refusal::mailCommand, false},    {Refusal::send, false},
        {Refusal::mailResult, false},          {Refusal::draftExport, true},     {Refusal::draftRestore, true},
        {Refusal::savedOverview, false},       {Refusal::overviewUpdate, false},
    };
    // Signing in the same owner again is listed because matching owner text is not enough: the
    // generation must match too. The null QString marks sign-out and becomes nullopt in the test,
    // which keeps it distinct from an empty owner text.
    const QList<std::pair<const char *, QString>> switches{
        {"other owner", u"owner-b"_s}, {"same owner again", u"owner-a"_s}, {"sign-out", QString()}};
    for (const auto &[refusal, checks] : gates) {
        for (const auto &[name, owner] : switches)
            QTest::addRow("%s after %s", qPrintable(refusal.left(24)), name) << refusal << checks << owner;
    }
}

void TstEmailProjectionStoreGates::staleSessionsAreRefusedAndTouchNothing()
{
    QFETCH(QString, refusal);
    QFETCH(bool, checksStorageError);
    QFETCH(QString, nextOwner);

    m_store->activateOwner(u"owner-a"_s);
    const EmailOverviewCacheSession stale = *m_store->currentSession();
    m_store->activateOwner(nextOwner.isNull() ? std::nullopt : std::optional(nextOwner));

    bool ran = false;
    try {
        m_store->withSession(
            stale, refusal, [&](EmailSQLiteStore &) { ran = true; }, checksStorageError);
        QFAIL("a session of an earlier sign-in must be refused");
    } catch (const EmailProjectionStore::StorageError &error) {
        QCOMPARE(error.displayMessage(), refusal);
    }
    QVERIFY(!ran);
    // The refused call never opened, let alone wrote, either owner's database.
    QVERIFY(!QFileInfo::exists(tenants()));
}

void TstEmailProjectionStoreGates::currentSessionRunsOnTheOwnersDatabase()
{
    m_store->activateOwner(u"owner-a"_s);
    const EmailOverviewCacheSession session = *m_store->currentSession();
    QCOMPARE(session.owner, u"owner-a"_s);
    // withSession hands back what the callback returns. The callback opens the database itself
    // because activation alone creates no file, as the missing tenants folder in the stale-session
    // test shows.
    const QString owner = m_store->withSession(session, Refusal::mailCommand, [](EmailSQLiteStore &database) {
        Access::openDatabase(database);
        return database.owner();
    });
    QCOMPARE(owner, u"owner-a"_s);
    QVERIFY(QFileInfo::exists(databasePath(tenants(), u"owner-a"_s)));

    m_store->activateOwner(u"owner-a"_s);
    const EmailOverviewCacheSession renewed = *m_store->currentSession();
    QCOMPARE(renewed.owner, session.owner);
    QVERIFY(renewed.generation != session.generation);
    QCOMPARE(m_store->ownedDatabase()->url().toLocalFile(), databasePath(tenants(), u"owner-a"_s));
}

void TstEmailProjectionStoreGates::journalGatesRefuseEarlierSignIns()
{
    m_store->activateOwner(test::owner);
    const EmailOverviewCacheSession stale = *m_store->currentSession();
    const EmailMailCommandEntry saved = test::entry(u"archive"_s);
    m_store->saveMailCommand(saved, 0, stale);
    QCOMPARE(m_store->mailCommand(saved.id, stale), saved);
    // Held only to look at the file afterwards through the same connection.
    const std::shared_ptr<EmailSQLiteStore> earlier = m_store->ownedDatabase();

    m_store->activateOwner(test::owner);
    // Shaped as the follow-up to the stored entry: revision 2, saved against an expected revision
    // 1, and dispatched one second after creation. If the gate let it through, the comparison with
    // the first entry at the end would fail.
    EmailMailCommandEntry later = saved;
    later.revision = 2;
    later.dispatchedAt = saved.createdAt.addingSeconds(1);
    const QList<std::pair<QString, std::function<void()>>> calls{
        {Refusal::mailCommandNotSaved, [&] { m_store->saveMailCommand(later, 1, stale); }},
        {Refusal::mailCommand, [&] { m_store->mailCommands(0, stale); }},
        {Refusal::mailCommand, [&] { m_store->mailCommand(saved.id, stale); }},
        {Refusal::send, [&] { m_store->latestSendEntry(u"draft-1"_s, stale); }},
    };
    for (const auto &[refusal, call] : calls) {
        try {
            call();
            QFAIL(qPrintable(u"not refused: "_s + refusal));
        } catch (const EmailProjectionStore::StorageError &error) {
            QCOMPARE(error.displayMessage(), refusal);
        }
    }
    // These reads go to the database object directly and bypass the store, so the test has to take
    // the lock itself. The guard holds it to the end of the function.
    std::lock_guard guard(Access::lock(*earlier));
    QCOMPARE(earlier->mailCommand(saved.id), saved);
    QCOMPARE(earlier->mailCommands(0).size(), 1);
}

void TstEmailProjectionStoreGates::journalReadsWorkOnAReopenedDatabase()
{
    m_store->activateOwner(test::owner);
    const EmailMailCommandEntry saved = test::entry(u"send"_s);
    m_store->saveMailCommand(saved, 0, *m_store->currentSession());

    // A second sign-in of the same owner opens the same file through a new database object, and
    // the journal is read before anything else has touched it.
    m_store->activateOwner(test::owner);
    const EmailOverviewCacheSession session = *m_store->currentSession();
    QCOMPARE(m_store->mailCommand(saved.id, session), saved);
    QCOMPARE(m_store->mailCommands(0, session), QList<EmailMailCommandEntry>{saved});
    // The lookup goes by the id of the draft inside the entry, so the fixture's send entry has to
    // carry one.
    QCOMPARE(m_store->latestSendEntry(saved.draft->id, session), saved);
    QCOMPARE(m_store->lastBackgroundWriteErrorMessage(), std::nullopt);
}

// Owner text made of whitespace counts as no owner: session and database are gone, not merely
// renewed. The export generation changes as well, so an export begun earlier is no longer current.
void TstEmailProjectionStoreGates::blankOwnerClosesTheDatabase()
{
    m_store->activateOwner(u"owner-a"_s);
    const QUuid exportGeneration = m_store->draftExportGeneration();
    m_store->activateOwner(u" \n\t"_s);
    QCOMPARE(m_store->currentSession(), std::nullopt);
    QCOMPARE(m_store->ownedDatabase(), nullptr);
    QVERIFY(m_store->draftExportGeneration() != exportGeneration);
}

// Whitespace around real text is kept, unlike text that is blank throughout: " owner-a" is an
// owner in its own right, with its own database file.
void TstEmailProjectionStoreGates::ownerTextIsHashedUntrimmed()
{
    m_store->activateOwner(u" owner-a"_s);
    const QString spaced = m_store->ownedDatabase()->url().toLocalFile();
    QCOMPARE(m_store->currentSession()->owner, u" owner-a"_s);
    m_store->activateOwner(u"owner-a"_s);
    QVERIFY(spaced != m_store->ownedDatabase()->url().toLocalFile());
}

void TstEmailProjectionStoreGates::storeWithoutDatabaseRootIgnoresActivation()
{
    const auto fallback = makeStore(std::nullopt);
    QVERIFY(!fallback->usesProtectedDatabase());
    const QUuid generation = fallback->draftExportGeneration();
    fallback->activateOwner(u"owner-a"_s);
    QCOMPARE(fallback->currentSession(), std::nullopt);
    QCOMPARE(fallback->draftExportGeneration(), generation);
    // The session is put together by hand, as this store offers none. Even with the store's own
    // generation in it, the call must throw.
    QVERIFY_THROWS_EXCEPTION(EmailProjectionStore::StorageError,
                             fallback->withSession(EmailOverviewCacheSession{u"owner-a"_s, generation},
                                                   Refusal::savedOverview, [](EmailSQLiteStore &) {}));
}

// Pins the order of the two checks in withSession. The session comes first, so a stale caller gets
// the refusal and not the message about the present owner's storage. A current caller that passes
// true for the storage check then gets the recorded failure.
void TstEmailProjectionStoreGates::storageFailureIsRaisedOnlyToCurrentSessions()
{
    m_store->activateOwner(u"owner-a"_s);
    const EmailOverviewCacheSession stale = *m_store->currentSession();
    m_store->activateOwner(u"owner-b"_s);
    const EmailOverviewCacheSession session = *m_store->currentSession();
    // A folder where the database file belongs makes every open fail; the load records it.
    QVERIFY(QDir().mkpath(databasePath(tenants(), u"owner-b"_s)));
    QCOMPARE(m_store->loadSnapshot(false).messages.size(), 0);
    const std::optional<QString> failure = m_store->lastBackgroundWriteErrorMessage();
    QVERIFY(failure.has_value());

    try {
        m_store->withSession(
            stale, Refusal::draftExport, [](EmailSQLiteStore &) {}, true);
        QFAIL("stale export must be refused");
    } catch (const EmailProjectionStore::StorageError &error) {
        QCOMPARE(error.displayMessage(), Refusal::draftExport);
    }
    try {
        m_store->withSession(
            session, Refusal::draftExport, [](EmailSQLiteStore &) {}, true);
        QFAIL("export must not start over a storage failure");
    } catch (const EmailProjectionStore::StorageError &error) {
        QCOMPARE(error.displayMessage(), *failure);
    }
    bool ran = false;
    // The failure is still on record, yet without the flag it does not stop the call. The callback
    // leaves the database alone, so the failing open plays no part.
    m_store->withSession(session, Refusal::savedOverview, [&](EmailSQLiteStore &) { ran = true; });
    QVERIFY(ran);
}

// An export is current while both its generation and its session are. Renewal ends it without a
// new sign-in. The last check pairs the newest generation with owner-a's session, so there the
// session alone decides.
void TstEmailProjectionStoreGates::draftExportWindowEndsOnRenewal()
{
    m_store->activateOwner(u"owner-a"_s);
    const EmailOverviewCacheSession session = *m_store->currentSession();
    const QUuid generation = m_store->draftExportGeneration();
    QVERIFY(m_store->isCurrentDraftExport(generation, session));
    m_store->renewDraftExportGeneration();
    QVERIFY(!m_store->isCurrentDraftExport(generation, session));
    QVERIFY(m_store->isCurrentDraftExport(m_store->draftExportGeneration(), session));
    m_store->activateOwner(u"owner-b"_s);
    QVERIFY(!m_store->isCurrentDraftExport(m_store->draftExportGeneration(), session));
}

// A writer is bound to the database that was open when it was made. Called after the switch to
// owner-b, it still writes to owner-a's, so the draft is absent from the first load and present
// once owner-a is back.
void TstEmailProjectionStoreGates::draftWriterStaysWithItsDatabase()
{
    m_store->activateOwner(u"owner-a"_s);
    const EmailProjectionStore::DraftWriter writer = m_store->makeDraftWriter();
    m_store->activateOwner(u"owner-b"_s);
    writer({draft(u"d1"_s, u"Written after the switch"_s)});

    QCOMPARE(m_store->loadSnapshot(false).drafts.size(), 0);
    m_store->activateOwner(u"owner-a"_s);
    const QList<EmailDraftWorkItem> drafts = m_store->loadSnapshot(false).drafts;
    QCOMPARE(drafts.size(), 1);
    QCOMPARE(drafts.first().subject, u"Written after the switch"_s);
}

void TstEmailProjectionStoreGates::draftWriterNeedsASignedInOwner()
{
    try {
        m_store->makeDraftWriter();
        QFAIL("no owner is signed in");
    } catch (const EmailProjectionStore::StorageError &error) {
        QCOMPARE(error.displayMessage(), EmailProjectionStore::signInRequired);
    }
    // Built with no database root but with a reason for its absence as the last argument. It still
    // counts as a protected store, unlike one given neither, and makeDraftWriter must throw.
    const auto unavailable = std::make_unique<EmailProjectionStore>(
        m_defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, m_keys, EmailProjectionStore::protectedWorkspaceUnavailable);
    QVERIFY(unavailable->usesProtectedDatabase());
    QVERIFY_THROWS_EXCEPTION(EmailProjectionStore::StorageError, unavailable->makeDraftWriter());
}

QTEST_GUILESS_MAIN(TstEmailProjectionStoreGates)
#include "tst_EmailProjectionStoreGates.moc"
