/*
 * Checks how EmailSQLiteStore keeps a mail workspace as rows: messages, threads, drafts and sync
 * runs go in as one snapshot and must come out equal, in date order and with repeated texts held
 * once. The usual path is to build a snapshot from the helpers, save it through `m_store`, then
 * load it through a new instance on the same file, so that the answer comes from the database and
 * not from the writer's memory. A raw connection beside the store reads columns, counts writes or
 * damages rows on purpose. The fixture and `m_store` are replaced before every test row, so
 * expected revisions count from an unused file.
 */
#include "EmailSQLiteStoreAccess.h"
#include "RawDatabase.h"
#include "StoreFixture.h"
#include "Thrown.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/store/EmailRecordStreamDecoder.h"
#include "core/store/EmailSQLiteStore.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QThreadPool>
#include <QtTest/QTest>

using namespace halvic;
using Access = halvic::test::EmailSQLiteStoreAccess;
using namespace Qt::StringLiterals;
using halvic::test::RawDatabase;

namespace {

Date at(qint64 epochMilliseconds)
{
    return Date::fromEpochMilliseconds(epochMilliseconds);
}

// The provider's identifiers follow from `id`: message "m1" gets "pm-m1" and "pt-m1". Two messages
// therefore belong to different conversations unless a test gives them the same
// `providerThreadId`.
EmailMessageProjection message(const QString &id, qint64 receivedMs)
{
    EmailMessageProjection m;
    m.id = id;
    m.provider = MailProvider::gmail;
    m.accountId = u"acc-1"_s;
    m.providerMessageId = u"pm-"_s + id;
    m.providerThreadId = u"pt-"_s + id;
    m.sender = u"ann@example.com"_s;
    m.subject = u"Subject "_s + id;
    m.receivedAt = at(receivedMs);
    m.labels = {u"inbox"_s};
    return m;
}

// Provider and account differ from those of `message()`, so a raw row of account "acc-2" can be
// told for a draft's. The version rules under test go by `updatedMs`.
EmailDraftWorkItem draft(const QString &id, qint64 updatedMs, EmailDraftStatus status = EmailDraftStatus::prepared)
{
    EmailDraftWorkItem d;
    d.id = id;
    d.sourceThreadID = u"thread-"_s + id;
    d.provider = MailProvider::outlook;
    d.accountId = u"acc-2"_s;
    d.to = {u"bob@example.com"_s};
    d.subject = u"Draft "_s + id;
    d.plainText = u"Hello"_s;
    d.status = status;
    d.updatedAt = at(updatedMs);
    return d;
}

EmailSyncRun syncRun(const QString &id, qint64 startedMs)
{
    EmailSyncRun run;
    run.id = id;
    run.provider = MailProvider::gmail;
    run.accountId = u"acc-1"_s;
    run.status = EmailSyncStatus::succeeded;
    run.startedAt = at(startedMs);
    return run;
}

// Lists "m1" as its one member whatever `id` is; a test that depends on membership replaces
// `messageIDs` itself.
EmailThreadProjection threadProjection(const QString &id, qint64 newestMs)
{
    return EmailThreadProjection::make(id, MailProvider::gmail, u"acc-1"_s, u"pt-"_s + id, u"Subject"_s,
                                       u"ann@example.com"_s, {u"ann@example.com"_s}, u"snippet"_s, {u"m1"_s},
                                       at(newestMs), false, false, {u"inbox"_s});
}

// Two stamps made here differ in `protocol` alone, so origin(3) against origin(4) tests a change
// of that one field.
HalvicProductOperationOrigin origin(qint64 protocol)
{
    return HalvicProductOperationOrigin{protocol, u"zovo-v1"_s,
                                        HalvicProductOperationOrigin::permanentJournalGeneration()};
}

// Gives the kind rather than the error, so that it compares directly with an expected one. An
// operation that reports no sealing error gives nullopt, which equals no kind and fails the
// comparison.
template<typename F>
std::optional<EmailLocalEncryptionError::Kind> sealingFailure(F &&operation)
{
    const auto error = test::thrown<EmailLocalEncryptionError>(std::forward<F>(operation));
    return error ? std::optional(error->kind()) : std::nullopt;
}

/// Forty messages in conversations of four, read in identifier order m00 … m39: every pooled
/// text and list repeats across rows far apart, and every reply answers the row before it.
EmailWorkspaceSnapshot conversations()
{
    ChunkedList<EmailMessageProjection> messages;
    // Counts down so that the list is newest first, as a load returns it: m39 at 40000 ms comes
    // first, m00 at 1000 ms last. Counting up would make the loaded snapshot differ from this one
    // in order alone.
    for (int i = 39; i >= 0; --i) {
        EmailMessageProjection m = message(u"m%1"_s.arg(i, 2, 10, QLatin1Char('0')), 1000 * (i + 1));
        // The account changes with every message and the conversation with every fourth, so equal
        // accounts turn up in different conversations: m00, m03 and m06 share "acc-0".
        m.accountId = u"acc-%1"_s.arg(i % 3);
        m.providerThreadId = u"pt-%1"_s.arg(i / 4);
        // The first of each four answers nothing. m05 answers "pm-m04", while m04 starts its
        // conversation and has no such field.
        if (i % 4 > 0)
            m.inReplyToProviderMessageId = u"pm-m%1"_s.arg(i - 1, 2, 10, QLatin1Char('0'));
        m.sender = u"sender%1@example.com"_s.arg(i % 5);
        // Two distinct recipient lists alternate over all forty rows, so a load that shares lists
        // must end with two of them in memory.
        m.recipients = {u"me@example.com"_s, u"team%1@example.com"_s.arg(i % 2)};
        if (i % 3 == 0)
            m.ccRecipients = {u"cc@example.org"_s};
        // Replies repeat their conversation's subject after "Re: "; one conversation has none.
        const QString topic = i / 4 == 5 ? QString() : u"Plans \u00E9t\u00E9, part %1"_s.arg(i / 4);
        // m04 has "Plans été, part 1" and m05 to m07 have "Re: " before it. In m20 to m23 the
        // topic is empty, and the replies stay empty too instead of becoming a bare "Re: ".
        m.subject = i % 4 > 0 && !topic.isEmpty() ? u"Re: "_s + topic : topic;
        m.snippet = u"Item %1"_s.arg(i);
        // Odd messages have a preview equal to their snippet, which a load can hold as the same
        // bytes; even ones wrap it in markup and need bytes of their own.
        m.bodyPreview = i % 2 ? m.snippet.toString() : u"<p>Item %1</p>"_s.arg(i);
        // Gives three distinct lists: "SENT" for the last of each conversation, and "INBOX" with
        // "Label_0" or "Label_1" for the others.
        m.labels = i % 4 == 3 ? QStringList{u"SENT"_s} : QStringList{u"INBOX"_s, u"Label_%1"_s.arg(i % 2)};
        messages.append(m);
    }
    // The threads are derived from these very messages, so their members exist and their subjects
    // and snippets can be traced to a message. The sharing checks on threads rest on that.
    return EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, at(90000));
}

/// The shared pool's threads set to `count` while it lives: a whole load decodes on as many as
/// a machine with that many cores gives it.
class PoolThreads
{
public:
    // The previous count is read in the initializer, before the body changes it; the other way
    // round the destructor would restore the new count.
    explicit PoolThreads(int count)
        : m_before(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(count);
    }
    // Also runs when a failed QCOMPARE or QVERIFY returns early from the test, so a failing row
    // does not leave its thread count to the rows after it.
    ~PoolThreads() { QThreadPool::globalInstance()->setMaxThreadCount(m_before); }
    // A copy would restore the old count at its own end, while the original still relies on the
    // new one.
    PoolThreads(const PoolThreads &) = delete;
    PoolThreads &operator=(const PoolThreads &) = delete;

private:
    int m_before;
};

/// How a load ended: "loaded", or the kind and sentence of what it threw.
template<typename F>
QString outcomeOf(F &&load)
{
    // The prefix keeps the two error types apart even where their sentences agree. An exception of
    // another type is not turned into text here and goes on to the caller.
    try {
        load();
    } catch (const JsonDecodingError &error) {
        return u"decoding: "_s + error.message();
    } catch (const StorageError &error) {
        return u"storage: "_s + error.displayMessage();
    }
    return u"loaded"_s;
}

