/*
 * Checks how saved Overview snapshots are keyed, encoded, sealed, stored, trimmed and refused by
 * EmailSQLiteStore. Before each test and each data row, init builds a new fixture and opens a
 * store for one owner. makeSnapshot gives a snapshot that the store accepts, and the refusal tests
 * then spoil a single field of it. Where the table itself matters, Access reads or writes rows
 * directly, and the store's lock has to be held first. failureOf turns a thrown error into a
 * string, so refusals can be compared like values.
 */
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailOverviewCacheSnapshot.h"
#include "core/store/EmailSQLiteStore.h"
#include "json/JsonDecodingError.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include "EmailSQLiteStoreAccess.h"
#include "StoreFixture.h"

#include <QtCore/QFile>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

#include <memory>

using namespace halvic;
using Access = halvic::test::EmailSQLiteStoreAccess;
using namespace Qt::StringLiterals;

namespace {

// The store opened in init and the snapshots from makeSnapshot share this owner; a save is refused
// when the two differ.
const QString owner = u"user_1:personal"_s;
// Compared word for word, so a changed sentence in the store fails the size test.
const QString tooLargeText =
    u"This Overview is too large to save offline. The previous saved view remains available."_s;

// The id has to be the storage key of the same scope and the owner has to be the store's, or
// saveOverview refuses the snapshot. The position is a single digit: the size test changes 3 to 30
// to gain exactly one byte.
EmailOverviewCacheSnapshot makeSnapshot(const EmailOverviewCacheScope &scope, qint64 savedAtMs)
{
    EmailOverviewCacheSnapshot snapshot;
    snapshot.id = scope.storageKey();
    snapshot.owner = owner;
    snapshot.scope = scope;
    snapshot.savedAt = Date::fromEpochMilliseconds(savedAtMs);
    snapshot.lastResolvedPosition = 3;
    return snapshot;
}

/// What a call threw: "invalidCiphertext", a storage text, or "" when it returned.
QString failureOf(const std::function<void()> &body)
{
    // Exceptions of other types are not caught here, so they end the test as unexpected instead of
    // being compared.
    try {
        body();
    } catch (const EmailLocalEncryptionError &error) {
        // Only this kind becomes a fixed word. Other encryption errors give their own sentence, so
        // a test that expects invalidCiphertext also checks which kind was thrown.
        return error.kind() == EmailLocalEncryptionError::Kind::invalidCiphertext ? u"invalidCiphertext"_s
                                                                                  : error.displayMessage();
    } catch (const StorageError &error) {
        return error.message;
    }
    return QString();
}

} // namespace

// Qt Test runs the private slots as tests in the order declared. A slot ending in _data fills the
// rows for the slot of the same name without that ending, which then runs once per row.
class TstEmailSavedOverviews : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    void scopeIgnoresOrderAndRepetition();
    void storageKeyIsTheHashOfTheStoredLists();
    void snapshotLeavesOutAbsentOptionals();
    void snapshotRequiresItsKeys_data();
    void snapshotRequiresItsKeys();

    void savesSealedAndLoadsBack();
    void unreadableUnderAnotherOwner();
    void keepsTheSixteenLatest();
    void refusesAnOversizedCopyAndKeepsThePrevious();
    void refusesAWrongSnapshotBeforeWriting_data();
    void refusesAWrongSnapshotBeforeWriting();
    void refusesAStoredCopyItCannotVerify_data();
    void refusesAStoredCopyItCannotVerify();

private:
    qint64 overviewRows();
    void insertRow(const QString &entityID, const QByteArray &payload, qint64 protectionVersion);

    std::unique_ptr<test::StoreFixture> m_fixture;
    // Declared after the fixture, so it is destroyed first when the test object goes away.
    std::unique_ptr<EmailSQLiteStore> m_store;
};

void TstEmailSavedOverviews::init()
{
    m_fixture = std::make_unique<test::StoreFixture>();
    m_store = m_fixture->openStore(owner);
}

