/*
 * Tests how entries for mail operations are saved, ordered, refused and found again. Entries come
 * from fixture helpers, get their ids and times through withId, and are finished with settled
 * where a message has to be released. Results are read through the store's own calls, while
 * count() runs SQL beside them to check the rows that hold messages and index sends. The order of
 * saves matters throughout: a revision must follow the stored one, and an operation still open
 * keeps its messages from others that do not name it.
 */
#include "../commands/MailCommandFixtures.h"
#include "EmailSQLiteStoreAccess.h"
#include "StoreFixture.h"

#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailSQLiteStore.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtTest/QTest>

#include <memory>

using namespace halvic;
using Access = halvic::test::EmailSQLiteStoreAccess;
using namespace halvic::test;

namespace {

// Expected when a save contradicts what is stored under the same id: another version of a revision
// already taken, the first save repeated later, or a different target message.
const QString preservedText = u"The saved mail operation changed. Its original request was preserved."_s;
// Expected when an entry does not continue the stored one, because it skips a revision or belongs
// to another owner.
const QString refreshText = u"The saved mail operation changed. Refresh its status before continuing."_s;
// Expected when a new operation wants a message that an open one still holds and does not follow
// the holder.
const QString heldText =
    u"A previous operation for this message is still unconfirmed. Check its status before changing it again."_s;

// Leaves createdAt alone, so tests that depend on it set it themselves. The draft's
// sendOperationID has to move with the id, or a send's draft would still name the fixture's
// operation.
EmailMailCommandEntry withId(EmailMailCommandEntry e, const QString &id, qint64 updatedAtMs)
{
    e.id = id;
    e.updatedAt = Date::fromEpochMilliseconds(updatedAtMs);
    if (e.draft)
        e.draft->sendOperationID = id;
    return e;
}

/// The entry with its only message confirmed, applied at the provider and applied locally.
EmailMailCommandEntry settled(EmailMailCommandEntry e)
{
    // Counts on from the entry given, so revision 1 becomes 2 and must be saved against 1. The
    // argument is a copy, so a test can call this again to get an equal entry to compare with.
    e.revision += 1;
    // Answers the first message only. The entry must have one, and with more than one the others
    // would stay unanswered.
    e.mailbox = record(e, u"confirmed"_s, {source(e.messages.first().id, u"confirmed"_s, u"applied"_s)});
    e.localAppliedIds = {e.messages.first().id};
    return e;
}

// Keeps the order of the list, so a single comparison checks both which entries came back and how
// they were sorted.
QStringList idsOf(const QList<EmailMailCommandEntry> &entries)
{
    QStringList ids;
    for (const EmailMailCommandEntry &e : entries)
        ids.append(e.id);
    return ids;
}

} // namespace

class TstEmailMailCommandRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void pagesUnresolvedEntriesFirst();
    void sortValuesKeepWholeMilliseconds();
    void revisionsContinueExactly();
    void heldMessagesRefuseANewOperation();
    void aFollowerMayJoinOnlyTheChainItNames();
    void aFollowerOfTwoOperationsNamesBoth();
    void signOutKeepsOnlyWhatAnUnsettledOperationNeeds();
    void latestSendOfADraft();
    void backfillsTheSendIndexOnce();
    void refusesRowsItCannotVerify();

private:
    qint64 count(const QString &sql);

    std::unique_ptr<StoreFixture> m_fixture;
    std::unique_ptr<EmailSQLiteStore> m_store;
};

void TstEmailMailCommandRecords::init()
{
    m_fixture = std::make_unique<StoreFixture>();
    m_store = m_fixture->openStore(owner);
}

// Reads one number directly from the tables under the store's lock. The owner is the only bound
// value, so the SQL must contain exactly one placeholder, and other values are written into the
// text.
qint64 TstEmailMailCommandRecords::count(const QString &sql)
{
    std::lock_guard guard(Access::lock(*m_store));
    return Access::prepare(*m_store, sql, {owner}).singleInt64(-1);
}

