/*
 * Exercises the mail snapshot store through its public calls, in two setups: a store with an owner
 * and a database file, and one kept in user defaults with an optional shared JSON file. Tests
 * typically save the snapshot from seeded(), make a change, and compare what the call returned
 * with what loadSnapshot then gives, so result and stored state must agree. Helpers build
 * messages, drafts and sync runs with small numeric times, which makes sort order and cutoffs easy
 * to work out by hand. A few tests go round the store and read or alter its file directly, to
 * prove what was really written.
 */
#include "core/store/EmailProjectionBuilder.h"
#include "core/store/EmailProjectionStore.h"
#include "keychain/InMemoryKeychain.h"

#include "EmailProjectionStoreAccess.h"
#include "EmailSQLiteStoreAccess.h"
#include "RawDatabase.h"
#include "Thrown.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <exception>
#include <future>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using namespace halvic;

Q_DECLARE_METATYPE(halvic::EmailMessageProjection)

namespace {

// Identifiers, subject and provider ids are derived from id, so a test can recognise a message by
// its id or by "Subject m1" alone. It starts unread, which lets a markRead action show up as a
// change.
EmailMessageProjection message(const QString &id, MailProvider provider, const QString &accountId, double receivedAt)
{
    EmailMessageProjection projection;
    projection.id = id;
    projection.provider = provider;
    projection.accountId = accountId;
    projection.providerMessageId = u"pm-"_s + id;
    projection.providerThreadId = u"pt-"_s + id;
    projection.sender = u"Ada <ada@example.com>"_s;
    projection.subject = u"Subject "_s + id;
    projection.receivedAt = Date(receivedAt);
    projection.isUnread = true;
    projection.labels = {u"INBOX"_s};
    return projection;
}

// The account is fixed to acc1, so tests tell drafts apart by id, status and time. updatedAt is in
// seconds on the same scale as secondsSinceReferenceDate, which is why callers can pass either a
// small number or the current time converted that way.
EmailDraftWorkItem draft(const QString &id, EmailDraftStatus status, double updatedAt)
{
    EmailDraftWorkItem item;
    item.id = id;
    item.sourceThreadID = u"thread-"_s + id;
    item.accountId = u"acc1"_s;
    item.subject = u"Draft "_s + id;
    item.status = status;
    item.updatedAt = Date(updatedAt);
    return item;
}

// Without completedAt the run has a start and no end, although its status is succeeded. Pruning
// depends on the difference: r1 in seeded() has no completion time and is judged by its start,
// while r2 has one that lies past the cutoff.
EmailSyncRun run(const QString &id, MailProvider provider, const QString &accountId, double startedAt,
                 std::optional<double> completedAt = std::nullopt)
{
    EmailSyncRun syncRun;
    syncRun.id = id;
    syncRun.provider = provider;
    syncRun.accountId = accountId;
    syncRun.status = EmailSyncStatus::succeeded;
    syncRun.startedAt = Date(startedAt);
    if (completedAt)
        syncRun.completedAt = Date(*completedAt);
    return syncRun;
}

QStringList ids(const ChunkedList<EmailMessageProjection> &messages)
{
    QStringList result;
    for (const EmailMessageProjection &m : messages)
        result << m.id;
    return result;
}

template<typename T>
QStringList idsOf(const QList<T> &items)
{
    QStringList result;
    for (const T &item : items)
        result << item.id;
    return result;
}

/// m3 stores its account with the provider prefix already inside the identifier.
EmailWorkspaceSnapshot seeded()
{
    // Listed newest first, the order the store returns, so index 2 is m1 in tests that look
    // messages up by position. m3 and m1 share a mailbox in spirit but not in spelling:
    // "gmail:acc1" against "acc1", which lets account removal tell the two apart.
    ChunkedList<EmailMessageProjection> messages{message(u"m3"_s, MailProvider::gmail, u"gmail:acc1"_s, 300),
                                                 message(u"m2"_s, MailProvider::outlook, u"acc2"_s, 200),
                                                 message(u"m1"_s, MailProvider::gmail, u"acc1"_s, 100)};
    // The draft and run times sit around 150, the cutoff the prune tests use: d1 is exactly on it,
    // d3 one second before it, and d2 is older but unsent. The snapshot's own time, 400, is later
    // than every item and earlier than the 500 that most changes pass, so a test can tell whether
    // a change was saved by reading updatedAt.
    return EmailWorkspaceSnapshot::make(
        messages, EmailProjectionBuilder::threads(messages),
        {draft(u"d1"_s, EmailDraftStatus::sent, 150), draft(u"d2"_s, EmailDraftStatus::prepared, 50),
         draft(u"d3"_s, EmailDraftStatus::sent, 149)},
        {run(u"r1"_s, MailProvider::gmail, u"acc1"_s, 100), run(u"r2"_s, MailProvider::outlook, u"acc2"_s, 50, 250)},
        Date(400));
}

/// Where a draft written while a whole change runs reaches the store, against the change's read
/// of the stored snapshot and its save.
enum class DraftLands { beforeTheRead, betweenTheReadAndTheSave, afterTheSave };

} // namespace

// The macro specialises a Qt template and has to stand at global scope, so it comes after the
// unnamed namespace is closed. The enum is still visible here, and can then be used as a test data
// column.
Q_DECLARE_METATYPE(DraftLands)

