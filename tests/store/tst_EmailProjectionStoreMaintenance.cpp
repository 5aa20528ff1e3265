/*
 * Covers what remains in the store after a save, a reset, a purge, another sign-in or a restart.
 * The reset and purge cases for a signed-in owner seed data through the public calls, run one
 * step, and look again through a second store over the same folder and keys, so that a cached
 * snapshot cannot hide what is on disk. A fallback store without a database, which keeps its
 * snapshot in the defaults and a shared file, is checked copy by copy. The recovery cases add an
 * old drafts file, which is taken in when its owner signs in.
 */
#include "../commands/MailCommandFixtures.h"

#include "core/store/EmailProjectionStore.h"
#include "json/JsonWriter.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

using Refusal = EmailProjectionStore::Refusal;

// Position and date both follow from one number, so position 2 gives a snapshot dated a
// millisecond after position 1 and unequal to it. Comparing a loaded copy with a rebuilt one thus
// tells which save it came from.
EmailOverviewCacheSnapshot overview(const EmailOverviewCacheScope &scope, qint64 position)
{
    EmailOverviewCacheSnapshot snapshot;
    snapshot.id = scope.storageKey();
    snapshot.owner = test::owner;
    snapshot.scope = scope;
    snapshot.savedAt = Date::fromEpochMilliseconds(1'765'000'000'000 + position);
    snapshot.lastResolvedPosition = position;
    return snapshot;
}

// Sorted, so that comparisons do not depend on the order in which the store returns drafts.
QStringList idsOf(const QList<EmailDraftWorkItem> &drafts)
{
    QStringList ids;
    for (const EmailDraftWorkItem &draft : drafts)
        ids.append(draft.id);
    ids.sort();
    return ids;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray recoveryFile(const QList<EmailDraftWorkItem> &drafts)
{
    QJsonArray array;
    for (const EmailDraftWorkItem &draft : drafts)
        array.append(draft.toJson());
    // Earlier versions wrote more than the drafts; the extra keys must not stop the import.
    return json::encode(QJsonObject{{u"drafts"_s, array}, {u"savedBy"_s, u"an earlier version"_s}});
}

} // namespace

class TstEmailProjectionStoreMaintenance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void savedOverviewsRoundTripForTheCurrentSession();
    void staleOverviewSessionsAreRefusedAndWriteNothing_data();
    void staleOverviewSessionsAreRefusedAndWriteNothing();

    void resetLeavesNothingOfTheOwner();
    void identityPurgeKeepsOnlyDraftsAndTheJournal();
    void maintenanceWithoutOwnerTouchesNoDatabase();
    void fallbackResetAndPurgeEmptyBothCopies();

    void recoveryFileIsImportedOnce();
    void recoveryFileIsOnlyForItsOwner();
    void unreadableRecoveryFileIsReportedAndRetried();

private:
    std::unique_ptr<EmailProjectionStore> makeStore(std::optional<QUrl> databaseRoot,
                                                    std::optional<QUrl> sharedFile = std::nullopt);
    std::unique_ptr<EmailProjectionStore> makeRecoveringStore(const QString &recoveryOwner);
    /// Seeds the owner with mail, a draft, a journal entry and a saved Overview.
    void seedOwner(EmailProjectionStore &store);
    QString tenants() const { return m_dir->filePath(u"tenants"_s); }
    QString recoveryPath() const { return m_dir->filePath(u"legacy/drafts-recovery.json"_s); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::shared_ptr<EmailLocalKeyProviding> m_keys;
    std::unique_ptr<EmailProjectionStore> m_store;
    const EmailOverviewCacheScope m_scope{{u"acct-1"_s}, {u"acct-1"_s}};
};

void TstEmailProjectionStoreMaintenance::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The recovery file's folder has to exist, as QFile creates the file but not its parent
    // directory.
    QVERIFY(QDir(m_dir->path()).mkpath(u"legacy"_s));
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
    m_keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>());
    m_store = makeStore(QUrl::fromLocalFile(tenants()));
}