// Counts the rows of every owner, so a copy written under a wrong owner would be noticed too.
qint64 TstEmailSavedOverviews::overviewRows()
{
    // Held until the function returns; the temporary statement below is gone before the lock is
    // released.
    std::lock_guard guard(Access::lock(*m_store));
    Access::openDatabase(*m_store);
    return Access::prepare(*m_store, u"SELECT COUNT(*) FROM records WHERE kind = 'overview'"_s).singleInt64(-1);
}

// Writes a row just as given, past the checks and the sealing of saveOverview. This is how a test
// plants a copy that the store itself would not have written.
void TstEmailSavedOverviews::insertRow(const QString &entityID, const QByteArray &payload, qint64 protectionVersion)
{
    std::lock_guard guard(Access::lock(*m_store));
    Access::openDatabase(*m_store);
    // SQLite numbers parameters from 1. The list fills the first two, owner and entity id, which
    // leaves 3 for the payload and 4 for the protection version.
    auto statement = Access::prepare(
        *m_store,
        u"INSERT INTO records(owner, kind, entity_id, account_id, sort_value, payload, protection_version) "
        "VALUES (?, 'overview', ?, '', 0, ?, ?)"_s,
        {owner, entityID});
    statement.bindBlob(3, payload);
    statement.bindInt64(4, protectionVersion);
    statement.stepToDone();
}

void TstEmailSavedOverviews::scopeIgnoresOrderAndRepetition()
{
    // The constructor sorts each list and drops repeats, so b, a, b becomes a, b.
    const EmailOverviewCacheScope scope({u"b"_s, u"a"_s, u"b"_s}, {});
    QCOMPARE(scope.accountIds, QStringList({u"a"_s, u"b"_s}));
    QVERIFY(scope.connectedAccountIds.isEmpty());
    // Here a is the repeated one instead of b, yet both scopes must reduce to the same lists and
    // so to the same key.
    const EmailOverviewCacheScope same({u"a"_s, u"b"_s, u"a"_s}, {});
    QCOMPARE(same, scope);
    QCOMPARE(same.storageKey(), scope.storageKey());
}

// The expected keys are hashed from literal text and not from the encoder's output. A change in
// key order, spacing or escaping would make stored copies impossible to find, and it fails here.
void TstEmailSavedOverviews::storageKeyIsTheHashOfTheStoredLists()
{
    // The empty scope's text is {"accountIds":[],"connectedAccountIds":[]}: 42 bytes.
    QCOMPARE(EmailOverviewCacheScope().storageKey(),
             QString::fromLatin1(
                 QCryptographicHash::hash("{\"accountIds\":[],\"connectedAccountIds\":[]}", QCryptographicHash::Sha256)
                     .toHex()));
    // SHA-256 gives 32 bytes, written as 64 lowercase hex digits.
    QVERIFY(QRegularExpression(u"^[0-9a-f]{64}$"_s).match(EmailOverviewCacheScope().storageKey()).hasMatch());

    // A slash is written escaped, so the key is that of the escaped text.
    const EmailOverviewCacheScope slashed({u"a/b"_s}, {});
    QCOMPARE(slashed.storageKey(),
             QString::fromLatin1(QCryptographicHash::hash("{\"accountIds\":[\"a\\/b\"],\"connectedAccountIds\":[]}",
                                                          QCryptographicHash::Sha256)
                                     .toHex()));

    // Decoding keeps stored lists as they are: an unsorted copy has its own key.
    const auto decoded =
        EmailOverviewCacheScope::fromJson(json::parse(R"({"accountIds":["b","a"],"connectedAccountIds":[]})"));
    // Only the constructor sorts. If decoding sorted too, a stored copy with unsorted lists would
    // pass for the sorted scope.
    QCOMPARE(decoded.accountIds, QStringList({u"b"_s, u"a"_s}));
    QVERIFY(decoded != EmailOverviewCacheScope({u"a"_s, u"b"_s}, {}));
    QVERIFY(decoded.storageKey() != EmailOverviewCacheScope({u"a"_s, u"b"_s}, {}).storageKey());
}