class TstEmailProjectionStoreSnapshots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void compactsSyncRuns_data();
    void compactsSyncRuns();
    void accountKeyCleansProviderPrefixes_data();
    void accountKeyCleansProviderPrefixes();

    void backendPageReplacesMessages_data();
    void backendPageReplacesMessages();
    void mergeReplacesByIdentifier();
    void removalsSaveOnlyWhenSomethingGoes_data();
    void removalsSaveOnlyWhenSomethingGoes();
    void accountRemoval_data();
    void accountRemoval();
    void pruneKeepsWhatIsAtOrAfterTheCutoff();
    void actionsChangeOnlyTheStoredMessage();
    void fallbackDraftsAreUpsertedInPlace();
    void fallbackDraftWriterKeepsItsStore();
    void fallbackDraftWriterOutlivingItsStoreFailsClearly();

    void protectedStoreNeedsAnOwner();
    void protectedSaveKeepsTheNewerStoredSnapshot();
    void localChangesSurviveAStoredTimeAhead_data();
    void localChangesSurviveAStoredTimeAhead();
    void unresolvableWorkspaceFailsClearly();
    void changesFailWhenTheStoredSnapshotCannotBeRead_data();
    void changesFailWhenTheStoredSnapshotCannotBeRead();
    void aDraftWrittenDuringAWholeChangeKeepsBoth_data();
    void aDraftWrittenDuringAWholeChangeKeepsBoth();

    void fallbackSharedFileKeepsTheNewerSnapshot();
    void fallbackIgnoresOtherSchemaVersions();
    void fallbackPrefersSharedWhenLocalHasOnlySyncRuns();
    void backgroundWritesCoalesceAndFlushOnTeardown();

private:
    // Called again without an argument, this opens a second store on the same defaults and key,
    // which is how the draft writer tests check what was persisted and not just what one store
    // remembers.
    std::unique_ptr<EmailProjectionStore> fallbackStore(std::optional<QUrl> sharedFile = std::nullopt);
    QString sharedPath() const { return m_dir->filePath(u"shared/snapshot.json"_s); }

    std::unique_ptr<QTemporaryDir> m_dir;
    // The stores receive this as a raw pointer, so it must outlive them. Members are destroyed in
    // reverse order, which takes m_store down before the defaults and the keys it uses, and the
    // directory last; keep m_store declared after the others.
    std::unique_ptr<UserDefaults> m_defaults;
    std::shared_ptr<EmailLocalKeyProviding> m_keys;
    std::unique_ptr<EmailProjectionStore> m_store;
};

// Qt Test runs this before each test function and again before each data row, so a row starts with
// an empty directory, empty defaults and a new in-memory keychain. Nothing a previous row stored
// can leak into the next.
void TstEmailProjectionStoreSnapshots::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
    m_keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>());
    // Mutations run against the owner database, as the application's store does.
    m_store = std::make_unique<EmailProjectionStore>(
        m_defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
        QUrl::fromLocalFile(m_dir->filePath(u"tenants"_s)), u"owner-a"_s, m_keys, std::nullopt);
}

// Passing no tenant directory and no owner is what makes this store work from user defaults
// instead of a database. With sharedFile set, it also reads and writes that JSON file.
std::unique_ptr<EmailProjectionStore> TstEmailProjectionStoreSnapshots::fallbackStore(std::optional<QUrl> sharedFile)
{
    return std::make_unique<EmailProjectionStore>(m_defaults.get(), EmailProjectionStore::workspaceSnapshotKey,
                                                  std::move(sharedFile), std::nullopt, std::nullopt, std::nullopt,
                                                  m_keys, std::nullopt);
}

void TstEmailProjectionStoreSnapshots::compactsSyncRuns_data()
{
    QTest::addColumn<QList<int>>("runsPerAccount");
    QTest::addColumn<QList<int>>("expectedPerAccount");
    QTest::newRow("60 and 10") << QList<int>{60, 10} << QList<int>{50, 10};
    // Here the overall cap decides. There are 20 x 30 = 600 runs and no account exceeds 50, so the
    // cap of 500 drops the oldest 100. Start times are index * 100 + account, so those are indexes
    // 0 to 4 of each account, leaving 25 apiece. In the row above, the per-account cap decides: 60
    // is cut to 50, and 10 stays.
    QTest::newRow("20 accounts of 30") << QList<int>(20, 30) << QList<int>(20, 25);
}

void TstEmailProjectionStoreSnapshots::compactsSyncRuns()
{
    QFETCH(QList<int>, runsPerAccount);
    QFETCH(QList<int>, expectedPerAccount);
    QList<EmailSyncRun> runs;
    for (int account = 0; account < runsPerAccount.size(); ++account) {
        for (int index = 0; index < runsPerAccount.at(account); ++index) {
            // Interleaved start times, so "newest overall" and "newest per account" both matter.
            runs.append(run(u"a%1-%2"_s.arg(account).arg(index), MailProvider::gmail, u"acc%1"_s.arg(account),
                            index * 100.0 + account));
        }
    }
    // The arguments 50 and 500 are the limit per account and the limit over all accounts. The
    // result must come back newest first, which the loop below checks pair by pair and which makes
    // kept.last() the oldest kept run.
    const QList<EmailSyncRun> kept = EmailProjectionStore::compactSyncRuns(runs, 50, 500);
    QHash<QString, int> perAccount;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        perAccount[kept.at(i).accountId] += 1;
        if (i > 0)
            QVERIFY(kept.at(i - 1).startedAt >= kept.at(i).startedAt);
    }
    for (int account = 0; account < expectedPerAccount.size(); ++account)
        QCOMPARE(perAccount.value(u"acc%1"_s.arg(account)), expectedPerAccount.at(account));
    // The newest runs are the ones kept: each account's oldest kept run is newer than any dropped one.
    const Date oldestKept = kept.last().startedAt;
    for (const EmailSyncRun &candidate : runs) {
        // Accounts that reached 50 are left out because their runs may be dropped for the
        // per-account limit while older runs of another account stay. In the "60 and 10" row,
        // account 0 loses its run at 900 although account 1 keeps one at 1. For the other
        // accounts, a dropped run fell to the overall limit and so cannot be newer than the oldest
        // kept one.
        if (!kept.contains(candidate) && perAccount.value(candidate.accountId) < 50)
            QVERIFY(candidate.startedAt <= oldestKept);
    }
}