/// What a load meets first at a row stored as `payload`.
QString refusalOf(const QString &kind, const QByteArray &payload)
{
    // An empty payload counts as an unreadable record, a storage error, and not as JSON that fails
    // to decode. The decoder is therefore not asked about it.
    if (payload.isEmpty())
        return outcomeOf([] { throw StorageError::unreadableRecord(); });
    // The decoded record is dropped, since what matters is the exception. A payload that decodes
    // after all gives "loaded", which the calling test rules out before it relies on the result.
    return outcomeOf([&] {
        if (kind == u"message"_s)
            EmailRecordStreamDecoder::message(payload);
        else
            EmailRecordStreamDecoder::thread(payload);
    });
}

} // namespace

// Qt Test runs the slots in the order declared here. A slot ending in `_data` fills the table for
// the slot of the same name without the suffix, which then runs once per row, with `init()` before
// each run.
class TstEmailWorkspaceRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sortValuesAreWholeMilliseconds_data();
    void sortValuesAreWholeMilliseconds();
    void init();
    void snapshotRoundTripsThroughRecords();
    void draftsAreSealedToTheirOwnerAndPlace();
    void newerStoredSnapshotWins_data();
    void newerStoredSnapshotWins();
    void missingDraftsAreCarriedOverUnlessSent_data();
    void missingDraftsAreCarriedOverUnlessSent();
    void olderDraftVersionKeepsTheStoredOne();
    void unchangedSnapshotWritesNoRecords();
    void replacingMostRecordsWritesOnlyTheDifference();
    void sendGenerationViolationRollsBackTheWholeSave();
    void anotherInstancesWriteInvalidatesTheCache();
    void updateDraftsSealsAttachmentsAndSkipsOlderVersions();
    void draftListingIsOrderedAndLimited();
    void unansweredKeychainStoresNothing();
    void loadListsEqualTimesByIdentifier();
    void subjectsRoundTripThroughTheStore_data();
    void subjectsRoundTripThroughTheStore();
    void loadedRecordsShareWhatTheyRepeat_data();
    void loadedRecordsShareWhatTheyRepeat();
    void firstScreenIsTheStartOfTheWholeLoad_data();
    void firstScreenIsTheStartOfTheWholeLoad();
    void newFilesHaveLargePagesAndOldOnesKeepTheirs();
    void wholeLoadLeavesTheConnectionsCacheAsItWas();
    void loadInWindowsIsTheWholeLoad_data();
    void loadInWindowsIsTheWholeLoad();
    void loadInWindowsRefusesTheFirstBadRow_data();
    void loadInWindowsRefusesTheFirstBadRow();
    void loadListsBothKindsInTheDateIndexOrder_data();
    void loadListsBothKindsInTheDateIndexOrder();

private:
    std::unique_ptr<EmailSQLiteStore> makeStore(const QString &owner = u"owner-1"_s);
    // Must name the same file as the path given in `makeStore()`; otherwise the raw checks would
    // look at another database than the one the stores write.
    QString databasePath() const { return m_fixture->path(u"tenants/h/mail.sqlite"_s); }

    std::unique_ptr<test::StoreFixture> m_fixture;
    // The instance that does most of the writing. It may answer a load from what it already holds,
    // so tests that ask what the file contains open another one with `makeStore()`.
    std::unique_ptr<EmailSQLiteStore> m_store;
};

void TstEmailWorkspaceRecords::sortValuesAreWholeMilliseconds_data()
{
    QTest::addColumn<double>("secondsSince1970");
    QTest::addColumn<qint64>("expected");
    // Decimal fractions such as 0.9 and .123 have no exact double, so the value held may lie just
    // below the millisecond meant. These rows require that it still comes out whole, 900 and not
    // 899.
    QTest::newRow("900 ms after 1970") << 0.9 << qint64(900);
    QTest::newRow("whole milliseconds in 2026") << 1781000000.9 << qint64(1781000000900);
    QTest::newRow("another whole millisecond") << 1700000000.123 << qint64(1700000000123);
    // 0.0009 s is 0.9 ms and gives 0. Below zero, -0.9 ms gives 0 as well, where rounding down
    // would give -1.
    QTest::newRow("fraction of a millisecond is cut") << 0.0009 << qint64(0);
    QTest::newRow("cut toward zero before 1970") << -0.0009 << qint64(0);
    // 0.0005 s is half a millisecond: rounding to the nearest could give 1781000000001, cutting
    // gives 1781000000000.
    QTest::newRow("half a millisecond is cut") << 1781000000.0005 << qint64(1781000000000);
}

void TstEmailWorkspaceRecords::sortValuesAreWholeMilliseconds()
{
    QFETCH(double, secondsSince1970);
    QFETCH(qint64, expected);
    QCOMPARE(EmailSQLiteStore::epochMilliseconds(Date::fromSecondsSince1970(secondsSince1970)), expected);
    // A value that is already whole must pass through a Date unchanged; otherwise a date read back
    // and saved again could move in the order.
    const qint64 whole = expected;
    QCOMPARE(EmailSQLiteStore::epochMilliseconds(Date::fromEpochMilliseconds(whole)), whole);
}

// A new fixture for each row is what lets tests state exact revisions, such as 1 after the first
// save. It has to exist before `makeStore()`, which opens the store through it.
void TstEmailWorkspaceRecords::init()
{
    m_fixture = std::make_unique<test::StoreFixture>();
    m_store = makeStore();
}

// Returns a further instance on the same file each time. Different owners get the same path too,
// so their rows lie side by side in one table.
std::unique_ptr<EmailSQLiteStore> TstEmailWorkspaceRecords::makeStore(const QString &owner)
{
    return m_fixture->openStore(owner, u"tenants/h/mail.sqlite"_s);
}

void TstEmailWorkspaceRecords::snapshotRoundTripsThroughRecords()
{
    // 1970-01-01T00:00:01.9999Z: the ordering value is truncated, not rounded.
    EmailMessageProjection early = message(u"m1"_s, 0);
    early.receivedAt = Date::fromSecondsSince1970(1.9999);
    // Listed newest first, the order in which the records are read back.
    const auto snapshot =
        EmailWorkspaceSnapshot::make({message(u"m2"_s, 5000), early}, {threadProjection(u"t1"_s, 5000)},
                                     {draft(u"d1"_s, 7000)}, {syncRun(u"s1"_s, 3000)}, at(9000));
    // A save returns the snapshot as it stands after merging with what was stored. Nothing was
    // stored here, so it must equal the one given.
    QCOMPARE(m_store->saveSnapshot(snapshot, false), snapshot);

    auto fresh = makeStore();
    QCOMPARE(fresh->loadSnapshot(), snapshot);

    RawDatabase db(databasePath());
    // 1.9999 s is 1999.9 ms; cut it is 1999, rounded it would be 2000.
    QCOMPARE(db.value("SELECT sort_value FROM records WHERE kind = 'message' AND entity_id = 'm1'"), u"1999"_s);
    // Messages are stored unsealed: version 0, and a payload that begins as a JSON object. Drafts,
    // checked next, have version 1.
    QCOMPARE(db.value("SELECT protection_version FROM records WHERE kind = 'message' AND entity_id = 'm2'"), u"0"_s);
    QVERIFY(db.blob("SELECT payload FROM records WHERE kind = 'message' AND entity_id = 'm2'").startsWith("{"));
    // Three columns run together without separators: version "1", account "acc-2" and sort value
    // "7000".
    QCOMPARE(db.value("SELECT protection_version || account_id || sort_value FROM records WHERE kind = 'draft'"),
             u"1acc-27000"_s);
    const QByteArray sealed = db.blob("SELECT payload FROM records WHERE kind = 'draft'");
    // The length is given because the header contains zero bytes, at which a plain C string would
    // end: 19 letters, a zero, "v1" and another zero make 23.
    QVERIFY(sealed.startsWith(QByteArray("HalvicMailEncrypted\0v1\0", 23)));
    QVERIFY(!sealed.contains("Draft d1"));
    // The first save takes the revision from 0 to 1, and `updated_at` is the snapshot's own time,
    // not the time of saving.
    QCOMPARE(db.value("SELECT revision || ',' || updated_at FROM state WHERE owner = 'owner-1'"), u"1,9000"_s);
}