// An optional without a value is left out of the object altogether, and decoding has to read the
// missing key as no value.
void TstEmailSavedOverviews::snapshotLeavesOutAbsentOptionals()
{
    EmailOverviewCacheSnapshot snapshot = makeSnapshot(EmailOverviewCacheScope({u"acct-1"_s}, {u"acct-1"_s}), 1'000);
    QJsonObject encoded = snapshot.toJson();
    QVERIFY(!encoded.contains(u"reviewCursor"_s));
    QVERIFY(!encoded.contains(u"lastResolvedObligation"_s));
    // Goes through encoded text and not just the object, so the writer and the reader are covered
    // as well.
    QCOMPARE(EmailOverviewCacheSnapshot::fromJson(json::parse(json::encode(encoded))), snapshot);

    snapshot.reviewCursor = 40;
    ReviewUndoRecord undo;
    undo.id = u"undo-1"_s;
    undo.expiresAt = 1'700;
    // The map key differs from the record's id, so the comparison shows that each survives by
    // itself.
    snapshot.undos.insert(u"undo-key"_s, undo);
    QCOMPARE(EmailOverviewCacheSnapshot::fromJson(json::parse(json::encode(snapshot.toJson()))), snapshot);
}

// One row for each required key. The optional reviewCursor and lastResolvedObligation are not
// listed, because decoding succeeds without them.
void TstEmailSavedOverviews::snapshotRequiresItsKeys_data()
{
    QTest::addColumn<QString>("key");
    for (const char *key : {"schemaVersion", "id", "owner", "scope", "savedAt", "overview", "configuration", "reviews",
                            "undos", "lastResolvedPosition"})
        QTest::newRow(key) << QString::fromLatin1(key);
}

void TstEmailSavedOverviews::snapshotRequiresItsKeys()
{
    QFETCH(QString, key);
    QJsonObject encoded = makeSnapshot(EmailOverviewCacheScope(), 0).toJson();
    encoded.remove(key);
    try {
        EmailOverviewCacheSnapshot::fromJson(encoded);
        QFAIL("decoded without a required key");
    } catch (const JsonDecodingError &error) {
        // The error has to name the missing key; for a key at the top level the path is the bare
        // key.
        QCOMPARE(error.path(), key);
    }
}

void TstEmailSavedOverviews::savesSealedAndLoadsBack()
{
    // Given out of order, but the scope holds acct-1, acct-2. The loads below pass the scope's own
    // lists, which are already sorted.
    const EmailOverviewCacheScope scope({u"acct-2"_s, u"acct-1"_s}, {u"acct-1"_s});
    QCOMPARE(m_store->loadSavedOverview(scope.accountIds, scope.connectedAccountIds), std::nullopt);

    EmailOverviewCacheSnapshot first = makeSnapshot(scope, 1'000);
    m_store->saveOverview(first);
    // The same scope gives the same id, so this save has to replace the first row and not add a
    // second.
    EmailOverviewCacheSnapshot second = makeSnapshot(scope, 2'000);
    second.lastResolvedPosition = 9;
    second.reviewCursor = 7;
    m_store->saveOverview(second);

    QCOMPARE(overviewRows(), 1);
    QCOMPARE(m_store->loadSavedOverview(scope.accountIds, scope.connectedAccountIds), second);
    {
        // The inner block ends the statement and releases the lock before the store is called
        // again.
        std::lock_guard guard(Access::lock(*m_store));
        // There is no WHERE clause, so this relies on the table holding nothing but the one
        // overview row.
        auto row =
            Access::prepare(*m_store, u"SELECT sort_value, protection_version, payload, account_id FROM records"_s);
        QCOMPARE(row.step(), 100 /* SQLITE_ROW */);
        // The sort value is the saved time in milliseconds, here that of the second save.
        QCOMPARE(row.columnInt64(0), 2'000);
        QCOMPARE(row.columnInt64(1), 1);
        QVERIFY(row.columnBlob(2).startsWith(EmailLocalEncryption::header));
        // The account id is part of the encoded scope, so finding it in the payload would mean the
        // JSON was stored readable.
        QVERIFY(!row.columnBlob(2).contains("acct-1"));
        QCOMPARE(row.columnText(3), QString());
    }

    // Another order of the same lists is another scope, never this copy.
    QCOMPARE(m_store->loadSavedOverview({u"acct-2"_s, u"acct-1"_s}, {u"acct-1"_s}), std::nullopt);
}

void TstEmailSavedOverviews::unreadableUnderAnotherOwner()
{
    const EmailOverviewCacheScope scope({u"acct-1"_s}, {});
    m_store->saveOverview(makeSnapshot(scope, 1'000));
    const QString other = u"user_2:personal"_s;
    {
        std::lock_guard guard(Access::lock(*m_store));
        // Only the owner column changes. The payload keeps the seal made for the first owner.
        Access::execute(*m_store, u"UPDATE records SET owner = ?"_s, {other});
    }
    // Closes the first store before another is opened on the same fixture.
    m_store.reset();
    const auto otherStore = m_fixture->openStore(other);
    // The other owner's own key exists, so only the seal can refuse the copy.
    otherStore->encryption().key(true);
    // The row now belongs to this owner and is found, so the load has to throw; returning nothing
    // would hide the mismatch.
    QCOMPARE(failureOf([&] { otherStore->loadSavedOverview(scope.accountIds, scope.connectedAccountIds); }),
             u"invalidCiphertext"_s);
}

void TstEmailSavedOverviews::keepsTheSixteenLatest()
{
    QStringList keys;
    // Saved out of order; the copy with the earliest time is saved in the middle.
    for (int i = 0; i < 17; ++i) {
        // Copy 8 gets time 1 and the others get 100 to 116. Saving copy 16 makes seventeen, and
        // the one dropped must be copy 8. Trimming by order of saving would drop copy 0 instead.
        const int savedAt = i == 8 ? 1 : 100 + i;
        const EmailOverviewCacheScope scope({u"acct-%1"_s.arg(i)}, {});
        m_store->saveOverview(makeSnapshot(scope, savedAt));
        keys.append(scope.storageKey());
    }
    QCOMPARE(overviewRows(), 16);
    QCOMPARE(m_store->loadSavedOverview({u"acct-8"_s}, {}), std::nullopt);
    QVERIFY(m_store->loadSavedOverview({u"acct-0"_s}, {}).has_value());
    QVERIFY(m_store->loadSavedOverview({u"acct-16"_s}, {}).has_value());

    // A new copy older than all sixteen is trimmed by its own save.
    m_store->saveOverview(makeSnapshot(EmailOverviewCacheScope({u"old"_s}, {}), 0));
    // The oldest copy kept has time 100, so the new one with time 0 is the one to go.
    QCOMPARE(overviewRows(), 16);
    QCOMPARE(m_store->loadSavedOverview({u"old"_s}, {}), std::nullopt);
}

void TstEmailSavedOverviews::refusesAnOversizedCopyAndKeepsThePrevious()
{
    // The padding is plain ASCII that needs no escaping, so each letter adds one byte to the JSON.
    // The id stays 64 digits long whatever the scope holds.
    const auto padded = [](qsizetype padding) {
        EmailOverviewCacheScope scope({u"acct-1"_s}, {QString(padding, u'p')});
        return makeSnapshot(scope, 5'000);
    };
    // Measured with an empty account id already in the list, so its quotes are counted and only
    // letters remain to be added.
    const qsizetype base = json::encode(padded(0).toJson()).size();
    const EmailOverviewCacheSnapshot exact = padded(EmailSQLiteStore::maximumSavedOverviewBytes - base);
    // Confirms the padding sum before the limit is tested: a copy of exactly the maximum size is
    // still accepted.
    QCOMPARE(json::encode(exact.toJson()).size(), EmailSQLiteStore::maximumSavedOverviewBytes);
    m_store->saveOverview(exact);
    QCOMPARE(m_store->loadSavedOverview(exact.scope.accountIds, exact.scope.connectedAccountIds), exact);

    // The same scope, one byte over: refused, and the copy above is still the one returned.
    EmailOverviewCacheSnapshot over = exact;
    // The scope and id are unchanged, so this copy would replace the exact one if it were let
    // through.
    over.lastResolvedPosition = 30; // one digit more
    QCOMPARE(json::encode(over.toJson()).size(), EmailSQLiteStore::maximumSavedOverviewBytes + 1);
    QCOMPARE(failureOf([&] { m_store->saveOverview(over); }), tooLargeText);
    QCOMPARE(m_store->loadSavedOverview(exact.scope.accountIds, exact.scope.connectedAccountIds), exact);
}

// Each row starts again from the valid snapshot and spoils one field, so a refusal can have only
// that cause.
void TstEmailSavedOverviews::refusesAWrongSnapshotBeforeWriting_data()
{
    QTest::addColumn<EmailOverviewCacheSnapshot>("snapshot");
    const EmailOverviewCacheSnapshot valid = makeSnapshot(EmailOverviewCacheScope({u"acct-1"_s}, {}), 1'000);
    EmailOverviewCacheSnapshot s = valid;
    s.schemaVersion = 2;
    QTest::newRow("schema version 2") << s;
    s = valid;
    s.owner = u"user_2:personal"_s;
    QTest::newRow("another owner") << s;
    s = valid;
    s.id = EmailOverviewCacheScope({u"acct-2"_s}, {}).storageKey();
    QTest::newRow("id of another scope") << s;
}

void TstEmailSavedOverviews::refusesAWrongSnapshotBeforeWriting()
{
    QFETCH(EmailOverviewCacheSnapshot, snapshot);
    QCOMPARE(failureOf([&] { m_store->saveOverview(snapshot); }), u"invalidCiphertext"_s);
    // The error alone would not show that the check ran before the write; the empty table does.
    QCOMPARE(overviewRows(), 0);
}

void TstEmailSavedOverviews::refusesAStoredCopyItCannotVerify_data()
{
    QTest::addColumn<QString>("defect");
    QTest::addColumn<QString>("failure");
    for (const char *defect :
         {"other scope", "other owner", "schema version 2", "other id", "plain", "sealed elsewhere"})
        QTest::newRow(defect) << QString::fromLatin1(defect) << u"invalidCiphertext"_s;
    // The test body looks for the value "empty", not the row's name. This row expects a readable
    // sentence instead of invalidCiphertext.
    QTest::newRow("empty payload") << u"empty"_s << u"A local mail record could not be read."_s;
}

void TstEmailSavedOverviews::refusesAStoredCopyItCannotVerify()
{
    QFETCH(QString, defect);
    QFETCH(QString, failure);
    const EmailOverviewCacheScope requested({u"acct-1"_s}, {});
    // Each row is stored under the key asked for, so the load finds it and has to judge its
    // content.
    const QString key = requested.storageKey();
    EmailOverviewCacheSnapshot stored = makeSnapshot(requested, 1'000);
    if (defect == u"other scope")
        stored.scope = EmailOverviewCacheScope({u"acct-1"_s, u"acct-2"_s}, {});
    else if (defect == u"other owner")
        stored.owner = u"user_2:personal"_s;
    else if (defect == u"schema version 2")
        stored.schemaVersion = 2;
    else if (defect == u"other id")
        stored.id = EmailOverviewCacheScope({u"acct-2"_s}, {}).storageKey();
    // Encoded after the field was spoiled, so the four spoiled snapshots are sealed correctly and
    // only a check of the decoded fields can refuse them. In the "sealed elsewhere" case the
    // content is right, but the seal was made for the empty scope's key.
    const QByteArray json = json::encode(stored.toJson());

    if (defect == u"plain")
        insertRow(key, json, 0);
    else if (defect == u"empty")
        insertRow(key, QByteArray(), 1);
    else if (defect == u"sealed elsewhere")
        insertRow(key, m_store->encryption().seal(json, u"overview"_s, EmailOverviewCacheScope().storageKey(), {}), 1);
    else
        insertRow(key, m_store->encryption().seal(json, u"overview"_s, key, {}), 1);

    QCOMPARE(failureOf([&] { m_store->loadSavedOverview(requested.accountIds, requested.connectedAccountIds); }),
             failure);
}

// The test class is declared in a .cpp file, so its generated .moc has to be included after it.
QTEST_GUILESS_MAIN(TstEmailSavedOverviews)
#include "tst_EmailSavedOverviews.moc"
