/*
 * Exercises the actor that holds the current mailbox snapshot and passes changes on to the
 * projection store. A call returns a task; once awaited, it yields the new snapshot or reports the
 * failure, and currentSnapshot must then agree with what was reported. The tests cover the order
 * of overlapping calls, what stays in memory when the store refuses, and the restoring of draft
 * backups. The last two compare the addresses of list elements to prove that changes are made in
 * place, so they depend on who still shares a list at each step.
 */
#include "WorkspaceFixture.h"

#include "RawDatabase.h"
#include "core/model/EmailMessageLabelRules.h"
#include "core/store/EmailStorageHelpers.h"
#include "core/workspace/EmailWorkspaceActor.h"
#include "tests/support/AwaitTask.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;
using halvic::test::workspaceMessage;

namespace {

// The date is fixed and the rest follows from the arguments, so two drafts made with the same ID
// and subject have the same content. That lets a test build a draft again instead of keeping it.
EmailDraftWorkItem draft(const QString &id, const QString &subject = u"Draft"_s)
{
    EmailDraftWorkItem item;
    item.id = id;
    item.sourceThreadID = u"thread-"_s + id;
    item.accountId = u"acct-1"_s;
    item.subject = subject;
    item.updatedAt = Date(800000000);
    return item;
}

// Runs the call and gives back the display text of whatever it threw, or an empty string if it
// returned normally. Callers therefore read an empty result as "nothing was thrown".
QString failureText(const std::function<void()> &call)
{
    try {
        call();
    } catch (...) {
        return emailDisplayMessage(std::current_exception());
    }
    return {};
}

} // namespace

class TstEmailWorkspaceActor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds the tests through these slots; one ending in _data supplies the rows for the
    // slot it is named after.
    void changesRunInCallOrder();
    void storeFailures_data();
    void storeFailures();
    void draftsStayInMemoryWhenTheStoreFails();
    void adoptionStamp_data();
    void adoptionStamp();
    void adoptAndPersistRestampsAndHoldsOnFailure();
    void removeAccountsReportsRemovedMessages();
    void restoreReadsAtMostTheLimit_data();
    void restoreReadsAtMostTheLimit();
    void restoreAppendsOnlyMissingDrafts();
    void aChangeTakesTheHeldSnapshotAndGivesItBackOnFailure();
    void changesReachTheScreensCopyAsPatches_data();
    void changesReachTheScreensCopyAsPatches();
};

void TstEmailWorkspaceActor::changesRunInCallOrder()
{
    test::WorkspaceFixture fixture;
    EmailWorkspaceActor actor(EmailProjectionStore::emptySnapshot(), fixture.store);
    // Started without waiting in between: the removal must see the saved page.
    QCoro::Task<EmailWorkspaceSnapshot> save =
        actor.saveBackendPage({workspaceMessage(u"m1"_s), workspaceMessage(u"m2"_s)});
    // Both tasks are now under way and neither has been awaited. If the removal ran first, m1
    // would not be there to remove and the save would bring it back.
    QCoro::Task<EmailWorkspaceActor::Outcome> remove = actor.removeMessages({u"m1"_s});
    // The save still reports both messages: its result is the snapshot as it stood after its own
    // change, not after the removal that followed.
    QCOMPARE(awaitTask(std::move(save)).messages.size(), 2);
    const EmailWorkspaceActor::Outcome removed = awaitTask(std::move(remove));
    QVERIFY(!removed.failed());
    QCOMPARE(removed.snapshot.messages.size(), 1);
    QCOMPARE(removed.snapshot.messages.first().id, u"m2"_s);
    // Three views must agree after the removal: the outcome, the snapshot held by the actor and
    // what the store loads.
    QCOMPARE(awaitTask(actor.currentSnapshot()), removed.snapshot);
    QCOMPARE(fixture.store->loadSnapshot(false).messages, removed.snapshot.messages);
    awaitTask(actor.flushPendingWrites());
}