void TstEmailWorkspaceRecords::draftsAreSealedToTheirOwnerAndPlace()
{
    m_store->saveSnapshot(EmailWorkspaceSnapshot::make({}, {}, {draft(u"d1"_s, 10)}, {}, at(10)), false);

    // The same sealed row handed to another owner (who has a key of their own) does not open.
    auto other = makeStore(u"owner-2"_s);
    // Sealing a draft for owner-2 gives this owner a working key before the foreign row arrives,
    // so the failure expected below is about the ciphertext and not about a missing key.
    other->updateDrafts({draft(u"own"_s, 1)});
    {
        RawDatabase db(databasePath());
        // Kind, identifier, account, sort value and payload are copied as they are. The owner
        // alone differs, so the refusal must come from the owner.
        db.exec("INSERT INTO records SELECT 'owner-2', kind, 'd1', account_id, sort_value, payload, "
                "protection_version FROM records WHERE owner = 'owner-1' AND kind = 'draft'");
    }
    QCOMPARE(sealingFailure([&] { makeStore(u"owner-2"_s)->loadSnapshot(); }),
             EmailLocalEncryptionError::Kind::invalidCiphertext);

    // Moved to another account of the same owner, it does not open either.
    {
        RawDatabase db(databasePath());
        db.exec("DELETE FROM records WHERE owner = 'owner-2' AND entity_id = 'd1'");
        // The sealed bytes stay the same and only the column beside them changes, which shows that
        // the account takes part in opening the payload as the owner does.
        db.exec("UPDATE records SET account_id = 'acc-9' WHERE owner = 'owner-1' AND kind = 'draft'");
    }
    QCOMPARE(sealingFailure([&] { makeStore()->loadSnapshot(); }), EmailLocalEncryptionError::Kind::invalidCiphertext);

    // A draft row that claims to be plain is refused even when its payload is valid JSON. Opening
    // seals plain drafts, so the row appears only after this store has opened the file.
    auto open = makeStore();
    Access::openDatabase(*open);
    {
        RawDatabase db(databasePath());
        // The account goes back to "acc-2", so that the claim to be plain is the one thing wrong
        // with the row. The JSON is placed inside a quoted SQL literal, so the draft's texts must
        // contain no apostrophe.
        const QByteArray json =
            QByteArray("UPDATE records SET account_id = 'acc-2', protection_version = 0, payload = '")
            + json::encode(draft(u"d1"_s, 10).toJson()) + "' WHERE owner = 'owner-1' AND kind = 'draft'";
        db.exec(json.constData());
    }
    QCOMPARE(sealingFailure([&] { open->loadSnapshot(); }), EmailLocalEncryptionError::Kind::invalidCiphertext);
}

void TstEmailWorkspaceRecords::newerStoredSnapshotWins_data()
{
    QTest::addColumn<qint64>("newUpdatedMs");
    QTest::addColumn<bool>("written");
    // Measured against a stored time of 10000. The stored snapshot wins only when it is strictly
    // newer; at an equal time the incoming one is written.
    QTest::newRow("one millisecond older") << qint64(9999) << false;
    QTest::newRow("equal time") << qint64(10000) << true;
    QTest::newRow("newer") << qint64(10001) << true;
}

void TstEmailWorkspaceRecords::newerStoredSnapshotWins()
{
    QFETCH(qint64, newUpdatedMs);
    QFETCH(bool, written);
    const auto stored = EmailWorkspaceSnapshot::make({message(u"m1"_s, 1)}, {}, {}, {}, at(10000));
    m_store->saveSnapshot(stored, false);

    const auto incoming = EmailWorkspaceSnapshot::make({message(u"m2"_s, 2)}, {}, {}, {}, at(newUpdatedMs));
    // The result is whichever snapshot won, so a caller whose save was turned down receives the
    // stored one instead of its own.
    const auto result = m_store->saveSnapshot(incoming, true);
    QCOMPARE(result, written ? incoming : stored);
    QCOMPARE(makeStore()->loadSnapshot(), written ? incoming : stored);
    RawDatabase db(databasePath());
    // A save that loses to the stored snapshot must not count as a change: the revision stays at
    // the 1 of the first save.
    QCOMPARE(db.value("SELECT revision FROM state"), written ? u"2"_s : u"1"_s);
    // The first save passed false and left this counter at 0. The 1 therefore belongs to the
    // second save, which passed true, and appears only when that save was written.
    QCOMPARE(db.value("SELECT revision FROM mail_provider_observations"), written ? u"1"_s : u"0"_s);
}

void TstEmailWorkspaceRecords::missingDraftsAreCarriedOverUnlessSent_data()
{
    QTest::addColumn<EmailDraftStatus>("status");
    // `kept` says whether a stored draft survives a save whose snapshot does not mention it. A
    // snapshot that lacks a draft is not taken as an order to delete it, unless the draft was
    // sent.
    QTest::addColumn<bool>("kept");
    QTest::newRow("approved") << EmailDraftStatus::approved << true;
    QTest::newRow("uncertain") << EmailDraftStatus::uncertain << true;
    QTest::newRow("failed") << EmailDraftStatus::failed << true;
    QTest::newRow("sent") << EmailDraftStatus::sent << false;
}

void TstEmailWorkspaceRecords::missingDraftsAreCarriedOverUnlessSent()
{
    QFETCH(EmailDraftStatus, status);
    QFETCH(bool, kept);
    const EmailDraftWorkItem storedDraft = draft(u"d1"_s, 10, status);
    m_store->saveSnapshot(EmailWorkspaceSnapshot::make({}, {}, {storedDraft, draft(u"d2"_s, 20)}, {}, at(100)), false);

    const auto result =
        m_store->saveSnapshot(EmailWorkspaceSnapshot::make({}, {}, {draft(u"d2"_s, 20)}, {}, at(200)), false);
    // Newest first: d2 at 20 before the carried-over d1 at 10, although the second snapshot did
    // not list d1 at all.
    const QList<EmailDraftWorkItem> expected =
        kept ? QList{draft(u"d2"_s, 20), storedDraft} : QList{draft(u"d2"_s, 20)};
    QCOMPARE(result.drafts, expected);
    QCOMPARE(makeStore()->loadSnapshot().drafts.size(), expected.size());
    // Counts the row itself, since a sent draft must be gone from the table and not merely left
    // out of the loaded list.
    QCOMPARE(
        RawDatabase(databasePath()).value("SELECT COUNT(*) FROM records WHERE kind = 'draft' AND entity_id = 'd1'"),
        kept ? u"1"_s : u"0"_s);
}

void TstEmailWorkspaceRecords::olderDraftVersionKeepsTheStoredOne()
{
    const EmailDraftWorkItem newer = draft(u"d1"_s, 500);
    m_store->saveSnapshot(EmailWorkspaceSnapshot::make({}, {}, {newer}, {}, at(1000)), false);
    // The draft is older, 400 against 500, while the snapshot carrying it is newer, 2000 against
    // 1000. Each draft is judged by its own time, so the newer snapshot does not bring the stale
    // edit in.
    EmailDraftWorkItem older = draft(u"d1"_s, 400);
    older.subject = u"stale edit"_s;

    const auto result = m_store->saveSnapshot(EmailWorkspaceSnapshot::make({}, {}, {older}, {}, at(2000)), false);
    QCOMPARE(result.drafts, QList{newer});
    QCOMPARE(makeStore()->loadSnapshot().drafts, QList{newer});
}

void TstEmailWorkspaceRecords::unchangedSnapshotWritesNoRecords()
{
    auto snapshot =
        EmailWorkspaceSnapshot::make({message(u"m2"_s, 2), message(u"m1"_s, 1)}, {threadProjection(u"t1"_s, 2)},
                                     {draft(u"d1"_s, 3)}, {syncRun(u"s1"_s, 4)}, at(1000));
    m_store->saveSnapshot(snapshot, false);
    RawDatabase db(databasePath());
    // Counting starts after the first save, so the writes that created the rows are not among
    // those counted.
    db.countRecordWrites();

    // With nothing but the snapshot's time changed, no record row is written, yet the state row
    // moves to revision 2 and the new time.
    snapshot.updatedAt = at(2000);
    m_store->saveSnapshot(snapshot, false);
    QCOMPARE(db.value("SELECT COUNT(*) FROM record_writes"), u"0"_s);
    QCOMPARE(db.value("SELECT revision || ',' || updated_at FROM state"), u"2,2000"_s);

    // One changed message and one removed thread cost exactly two writes.
    snapshot.messages[1].isUnread = true;
    snapshot.threads.clear();
    snapshot.updatedAt = at(3000);
    m_store->saveSnapshot(snapshot, false);
    // A removal counts as a write as well. Sorting by kind keeps the comparison independent of the
    // order in which the save made its two changes.
    QCOMPARE(db.value("SELECT group_concat(kind) FROM (SELECT kind FROM record_writes ORDER BY kind)"),
             u"message,thread"_s);
    QCOMPARE(makeStore()->loadSnapshot(), snapshot);
}