void TstEmailProjectionStoreSnapshots::accountKeyCleansProviderPrefixes_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("accountId");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bare") << int(MailProvider::gmail) << u"acc"_s << u"gmail:acc"_s;
    // A repeated prefix is stripped until none is left and then added once, so cleaning an already
    // clean key changes nothing. Only the account's own provider counts as a prefix: the imap row
    // below keeps "gmail:" as part of the identifier.
    QTest::newRow("prefixed twice") << int(MailProvider::gmail) << u"gmail:gmail:acc"_s << u"gmail:acc"_s;
    QTest::newRow("other provider's prefix stays") << int(MailProvider::imap) << u"gmail:acc"_s << u"imap:gmail:acc"_s;
    // An empty account still yields a key, the provider and its colon, rather than an empty
    // string.
    QTest::newRow("empty") << int(MailProvider::outlook) << QString() << u"outlook:"_s;
}

void TstEmailProjectionStoreSnapshots::accountKeyCleansProviderPrefixes()
{
    QFETCH(int, provider);
    QFETCH(QString, accountId);
    QFETCH(QString, expected);
    QCOMPARE(EmailProjectionStore::accountKey(MailProvider(provider), accountId), expected);
}

void TstEmailProjectionStoreSnapshots::backendPageReplacesMessages_data()
{
    QTest::addColumn<ChunkedList<EmailMessageProjection>>("page");
    QTest::addColumn<QStringList>("expectedOrder");
    QTest::newRow("empty page") << ChunkedList<EmailMessageProjection>{} << QStringList{};
    // The expected order is b (3), d (2), then a and c, both at 1. Since a stands before c in the
    // page, it must also come first in the result; an unstable sort could swap them.
    QTest::newRow("sorted newest first, ties stable")
        << ChunkedList<EmailMessageProjection>{message(u"a"_s, MailProvider::gmail, u"acc1"_s, 1),
                                               message(u"b"_s, MailProvider::gmail, u"acc1"_s, 3),
                                               message(u"c"_s, MailProvider::gmail, u"acc1"_s, 1),
                                               message(u"d"_s, MailProvider::gmail, u"acc1"_s, 2)}
        << QStringList{u"b"_s, u"d"_s, u"a"_s, u"c"_s};
}

void TstEmailProjectionStoreSnapshots::backendPageReplacesMessages()
{
    QFETCH(ChunkedList<EmailMessageProjection>, page);
    QFETCH(QStringList, expectedOrder);
    m_store->saveSnapshot(seeded(), true, true);

    // A page replaces the messages outright, so even an empty page clears m1 to m3. Threads are
    // rebuilt from the new messages, while drafts and sync runs pass through untouched, and the
    // snapshot takes the time given by the caller.
    const EmailWorkspaceSnapshot stored = m_store->saveBackendPage(page, Date(500));
    QCOMPARE(ids(stored.messages), expectedOrder);
    QCOMPARE(stored.threads, EmailProjectionBuilder::threads(stored.messages));
    QCOMPARE(idsOf(stored.drafts), (QStringList{u"d1"_s, u"d2"_s, u"d3"_s}));
    QCOMPARE(stored.syncRuns.size(), 2);
    QCOMPARE(stored.updatedAt, Date(500));
    QCOMPARE(m_store->loadSnapshot(false), stored);
}

void TstEmailProjectionStoreSnapshots::mergeReplacesByIdentifier()
{
    m_store->saveSnapshot(seeded(), true, true);
    // Merging nothing is not a change: the stored time stays at 400 and does not move to 900.
    QCOMPARE(m_store->mergeMessages({}, Date(900)).updatedAt, Date(400));

    EmailMessageProjection first = message(u"m2"_s, MailProvider::outlook, u"acc2"_s, 350);
    first.subject = u"first copy"_s;
    EmailMessageProjection later = first;
    later.subject = u"later copy"_s;
    // One page holds m2 twice, and the copy later in the list wins. The new m2 at 350 moves ahead
    // of m3 at 300, and m4 at 50 goes to the end, so the merge both replaces and sorts again.
    const EmailWorkspaceSnapshot merged =
        m_store->mergeMessages({first, message(u"m4"_s, MailProvider::imap, u"acc3"_s, 50), later}, Date(500));

    QCOMPARE(ids(merged.messages), (QStringList{u"m2"_s, u"m3"_s, u"m1"_s, u"m4"_s}));
    QCOMPARE(merged.messages.first().subject, u"later copy"_s);
    QCOMPARE(merged.threads, EmailProjectionBuilder::threads(merged.messages));
    QCOMPARE(m_store->loadSnapshot(false), merged);
}

void TstEmailProjectionStoreSnapshots::removalsSaveOnlyWhenSomethingGoes_data()
{
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("saves");
    QTest::newRow("nothing matches") << QStringList{u"zz"_s} << QStringList{u"m3"_s, u"m2"_s, u"m1"_s} << false;
    // The unknown zz beside m2 is ignored; one match is enough to count as a change and advance
    // the time.
    QTest::newRow("one of three") << QStringList{u"m2"_s, u"zz"_s} << QStringList{u"m3"_s, u"m1"_s} << true;
}

void TstEmailProjectionStoreSnapshots::removalsSaveOnlyWhenSomethingGoes()
{
    QFETCH(QStringList, removed);
    QFETCH(QStringList, expected);
    QFETCH(bool, saves);
    m_store->saveSnapshot(seeded(), true, true);
    const EmailWorkspaceSnapshot result =
        m_store->removeMessages(QSet<QString>(removed.cbegin(), removed.cend()), Date(500));
    QCOMPARE(ids(result.messages), expected);
    // The time shows whether a save took place: 500 if a message was removed, otherwise the seeded
    // 400. Advancing it for an empty removal would make an unchanged snapshot look newer than
    // other copies.
    QCOMPARE(result.updatedAt, saves ? Date(500) : Date(400));
    QCOMPARE(result.threads, EmailProjectionBuilder::threads(result.messages));
    QCOMPARE(m_store->loadSnapshot(false), result);
}