// Passing no database root gives the fallback store, and a shared file then adds its second copy.
// No owner is signed in by the constructor.
std::unique_ptr<EmailProjectionStore> TstEmailProjectionStoreMaintenance::makeStore(std::optional<QUrl> databaseRoot,
                                                                                    std::optional<QUrl> sharedFile)
{
    return std::make_unique<EmailProjectionStore>(m_defaults.get(), EmailProjectionStore::workspaceSnapshotKey,
                                                  std::move(sharedFile), std::nullopt, std::move(databaseRoot),
                                                  std::nullopt, m_keys, std::nullopt);
}

// The last two arguments name the recovery file and the one owner it belongs to. Building a second
// store with them stands for a restart over the same tenants folder.
std::unique_ptr<EmailProjectionStore>
TstEmailProjectionStoreMaintenance::makeRecoveringStore(const QString &recoveryOwner)
{
    return std::make_unique<EmailProjectionStore>(m_defaults.get(), EmailProjectionStore::workspaceSnapshotKey,
                                                  std::nullopt, std::nullopt, QUrl::fromLocalFile(tenants()),
                                                  std::nullopt, m_keys, std::nullopt,
                                                  QUrl::fromLocalFile(recoveryPath()), recoveryOwner);
}

// Leaves test::owner signed in and checks that all four kinds of data are really there, since the
// later checks for emptiness would otherwise pass on a store that had saved nothing.
void TstEmailProjectionStoreMaintenance::seedOwner(EmailProjectionStore &store)
{
    store.activateOwner(test::owner);
    const EmailOverviewCacheSession session = *store.currentSession();
    store.saveSnapshot(EmailWorkspaceSnapshot::make({test::message(u"m1"_s), test::message(u"m2"_s)}, {},
                                                    {test::draft()}, {}, Date::now()),
                       false, false);
    store.saveMailCommand(test::entry(u"archive"_s), 0, session);
    store.saveOverview(overview(m_scope, 1), session);

    const EmailWorkspaceSnapshot stored = store.loadSnapshot(false);
    QCOMPARE(stored.messages.size(), 2);
    QCOMPARE(stored.drafts.size(), 1);
    QCOMPARE(store.mailCommands(0, session).size(), 1);
    QVERIFY(store.loadSavedOverview(m_scope, session).has_value());
}

void TstEmailProjectionStoreMaintenance::savedOverviewsRoundTripForTheCurrentSession()
{
    m_store->activateOwner(test::owner);
    const EmailOverviewCacheSession session = *m_store->currentSession();
    QCOMPARE(m_store->loadSavedOverview(m_scope, session), std::nullopt);
    m_store->saveOverview(overview(m_scope, 5), session);
    // Another order of the same accounts is the same scope.
    const EmailOverviewCacheScope reordered{{u"acct-1"_s, u"acct-1"_s}, {u"acct-1"_s}};
    // The first list names acct-1 twice and must still find the copy saved under a single mention.
    QCOMPARE(m_store->loadSavedOverview(reordered, session), overview(m_scope, 5));
}

// Two operations times three ways to end the sign-in makes six rows, with one refusal text for
// loading and another for saving.
void TstEmailProjectionStoreMaintenance::staleOverviewSessionsAreRefusedAndWriteNothing_data()
{
    QTest::addColumn<bool>("saving");
    QTest::addColumn<QString>("nextOwner"); // null: sign-out
    QTest::addColumn<QString>("refusal");
    for (const bool saving : {false, true}) {
        const QString refusal = saving ? Refusal::overviewUpdate : Refusal::savedOverview;
        const char *operation = saving ? "save" : "load";
        QTest::addRow("%s after the same owner again", operation) << saving << test::owner << refusal;
        QTest::addRow("%s after another owner", operation) << saving << u"someone-else"_s << refusal;
        QTest::addRow("%s after sign-out", operation) << saving << QString() << refusal;
    }
}

void TstEmailProjectionStoreMaintenance::staleOverviewSessionsAreRefusedAndWriteNothing()
{
    QFETCH(bool, saving);
    QFETCH(QString, nextOwner);
    QFETCH(QString, refusal);

    m_store->activateOwner(test::owner);
    const EmailOverviewCacheSession stale = *m_store->currentSession();
    m_store->saveOverview(overview(m_scope, 1), stale);
    m_store->activateOwner(nextOwner.isNull() ? std::nullopt : std::optional(nextOwner));

    // The save would write position 2, so if it slipped through, the final comparison with
    // position 1 would fail.
    const QString failure = test::thrownMessage<StorageError>([&] {
        if (saving)
            m_store->saveOverview(overview(m_scope, 2), stale);
        else
            m_store->loadSavedOverview(m_scope, stale);
    });
    QCOMPARE(failure, refusal);

    // The owner's copy is still the one saved before the switch.
    m_store->activateOwner(test::owner);
    // The owner has to sign in again and use the new session, because the stale one stays refused
    // even when its owner is back.
    QCOMPARE(m_store->loadSavedOverview(m_scope, *m_store->currentSession()), overview(m_scope, 1));
}