void TstEmailWorkspaceActor::storeFailures_data()
{
    QTest::addColumn<QString>("operation");
    // The operations differ in how they report a failure. The two marked true return a bare
    // snapshot and can only throw; the others return an outcome with room for an error beside the
    // snapshot.
    QTest::addColumn<bool>("throws");
    QTest::newRow("saveBackendPage") << u"saveBackendPage"_s << true;
    QTest::newRow("restoreMessageMembership") << u"restoreMessageMembership"_s << true;
    QTest::newRow("removeMessages") << u"removeMessages"_s << false;
    QTest::newRow("applyMessageActions") << u"applyMessageActions"_s << false;
    QTest::newRow("mergeMessages") << u"mergeMessages"_s << false;
    QTest::newRow("prune") << u"prune"_s << false;
    QTest::newRow("removeAccounts") << u"removeAccounts"_s << false;
}

void TstEmailWorkspaceActor::storeFailures()
{
    QFETCH(QString, operation);
    QFETCH(bool, throws);
    // A store that keeps the snapshot in the defaults and mirrors it to a shared file: it reads
    // the workspace fine, but every save fails once the shared folder has become a plain file.
    test::WorkspaceFixture fixture;
    const QString sharedFolder = fixture.dir.filePath(u"shared"_s);
    QVERIFY(QDir().mkpath(sharedFolder));
    const auto store = std::make_shared<EmailProjectionStore>(
        fixture.defaults.get(), EmailProjectionStore::workspaceSnapshotKey,
        QUrl::fromLocalFile(sharedFolder + u"/snapshot.json"_s), std::nullopt, std::nullopt, std::nullopt,
        std::make_shared<EmailKeychainLocalKeys>(fixture.keychain), std::nullopt);
    EmailWorkspaceActor actor(EmailProjectionStore::emptySnapshot(), store);
    // This save has to succeed, so it runs while the shared folder still exists. It provides the
    // state that the later failures must leave as it was.
    const EmailWorkspaceSnapshot before = awaitTask(actor.saveBackendPage({workspaceMessage(u"m1"_s, 10)}));
    // The folder has to go first, since a file cannot be created under the name of an existing
    // folder.
    QVERIFY(QDir(sharedFolder).removeRecursively());
    QFile blocker(sharedFolder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const ChunkedList<EmailMessageProjection> page{workspaceMessage(u"m9"_s, 20)};
    // Stays empty if the operation throws before its result is assigned, which the checks below
    // use to tell a throw from a returned snapshot.
    std::optional<EmailWorkspaceSnapshot> returned;
    std::exception_ptr reported;
    const QString thrown = failureText([&] {
        if (operation == u"saveBackendPage"_s) {
            returned = awaitTask(actor.saveBackendPage(page));
        } else if (operation == u"restoreMessageMembership"_s) {
            returned = awaitTask(actor.restoreMessageMembership(page));
        } else if (operation == u"removeMessages"_s) {
            const auto outcome = awaitTask(actor.removeMessages({u"m1"_s}));
            returned = outcome.snapshot;
            reported = outcome.error;
        } else if (operation == u"applyMessageActions"_s) {
            // The request carries the message as the actor holds it, taken from the snapshot of
            // the save that succeeded.
            const QList<MailMessageActionRequest> requests{{MailMessageAction::flag, before.messages.first()}};
            const auto outcome = awaitTask(actor.applyMessageActions(requests));
            returned = outcome.snapshot;
            reported = outcome.error;
        } else if (operation == u"mergeMessages"_s) {
            const auto outcome = awaitTask(actor.mergeMessages(page));
            returned = outcome.snapshot;
            reported = outcome.error;
        } else if (operation == u"prune"_s) {
            // The cutoff of 15 lies above the 10 that m1 was made with, so the prune has a message
            // to drop and a change to save.
            const auto outcome = awaitTask(actor.prune(Date(15)));
            returned = outcome.snapshot;
            reported = outcome.error;
        } else if (operation == u"removeAccounts"_s) {
            const auto outcome = awaitTask(actor.removeAccounts({u"gmail:acct-1"_s}));
            // Nothing was removed in the end, so no IDs may be reported. If this check fails it
            // leaves only the lambda; the error then stays unset and the check on it below ends
            // the test.
            QVERIFY(outcome.removedMessageIDs.isEmpty());
            returned = outcome.snapshot;
            reported = outcome.error;
        }
    });

    if (throws) {
        QVERIFY(!thrown.isEmpty());
        QVERIFY(!returned);
    } else {
        // Not thrown, but not hidden either: the failure comes back with the unchanged snapshot.
        QVERIFY(thrown.isEmpty());
        QVERIFY(reported);
        QVERIFY(!emailDisplayMessage(reported).isEmpty());
        QCOMPARE(*returned, before);
    }
    // However the failure was reported, the actor must still hold the state from before the call.
    QCOMPARE(awaitTask(actor.currentSnapshot()), before);
}

void TstEmailWorkspaceActor::draftsStayInMemoryWhenTheStoreFails()
{
    test::WorkspaceFixture fixture;
    EmailWorkspaceSnapshot initial = EmailProjectionStore::emptySnapshot();
    // These drafts reach the actor through its constructor alone; the store has not saved them.
    initial.drafts = {draft(u"d1"_s), draft(u"d2"_s), draft(u"d3"_s)};
    EmailWorkspaceActor actor(initial, fixture.store);
    // Without an active owner the store refuses to save, which provides the failure for the update
    // below.
    fixture.store->activateOwner(std::nullopt);

    // The list mixes new and known drafts on purpose: d2 is already held, while d4 and d5 are not,
    // and d2 stands between them.
    const EmailWorkspaceActor::Outcome outcome =
        awaitTask(actor.updateDrafts({draft(u"d4"_s), draft(u"d2"_s, u"Edited"_s), draft(u"d5"_s)}));
    QVERIFY(outcome.failed());
    QStringList order;
    for (const EmailDraftWorkItem &item : outcome.snapshot.drafts)
        order.append(item.id);
    // A known draft is replaced where it stands and new ones go to the end in the order given, so
    // d2 stays second although it was passed after d4.
    QCOMPARE(order, (QStringList{u"d1"_s, u"d2"_s, u"d3"_s, u"d4"_s, u"d5"_s}));
    QCOMPARE(outcome.snapshot.drafts.at(1).subject, u"Edited"_s);
    // The edits are kept although saving failed, unlike the mailbox changes above, which go back
    // to the earlier snapshot. What the user typed is not lost with the write.
    QCOMPARE(awaitTask(actor.currentSnapshot()), outcome.snapshot);
}

void TstEmailWorkspaceActor::adoptionStamp_data()
{
    QTest::addColumn<double>("age");
    QTest::addColumn<bool>("restamped");
    QTest::newRow("half a second old") << 0.5 << false;
    QTest::newRow("exactly one second old") << 1.0 << false;
    // The limit is strict: at 1.0 seconds the date is kept, and at 1.001 it is replaced by the
    // current time.
    QTest::newRow("just over a second old") << 1.001 << true;
    QTest::newRow("five seconds old") << 5.0 << true;
    // A negative age puts the date ahead: with now at 5000, an age of -30 gives 5030, which is
    // kept.
    QTest::newRow("in the future") << -30.0 << false;
}

void TstEmailWorkspaceActor::adoptionStamp()
{
    QFETCH(double, age);
    QFETCH(bool, restamped);
    const Date now(5000);
    EmailWorkspaceSnapshot snapshot = EmailProjectionStore::emptySnapshot();
    snapshot.updatedAt = now.addingSeconds(-age);
    // The current time is passed in, so the result depends on the two dates alone and not on how
    // long the test takes.
    const EmailWorkspaceSnapshot result = EmailWorkspaceActor::stamped(snapshot, now);
    QCOMPARE(result.updatedAt, restamped ? now : snapshot.updatedAt);
}

void TstEmailWorkspaceActor::adoptAndPersistRestampsAndHoldsOnFailure()
{
    test::WorkspaceFixture fixture;
    EmailWorkspaceActor actor(EmailProjectionStore::emptySnapshot(), fixture.store);
    EmailWorkspaceSnapshot old = EmailProjectionStore::emptySnapshot();
    old.messages = {workspaceMessage(u"m1"_s)};
    // Five seconds is well past the one second that is tolerated, so this snapshot must get a new
    // date when adopted.
    old.updatedAt = Date::now().addingSeconds(-5);
    // Taken before the call, so a new stamp is at or after it, while the old date lies five
    // seconds earlier.
    const Date before = Date::now();

    const EmailWorkspaceActor::Outcome saved = awaitTask(actor.adoptAndPersist(old));
    QVERIFY(!saved.failed());
    QVERIFY(saved.snapshot.updatedAt >= before);
    QCOMPARE(fixture.store->loadSnapshot(false).messages, old.messages);

    fixture.store->activateOwner(std::nullopt);
    // The copy still has the old date, so the check on the stamp below shows that it is renewed
    // even when saving fails.
    EmailWorkspaceSnapshot next = old;
    next.messages.append(workspaceMessage(u"m2"_s));
    const EmailWorkspaceActor::Outcome held = awaitTask(actor.adoptAndPersist(next));
    QVERIFY(held.failed());
    // The new messages are held in memory although the store refused them, so the actor goes on
    // with the adopted snapshot.
    QCOMPARE(held.snapshot.messages, next.messages);
    QVERIFY(held.snapshot.updatedAt >= before);
    QCOMPARE(awaitTask(actor.currentSnapshot()), held.snapshot);
}

void TstEmailWorkspaceActor::removeAccountsReportsRemovedMessages()
{
    test::WorkspaceFixture fixture;
    EmailWorkspaceActor actor(EmailProjectionStore::emptySnapshot(), fixture.store);
    awaitTask(
        actor.saveBackendPage({workspaceMessage(u"m1"_s, 1, u"acct-1"_s), workspaceMessage(u"m2"_s, 2, u"acct-2"_s)}));
    // The removal names the account with its provider in front, while the message carries plain
    // "acct-2"; both forms must mean the same account.
    const EmailWorkspaceActor::AccountRemovalOutcome outcome = awaitTask(actor.removeAccounts({u"gmail:acct-2"_s}));
    QVERIFY(!outcome.failed());
    // The caller learns which messages went with the account; m1 belongs to acct-1 and must not be
    // listed.
    QCOMPARE(outcome.removedMessageIDs, QStringList{u"m2"_s});
    QCOMPARE(outcome.snapshot.messages.size(), 1);
    QCOMPARE(awaitTask(actor.currentSnapshot()), outcome.snapshot);
}

void TstEmailWorkspaceActor::restoreReadsAtMostTheLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("read");
    QTest::newRow("one byte over the limit") << EmailWorkspaceActor::draftBackupByteLimit + 1 << false;
    // The limit itself is still allowed, so one byte decides between the two rows.
    QTest::newRow("exactly the limit") << EmailWorkspaceActor::draftBackupByteLimit << true;
}