void TstEmailProjectionStoreSnapshots::accountRemoval_data()
{
    QTest::addColumn<QStringList>("accountKeys");
    QTest::addColumn<QStringList>("removedMessages");
    QTest::addColumn<QStringList>("keptRuns");
    QTest::addColumn<bool>("saves");
    // m1 goes and so does run r1 of the same account, but m3 stays, because its stored account
    // already reads "gmail:acc1" and its key therefore has the prefix twice.
    QTest::newRow("one gmail account") << QStringList{u"gmail:acc1"_s} << QStringList{u"m1"_s} << QStringList{u"r2"_s}
                                       << true;
    // The reverse case: the doubled key finds m3 alone, and both runs stay. Keys are compared
    // without the cleaning that accountKey does, so a caller has to pass the key in the form the
    // data was stored under.
    QTest::newRow("keys match as stored")
        << QStringList{u"gmail:gmail:acc1"_s} << QStringList{u"m3"_s} << QStringList{u"r1"_s, u"r2"_s} << true;
    QTest::newRow("unknown account") << QStringList{u"imap:x"_s} << QStringList{} << QStringList{u"r1"_s, u"r2"_s}
                                     << false;
}

void TstEmailProjectionStoreSnapshots::accountRemoval()
{
    QFETCH(QStringList, accountKeys);
    QFETCH(QStringList, removedMessages);
    QFETCH(QStringList, keptRuns);
    QFETCH(bool, saves);
    m_store->saveSnapshot(seeded(), true, true);

    const auto [snapshot, removed] =
        m_store->removeAccountData(QSet<QString>(accountKeys.cbegin(), accountKeys.cend()), Date(500));
    QCOMPARE(removed, removedMessages);
    QCOMPARE(idsOf(snapshot.syncRuns), keptRuns);
    // Drafts are not removed with the account. All three belong to acc1 and still remain after
    // gmail:acc1 is removed.
    QCOMPARE(snapshot.drafts.size(), 3);
    for (const QString &id : removedMessages)
        QVERIFY(!ids(snapshot.messages).contains(id));
    QCOMPARE(snapshot.updatedAt, saves ? Date(500) : Date(400));
    QCOMPARE(m_store->loadSnapshot(false), snapshot);
}

void TstEmailProjectionStoreSnapshots::pruneKeepsWhatIsAtOrAfterTheCutoff()
{
    m_store->saveSnapshot(seeded(), true, true);
    // The first date is the cutoff and the second becomes the snapshot's time. With a cutoff of
    // 150, m1 at 100 goes while m2 at 200 and m3 at 300 stay.
    const EmailWorkspaceSnapshot pruned = m_store->prune(Date(150), Date(500));
    QCOMPARE(ids(pruned.messages), (QStringList{u"m3"_s, u"m2"_s}));
    // A sent draft exactly at the cutoff and any unsent draft stay; the older sent one goes.
    QCOMPARE(idsOf(pruned.drafts), (QStringList{u"d1"_s, u"d2"_s}));
    // r2 started before the cutoff but completed after it.
    QCOMPARE(idsOf(pruned.syncRuns), QStringList{u"r2"_s});
    QCOMPARE(pruned.updatedAt, Date(500));
    QCOMPARE(m_store->loadSnapshot(false), pruned);
}

void TstEmailProjectionStoreSnapshots::actionsChangeOnlyTheStoredMessage()
{
    m_store->saveSnapshot(seeded(), true, true);
    // The caller's copy differs from the stored message in its subject. The action must use it to
    // find m1 and then alter the stored message, so that acting on an outdated copy does not write
    // its old fields back.
    EmailMessageProjection stale = message(u"m1"_s, MailProvider::gmail, u"acc1"_s, 100);
    stale.subject = u"what the caller saw"_s;
    const EmailWorkspaceSnapshot result =
        m_store->applyMessageActions({{MailMessageAction::markRead, stale},
                                      {MailMessageAction::flag, message(u"nope"_s, MailProvider::imap, {}, 1)}});

    const EmailMessageProjection &changed = result.messages.at(2);
    QCOMPARE(changed.id, u"m1"_s);
    QVERIFY(!changed.isUnread);
    QCOMPARE(changed.subject, u"Subject m1"_s);
    QVERIFY(result.messages.at(0).isUnread);
    QCOMPARE(result.threads, EmailProjectionBuilder::threads(result.messages));
    QCOMPARE(m_store->loadSnapshot(false), result);
}

void TstEmailProjectionStoreSnapshots::fallbackDraftsAreUpsertedInPlace()
{
    const auto store = fallbackStore();
    store->saveSnapshot(seeded(), false, false);
    // d2 keeps its position between d1 and d3 although its new time, 600, is later than theirs,
    // and the unknown d9 is appended. The list is ordered by insertion, not by time.
    EmailDraftWorkItem changed = draft(u"d2"_s, EmailDraftStatus::approved, 600);
    const EmailWorkspaceSnapshot result =
        store->updateDrafts({changed, draft(u"d9"_s, EmailDraftStatus::prepared, 601)});
    QCOMPARE(idsOf(result.drafts), (QStringList{u"d1"_s, u"d2"_s, u"d3"_s, u"d9"_s}));
    QCOMPARE(result.drafts.at(1), changed);
    QCOMPARE(store->loadSnapshot(false).drafts, result.drafts);
}

void TstEmailProjectionStoreSnapshots::fallbackDraftWriterKeepsItsStore()
{
    EmailProjectionStore::DraftWriter writer;
    {
        // The unique pointer is turned into a shared one so that the writer can hold its own share
        // of the store. When the block ends, that share is what keeps the store usable for the
        // call below.
        const std::shared_ptr<EmailProjectionStore> store = fallbackStore();
        writer = store->makeDraftWriter();
    }
    writer({draft(u"late"_s, EmailDraftStatus::prepared, 5)});
    QCOMPARE(idsOf(fallbackStore()->loadSnapshot(false).drafts), QStringList{u"late"_s});
}