void TstEmailProjectionStoreMaintenance::resetLeavesNothingOfTheOwner()
{
    seedOwner(*m_store);
    m_store->reset();

    QCOMPARE(m_store->lastBackgroundWriteErrorMessage(), std::nullopt);
    const EmailWorkspaceSnapshot after = m_store->loadSnapshot(false);
    QVERIFY(after.messages.isEmpty());
    QVERIFY(after.drafts.isEmpty());
    QVERIFY(after.threads.isEmpty());
    // Dereferencing the session here also shows that reset clears the data but leaves the owner
    // signed in.
    const EmailOverviewCacheSession session = *m_store->currentSession();
    QVERIFY(m_store->mailCommands(0, session).isEmpty());
    QCOMPARE(m_store->loadSavedOverview(m_scope, session), std::nullopt);

    // Also from a fresh connection, not just the store's cached snapshot.
    const auto reopened = makeStore(QUrl::fromLocalFile(tenants()));
    reopened->activateOwner(test::owner);
    QVERIFY(reopened->loadSnapshot(false).isEmpty());
}

// Differs from reset in what stays: the draft and the journal entry remain, while messages,
// threads and the saved Overview go. All of it is read through a second store, so the result must
// have reached the database file.
void TstEmailProjectionStoreMaintenance::identityPurgeKeepsOnlyDraftsAndTheJournal()
{
    seedOwner(*m_store);
    m_store->purgeCloudIdentityCache();

    const auto reopened = makeStore(QUrl::fromLocalFile(tenants()));
    reopened->activateOwner(test::owner);
    const EmailOverviewCacheSession session = *reopened->currentSession();
    const EmailWorkspaceSnapshot after = reopened->loadSnapshot(false);
    QVERIFY(after.messages.isEmpty());
    QVERIFY(after.threads.isEmpty());
    QCOMPARE(after.drafts, QList<EmailDraftWorkItem>{test::draft()});
    QCOMPARE(reopened->mailCommands(0, session).size(), 1);
    QCOMPARE(reopened->loadSavedOverview(m_scope, session), std::nullopt);
}

// With no owner active, both calls must do nothing and report nothing: no recorded error and no
// tenants folder, which opening a database would create.
void TstEmailProjectionStoreMaintenance::maintenanceWithoutOwnerTouchesNoDatabase()
{
    m_store->reset();
    m_store->purgeCloudIdentityCache();
    QCOMPARE(m_store->lastBackgroundWriteErrorMessage(), std::nullopt);
    QVERIFY(!QFileInfo::exists(tenants()));
}

// The two steps end differently. After the purge both copies still exist but decode to an empty
// workspace; after the reset the defaults entry and the shared file are gone.
void TstEmailProjectionStoreMaintenance::fallbackResetAndPurgeEmptyBothCopies()
{
    const QString shared = m_dir->filePath(u"shared/workspace.json"_s);
    const auto fallback = makeStore(std::nullopt, QUrl::fromLocalFile(shared));
    const EmailWorkspaceSnapshot seeded =
        EmailWorkspaceSnapshot::make({test::message(u"m1"_s)}, {}, {test::draft()}, {}, Date::now());

    fallback->saveSnapshot(seeded, true, false);
    QVERIFY(QFileInfo::exists(shared));
    fallback->purgeCloudIdentityCache();
    QVERIFY(fallback->loadSnapshot(false).isEmpty());
    QVERIFY(EmailWorkspaceSnapshot::decode(*m_defaults->data(EmailProjectionStore::workspaceSnapshotKey), Date::now())
                .isEmpty());
    QFile sharedFile(shared);
    QVERIFY(sharedFile.open(QIODevice::ReadOnly));
    QVERIFY(EmailWorkspaceSnapshot::decode(sharedFile.readAll(), Date::now()).isEmpty());
    // Closed before the next save and the reset, since Windows can refuse to replace or delete a
    // file that is still open.
    sharedFile.close();

    fallback->saveSnapshot(seeded, true, false);
    fallback->reset();
    QCOMPARE(m_defaults->data(EmailProjectionStore::workspaceSnapshotKey), std::nullopt);
    QVERIFY(!QFileInfo::exists(shared));
    QVERIFY(fallback->loadSnapshot(false).isEmpty());
}