void TstEmailWorkspaceRecords::replacingMostRecordsWritesOnlyTheDifference()
{
    ChunkedList<EmailMessageProjection> messages;
    for (int i = 1; i <= 6; ++i)
        messages.append(message(u"m%1"_s.arg(i), i * 1000));
    m_store->saveSnapshot(EmailWorkspaceSnapshot::make(messages, {}, {}, {}, at(1000)), false);
    // Another owner's rows of the same kind share the table and must survive the replacement.
    auto other = makeStore(u"owner-2"_s);
    // Owner-2 has an m1 and an m5 of its own. A deletion of owner-1's m5 that matched the
    // identifier without the owner would take this one too.
    const auto othersSnapshot =
        EmailWorkspaceSnapshot::make({message(u"m5"_s, 5000), message(u"m1"_s, 1000)}, {}, {}, {}, at(3000));
    other->saveSnapshot(othersSnapshot, false);
    RawDatabase db(databasePath());
    db.countRecordWrites();

    // Kept unchanged, kept changed, and new: fewer than the four that go.
    EmailMessageProjection changed = messages[1];
    changed.isUnread = true;
    const auto replacement =
        EmailWorkspaceSnapshot::make({message(u"m9"_s, 9000), changed, messages[0]}, {}, {}, {}, at(2000));
    m_store->saveSnapshot(replacement, false);
    // Four deletions (m3 to m6), one update (m2) and one insertion (m9) make six; m1 costs
    // nothing. Clearing the kind and writing it again would take six deletions and three
    // insertions, nine in all.
    QCOMPARE(db.value("SELECT COUNT(*) FROM record_writes"), u"6"_s);
    QCOMPARE(db.value("SELECT group_concat(entity_id) FROM (SELECT entity_id FROM records WHERE owner = 'owner-1' "
                      "ORDER BY entity_id)"),
             u"m1,m2,m9"_s);
    QCOMPARE(makeStore()->loadSnapshot(), replacement);
    QCOMPARE(makeStore(u"owner-2"_s)->loadSnapshot(), othersSnapshot);
}

void TstEmailWorkspaceRecords::sendGenerationViolationRollsBackTheWholeSave()
{
    // A draft in the middle of being sent: its operation id and its origin stamp belong together
    // from here on.
    EmailDraftWorkItem journalled = draft(u"d1"_s, 10, EmailDraftStatus::sending);
    journalled.sendOperationID = u"op-1"_s;
    journalled.sendOrigin = origin(3);
    const auto stored = EmailWorkspaceSnapshot::make({}, {}, {journalled}, {}, at(100));
    m_store->saveSnapshot(stored, false);

    EmailDraftWorkItem restamped = journalled;
    restamped.sendOrigin = origin(4);
    // Newer than the stored 10, so the rule that drops older draft versions does not apply and the
    // changed stamp is what the save has to refuse.
    restamped.updatedAt = at(20);
    const QString text = test::thrownMessage<StorageError>([&] {
        // The new message would be acceptable by itself. It is included so that the check after
        // the failure can show that it was not stored either.
        m_store->saveSnapshot(EmailWorkspaceSnapshot::make({message(u"m1"_s, 1)}, {}, {restamped}, {}, at(200)), false);
    });
    QCOMPARE(text,
             u"The original send generation must be preserved. Review a new send intention before changing it."_s);
    // Nothing of the failed save may remain: no message, the old stamp, and a revision still at 1.
    QCOMPARE(m_store->loadSnapshot(), stored);
    QCOMPARE(RawDatabase(databasePath()).value("SELECT revision FROM state"), u"1"_s);

    // This draft has a stamp but no operation id to which it could belong. That is refused with a
    // different sentence from the one for a changed stamp.
    EmailDraftWorkItem unstamped = draft(u"d2"_s, 30);
    unstamped.sendOrigin = origin(3);
    QCOMPARE(test::thrownMessage<StorageError>([&] { m_store->updateDrafts({unstamped}); }),
             u"This draft's saved send generation is invalid. Existing work was preserved."_s);

    // A new operation id is a new send intention and may carry a new stamp.
    restamped.sendOperationID = u"op-2"_s;
    QCOMPARE(m_store->updateDrafts({restamped}).drafts, QList{restamped});
}

void TstEmailWorkspaceRecords::anotherInstancesWriteInvalidatesTheCache()
{
    m_store->saveSnapshot(EmailWorkspaceSnapshot::make({message(u"m1"_s, 1)}, {}, {}, {}, at(100)), false);
    // After its own save `m_store` knows the current state, so what it holds could answer here.
    // The next load must notice that this has become out of date.
    QCOMPARE(m_store->loadSnapshot().messages.size(), 1);

    const auto changed = EmailWorkspaceSnapshot::make({message(u"m2"_s, 2), message(u"m1"_s, 1)}, {}, {}, {}, at(200));
    // Written through another instance, so `m_store` is not told of it and has to find the change
    // through the database.
    makeStore()->saveSnapshot(changed, false);
    QCOMPARE(m_store->loadSnapshot(), changed);
}