void TstEmailProjectionStoreSnapshots::fallbackDraftWriterOutlivingItsStoreFailsClearly()
{
    EmailProjectionStore::DraftWriter writer;
    {
        // Owned without a shared pointer, so the writer cannot keep the store alive.
        EmailProjectionStore store(m_defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt,
                                   std::nullopt, std::nullopt, std::nullopt, m_keys, std::nullopt);
        writer = store.makeDraftWriter();
        writer({draft(u"early"_s, EmailDraftStatus::prepared, 5)});
    }
    // The writer worked while the store existed and must now throw a StorageError instead of
    // touching a destroyed object. The check after it confirms that the late draft was not stored
    // and the early one was not lost.
    QVERIFY_THROWS_EXCEPTION(EmailProjectionStore::StorageError,
                             writer({draft(u"late"_s, EmailDraftStatus::prepared, 6)}));
    QCOMPARE(idsOf(fallbackStore()->loadSnapshot(false).drafts), QStringList{u"early"_s});
}

void TstEmailProjectionStoreSnapshots::protectedStoreNeedsAnOwner()
{
    // Without an owner, reading and writing behave differently: loads give an empty snapshot and a
    // size of 0, while writes throw. A write that returned quietly would let the caller believe
    // its mail had been kept.
    m_store->activateOwner(std::nullopt);
    QCOMPARE(m_store->loadSnapshot(false).messages.size(), 0);
    QCOMPARE(m_store->snapshotDataSize(true), 0);
    for (const auto &attempt : std::initializer_list<std::function<void()>>{
             [&] { m_store->saveSnapshot(seeded(), true, true); }, [&] { m_store->saveBackendPage({}, Date(1)); },
             [&] { m_store->updateDraft(draft(u"d"_s, EmailDraftStatus::prepared, 1)); }}) {
        try {
            attempt();
            QFAIL("a write without a signed-in owner must fail");
        } catch (const EmailProjectionStore::StorageError &error) {
            QCOMPARE(error.displayMessage(), EmailProjectionStore::signInRequired);
        }
    }
    // The reason is also left in the store's last error, where code that cannot catch the
    // exception can find it.
    QCOMPARE(m_store->lastBackgroundWriteErrorMessage(), EmailProjectionStore::signInRequired);
    // Neither opening the store in init nor the failed writes may create the tenant directory.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(u"tenants"_s)));
}

void TstEmailProjectionStoreSnapshots::protectedSaveKeepsTheNewerStoredSnapshot()
{
    const EmailWorkspaceSnapshot newer = m_store->saveSnapshot(seeded(), true, true);
    QVERIFY(m_store->snapshotDataSize(false) > 0);
    // A writer holding an older snapshot must not be reported as saved.
    EmailWorkspaceSnapshot stale = seeded();
    stale.messages = stale.messages.first(stale.messages.size() - 1);
    stale.updatedAt = Date(100);
    // The stale snapshot has time 100 against the stored 400, so it is discarded and the call
    // returns the stored one. Callers must go on with the returned snapshot, not the one they
    // passed in. Being outdated is not an error, so no error message is recorded.
    QCOMPARE(m_store->saveSnapshot(stale, true, true), newer);
    QCOMPARE(m_store->loadSnapshot(false), newer);
    QCOMPARE(m_store->lastBackgroundWriteErrorMessage(), std::nullopt);
}

void TstEmailProjectionStoreSnapshots::localChangesSurviveAStoredTimeAhead_data()
{
    QTest::addColumn<QString>("change");
    for (const char *change : {"merge", "page", "removal", "action", "account removal", "prune", "draft"})
        QTest::newRow(change) << QString::fromLatin1(change);
}

// A whole-snapshot save with an older time loses to the stored one, as the test above shows.
// Changes computed from the stored snapshot must not fall under that rule: here every change is
// stamped a day earlier than what is stored, and it still has to take effect.
void TstEmailProjectionStoreSnapshots::localChangesSurviveAStoredTimeAhead()
{
    QFETCH(QString, change);
    // Written by a machine whose clock runs a day ahead, or before this clock was set back.
    EmailWorkspaceSnapshot ahead = seeded();
    ahead.updatedAt = Date::now().addingSeconds(86400);
    m_store->saveSnapshot(ahead, true, true);
    const Date now = Date::now();

    EmailWorkspaceSnapshot result;
    std::function<bool(const EmailWorkspaceSnapshot &)> changed;
    if (change == u"merge"_s) {
        result = m_store->mergeMessages({message(u"late"_s, MailProvider::gmail, u"acc1"_s, 10)}, now);
        changed = [](const EmailWorkspaceSnapshot &s) { return ids(s.messages).contains(u"late"_s); };
    } else if (change == u"page"_s) {
        result = m_store->saveBackendPage({message(u"paged"_s, MailProvider::gmail, u"acc1"_s, 10)}, now);
        changed = [](const EmailWorkspaceSnapshot &s) { return ids(s.messages) == QStringList{u"paged"_s}; };
    } else if (change == u"removal"_s) {
        result = m_store->removeMessages({u"m2"_s}, now);
        changed = [](const EmailWorkspaceSnapshot &s) { return !ids(s.messages).contains(u"m2"_s); };
    } else if (change == u"action"_s) {
        result = m_store->applyMessageActions(
            {{MailMessageAction::markRead, message(u"m1"_s, MailProvider::gmail, u"acc1"_s, 100)}});
        // Index 2 is m1, since the seeded order is m3, m2, m1 and marking a message read does not
        // move it.
        changed = [](const EmailWorkspaceSnapshot &s) { return !s.messages.at(2).isUnread; };
    } else if (change == u"account removal"_s) {
        result = m_store->removeAccountData({u"outlook:acc2"_s}, now).snapshot;
        changed = [](const EmailWorkspaceSnapshot &s) { return !ids(s.messages).contains(u"m2"_s); };
    } else if (change == u"prune"_s) {
        result = m_store->prune(Date(150), now);
        changed = [](const EmailWorkspaceSnapshot &s) { return !ids(s.messages).contains(u"m1"_s); };
    } else {
        result = m_store->updateDraft(draft(u"d9"_s, EmailDraftStatus::prepared, now.secondsSinceReferenceDate()));
        changed = [](const EmailWorkspaceSnapshot &s) { return idsOf(s.drafts).contains(u"d9"_s); };
    }
    QVERIFY(changed(result));
    // The change keeps at least the stored time and does not take the earlier now. Going backwards
    // would make the changed snapshot look older than the one it replaced.
    QVERIFY(result.updatedAt >= ahead.updatedAt);
    QCOMPARE(m_store->loadSnapshot(false), result);
    QCOMPARE(m_store->lastBackgroundWriteErrorMessage(), std::nullopt);
}