// Of the two drafts in the file, the one with status sent is left out. The import does not delete
// the file, so what stops a second import has to be stored with the owner's data: the restarted
// store, a new object over the same folder, does not import again either.
void TstEmailProjectionStoreMaintenance::recoveryFileIsImportedOnce()
{
    EmailDraftWorkItem unsent = test::draft(u"draft:old:1"_s);
    EmailDraftWorkItem sent = test::draft(u"draft:old:2"_s);
    sent.status = EmailDraftStatus::sent;
    writeFile(recoveryPath(), recoveryFile({unsent, sent}));

    const auto store = makeRecoveringStore(test::owner);
    store->activateOwner(test::owner);
    QCOMPARE(store->lastBackgroundWriteErrorMessage(), std::nullopt);
    QCOMPARE(idsOf(store->loadSnapshot(false).drafts), QStringList{unsent.id});
    QVERIFY(QFileInfo::exists(recoveryPath()));

    // A file that changes later is not read again, neither on the next sign-in nor after a restart.
    writeFile(recoveryPath(), recoveryFile({unsent, test::draft(u"draft:old:3"_s)}));
    store->activateOwner(test::owner);
    QCOMPARE(idsOf(store->loadSnapshot(false).drafts), QStringList{unsent.id});

    const auto restarted = makeRecoveringStore(test::owner);
    restarted->activateOwner(test::owner);
    QCOMPARE(idsOf(restarted->loadSnapshot(false).drafts), QStringList{unsent.id});
}

// Signing in as someone else must neither import the drafts nor use up the import: those databases
// still report needsDraftRecovery, and the right owner gets the draft afterwards.
void TstEmailProjectionStoreMaintenance::recoveryFileIsOnlyForItsOwner()
{
    writeFile(recoveryPath(), recoveryFile({test::draft(u"draft:old:1"_s)}));
    const auto store = makeRecoveringStore(test::owner);

    // Compared exactly: a padded owner text is someone else.
    for (const QString &other : QStringList{u"someone-else"_s, u" "_s + test::owner}) {
        store->activateOwner(other);
        QVERIFY(store->loadSnapshot(false).drafts.isEmpty());
        QVERIFY(store->ownedDatabase()->needsDraftRecovery());
    }
    store->activateOwner(test::owner);
    QCOMPARE(idsOf(store->loadSnapshot(false).drafts), QStringList{u"draft:old:1"_s});
}

void TstEmailProjectionStoreMaintenance::unreadableRecoveryFileIsReportedAndRetried()
{
    // Valid JSON, but the key is "draft" and not "drafts", so the file has to count as unreadable
    // and not as a list without drafts. Taken as empty, it would end the recovery, and the
    // corrected file below would not be imported.
    writeFile(recoveryPath(), R"({"draft": []})");
    const auto store = makeRecoveringStore(test::owner);
    store->activateOwner(test::owner);

    // Signing in still works; the failure waits for the user in the workspace status.
    QVERIFY(store->currentSession().has_value());
    QVERIFY(store->lastBackgroundWriteErrorMessage().has_value());
    QVERIFY(store->ownedDatabase()->needsDraftRecovery());

    writeFile(recoveryPath(), recoveryFile({test::draft(u"draft:old:1"_s)}));
    // The next sign-in reads the file again because recovery was still pending. Success clears
    // both the earlier error and the pending state.
    store->activateOwner(test::owner);
    QCOMPARE(store->lastBackgroundWriteErrorMessage(), std::nullopt);
    QCOMPARE(idsOf(store->loadSnapshot(false).drafts), QStringList{u"draft:old:1"_s});
    QVERIFY(!store->ownedDatabase()->needsDraftRecovery());
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
QTEST_GUILESS_MAIN(TstEmailProjectionStoreMaintenance)
#include "tst_EmailProjectionStoreMaintenance.moc"