void TstEmailWorkspaceRecords::updateDraftsSealsAttachmentsAndSkipsOlderVersions()
{
    const QString staged = m_fixture->path(u"staged.pdf"_s);
    {
        QFile file(staged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Fifteen bytes, the size stated for the first attachment below. The file of the second
        // attachment is never created.
        file.write("%PDF attachment");
    }
    EmailDraftWorkItem withFile = draft(u"d1"_s, 100);
    withFile.attachments = {
        EmailDraftAttachment{u"att-1"_s, u"staged.pdf"_s, u"application/pdf"_s, 15, staged, {}, {}},
        EmailDraftAttachment{
            u"att-2"_s, u"gone.pdf"_s, u"application/pdf"_s, 3, m_fixture->path(u"gone.pdf"_s), {}, {}}};
    // A lower bound for the snapshot's time: `updateDrafts()` stamps it with the time of the call
    // and does not take it from the draft, which says 100.
    const Date before = Date::now();
    const auto snapshot = m_store->updateDrafts({withFile});
    QVERIFY(snapshot.updatedAt >= before);

    const EmailDraftWorkItem stored = makeStore()->loadSnapshot().drafts.value(0);
    QCOMPARE(stored.attachments.size(), 2);
    const EmailDraftAttachment sealed = stored.attachments.at(0);
    QCOMPARE(sealed.localProtectionVersion, std::optional<qint64>(1));
    QVERIFY(sealed.localFilePath.endsWith(u".sealed"_s));
    QFile sealedFile(sealed.localFilePath);
    QVERIFY(sealedFile.open(QIODevice::ReadOnly));
    // The sealed file opens with the same three values it was sealed under: the word "attachment",
    // the attachment's id and an empty account. The result must be the bytes of the staged file.
    QCOMPARE(m_store->encryption().open(sealedFile.readAll(), u"attachment"_s, u"att-1"_s, u""_s),
             "%PDF attachment"_ba);
    // An attachment whose file is not there is stored as it was given, without a protection
    // version, and does not make the whole update fail.
    QCOMPARE(stored.attachments.at(1), withFile.attachments.at(1));

    EmailDraftWorkItem older = withFile;
    // 50 is older than the stored 100, so this version is skipped without an error.
    older.updatedAt = at(50);
    older.subject = u"older"_s;
    const auto afterSkip = m_store->updateDrafts({older});
    QCOMPARE(afterSkip.drafts.value(0).subject, withFile.subject);
    QVERIFY(afterSkip.updatedAt >= snapshot.updatedAt);
    // The revision moves on although the one draft given was skipped, and the call after it shows
    // the same for an empty list.
    QCOMPARE(RawDatabase(databasePath()).value("SELECT revision FROM state"), u"2"_s);

    m_store->updateDrafts({});
    QCOMPARE(RawDatabase(databasePath()).value("SELECT revision FROM state"), u"3"_s);
}

void TstEmailWorkspaceRecords::draftListingIsOrderedAndLimited()
{
    // a and b share the time 10 and are given in the wrong order, so the identifier has to decide
    // between them.
    m_store->updateDrafts({draft(u"b"_s, 10), draft(u"a"_s, 10), draft(u"c"_s, 30)});
    const auto ids = [](const QList<EmailDraftWorkItem> &drafts) {
        QStringList list;
        for (const auto &d : drafts)
            list << d.id;
        return list;
    };
    QCOMPARE(ids(Access::records<EmailDraftWorkItem>(*m_store, u"draft"_s)), QStringList({u"c"_s, u"a"_s, u"b"_s}));
    // A limit of 0 still yields one draft; leaving the limit out is what gives the whole list.
    QCOMPARE(ids(Access::records<EmailDraftWorkItem>(*m_store, u"draft"_s, 0)), QStringList({u"c"_s}));
    QCOMPARE(ids(Access::records<EmailDraftWorkItem>(*m_store, u"draft"_s, 2)), QStringList({u"c"_s, u"a"_s}));
}

void TstEmailWorkspaceRecords::unansweredKeychainStoresNothing()
{
    // Set before anything has been sealed, so the store has to ask the keychain during the save
    // and cannot use a key it already has.
    m_fixture->keychain->setUnavailable(true);
    // The message is stored plain and would need no key. It stands beside the draft to show that
    // the save stores either both or neither.
    const auto snapshot = EmailWorkspaceSnapshot::make({message(u"m1"_s, 1)}, {}, {draft(u"d1"_s, 1)}, {}, at(10));
    QCOMPARE(sealingFailure([&] { m_store->saveSnapshot(snapshot, false); }),
             EmailLocalEncryptionError::Kind::keyUnavailable);
    RawDatabase db(databasePath());
    QCOMPARE(db.value("SELECT COUNT(*) FROM records"), u"0"_s);
    // The state row exists and still has revision 0, so the failed save was not counted.
    QCOMPARE(db.value("SELECT revision FROM state"), u"0"_s);
}

void TstEmailWorkspaceRecords::loadListsEqualTimesByIdentifier()
{
    // Within one stored millisecond the identifier decides, whatever the fraction below it and
    // whatever order the rows were written in; "é" sorts after "z" as the database does.
    EmailMessageProjection late = message(u"a-late"_s, 0);
    // 5.0009 s is 5000.9 ms and is stored as 5000, which ties it with "z" and "é".
    late.receivedAt = Date::fromSecondsSince1970(5.0009);
    const ChunkedList<EmailMessageProjection> written{message(u"z"_s, 5000), late, message(u"é"_s, 5000),
                                                      message(u"m"_s, 6000), message(u"b"_s, 4000)};
    m_store->saveSnapshot(EmailWorkspaceSnapshot::make(written, {}, {}, {}, at(1)), false);
    QStringList order;
    for (const EmailMessageProjection &m : makeStore()->loadSnapshot().messages)
        order.append(m.id);
    // 6000 comes first and 4000 last. Between them the three rows at 5000 go by bytes: "a" is 61,
    // "z" is 7A and "é" starts with C3.
    QCOMPARE(order, (QStringList{u"m"_s, u"a-late"_s, u"z"_s, u"é"_s, u"b"_s}));
}

void TstEmailWorkspaceRecords::subjectsRoundTripThroughTheStore_data()
{
    // A conversation of a message and its reply ("Re: " and the subject); `shared`: whether the
    // reply's subject, as loaded, ends in the other's bytes. The load decodes rows in chunks, each
    // over a pool of its own: a reply decoded in a later chunk than its subject is made alone there
    // and takes the other's bytes when its chunk is adopted.
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("shared");
    // Has characters of two, three and four bytes in UTF-8, so an offset counted in characters
    // instead of bytes would miss the shared part.
    QTest::newRow("non-ASCII") << u"R\u00E9sum\u00E9 \u4F1A\u8BAE \U0001F680"_s << true;
    QTest::newRow("ASCII") << u"Plans"_s << true;
    // Nothing follows the reply prefix here, so there are no bytes to share.
    QTest::newRow("empty") << QString() << false;
    // Kept as UTF-16, which shares no bytes with UTF-8 text.
    QTest::newRow("lone surrogate") << u"Plans "_s + QChar(0xD800) << false;
    // Kept where it starts a stored text (written as an escape), as after the reply prefix.
    QTest::newRow("leading byte order mark") << u"\uFEFFNotes"_s << true;
}

void TstEmailWorkspaceRecords::subjectsRoundTripThroughTheStore()
{
    QFETCH(QString, subject);
    QFETCH(bool, shared);
    EmailMessageProjection first = message(u"m1"_s, 1000);
    first.subject = subject;
    EmailMessageProjection reply = message(u"m2"_s, 2000);
    // Puts both messages into one conversation; `message()` would have given each its own.
    reply.providerThreadId = first.providerThreadId;
    reply.subject = u"Re: "_s + subject;
    EmailThreadProjection thread = threadProjection(u"t1"_s, 2000);
    thread.messageIDs = {u"m1"_s, u"m2"_s};
    thread.subject = reply.subject;
    m_store->saveSnapshot(EmailWorkspaceSnapshot::make({reply, first}, {thread}, {}, {}, at(9000)), false);

    const EmailWorkspaceSnapshot loaded = makeStore()->loadSnapshot();
    // The store keeps what its JSON keeps, as it did for a QString subject.
    const auto throughJson = [](const auto &record) {
        return std::decay_t<decltype(record)>::fromJson(json::parse(json::encode(record.toJson())));
    };
    QCOMPARE(loaded.messages.size(), 2);
    QCOMPARE(loaded.messages.at(0), throughJson(reply));
    QCOMPARE(loaded.messages.at(1), throughJson(first));
    QCOMPARE(loaded.threads.at(0), throughJson(thread));
    const EmailUtf8Text &loadedReply = loaded.messages.at(0).subject;
    const EmailUtf8Text &loadedFirst = loaded.messages.at(1).subject;
    // The thread repeats the reply's subject in full, so it must point at the same bytes and not
    // at an equal copy.
    QVERIFY(loaded.threads.at(0).subject.rawData() == loadedReply.rawData());
    // The reply's end minus the length of the first subject is where that subject must begin. For
    // "Re: Plans" and "Plans" this is 9 - 5 = 4 bytes in, just after the prefix.
    QCOMPARE(loadedReply.rawData() + loadedReply.rawSize() - loadedFirst.rawSize() == loadedFirst.rawData(), shared);
}

void TstEmailWorkspaceRecords::loadedRecordsShareWhatTheyRepeat_data()
{
    // The loader finds messages by identifier among those it read in the database's order; the
    // second row's identifiers sort differently in UTF-16 than in the stored UTF-8.
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("plain identifiers") << QStringList{u"m1"_s, u"m2"_s, u"m3"_s, u"m4"_s};
    // U+1F600 is the pair D83D DE00 in UTF-16, below FF21, but starts with F0 in UTF-8, above the
    // EF of U+FF21. A search that used the wrong order would miss one of these two.
    QTest::newRow("identifiers beyond the basic plane")
        << QStringList{u"m-\U0001F600"_s, u"m-\uFF21"_s, u"m-\u00E9"_s, u"m-z"_s};
    // Read m1, m2, m3, m4 and listed newest first as m2, m4, m1, m3: unlike a reversal, moving
    // them twice does not bring them back, so a member found by the wrong way round is another.
    QTest::newRow("dates in neither identifier order") << QStringList{u"m3"_s, u"m1"_s, u"m4"_s, u"m2"_s};
}

void TstEmailWorkspaceRecords::loadedRecordsShareWhatTheyRepeat()
{
    QFETCH(QStringList, ids);
    QList<EmailMessageProjection> messages;
    // The identifier at position i gets the time 1000 * (i + 1) and is put in front, so the
    // finished list is newest first and position 3 of `ids` is its element 0.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        EmailMessageProjection m = message(ids.at(i), 1000 * (i + 1));
        m.providerThreadId = u"pt-1"_s;
        m.snippet = u"Snippet "_s + ids.at(i);
        // One message has a preview equal to its snippet and the other three have their own, so
        // both cases are present in one load.
        m.bodyPreview = i == 3 ? m.snippet.toString() : u"<p>Preview "_s + ids.at(i) + u"</p>"_s;
        // Position 0 answers nothing, 1 answers 0, 2 answers a message that is not stored, and 3
        // answers 2.
        if (i > 0)
            m.inReplyToProviderMessageId = i == 2 ? u"pm-not-stored"_s : u"pm-"_s + ids.at(i - 1);
        messages.prepend(m);
    }
    EmailThreadProjection whole = threadProjection(u"t1"_s, 4000);
    // The unknown identifier stands in the middle so that the ones after it are shown to be
    // matched still.
    whole.messageIDs = QStringList{ids.at(0), ids.at(1), u"missing"_s, ids.at(2), ids.at(3)};
    whole.providerThreadId = u"pt-1"_s;
    whole.subject = messages.first().subject;
    whole.snippet = messages.first().snippet;
    EmailThreadProjection previewed = threadProjection(u"t2"_s, 2000);
    previewed.messageIDs = QStringList{ids.at(1)};
    // Element 2 of the newest-first list is the message at position 1 of `ids`, this thread's one
    // member. Its text comes from that message's preview and not from its snippet.
    previewed.snippet = messages.at(2).bodyPreview.toString();
    EmailThreadProjection own = threadProjection(u"t3"_s, 1000);
    own.messageIDs = QStringList{ids.at(0)};
    own.snippet = u"A text no message holds"_s;
    const auto snapshot = EmailWorkspaceSnapshot::make(messages, {whole, previewed, own}, {}, {}, at(9000));
    m_store->saveSnapshot(snapshot, false);

    const EmailWorkspaceSnapshot loaded = makeStore()->loadSnapshot();
    QCOMPARE(loaded, snapshot);
    // Compares addresses. Comparing the texts would succeed for two separate copies, which is just
    // what this test has to exclude.
    const auto same = [](const QString &a, const QString &b) { return a.constData() == b.constData(); };
    const ChunkedList<EmailMessageProjection> &m = loaded.messages; // newest first: ids 3, 2, 1, 0
    QVERIFY(m.at(0).inReplyToProviderMessageId.rawData() == m.at(1).providerMessageId.rawData());
    QVERIFY(m.at(2).inReplyToProviderMessageId.rawData() == m.at(3).providerMessageId.rawData());
    // A reply whose target is not stored has nothing to share with, but must keep the identifier
    // it names.
    QCOMPARE(m.at(1).inReplyToProviderMessageId.toString(), u"pm-not-stored"_s);
    // Identifiers are held as UTF-8, beyond the basic plane too.
    for (const EmailMessageProjection &message : m)
        QVERIFY(message.providerMessageId.utf8());
    QVERIFY(m.at(0).bodyPreview.utf8());
    QVERIFY(m.at(0).bodyPreview.rawData() == m.at(0).snippet.rawData());
    // Its members are positions 0, 1, the missing one, 2 and 3, and the messages at those
    // positions were loaded at 3, 2, nowhere, 1 and 0. The pairs below therefore leave out the
    // third entry.
    const EmailThreadProjection &t1 = loaded.threads.at(0);
    // Listed oldest first, around an identifier no stored message has.
    for (const auto &[listed, loadedAt] : {std::pair{0, 3}, {1, 2}, {3, 1}, {4, 0}})
        QVERIFY2(same(t1.messageIDs.at(listed), m.at(loadedAt).id), qPrintable(t1.messageIDs.at(listed)));
    QVERIFY(t1.snippet.rawData() == m.at(0).snippet.rawData());
    QVERIFY(t1.subject.rawData() == m.at(0).subject.rawData());
    QVERIFY(same(t1.providerThreadId, m.at(0).providerThreadId));
    // A preview unlike its snippet is held as UTF-8 of its own, which a thread's text shares.
    QVERIFY(m.at(2).bodyPreview.utf8());
    // Markup makes this preview differ from the snippet, so pointing both at one text would be an
    // error here.
    QVERIFY(m.at(2).bodyPreview.rawData() != m.at(2).snippet.rawData());
    QVERIFY(loaded.threads.at(1).snippet.rawData() == m.at(2).bodyPreview.rawData());
    QCOMPARE(loaded.threads.at(2).snippet.toString(), u"A text no message holds"_s);
}