void TstEmailProjectionStoreSnapshots::unresolvableWorkspaceFailsClearly()
{
    // The resolver throws when asked for the content root, so the workspace has no place for its
    // database. The store must still be constructed, report itself as protected with no location,
    // load as empty, and give the reason on each attempt to save.
    const LocalContentRootResolver broken([]() -> QUrl {
        throw LocalContentRootError(LocalContentRootError::Kind::applicationSupportUnavailable, QUrl());
    });
    const auto store = EmailProjectionStore::sharedWorkspace(
        HalvicAppIdentity::emailMac, EmailSharedWorkspaceFiles::workspaceID, m_defaults.get(), m_keys, broken);
    QVERIFY(store->usesProtectedDatabase());
    QCOMPARE(store->storageLocation(), std::nullopt);
    QCOMPARE(store->loadSnapshot(false).messages.size(), 0);
    const QString reason = EmailProjectionStore::protectedWorkspaceUnavailable;
    QCOMPARE(store->lastBackgroundWriteErrorMessage(), reason);
    try {
        store->saveSnapshot(seeded(), true, true);
        QFAIL("saving must fail");
    } catch (const EmailProjectionStore::StorageError &error) {
        QCOMPARE(error.displayMessage(), reason);
    }
    // A protected workspace must not fall back to user defaults when its database is unavailable;
    // the mail would otherwise end up outside the protected store.
    QVERIFY(!m_defaults->contains(EmailProjectionStore::workspaceSnapshotKey));
}

void TstEmailProjectionStoreSnapshots::changesFailWhenTheStoredSnapshotCannotBeRead_data()
{
    QTest::addColumn<QString>("change");
    // "nothing matches" removes nothing from the real mailbox: computed from the empty stand-in it
    // used to come back as a successful, empty workspace.
    for (const char *change : {"removal", "removal, nothing matches", "account removal", "prune", "page", "merge"})
        QTest::newRow(change) << QString::fromLatin1(change);
}

void TstEmailProjectionStoreSnapshots::changesFailWhenTheStoredSnapshotCannotBeRead()
{
    QFETCH(QString, change);
    m_store->saveSnapshot(seeded(), true, true);
    // The path is taken from the open store, so the raw connection below edits the very file the
    // store is using.
    const QString path = m_store->ownedDatabase()->url().toLocalFile();
    {
        // One unreadable message row, and a new revision so the store cannot answer from memory.
        test::RawDatabase raw(path);
        raw.exec("UPDATE records SET payload = x'' WHERE kind = 'message' AND entity_id = 'm2'");
        raw.exec("UPDATE state SET revision = revision + 1");
    }
    const QString unreadable = EmailProjectionStore::StorageError::unreadableRecord().displayMessage();
    // This local variable hides the helper function of the same name, so the calls inside the
    // lambda have to write ::message.
    const QString message = test::thrownMessage<EmailProjectionStore::StorageError>([&] {
        if (change == u"removal"_s)
            m_store->removeMessages({u"m1"_s}, Date(500));
        else if (change == u"removal, nothing matches"_s)
            m_store->removeMessages({u"zz"_s}, Date(500));
        else if (change == u"account removal"_s)
            m_store->removeAccountData({u"gmail:acc1"_s}, Date(500));
        else if (change == u"prune"_s)
            m_store->prune(Date(150), Date(500));
        else if (change == u"page"_s)
            m_store->saveBackendPage({::message(u"p"_s, MailProvider::gmail, u"acc1"_s, 10)}, Date(500));
        else
            m_store->mergeMessages({::message(u"late"_s, MailProvider::gmail, u"acc1"_s, 10)}, Date(500));
    });
    QCOMPARE(message, unreadable);
    // Besides throwing, the failed change records the same message as the last error.
    QCOMPARE(m_store->lastBackgroundWriteErrorMessage(), unreadable);
    // Nothing was written: every row is still there, the unreadable one included.
    test::RawDatabase raw(path);
    QCOMPARE(raw.column("SELECT entity_id FROM records WHERE kind = 'message' ORDER BY entity_id"),
             (QStringList{u"m1"_s, u"m2"_s, u"m3"_s}));
    // Sync runs are counted too, because removing an account would have dropped r1 had any part of
    // the change been written.
    QCOMPARE(raw.value("SELECT COUNT(*) FROM records WHERE kind = 'sync'"), u"2"_s);
}

void TstEmailProjectionStoreSnapshots::aDraftWrittenDuringAWholeChangeKeepsBoth_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<DraftLands>("lands");
    // The stored messages after the change, newest first, read from the file itself.
    QTest::addColumn<QStringList>("storedMessages");
    // p2 is received at 30 and p1 at 20, so newest first puts p2 ahead, although the page lists p1
    // first.
    const QStringList paged{u"p2"_s, u"p1"_s};
    QTest::newRow("page, draft before the read") << u"page"_s << DraftLands::beforeTheRead << paged;
    QTest::newRow("page, draft between the read and the save")
        << u"page"_s << DraftLands::betweenTheReadAndTheSave << paged;
    QTest::newRow("page, draft after the save") << u"page"_s << DraftLands::afterTheSave << paged;
    // The other changes that save a whole snapshot, at the point where one was lost.
    QTest::newRow("merge moving a message, draft between")
        << u"merge"_s << DraftLands::betweenTheReadAndTheSave << QStringList{u"m1"_s, u"m3"_s, u"m2"_s};
    QTest::newRow("removal, draft between")
        << u"removal"_s << DraftLands::betweenTheReadAndTheSave << QStringList{u"m3"_s, u"m1"_s};
    QTest::newRow("account removal, draft between")
        << u"account removal"_s << DraftLands::betweenTheReadAndTheSave << QStringList{u"m3"_s, u"m1"_s};
    QTest::newRow("prune, draft between")
        << u"prune"_s << DraftLands::betweenTheReadAndTheSave << QStringList{u"m3"_s, u"m2"_s};
}