void TstEmailMailCommandRecords::pagesUnresolvedEntriesFirst()
{
    const EmailMailCommandEntry older = withId(entry(u"archive"_s, {message(u"m1"_s)}), u"b-old"_s, 1'000);
    const EmailMailCommandEntry newer = withId(entry(u"trash"_s, {message(u"m2"_s)}), u"c-new"_s, 2'000);
    // The oldest time of the three and the last id, so neither can be what puts this entry first.
    const EmailMailCommandEntry open = withId(entry(u"junk"_s, {message(u"m3"_s)}), u"z-open"_s, 500);
    for (const EmailMailCommandEntry &e : {older, newer, open})
        m_store->saveMailCommand(e, 0);
    // Settling makes revision 2 of both entries, leaving z-open as the only unresolved one.
    m_store->saveMailCommand(settled(older), 1);
    m_store->saveMailCommand(settled(newer), 1);

    QCOMPARE(idsOf(m_store->mailCommands(0)), (QStringList{u"z-open"_s, u"c-new"_s, u"b-old"_s}));
    // A negative offset is treated as 0 and returns the full first page.
    QCOMPARE(m_store->mailCommands(-5), m_store->mailCommands(0));
    // The offset counts entries, not pages: skipping z-open and c-new leaves b-old, and skipping
    // three leaves an empty list.
    QCOMPARE(idsOf(m_store->mailCommands(2)), QStringList{u"b-old"_s});
    QVERIFY(m_store->mailCommands(3).isEmpty());
    QCOMPARE(m_store->mailCommand(u"c-new"_s), settled(newer));
    QCOMPARE(m_store->mailCommand(u"absent"_s), std::nullopt);
    // An open entry does not sort by its own time, 500, but by this far larger value, which puts
    // it ahead of finished ones. The exact number matters because it is stored in the database.
    QCOMPARE(count(u"SELECT sort_value FROM records WHERE owner = ? AND entity_id = 'z-open'"_s), 64'092'211'200'000);
}

void TstEmailMailCommandRecords::sortValuesKeepWholeMilliseconds()
{
    // Whole milliseconds come back a hair below themselves after the trip through seconds since
    // 2001; cut, they would store 899 here and sort beside an entry one millisecond older.
    EmailMailCommandEntry e = withId(entry(u"archive"_s, {message(u"m1"_s)}), u"a-entry"_s, 0);
    e.createdAt = Date(749746299.232); // 2024-10-04T14:51:39.232Z, as a date decoded from JSON holds it
    e.updatedAt = e.createdAt;
    m_store->saveMailCommand(e, 0);
    // The entry has to be settled before the check, since an open one is not sorted by its own
    // time.
    m_store->saveMailCommand(settled(e), 1);
    // 749746299.232 seconds since 2001 plus the 978307200 between 1970 and 2001 gives
    // 1728053499.232, so the stored value must end in 232 and not 231.
    QCOMPARE(count(u"SELECT sort_value FROM records WHERE owner = ? AND entity_id = 'a-entry'"_s), 1728053499232);
}

// An entry is replaced only by its direct successor, and each refused save must leave the stored
// one as it was. Two callers that both start from revision 1 therefore cannot overwrite each
// other.
void TstEmailMailCommandRecords::revisionsContinueExactly()
{
    const EmailMailCommandEntry first = entry(u"archive"_s);
    m_store->saveMailCommand(first, 0);

    EmailMailCommandEntry dispatched = first;
    dispatched.revision = 2;
    dispatched.dispatchedAt = first.createdAt.addingSeconds(1);
    EmailMailCommandEntry failed = first;
    failed.revision = 2;
    failed.error = u"Archive is unconfirmed."_s;
    m_store->saveMailCommand(dispatched, 1);
    // Both candidates are revision 2 made from revision 1. The first one saved wins, and the
    // second is refused because its content differs.
    QCOMPARE(test::thrownMessage<StorageError>([&] { m_store->saveMailCommand(failed, 1); }), preservedText);
    QCOMPARE(m_store->mailCommand(first.id), dispatched);

    // Revision 2 is stored and correctly named as the one to replace, but its successor must be 3,
    // so 4 is refused.
    EmailMailCommandEntry skipping = dispatched;
    skipping.revision = 4;
    QCOMPARE(test::thrownMessage<StorageError>([&] { m_store->saveMailCommand(skipping, 2); }), refreshText);
    QCOMPARE(test::thrownMessage<StorageError>([&] { m_store->saveMailCommand(first, 0); }), preservedText);

    EmailMailCommandEntry foreign = dispatched;
    foreign.revision = 3;
    foreign.owner = u"user_2:personal"_s;
    QCOMPARE(test::thrownMessage<StorageError>([&] { m_store->saveMailCommand(foreign, 2); }), refreshText);

    EmailMailCommandEntry retargeted = dispatched;
    retargeted.revision = 3;
    // The number is right this time, but the target differs. What an operation acts on is fixed by
    // its first save.
    retargeted.messages.first().providerMessageId = u"pm-other"_s;
    QCOMPARE(test::thrownMessage<StorageError>([&] { m_store->saveMailCommand(retargeted, 2); }), preservedText);

    // A revision 2 needs a stored revision 1, so an id the store has never seen cannot start
    // there.
    EmailMailCommandEntry unknown = withId(entry(u"trash"_s, {message(u"m7"_s)}), u"op-unknown"_s, 0);
    unknown.revision = 2;
    QCOMPARE(test::thrownMessage<StorageError>([&] { m_store->saveMailCommand(unknown, 1); }),
             u"The saved mail operation is unavailable."_s);
    QCOMPARE(m_store->mailCommand(first.id), dispatched);
    // One row after all attempts: accepted revisions replace the record, and refused ones leave
    // nothing behind.
    QCOMPARE(count(u"SELECT COUNT(*) FROM records WHERE owner = ?"_s), 1);
}

// Purging must forget finished operations, keep an open one so it can still be completed, and
// leave no readable message id on disk. The three operations are one confirmed, one refused and
// one open.
void TstEmailMailCommandRecords::signOutKeepsOnlyWhatAnUnsettledOperationNeeds()
{
    // Long, unusual ids, so that a match in the raw bytes of a file can only come from these
    // messages.
    const QString done = u"owner-message-7f3a-done"_s, open = u"owner-message-9c1e-open"_s;
    const EmailMailCommandEntry archive = withId(entry(u"archive"_s, {message(done)}), u"op-settled"_s, 1'000);
    m_store->saveMailCommand(archive, 0);
    m_store->saveMailCommand(settled(archive), 1);
    EmailMailCommandEntry refused =
        withId(entry(u"trash"_s, {message(u"owner-message-2b4d-refused"_s)}), u"op-refused"_s, 2'000);
    m_store->saveMailCommand(refused, 0);
    refused.revision = 2;
    refused.dispatchedAt = refused.updatedAt;
    // A refused request counts as finished although no answer confirmed it, so the purge may drop
    // it.
    refused.refusedAt = refused.updatedAt;
    refused.error = u"Mail request failed with HTTP 400."_s;
    m_store->saveMailCommand(refused, 1);
    const EmailMailCommandEntry unsettled = withId(entry(u"trash"_s, {message(open)}), u"op-open"_s, 3'000);
    m_store->saveMailCommand(unsettled, 0);
    // One row for each of the three messages, which shows that the purge below has something to
    // remove.
    QCOMPARE(count(u"SELECT COUNT(*) FROM mail_command_sources WHERE owner = ?"_s), 3);

    m_store->purgeMailCache();
    // The settled and the refused operations are gone; the one still to finish stays, sealed.
    QCOMPARE(idsOf(m_store->mailCommands(0)), QStringList{u"op-open"_s});
    // These rows name messages in a readable column, so they go even for the open operation, whose
    // sealed entry still knows its message.
    QCOMPARE(count(u"SELECT COUNT(*) FROM mail_command_sources WHERE owner = ?"_s), 0);
    QCOMPARE(count(u"SELECT COUNT(*) FROM mail_command_observations WHERE owner = ?"_s), 1);
    // No file of the store names a message of the owner readably.
    QDirIterator files(m_fixture->dir.path(), QDir::Files | QDir::Hidden);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        for (const QByteArray &id : {done.toUtf8(), open.toUtf8(), QByteArray("owner-message-2b4d-refused")})
            QVERIFY2(!bytes.contains(id), qPrintable(file.fileName() + u": "_s + QString::fromUtf8(id)));
    }

    // Signed in again, the unsettled operation still holds its message; the others hold nothing.
    const EmailMailCommandEntry again = withId(entry(u"archive"_s, {message(open)}), u"op-again"_s, 4'000);
    QCOMPARE(test::thrownMessage<StorageError>([&] { m_store->saveMailCommand(again, 0); }), heldText);
    m_store->saveMailCommand(withId(entry(u"archive"_s, {message(done)}), u"op-later"_s, 5'000), 0);
    // The purge had emptied this table, so the open operation's row was restored from its entry.
    // With op-later that makes two.
    QCOMPARE(count(u"SELECT COUNT(*) FROM mail_command_sources WHERE owner = ? AND active = 1"_s), 2);
}

// An open operation holds its messages until it is settled. Without this, a trash sent while an
// archive is still unconfirmed could be overtaken by it.
void TstEmailMailCommandRecords::heldMessagesRefuseANewOperation()
{
    const EmailMailCommandEntry archive = withId(entry(u"archive"_s, {message(u"m1"_s)}), u"op-archive"_s, 0);
    m_store->saveMailCommand(archive, 0);

    const EmailMailCommandEntry trash = withId(entry(u"trash"_s, {message(u"m1"_s)}), u"op-trash"_s, 0);
    QCOMPARE(test::thrownMessage<StorageError>([&] { m_store->saveMailCommand(trash, 0); }), heldText);
    // The refused entry must not be stored either, or it would show up as an operation that never
    // ran.
    QCOMPARE(m_store->mailCommand(trash.id), std::nullopt);

    // A send holds no messages, and the undo of the holding archive may act on them.
    m_store->saveMailCommand(withId(entry(u"send"_s), u"op-send"_s, 0), 0);
    EmailMailCommandEntry undo = withId(entry(u"unarchive"_s, {message(u"m1"_s)}), u"undo:op-archive"_s, 0);
    // This field is what lets the undo pass: it names the archive that holds m1.
    undo.originalArchiveOperationId = archive.id;
    m_store->saveMailCommand(undo, 0);

    // Once both are settled the message is free again.
    m_store->saveMailCommand(settled(archive), 1);
    // Both entries have to be settled, since the undo took its own hold on m1.
    m_store->saveMailCommand(settled(undo), 1);
    m_store->saveMailCommand(trash, 0);
    // Only the trash is left holding m1, so the two settled operations no longer count as active.
    QCOMPARE(count(u"SELECT COUNT(*) FROM mail_command_sources WHERE owner = ? AND email_id = 'm1' AND active = 1"_s),
             1);
}

// A change may queue behind an open operation by naming it, but only behind the last one in line
// for that message. Otherwise two followers of the same archive would have no order between them.
void TstEmailMailCommandRecords::aFollowerMayJoinOnlyTheChainItNames()
{
    const EmailMailCommandEntry archive = withId(entry(u"archive"_s, {message(u"m1"_s)}), u"op-archive"_s, 0);
    m_store->saveMailCommand(archive, 0);
    // A real, open operation on another message, so naming it below fails for the wrong message
    // and not for an unknown id.
    m_store->saveMailCommand(withId(entry(u"archive"_s, {message(u"m2"_s)}), u"op-other"_s, 0), 0);

    // Recorded to follow the archive, a change of its message is taken, and read back so.
    EmailMailCommandEntry trash = withId(entry(u"trash"_s, {message(u"m1"_s)}), u"op-trash"_s, 0);
    trash.followsOperationIds = {archive.id};
    m_store->saveMailCommand(trash, 0);
    QCOMPARE(m_store->mailCommand(trash.id)->followsOperationIds, QStringList{archive.id});
    QVERIFY(m_store->mailCommand(archive.id)->followsOperationIds.isEmpty());

    // A third one must follow the end of the chain: naming the archive would pass over the trash,
    // and naming an operation of another message passes over both.
    EmailMailCommandEntry junk = withId(entry(u"junk"_s, {message(u"m1"_s)}), u"op-junk"_s, 0);
    for (const QString &followed : {archive.id, u"op-other"_s}) {
        junk.followsOperationIds = {followed};
        QCOMPARE(test::thrownMessage<StorageError>([&] { m_store->saveMailCommand(junk, 0); }), heldText);
    }
    QCOMPARE(m_store->mailCommand(junk.id), std::nullopt);
    junk.followsOperationIds = {trash.id};
    m_store->saveMailCommand(junk, 0);
    // The archive, the trash and the junk all hold m1 at once, since following an operation does
    // not release its hold.
    QCOMPARE(count(u"SELECT COUNT(*) FROM mail_command_sources WHERE owner = ? AND email_id = 'm1' AND active = 1"_s),
             3);
}

// With several messages, each may be held by a different operation, and the new one must name the
// holders of all of them.
void TstEmailMailCommandRecords::aFollowerOfTwoOperationsNamesBoth()
{
    const EmailMailCommandEntry first = withId(entry(u"archive"_s, {message(u"m1"_s)}), u"op-first"_s, 0);
    const EmailMailCommandEntry second = withId(entry(u"archive"_s, {message(u"m2"_s)}), u"op-second"_s, 0);
    m_store->saveMailCommand(first, 0);
    m_store->saveMailCommand(second, 0);

    // A change of both messages must follow both holders: either alone passes over the other.
    EmailMailCommandEntry trash = withId(entry(u"trash"_s, {message(u"m1"_s), message(u"m2"_s)}), u"op-trash"_s, 0);
    for (const QString &followed : {first.id, second.id}) {
        trash.followsOperationIds = {followed};
        // Naming op-first covers m1 but leaves m2 held by op-second, and the other way round, so
        // both attempts fail.
        QCOMPARE(test::thrownMessage<StorageError>([&] { m_store->saveMailCommand(trash, 0); }), heldText);
    }
    trash.followsOperationIds = {first.id, second.id};
    m_store->saveMailCommand(trash, 0);
    QCOMPARE(m_store->mailCommand(trash.id)->followsOperationIds, (QStringList{first.id, second.id}));

    // Stored so that an earlier build, which reads one id, follows the latest of them; and an
    // entry that build stored, with its one id, reads back following that one.
    const QJsonObject written = trash.toJson();
    // The older single field holds the last id of the list, so the order in which followers are
    // named is part of the stored format.
    QCOMPARE(written.value(u"followsOperationId"_s).toString(), second.id);
    QJsonObject earlier = written;
    earlier.remove(u"followsOperationIds"_s);
    QCOMPARE(EmailMailCommandEntry::fromJson(earlier).followsOperationIds, QStringList{second.id});
    earlier.remove(u"followsOperationId"_s);
    // With neither field present the entry follows nothing, which is how entries without a
    // predecessor read.
    QVERIFY(EmailMailCommandEntry::fromJson(earlier).followsOperationIds.isEmpty());
    trash.followsOperationIds = {first.id};
    // The list is written only when there is more than one id. A single one fits the older field
    // and must still survive the round trip.
    QVERIFY(!trash.toJson().contains(u"followsOperationIds"_s));
    QCOMPARE(EmailMailCommandEntry::fromJson(trash.toJson()), trash);
}

// Each draft has one send that counts as its latest, and only that one may be discarded. Both
// sends here use the fixture's draft and so share its id.
void TstEmailMailCommandRecords::latestSendOfADraft()
{
    EmailMailCommandEntry first = withId(entry(u"send"_s), u"native-send-1"_s, 0);
    first.send = sendCommand(u"failed"_s);
    m_store->saveMailCommand(first, 0);
    QCOMPARE(m_store->latestSendEntry(first.draft->id), first);

    // A discard may extend the failed send only while it is the draft's latest send.
    EmailMailCommandEntry retry = withId(entry(u"send"_s), u"native-send-2"_s, 0);
    m_store->saveMailCommand(retry, 0);
    QCOMPARE(m_store->latestSendEntry(first.draft->id)->id, retry.id);
    // A draft without sends gives no entry and raises no error.
    QCOMPARE(m_store->latestSendEntry(u"draft:other"_s), std::nullopt);

    // The revision is correct and the failed send is unchanged otherwise, so the retry alone is
    // the reason for the refusal.
    EmailMailCommandEntry discarding = first;
    discarding.revision = 2;
    discarding.discardIntent = discardIntent();
    QCOMPARE(test::thrownMessage<StorageError>([&] { m_store->saveMailCommand(discarding, 1); }),
             u"This draft's send or discard request changed. Review its current state."_s);
    QCOMPARE(m_store->mailCommand(first.id), first);
}

// The index of sends by draft is rebuilt from the stored entries when its version row is missing,
// and left alone once that row exists.
void TstEmailMailCommandRecords::backfillsTheSendIndexOnce()
{
    EmailMailCommandEntry early = withId(entry(u"send"_s), u"native-send-b"_s, 0);
    early.createdAt = Date::fromEpochMilliseconds(1'000);
    early.updatedAt = early.createdAt;
    EmailMailCommandEntry late = withId(entry(u"send"_s), u"native-send-a"_s, 0);
    late.createdAt = Date::fromEpochMilliseconds(2'000);
    late.updatedAt = late.createdAt;
    // The later send is saved first and has the smaller id, so neither the order of saving nor the
    // order of ids could pick it. Only its time makes it the latest.
    m_store->saveMailCommand(late, 0);
    m_store->saveMailCommand(early, 0);
    {
        // A database written before the index existed.
        std::lock_guard guard(Access::lock(*m_store));
        // Both tables have to be emptied: the missing version row is what asks for a rebuild, and
        // the missing index rows show that it took place. The braces release the lock before the
        // store is called again.
        Access::execute(*m_store, u"DELETE FROM mail_send_drafts"_s);
        Access::execute(*m_store, u"DELETE FROM mail_send_index_versions"_s);
    }

    // This lookup triggers the rebuild, and the checks that follow read what it wrote.
    QCOMPARE(m_store->latestSendEntry(late.draft->id)->id, late.id);
    QCOMPARE(count(u"SELECT version FROM mail_send_index_versions WHERE owner = ?"_s), 1);
    // The sequence is derived from the entry's time: 2'000 milliseconds become 2'000'000, above
    // the 1'000'000 of the earlier send.
    QCOMPARE(count(u"SELECT sequence FROM mail_send_drafts WHERE owner = ? AND command_id = 'native-send-a'"_s),
             2'000'000);

    {
        std::lock_guard guard(Access::lock(*m_store));
        // Removes one index row but keeps the version row, so a second rebuild would show as two
        // rows in the count below.
        Access::execute(*m_store, u"DELETE FROM mail_send_drafts WHERE command_id = 'native-send-b'"_s);
    }
    QCOMPARE(m_store->latestSendEntry(late.draft->id)->id, late.id);
    QCOMPARE(count(u"SELECT COUNT(*) FROM mail_send_drafts WHERE owner = ?"_s), 1);
}

// A record is sealed to its own identity, so a row filed under another id must not open. All three
// ways of reading have to raise an error instead of returning nothing or skipping the row.
void TstEmailMailCommandRecords::refusesRowsItCannotVerify()
{
    const EmailMailCommandEntry send = withId(entry(u"send"_s), u"native-send-1"_s, 0);
    m_store->saveMailCommand(send, 0);
    {
        // The index points at a record that is gone, and a sealed row is moved to another identity.
        std::lock_guard guard(Access::lock(*m_store));
        Access::execute(
            *m_store,
            u"INSERT INTO mail_send_drafts(owner, draft_id, command_id, sequence) VALUES (?, ?, 'gone', 99)"_s,
            {owner, send.draft->id});
        // Now neither index row leads to a record: 'gone' never existed, and native-send-1 is
        // stored under another id.
        Access::execute(*m_store, u"UPDATE records SET entity_id = 'moved' WHERE entity_id = 'native-send-1'"_s);
    }
    // An empty result here would claim that the draft was never sent, and it might then be sent
    // again.
    QVERIFY_THROWS_EXCEPTION(EmailLocalEncryptionError, m_store->latestSendEntry(send.draft->id));
    QVERIFY_THROWS_EXCEPTION(EmailLocalEncryptionError, m_store->mailCommand(u"moved"_s));
    // One unreadable row fails the whole page, so a damaged list is not mistaken for a complete
    // one.
    QVERIFY_THROWS_EXCEPTION(EmailLocalEncryptionError, m_store->mailCommands(0));
}

QTEST_GUILESS_MAIN(TstEmailMailCommandRecords)
#include "tst_EmailMailCommandRecords.moc"