void TstEmailWorkspaceRecords::firstScreenIsTheStartOfTheWholeLoad_data()
{
    QTest::addColumn<int>("threadCount");
    // The number asked for is held between one and the three threads stored: 0 gives 1 and 50
    // gives 3.
    QTest::addColumn<int>("expectedThreads");
    QTest::newRow("two of three") << 2 << 2;
    QTest::newRow("none asked gives one") << 0 << 1;
    QTest::newRow("more than stored") << 50 << 3;
}

void TstEmailWorkspaceRecords::firstScreenIsTheStartOfTheWholeLoad()
{
    QFETCH(int, threadCount);
    QFETCH(int, expectedThreads);
    // m4 and m3 share a time and are given against identifier order. What is expected below is
    // therefore taken from a whole load and not from this list.
    ChunkedList<EmailMessageProjection> messages{message(u"m5"_s, 5000), message(u"m4"_s, 4000), message(u"m3"_s, 4000),
                                                 message(u"m2"_s, 2000), message(u"m1"_s, 1000)};
    const auto thread = [](const QString &id, qint64 newestMs, QStringList members) {
        EmailThreadProjection t = threadProjection(id, newestMs);
        t.messageIDs = std::move(members);
        return t;
    };
    // t-b and t-a share their newest time: the identifier orders them, as in the whole load.
    const ChunkedList<EmailThreadProjection> threads{thread(u"t-b"_s, 5000, {u"m5"_s, u"m1"_s}),
                                                     thread(u"t-a"_s, 5000, {u"m3"_s, u"missing"_s}),
                                                     thread(u"t-c"_s, 4000, {u"m4"_s, u"m2"_s})};
    m_store->saveSnapshot(EmailWorkspaceSnapshot::make(messages, threads, {draft(u"d1"_s, 7000)}, {}, at(9000)), false);

    const EmailWorkspaceSnapshot whole = makeStore()->loadSnapshot();
    const EmailWorkspaceFirstScreen screen = makeStore()->loadFirstScreen(threadCount);
    QCOMPARE(screen.threads, whole.threads.first(expectedThreads));
    // For two threads, t-a and t-b, this collects m3, "missing", m5 and m1. The screen must then
    // hold m5, m3 and m1 in that order, without m4 and m2, and the unknown member is passed over.
    QSet<QString> shown;
    for (const EmailThreadProjection &t : screen.threads)
        shown.unite(QSet<QString>(t.messageIDs.cbegin(), t.messageIDs.cend()));
    ChunkedList<EmailMessageProjection> expectedMessages;
    for (const EmailMessageProjection &m : whole.messages) {
        if (shown.contains(m.id))
            expectedMessages.append(m);
    }
    QCOMPARE(screen.messages, expectedMessages);
    QCOMPARE(screen.updatedAt, whole.updatedAt);

    // The whole load that follows a first screen on its connection takes what that read counted:
    // the same load, and a whole one still when another instance wrote more in between.
    const auto reading = makeStore();
    reading->loadFirstScreen(threadCount);
    QCOMPARE(reading->loadSnapshot(), whole);
    // Reads its first screen before the next save, so by the time of the whole load its counts are
    // one message and one thread short.
    const auto later = makeStore();
    later->loadFirstScreen(threadCount);
    ChunkedList<EmailMessageProjection> moreMessages{message(u"m6"_s, 6000)};
    moreMessages.append(whole.messages);
    ChunkedList<EmailThreadProjection> moreThreads{thread(u"t-d"_s, 6000, {u"m6"_s})};
    moreThreads.append(whole.threads);
    // The drafts are taken over unchanged, so that what was added is the single message m6 and the
    // single thread t-d.
    const EmailWorkspaceSnapshot grown =
        EmailWorkspaceSnapshot::make(moreMessages, moreThreads, whole.drafts, {}, at(9500));
    m_store->saveSnapshot(grown, false);
    QCOMPARE(later->loadSnapshot(), grown);
}

void TstEmailWorkspaceRecords::newFilesHaveLargePagesAndOldOnesKeepTheirs()
{
    const EmailWorkspaceSnapshot snapshot =
        EmailWorkspaceSnapshot::make({message(u"m1"_s, 1000)}, {}, {}, {}, at(2000));
    // This first save creates the tables, so the page size seen afterwards is the one the store
    // chose for a new file.
    m_store->saveSnapshot(snapshot, false);
    QCOMPARE(RawDatabase(databasePath()).value("PRAGMA page_size"),
             QString::number(EmailSQLiteStore::databasePageSize));

    // A file an earlier version made with 4 KiB pages keeps them, and its records.
    const QString oldPath = m_fixture->path(u"old/mail.sqlite"_s);
    // SQLite creates a missing file but not a missing directory.
    QVERIFY(QDir().mkpath(QFileInfo(oldPath).path()));
    RawDatabase(oldPath).exec("PRAGMA page_size=4096; CREATE TABLE placeholder(x)");
    m_fixture->openStore(u"owner-1"_s, u"old/mail.sqlite"_s)->saveSnapshot(snapshot, false);
    QCOMPARE(RawDatabase(oldPath).value("PRAGMA page_size"), u"4096"_s);
    QCOMPARE(m_fixture->openStore(u"owner-1"_s, u"old/mail.sqlite"_s)->loadSnapshot(), snapshot);
}

void TstEmailWorkspaceRecords::wholeLoadLeavesTheConnectionsCacheAsItWas()
{
    // The load reads with a small page cache; every later statement of the connection has its
    // usual one again.
    m_store->saveSnapshot(EmailWorkspaceSnapshot::make({message(u"m1"_s, 1000)}, {}, {}, {}, at(2000)), false);
    const auto store = makeStore();
    Access::openDatabase(*store);
    // A negative size is counted in KiB. The value is an unusual one, so a load that reset the
    // cache to some fixed size, instead of the one it found, would be noticed.
    Access::execute(*store, u"PRAGMA cache_size=-3000"_s);
    QCOMPARE(store->loadSnapshot().messages.size(), 1);
    QCOMPARE(Access::prepare(*store, u"PRAGMA cache_size"_s).singleInt64(0), qint64(-3000));
}