// Lets a draft write meet a change that saves a whole snapshot at a chosen moment, and requires
// that both survive. The danger is in the middle case: a change that read the snapshot before the
// draft arrived could save its copy over it, or be refused because the store had moved on.
void TstEmailProjectionStoreSnapshots::aDraftWrittenDuringAWholeChangeKeepsBoth()
{
    QFETCH(QString, change);
    QFETCH(DraftLands, lands);
    QFETCH(QStringList, storedMessages);
    m_store->saveSnapshot(seeded(), true, true);
    EmailSQLiteStore &database = *m_store->ownedDatabase();
    // The workspace's own draft writer, as the draft write queue runs it beside the sync.
    const EmailProjectionStore::DraftWriter writeDraft = m_store->makeDraftWriter();
    const EmailDraftWorkItem written =
        draft(u"d-new"_s, EmailDraftStatus::prepared, Date::now().secondsSinceReferenceDate());
    // Stamped as the sync handed its page over, a moment before the draft is written.
    const Date changedAt = Date::now().addingSeconds(-1);

    std::thread writer;
    std::exception_ptr writeFailure;
    bool reachedBetween = false;
    if (lands == DraftLands::betweenTheReadAndTheSave) {
        // The hook runs on the thread making the change, after the new snapshot is worked out and
        // before it is saved. It returns once the draft has landed or is known to be waiting,
        // which fixes the order without sleeping.
        test::EmailProjectionStoreAccess::onChangeMade(*m_store, [&] {
            // Should the hook be called again within the same change, it does nothing; assigning a
            // new thread to writer while the first is still joinable would end the process.
            if (std::exchange(reachedBetween, true))
                return;
            std::promise<void> handedOver;
            std::future<void> handed = handedOver.get_future();
            // The draft needs a thread of its own, since the thread making the change may itself
            // hold the lock and would wait for itself. The lambda is mutable because it owns the
            // promise and has to call set_value on it.
            writer = std::thread([&, handedOver = std::move(handedOver)]() mutable {
                // A change that holds the store from its read to its save keeps the draft waiting
                // until after the save; one that holds nothing lets it land right here.
                std::unique_lock probe(test::EmailSQLiteStoreAccess::lock(database), std::try_to_lock);
                // If the lock is taken, the promise is fulfilled before writing: the change has to
                // continue and release the lock before the draft can get in, and waiting for the
                // draft would deadlock. If the lock is free, the probe lets go of it so the writer
                // can take it, and the promise is fulfilled only once the draft is written.
                const bool landsNow = probe.owns_lock();
                if (landsNow)
                    probe.unlock();
                else
                    handedOver.set_value();
                try {
                    writeDraft({written});
                } catch (...) {
                    // An exception leaving a std::thread ends the whole program, so it is kept
                    // here and thrown again after the join. Catching it also ensures the promise
                    // is still fulfilled when the write fails, so the hook does not wait forever.
                    writeFailure = std::current_exception();
                }
                if (landsNow)
                    handedOver.set_value();
            });
            handed.wait();
        });
    } else if (lands == DraftLands::beforeTheRead) {
        writeDraft({written});
    }

    // The page carries what mail carries: markup and a NUL in its texts.
    EmailMessageProjection first = message(u"p1"_s, MailProvider::gmail, u"acc1"_s, 20);
    first.subject = u"<img src=x onerror=alert(1)><b>x"_s;
    // The literal operator passes on the length, so the string keeps all 12 characters, including
    // the NUL and the text after it. The comparison with the reopened store then shows whether
    // anything was cut off at the NUL.
    first.snippet = u"before\0after"_s;
    EmailWorkspaceSnapshot result;
    if (change == u"page"_s)
        result = m_store->saveBackendPage({first, message(u"p2"_s, MailProvider::outlook, u"acc2"_s, 30)}, changedAt);
    else if (change == u"merge"_s)
        // A stored message whose time the page changes takes the whole merge.
        result = m_store->mergeMessages({message(u"m1"_s, MailProvider::gmail, u"acc1"_s, 350)}, changedAt);
    else if (change == u"removal"_s)
        result = m_store->removeMessages({u"m2"_s}, changedAt);
    else if (change == u"account removal"_s)
        result = m_store->removeAccountData({u"outlook:acc2"_s}, changedAt).snapshot;
    else
        result = m_store->prune(Date(150), changedAt);
    // The hook refers to local variables of this function, so it is removed before they go out of
    // scope. The join must come before writeFailure is read, as the other thread may still be
    // writing it.
    test::EmailProjectionStoreAccess::onChangeMade(*m_store, {});
    if (writer.joinable())
        writer.join();
    if (writeFailure)
        std::rethrow_exception(writeFailure);
    // Confirms that the hook ran in the rows that rely on it and in no others. Without this, a
    // change that skipped the hook would pass the test with no draft written in between.
    QCOMPARE(reachedBetween, lands == DraftLands::betweenTheReadAndTheSave);
    if (lands == DraftLands::afterTheSave)
        writeDraft({written});

    QCOMPARE(ids(result.messages), storedMessages);
    QCOMPARE(result.threads, EmailProjectionBuilder::threads(result.messages));
    const QString path = database.url().toLocalFile();
    {
        test::RawDatabase raw(path);
        // Sorting by the stored sort_value also checks that a moved message had that column
        // updated: with the old value of m1, the merge row would come back as m3, m2, m1.
        QCOMPARE(raw.column("SELECT entity_id FROM records WHERE kind = 'message' ORDER BY sort_value DESC"),
                 storedMessages);
        QVERIFY(raw.column("SELECT entity_id FROM records WHERE kind = 'draft'").contains(u"d-new"_s));
    }
    // A store opened afresh on the same file, as the next start does, reads both back.
    EmailProjectionStore reopened(m_defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt,
                                  std::nullopt, QUrl::fromLocalFile(m_dir->filePath(u"tenants"_s)), u"owner-a"_s,
                                  m_keys, std::nullopt);
    const EmailWorkspaceSnapshot stored = reopened.loadSnapshot(false);
    QCOMPARE(reopened.lastBackgroundWriteErrorMessage(), std::nullopt);
    QCOMPARE(stored.messages, result.messages);
    QCOMPARE(stored.threads, result.threads);
    const auto kept = std::find_if(stored.drafts.cbegin(), stored.drafts.cend(),
                                   [](const EmailDraftWorkItem &item) { return item.id == u"d-new"_s; });
    QVERIFY(kept != stored.drafts.cend());
    QCOMPARE(kept->subject, written.subject);
    // The store that made the change holds what the file holds (its time only to the millisecond,
    // its drafts in the order they were written).
    const EmailWorkspaceSnapshot held = m_store->loadSnapshot(false);
    QCOMPARE(held.messages, stored.messages);
    QStringList heldDrafts = idsOf(held.drafts);
    QStringList storedDrafts = idsOf(stored.drafts);
    heldDrafts.sort();
    storedDrafts.sort();
    QCOMPARE(heldDrafts, storedDrafts);
}