void TstEmailWorkspaceActor::restoreReadsAtMostTheLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, read);
    test::WorkspaceFixture fixture;
    EmailWorkspaceActor actor(EmailProjectionStore::emptySnapshot(), fixture.store);
    QFile file(fixture.dir.filePath(u"backup.halvicdrafts"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Resizing gives the file its exact length without building that much content in memory.
    QVERIFY(file.resize(size));
    file.close();
    // A session of another sign-in: the store's gate names it, so its text shows the store was reached.
    const EmailOverviewCacheSession stale{test::WorkspaceFixture::owner, QUuid::createUuid()};
    const QString text =
        failureText([&] { awaitTask(actor.restoreDraftBackup(QUrl::fromLocalFile(file.fileName()), stale)); });
    // The store's own refusal appears only if the file was read and handed on. One byte over the
    // limit, the call has to fail earlier and with another text.
    QCOMPARE(text == EmailProjectionStore::Refusal::draftRestore, read);
    // Both rows must fail: a file that is too large may not be passed over in silence.
    QVERIFY(!text.isEmpty());
    QVERIFY(awaitTask(actor.currentSnapshot()).drafts.isEmpty());
}

void TstEmailWorkspaceActor::restoreAppendsOnlyMissingDrafts()
{
    test::WorkspaceFixture source;
    EmailWorkspaceActor sourceActor(EmailProjectionStore::emptySnapshot(), source.store);
    // The source holds both drafts before the export, with the same IDs that the backup then
    // carries.
    QVERIFY(!awaitTask(sourceActor.updateDrafts({draft(u"d1"_s), draft(u"d2"_s)})).failed());
    const EmailSQLiteStore::DraftFile backup =
        awaitTask(sourceActor.exportDrafts({draft(u"d1"_s), draft(u"d2"_s)}, *source.store->currentSession(), true));
    const QString path = source.dir.filePath(u"drafts.backup"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(backup.data);
    file.close();

    // The same owner on another database, whose workspace already shows d1.
    test::WorkspaceFixture target;
    // The target's store takes its local keys from the source's keychain, while its own folder
    // below keeps the two databases apart.
    target.keychain = source.keychain;
    target.store = std::make_shared<EmailProjectionStore>(
        target.defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
        QUrl::fromLocalFile(target.dir.filePath(u"other-tenants"_s)), std::nullopt,
        std::make_shared<EmailKeychainLocalKeys>(source.keychain), std::nullopt);
    // The replaced store starts without the fixture's owner, and the session read from it below is
    // dereferenced without a check.
    target.store->activateOwner(test::WorkspaceFixture::owner);
    // Only the actor is given this d1; the target's store does not have it. Store and actor thus
    // start out different, which the counts below rely on.
    EmailWorkspaceSnapshot shown = EmailProjectionStore::emptySnapshot();
    shown.drafts = {draft(u"d1"_s, u"Shown"_s)};
    EmailWorkspaceActor actor(shown, target.store);

    const EmailSQLiteStore::DraftRestore restore =
        awaitTask(actor.restoreDraftBackup(QUrl::fromLocalFile(path), *target.store->currentSession()));
    // The store restores both drafts, because neither was in its database. The actor then adds
    // only d2, since it already shows a d1.
    QCOMPARE(restore.restored.size(), 2);
    const EmailWorkspaceSnapshot after = awaitTask(actor.currentSnapshot());
    QCOMPARE(after.drafts.size(), 2);
    // The draft on screen wins over the one in the backup, whose subject is "Draft".
    QCOMPARE(after.drafts.at(0).subject, u"Shown"_s);
    QCOMPARE(after.drafts.at(1).id, u"d2"_s);
}

void TstEmailWorkspaceActor::aChangeTakesTheHeldSnapshotAndGivesItBackOnFailure()
{
    test::WorkspaceFixture fixture;
    EmailWorkspaceActor actor(EmailProjectionStore::emptySnapshot(), fixture.store);
    awaitTask(actor.saveBackendPage(
        {workspaceMessage(u"m1"_s, 10), workspaceMessage(u"m2"_s, 20), workspaceMessage(u"m3"_s, 30)}));
    // Where the lists live, noted without holding them: only the actor and the store's cache do.
    const auto whereTheListsAre = [&] {
        const EmailWorkspaceSnapshot current = awaitTask(actor.currentSnapshot());
        // The pointers serve as marks of where the lists live and are only compared, never
        // followed. Copies of a snapshot share their lists, so the address stays the same until a
        // list is copied.
        return std::pair{&current.messages.constFirst(), &current.threads.constFirst()};
    };
    // The watcher of an awaited operation keeps its result (a copy of the snapshot) until it is
    // deleted on the next turn of the event loop.
    const auto settle = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
    const auto lists = whereTheListsAre();
    settle();

    // The actor hands its snapshot to the store for the change: with nobody else holding the
    // lists, the change is made where they are, without copying the mailbox.
    const EmailMessageProjection second = awaitTask(actor.currentSnapshot()).messages.at(1);
    // Reading the message above left another copy of the snapshot waiting for deletion. While it
    // shares the lists, a change would have to copy them and the addresses would differ.
    settle();
    EmailWorkspaceSnapshot before;
    {
        // The outcome shares the actor's lists too, so it lives in a block of its own and is gone
        // before the next change is made.
        const EmailWorkspaceActor::Outcome flagged =
            awaitTask(actor.applyMessageActions({{MailMessageAction::flag, second}}));
        QVERIFY(!flagged.failed());
        QVERIFY(flagged.snapshot.messages.at(1).isFlagged);
        // The flag is set and yet both lists are where they were, which shows that neither was
        // copied.
        QCOMPARE(std::pair(&flagged.snapshot.messages.constFirst(), &flagged.snapshot.threads.constFirst()), lists);
        QCOMPARE(awaitTask(actor.currentSnapshot()), flagged.snapshot);
        // Lists of their own, so that a change left inside the held ones would show as a difference.
        before = flagged.snapshot;
        // Building the list from its elements gives it storage of its own, where assigning it
        // would only share the old one.
        before.messages = ChunkedList<EmailMessageProjection>(before.messages.cbegin(), before.messages.cend());
        before.threads = ChunkedList<EmailThreadProjection>(before.threads.cbegin(), before.threads.cend());
    }
    settle();

    // Every row write now fails: after the change was made in the cache, which must be undone.
    {
        // The second connection to the database file lives only in this block, so it is gone
        // before the actor writes again.
        test::RawDatabase database(fixture.store->ownedDatabase()->url().toLocalFile());
        database.exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON records BEGIN SELECT RAISE(ABORT, 'full'); END;"
                      "CREATE TRIGGER refuse_update BEFORE UPDATE ON records BEGIN SELECT RAISE(ABORT, 'full'); END");
    }
    // Two different messages are changed, so giving the snapshot back means undoing more than a
    // single row. The first request takes back the flag set earlier, which must therefore still be
    // set afterwards.
    const EmailWorkspaceActor::Outcome failed = awaitTask(actor.applyMessageActions(
        {{MailMessageAction::unflag, before.messages.at(1)}, {MailMessageAction::markUnread, before.messages.at(2)}}));
    QVERIFY(failed.failed());
    QCOMPARE(failed.snapshot, before);
    // The actor itself must have taken the lists back, not just put them into the outcome.
    QCOMPARE(awaitTask(actor.currentSnapshot()), before);
    // Given back, not read again: the very lists the actor held.
    QCOMPARE(std::pair(&failed.snapshot.messages.constFirst(), &failed.snapshot.threads.constFirst()), lists);
    // And nothing of the change was stored.
    QCOMPARE(fixture.store->loadSnapshot(false).messages, before.messages);
}

namespace {

/// An archive of `message`, as recorded and then answered by the cloud: confirmed and applied.
std::pair<EmailMailCommandEntry, EmailMailCommandEntry> answeredArchive(const EmailMessageProjection &message)
{
    // The first entry of the pair is the command as it stood before the answer. It has no cloud
    // record yet.
    EmailMailCommandEntry recorded;
    recorded.id = u"op-1"_s;
    recorded.owner = test::WorkspaceFixture::owner;
    recorded.action = u"archive"_s;
    recorded.createdAt = Date::fromEpochMilliseconds(1'765'000'001'000);
    recorded.updatedAt = recorded.createdAt;
    recorded.messages = {message};
    MailboxCommandRecord::Source source;
    source.emailId = message.id;
    source.accountId = message.accountId;
    source.providerMessageId = message.providerMessageId.toString();
    // The source is marked both as confirmed by the cloud and as applied to the mailbox.
    source.status = u"confirmed"_s;
    source.projection = u"applied"_s;
    MailboxCommandRecord record;
    record.schemaVersion = 1;
    record.id = u"cmd-op-1"_s;
    // This ID links the cloud's record to the local entry "op-1"; the record's own ID is a
    // different one.
    record.operationId = recorded.id;
    record.action = recorded.action;
    record.revision = 1;
    record.status = u"confirmed"_s;
    // One second after the entry was recorded: 1,765,000,002,000 against 1,765,000,001,000
    // milliseconds.
    record.createdAt = 1'765'000'002'000;
    record.updatedAt = 1'765'000'002'000;
    record.sources = {source};
    // Starting from a copy keeps the ID, owner and messages equal, so both entries describe the
    // same command and differ only in revision and answer.
    EmailMailCommandEntry answered = recorded;
    answered.revision = 2;
    answered.mailbox = record;
    return {recorded, answered};
}

/// The same snapshot in lists of its own, as the screen keeps it.
EmailWorkspaceSnapshot ownCopy(EmailWorkspaceSnapshot snapshot)
{
    // The parameter is already a copy, but one that shares its lists with the caller. Going
    // through the elements is what separates them.
    snapshot.messages = ChunkedList<EmailMessageProjection>(snapshot.messages.cbegin(), snapshot.messages.cend());
    snapshot.threads = ChunkedList<EmailThreadProjection>(snapshot.threads.cbegin(), snapshot.threads.cend());
    return snapshot;
}

} // namespace

void TstEmailWorkspaceActor::changesReachTheScreensCopyAsPatches_data()
{
    // The two columns are independent: which operation makes the change, and whether the database
    // refuses it. The four rows cover their combinations.
    QTest::addColumn<bool>("receipt");
    QTest::addColumn<bool>("fails");
    QTest::newRow("flag") << false << false;
    QTest::newRow("flag refused by the database") << false << true;
    QTest::newRow("archive receipt") << true << false;
    QTest::newRow("archive receipt refused by the database") << true << true;
}

void TstEmailWorkspaceActor::changesReachTheScreensCopyAsPatches()
{
    QFETCH(bool, receipt);
    QFETCH(bool, fails);
    test::WorkspaceFixture fixture;
    EmailWorkspaceActor actor(EmailProjectionStore::emptySnapshot(), fixture.store);
    awaitTask(actor.saveBackendPage(
        {workspaceMessage(u"m1"_s, 10), workspaceMessage(u"m2"_s, 20), workspaceMessage(u"m3"_s, 30)}));
    const auto settle = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
    // The screen holds a copy of its own; the actor and the store's cache share theirs.
    EmailWorkspaceSnapshot screen = ownCopy(awaitTask(actor.currentSnapshot()));
    settle();
    // Separate from the screen's lists as well, since a patch changes those in place and would
    // otherwise change the reference along with them.
    const EmailWorkspaceSnapshot before = ownCopy(screen);
    // Noted so that the end of the test can show that the patch was applied to these lists and not
    // to copies.
    const auto screenLists = std::pair(&screen.messages.constFirst(), &screen.threads.constFirst());
    const auto actorLists = [&] {
        const EmailWorkspaceSnapshot current = awaitTask(actor.currentSnapshot());
        return std::pair(&current.messages.constFirst(), &current.threads.constFirst());
    };
    const auto lists = actorLists();
    // The call above leaves a copy of the snapshot behind, which must be gone before the change is
    // made, or the lists would be copied.
    settle();
    const EmailMessageProjection target = screen.messages.at(1);
    const EmailOverviewCacheSession session = *fixture.store->currentSession();
    const auto [recorded, answered] = answeredArchive(target);
    if (receipt) {
        // The saves build on each other: the entry is first stored against revision 0, and the
        // answer, which has revision 2, then against revision 1. The receipt needs both in the
        // store.
        fixture.store->saveMailCommand(recorded, 0, session);
        fixture.store->saveMailCommand(answered, 1, session);
    }
    if (fails) {
        // The triggers are added after the commands are saved, so they can refuse only the change
        // being tested.
        test::RawDatabase database(fixture.store->ownedDatabase()->url().toLocalFile());
        database.exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON records BEGIN SELECT RAISE(ABORT, 'full'); END;"
                      "CREATE TRIGGER refuse_update BEFORE UPDATE ON records BEGIN SELECT RAISE(ABORT, 'full'); END");
    }

    // Both operations put their results into these three variables, so that the checks below need
    // not know which one ran.
    std::optional<EmailWorkspaceSnapshot> result;
    std::optional<EmailWorkspaceSnapshotPatch> patch;
    QString failure;
    // Applying a receipt reports a failure by throwing, while message actions return it in the
    // outcome; both end up as text in failure.
    if (receipt) {
        failure = failureText([&] {
            EmailWorkspaceActor::ReceiptOutcome outcome = awaitTask(actor.applyMailCommandReceipt(answered, session));
            // Applying the receipt moves the entry on by one more revision, from 2 to 3. If this
            // check fails it leaves only the lambda, so result stays empty and a later check stops
            // the test.
            QCOMPARE(outcome.entry.revision, answered.revision + 1);
            result = std::move(outcome.snapshot);
            patch = std::move(outcome.patch);
        });
    } else {
        EmailWorkspaceActor::Outcome outcome =
            awaitTask(actor.applyMessageActions({{MailMessageAction::flag, target}}));
        if (outcome.failed())
            failure = u"failed"_s;
        else
            result = std::move(outcome.snapshot);
        // Moved out even after a failure, so that the check for a missing patch tests what the
        // actor returned.
        patch = std::move(outcome.patch);
    }
    settle();

    if (fails) {
        QVERIFY(!failure.isEmpty());
        QVERIFY(!patch);
        // Both copies as they were: the actor's given back (the very lists), the screen's untouched.
        const EmailWorkspaceSnapshot held = awaitTask(actor.currentSnapshot());
        // The reference has lists of its own, so a change left behind in the actor's lists would
        // show up here.
        QCOMPARE(held, before);
        QCOMPARE(std::pair(&held.messages.constFirst(), &held.threads.constFirst()), lists);
        QCOMPARE(screen, before);
        QCOMPARE(fixture.store->loadSnapshot(false).messages, before.messages);
        return;
    }
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Both are dereferenced below, so the test has to stop here if either is missing.
    QVERIFY(result && patch);
    const EmailMessageProjection changed = result->messages.at(1);
    // The expected message is worked out from the one read before the change, using the same rule
    // for a single action.
    QCOMPARE(changed, applying(target, receipt ? MailMessageAction::archive : MailMessageAction::flag));
    // The store changed its lists where they are, though the screen holds the same mailbox...
    QCOMPARE(std::pair(&result->messages.constFirst(), &result->threads.constFirst()), lists);
    // ...and the screen makes the same change to its own lists, ending equal.
    QVERIFY(patch->applyTo(screen));
    // Compares whole snapshots, so the patch has to carry over more than the changed message:
    // anything else the store altered would show as a difference.
    QCOMPARE(screen, *result);
    QCOMPARE(std::pair(&screen.messages.constFirst(), &screen.threads.constFirst()), screenLists);
    // The patch carries only what changed, one message and its thread, and not the mailbox of
    // three.
    QCOMPARE(patch->messages.size(), 1);
    QCOMPARE(patch->threads.size(), 1);
    // A patch applies once: the copy it made no longer matches what it started from.
    QVERIFY(!patch->applyTo(screen));
}

// Provides an application object without a GUI; the awaited tasks and the deferred deletions sent
// by settle rely on its events.
QTEST_GUILESS_MAIN(TstEmailWorkspaceActor)
#include "tst_EmailWorkspaceActor.moc"