void TstEmailWorkspaceRecords::loadInWindowsIsTheWholeLoad_data()
{
    // Windows are read, decoded in chunks, merged and repointed by whichever thread is free, the
    // merge of one window beside the decoding of the next: neither where rows fell nor how many
    // threads took part may show in the result.
    QTest::addColumn<qsizetype>("windowBytes");
    QTest::addColumn<int>("threads");
    // A window of one byte is smaller than a row and so takes a single one, while 1 << 20 bytes
    // hold all forty rows at once.
    for (const auto &[name, bytes] : {std::pair{"a row a window", qsizetype(1)},
                                      {"a few rows a window", 900},
                                      {"one window", qsizetype(1 << 20)}}) {
        for (const int threads : {1, 2, 5, 8}) {
            QTest::newRow(QByteArray(name + QByteArray(", threads: ") + QByteArray::number(threads)).constData())
                << bytes << threads;
        }
    }
}

void TstEmailWorkspaceRecords::loadInWindowsIsTheWholeLoad()
{
    // Rows are decoded in chunks on several threads, each chunk over a pool of its own: the
    // records, and which of them share one copy of a text, must not depend on where rows fell.
    QFETCH(qsizetype, windowBytes);
    QFETCH(int, threads);
    const EmailWorkspaceSnapshot snapshot = conversations();
    m_store->saveSnapshot(snapshot, false);
    const auto store = makeStore();
    Access::setLoadWindowBytes(*store, windowBytes);
    // Must stay alive until the load is over, because its destructor puts the old thread count
    // back.
    const PoolThreads poolThreads(threads);
    const EmailWorkspaceSnapshot loaded = store->loadSnapshot();
    QCOMPARE(loaded, snapshot);

    // Maps each text to the address where it was first seen. A later equal text must have that
    // address; one at another address is a second copy. The hash keeps its keys shared with the
    // loaded strings, so the addresses stay valid.
    QHash<QString, const QChar *> texts;
    QHash<QStringList, const QString *> lists;
    const auto oneCopy = [&](const QString &text) {
        // Empty texts are left out, since there are no characters of which a second copy could be
        // a waste.
        if (text.isEmpty())
            return true;
        const auto known = texts.constFind(text);
        if (known != texts.cend())
            return *known == text.constData();
        texts.insert(text, text.constData());
        return true;
    };
    QHash<QByteArray, const char *> utf8Texts;
    const auto oneUtf8Copy = [&](const EmailUtf8Text &text) {
        if (text.isEmpty())
            return true;
        // The key is a copy of the bytes, while the value remembers the address in the loaded
        // record, because that address is what is being compared.
        const QByteArray bytes(text.rawData(), text.rawSize());
        const auto known = utf8Texts.constFind(bytes);
        if (known != utf8Texts.cend())
            return *known == text.rawData();
        utf8Texts.insert(bytes, text.rawData());
        return true;
    };
    // Compares where the elements begin, so two lists made of shared strings but each with an
    // array of its own still count as two copies.
    const auto oneList = [&](const QStringList &list) {
        if (list.isEmpty())
            return true;
        const auto known = lists.constFind(list);
        if (known != lists.cend())
            return *known == list.constData();
        lists.insert(list, list.constData());
        return true;
    };
    // The pointers refer into `loaded`, which is const and outlives both maps. All messages are
    // entered before any is checked, because the list is newest first and a reply comes before the
    // message it answers.
    QHash<QString, const EmailMessageProjection *> byProviderID;
    QHash<QString, const EmailMessageProjection *> byID;
    for (const EmailMessageProjection &m : loaded.messages) {
        byProviderID.insert(m.providerMessageId.toString(), &m);
        byID.insert(m.id, &m);
    }
    for (const EmailMessageProjection &m : loaded.messages) {
        for (const QString *text : {&m.accountId, &m.providerThreadId, &m.sender})
            QVERIFY2(oneCopy(*text), qPrintable(m.id + u": "_s + *text));
        QVERIFY2(oneUtf8Copy(m.subject), qPrintable(m.id + u": "_s + m.subject.toString()));
        for (const QStringList *list : {&m.recipients, &m.ccRecipients, &m.labels, &m.attachmentHints})
            QVERIFY2(oneList(*list), qPrintable(m.id + u": "_s + list->join(u", "_s)));
        if (m.inReplyToProviderMessageId) {
            // In this data each answered message is stored, so a failed lookup means that the load
            // lost or changed an identifier.
            const EmailMessageProjection *answered = byProviderID.value(m.inReplyToProviderMessageId.toString());
            QVERIFY(answered);
            QVERIFY(m.inReplyToProviderMessageId.rawData() == answered->providerMessageId.rawData());
        }
        if (m.bodyPreview.equals(m.snippet))
            QVERIFY(m.bodyPreview.rawData() == m.snippet.rawData());
    }
    for (const EmailThreadProjection &t : loaded.threads) {
        // The maps still hold what the messages put there, so a thread's account or sender must be
        // the messages' own copy and not merely one that the threads share among themselves.
        for (const QString *text : {&t.accountId, &t.providerThreadId, &t.sender})
            QVERIFY2(oneCopy(*text), qPrintable(t.id + u": "_s + *text));
        QVERIFY2(oneUtf8Copy(t.subject), qPrintable(t.id + u": "_s + t.subject.toString()));
        for (const QStringList *list : {&t.participants, &t.labels})
            QVERIFY2(oneList(*list), qPrintable(t.id + u": "_s + list->join(u", "_s)));
        // Becomes true if any member holds the thread's text, as snippet or as preview, since it
        // is the builder that chose which message the text comes from.
        bool snippetShared = false;
        // The conversation without a subject has nothing to share, so it counts as shared from the
        // start.
        bool subjectShared = t.subject.isEmpty();
        for (const QString &id : t.messageIDs) {
            const EmailMessageProjection *member = byID.value(id);
            QVERIFY(member);
            // The member's identifier must be the message's own string, which makes each entry in
            // the list cost a reference and not a text.
            QCOMPARE(id.constData(), member->id.constData());
            snippetShared = snippetShared || t.snippet.rawData() == member->snippet.rawData()
                || (member->bodyPreview && t.snippet.rawData() == member->bodyPreview.rawData());
            subjectShared = subjectShared || t.subject.rawData() == member->subject.rawData();
        }
        QVERIFY2(snippetShared, qPrintable(t.id));
        QVERIFY2(subjectShared, qPrintable(t.id));
    }
}

void TstEmailWorkspaceRecords::loadInWindowsRefusesTheFirstBadRow_data()
{
    // Two damaged rows of one kind, in identifier order; whichever chunk fails first, the load
    // fails as a load row by row fails: at the first.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("firstID");
    QTest::addColumn<QByteArray>("firstPayload");
    QTest::addColumn<QString>("laterID");
    QTest::addColumn<QByteArray>("laterPayload");
    QTest::addColumn<qsizetype>("windowBytes");
    QTest::addColumn<int>("threads");
    // The three payloads fail in different ways: JSON that breaks off, valid JSON that is not an
    // object, and an object without the fields a message needs. The differing errors tell which of
    // two damaged rows was refused.
    const QByteArray notJSON = "{\"id\":";
    const QByteArray notAMessage = "[]";
    const QByteArray incomplete = "{\"id\":\"m30\"}";
    QStringList threadIDs;
    for (const EmailThreadProjection &thread : conversations().threads)
        threadIDs.append(thread.id);
    // Thread identifiers come from the builder, so they are read from its result and sorted. Entry
    // 2 then comes before entry 7 in the order in which the rows are read.
    threadIDs.sort();
    for (const auto &[name, bytes] : {std::pair{"a row a window", qsizetype(1)},
                                      {"a few rows a window", 900},
                                      {"one window", qsizetype(1 << 20)}}) {
        for (const int threads : {1, 3}) {
            const QByteArray size = QByteArray(", ") + name + ", threads: " + QByteArray::number(threads);
            QTest::newRow(QByteArray("two bad messages" + size).constData())
                << u"message"_s << u"m05"_s << notAMessage << u"m30"_s << incomplete << bytes << threads;
            // An empty payload is a storage error and broken JSON a decoding error. This row and
            // the next place them both ways round, so that neither sort of error can win by being
            // noticed sooner.
            QTest::newRow(QByteArray("a bad message, then an empty one" + size).constData())
                << u"message"_s << u"m05"_s << notJSON << u"m09"_s << QByteArray() << bytes << threads;
            QTest::newRow(QByteArray("an empty message, then a bad one" + size).constData())
                << u"message"_s << u"m05"_s << QByteArray() << u"m09"_s << notJSON << bytes << threads;
            // An empty `laterID` means that one row alone is damaged; the test then skips the
            // second write and the comparison between the two refusals.
            QTest::newRow(QByteArray("one bad message late" + size).constData())
                << u"message"_s << u"m37"_s << incomplete << QString() << QByteArray() << bytes << threads;
            QTest::newRow(QByteArray("two bad threads" + size).constData())
                << u"thread"_s << threadIDs.at(2) << notJSON << threadIDs.at(7) << notAMessage << bytes << threads;
        }
    }
}