void TstEmailProjectionStoreSnapshots::fallbackSharedFileKeepsTheNewerSnapshot()
{
    const auto store = fallbackStore(QUrl::fromLocalFile(sharedPath()));
    const EmailWorkspaceSnapshot newer = seeded();
    store->saveSnapshot(newer, true, false);
    QCOMPARE(EmailJSONFileStore<EmailWorkspaceSnapshot>(QUrl::fromLocalFile(sharedPath())).load(), newer);

    EmailWorkspaceSnapshot older = newer;
    older.messages.removeAt(0);
    older.updatedAt = Date(300);
    // The two places follow different rules. User defaults take the older snapshot, and the call
    // returns it, while the shared file keeps the one dated 400 because the incoming time is 300.
    QCOMPARE(store->saveSnapshot(older, true, false), older);
    QCOMPARE(EmailWorkspaceSnapshot::decode(*m_defaults->data(EmailProjectionStore::workspaceSnapshotKey), Date()),
             older);
    QCOMPARE(EmailJSONFileStore<EmailWorkspaceSnapshot>(QUrl::fromLocalFile(sharedPath())).load(), newer);
    QVERIFY(store->snapshotDataSize(true) >= store->snapshotDataSize(false));
}

void TstEmailProjectionStoreSnapshots::fallbackIgnoresOtherSchemaVersions()
{
    EmailWorkspaceSnapshot future = seeded();
    // A snapshot marked with a schema version other than the accepted one is treated as absent,
    // and so are bytes that do not parse as JSON. Both load as an empty snapshot and do not throw.
    future.schemaVersion = 2;
    m_defaults->setValue(EmailProjectionStore::workspaceSnapshotKey, future.encoded());
    const auto store = fallbackStore();
    QCOMPARE(store->loadSnapshot(false).messages.size(), 0);
    m_defaults->setValue(EmailProjectionStore::workspaceSnapshotKey, "not json"_ba);
    QCOMPARE(store->loadSnapshot(true).messages.size(), 0);
}

void TstEmailProjectionStoreSnapshots::fallbackPrefersSharedWhenLocalHasOnlySyncRuns()
{
    const auto store = fallbackStore(QUrl::fromLocalFile(sharedPath()));
    EmailJSONFileStore<EmailWorkspaceSnapshot>(QUrl::fromLocalFile(sharedPath())).save(seeded());
    // The local copy is dated 900 and is newer than the shared one at 400, yet it holds no
    // messages, threads or drafts. Comparing times alone would pick it and hide the mail in the
    // shared file.
    EmailWorkspaceSnapshot runsOnly = EmailWorkspaceSnapshot::make({}, {}, {}, seeded().syncRuns, Date(900));
    m_defaults->setValue(EmailProjectionStore::workspaceSnapshotKey, runsOnly.encoded());

    const EmailWorkspaceSnapshot loaded = store->loadSnapshot(true);
    QCOMPARE(loaded, seeded());
    // The load also copies the shared snapshot into user defaults, replacing the one that held
    // only runs.
    QCOMPARE(EmailWorkspaceSnapshot::decode(*m_defaults->data(EmailProjectionStore::workspaceSnapshotKey), Date()),
             seeded());
}

void TstEmailProjectionStoreSnapshots::backgroundWritesCoalesceAndFlushOnTeardown()
{
    const EmailJSONFileStore<EmailWorkspaceSnapshot> shared(QUrl::fromLocalFile(sharedPath()));
    EmailWorkspaceSnapshot last;
    {
        const auto store = fallbackStore(QUrl::fromLocalFile(sharedPath()));
        for (int step = 1; step <= 3; ++step) {
            EmailWorkspaceSnapshot snapshot = seeded();
            snapshot.updatedAt = Date(1000 + step);
            // The returned snapshot is the one to compare with the file later. After three quick
            // saves, the flush must leave the last, with time 1003, in the file, whatever happened
            // to the two before it.
            last = store->saveSnapshotInBackground(snapshot);
            // Until the writer is idle, loads see the newest queued snapshot.
            QCOMPARE(store->loadSnapshot(false).updatedAt, Date(1000 + step));
        }
        store->flushPendingSharedWrites();
        QCOMPARE(shared.load(), last);

        EmailWorkspaceSnapshot unflushed = seeded();
        unflushed.updatedAt = Date(2000);
        // No flush follows on purpose: leaving the block destroys the store, and its teardown has
        // to write this snapshot before the file is read below.
        last = store->saveSnapshotInBackground(unflushed);
    }
    // Tearing the store down (as quitting does) writes the last queued snapshot.
    QCOMPARE(shared.load(), last);
}

// The tests need an event-loop application but no windows, hence the main without a GUI. The class
// with Q_OBJECT is declared in a source file, not a header, so the generated moc code has to be
// included at the end, after the class is complete.
QTEST_GUILESS_MAIN(TstEmailProjectionStoreSnapshots)
#include "tst_EmailProjectionStoreSnapshots.moc"