void TstEmailWorkspaceRecords::loadInWindowsRefusesTheFirstBadRow()
{
    QFETCH(QString, kind);
    QFETCH(QString, firstID);
    QFETCH(QByteArray, firstPayload);
    QFETCH(QString, laterID);
    QFETCH(QByteArray, laterPayload);
    QFETCH(qsizetype, windowBytes);
    QFETCH(int, threads);
    const EmailWorkspaceSnapshot snapshot = conversations();
    m_store->saveSnapshot(snapshot, false);
    RawDatabase database(databasePath());
    // Kind and identifier are enough to name a row, because this file holds one owner's rows
    // alone.
    const auto where = [&](const QString &id) {
        return QByteArray("WHERE kind = '" + kind.toUtf8() + "' AND entity_id = '" + id.toUtf8() + "'");
    };
    const auto write = [&](const QString &id, const QByteArray &payload) {
        // A hexadecimal literal carries any bytes without quoting, and an empty payload becomes
        // X'', a value of no length.
        database.exec(QByteArray("UPDATE records SET payload = X'" + payload.toHex() + "' " + where(id)).constData());
    };
    QHash<QString, QByteArray> original;
    for (const auto &[id, payload] : {std::pair{firstID, firstPayload}, {laterID, laterPayload}}) {
        if (id.isEmpty())
            continue;
        // Read before the row is damaged, since it is needed again for the repair. The check after
        // it also catches an identifier that matches no row, whose update would change nothing.
        original.insert(id, database.blob(QByteArray("SELECT payload FROM records " + where(id)).constData()));
        QVERIFY(!original.value(id).isEmpty());
        write(id, payload);
    }
    const QString expected = refusalOf(kind, firstPayload);
    // Makes sure the test can fail in the way meant: the first payload must be refused at all, and
    // a second one must be refused in other words, or the result would not show which row came
    // first.
    QVERIFY(expected != u"loaded"_s);
    if (!laterID.isEmpty())
        QVERIFY(expected != refusalOf(kind, laterPayload));
    const auto loading = makeStore();
    Access::setLoadWindowBytes(*loading, windowBytes);
    const PoolThreads poolThreads(threads);
    QCOMPARE(outcomeOf([&] { loading->loadSnapshot(); }), expected);
    // A failed load leaves nothing behind: the rows mended, the same store loads them whole.
    for (auto it = original.cbegin(); it != original.cend(); ++it)
        write(it.key(), it.value());
    QCOMPARE(loading->loadSnapshot(), snapshot);
}

void TstEmailWorkspaceRecords::loadListsBothKindsInTheDateIndexOrder_data()
{
    // Messages and threads are read in identifier order and put in date order once read, while
    // other work of the load runs beside: the order must be the date index's for every count of
    // either kind, ties included.
    QTest::addColumn<int>("messageCount");
    QTest::addColumn<int>("threadCount");
    // How many different dates the messages are spread over: with 60 messages and 4 dates, fifteen
    // share each, and 1 makes them all tie.
    QTest::addColumn<int>("distinctDates");
    QTest::addColumn<qsizetype>("windowBytes");
    QTest::addColumn<int>("threads");
    QTest::newRow("nothing stored") << 0 << 0 << 1 << qsizetype(1 << 20) << 2;
    QTest::newRow("messages, no thread") << 7 << 0 << 7 << qsizetype(1 << 20) << 2;
    QTest::newRow("one message, one thread") << 1 << 1 << 1 << qsizetype(1 << 20) << 2;
    QTest::newRow("one thread of many") << 25 << 1 << 25 << qsizetype(900) << 2;
    QTest::newRow("every date the same") << 30 << 9 << 1 << qsizetype(900) << 2;
    QTest::newRow("ties in both kinds, one thread decoding") << 60 << 17 << 4 << qsizetype(900) << 1;
    QTest::newRow("ties in both kinds, five threads") << 60 << 17 << 4 << qsizetype(900) << 5;
    QTest::newRow("every date its own") << 60 << 23 << 60 << qsizetype(1) << 2;
}

void TstEmailWorkspaceRecords::loadListsBothKindsInTheDateIndexOrder()
{
    QFETCH(int, messageCount);
    QFETCH(int, threadCount);
    QFETCH(int, distinctDates);
    QFETCH(qsizetype, windowBytes);
    QFETCH(int, threads);
    // Identifiers in neither date order nor its reverse; messages of a thread are spread over it.
    ChunkedList<EmailMessageProjection> messages;
    for (int i = 0; i < messageCount; ++i) {
        // 37 shares no factor with 101, so up to 101 identifiers stay distinct: m000, m037, m074,
        // m010 and so on. With four dates, those four messages get 1000, 4000, 3000 and 2000. With
        // as many dates as messages, each gets one of its own, since 11 divides none of those
        // counts.
        EmailMessageProjection m =
            message(u"m%1"_s.arg((i * 37) % 101, 3, 10, QLatin1Char('0')), 1000 * (1 + (i * 11) % distinctDates));
        // With no threads wanted the remainder would divide by zero, and the messages keep the
        // separate conversations that `message()` gave them.
        if (threadCount > 0)
            m.providerThreadId = u"pt-%1"_s.arg(i % threadCount);
        messages.append(m);
    }
    // Without this choice the builder would be run on messages that each have their own
    // conversation, in a row that is meant to store no thread.
    ChunkedList<EmailThreadProjection> built =
        threadCount > 0 ? EmailProjectionBuilder::threads(messages) : ChunkedList<EmailThreadProjection>{};
    // Confirms that the data are as the row says: one thread for each conversation in use, which
    // cannot be more than there are messages.
    QCOMPARE(built.size(), qsizetype(std::min(threadCount, messageCount)));
    m_store->saveSnapshot(EmailWorkspaceSnapshot::make(messages, built, {}, {}, at(1)), false);

    const auto store = makeStore();
    Access::setLoadWindowBytes(*store, windowBytes);
    const PoolThreads poolThreads(threads);
    const EmailWorkspaceSnapshot loaded = store->loadSnapshot();
    RawDatabase database(databasePath());
    const auto listed = [](const auto &records) {
        QStringList ids;
        for (const auto &record : records)
            ids.append(record.id);
        return ids;
    };
    // The database is asked for the order, so its own comparison of identifiers decides a tie and
    // not the one QString would make.
    QCOMPARE(listed(loaded.messages),
             database.column("SELECT entity_id FROM records WHERE kind = 'message' "
                             "ORDER BY sort_value DESC, entity_id ASC"));
    QCOMPARE(listed(loaded.threads),
             database.column("SELECT entity_id FROM records WHERE kind = 'thread' "
                             "ORDER BY sort_value DESC, entity_id ASC"));
    // Each listed record is the one stored under its identifier, whole.
    QHash<QString, EmailMessageProjection> storedMessages;
    for (const EmailMessageProjection &m : messages)
        storedMessages.insert(m.id, m);
    QHash<QString, EmailThreadProjection> storedThreads;
    for (const EmailThreadProjection &t : built)
        storedThreads.insert(t.id, t);
    // The loops below go through what was loaded and would not notice a missing record; the sizes
    // do.
    QCOMPARE(loaded.messages.size(), messages.size());
    QCOMPARE(loaded.threads.size(), built.size());
    for (const EmailMessageProjection &m : loaded.messages)
        QCOMPARE(m, storedMessages.value(m.id));
    for (const EmailThreadProjection &t : loaded.threads)
        QCOMPARE(t, storedThreads.value(t.id));
}

// Supplies a main function without a GUI application, as nothing here draws. The generated file is
// included at the end because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TstEmailWorkspaceRecords)
#include "tst_EmailWorkspaceRecords.moc"
