// The drafts room over the rooms' context: a composer's edits and their locks, the sending
// account of a draft, the drafts changed on screen that a snapshot of the store read before their
// writes must not undo, and the drafts kept at sign-out for the storage that was current then.
#include "WorkspaceFixture.h"

#include "core/workspace/EmailWorkspaceDrafts.h"
#include "core/workspace/EmailWorkspaceStorage.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/PoolWork.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;

using halvic::test::draftItem;

namespace {

EmailBackendAccount account(const QString &id, MailProvider provider, const QString &status = u"connected"_s)
{
    EmailBackendAccount a;
    a.id = id;
    a.provider = provider;
    a.email = id + u"@example.com"_s;
    a.status = status;
    return a;
}

// Everything is derived from the id, so two calls with the same id give equal values. The tests
// rely on this when they build an expected attachment list afresh instead of holding on to the
// first one.
EmailDraftAttachment attachment(const QString &id)
{
    EmailDraftAttachment a;
    a.id = id;
    a.fileName = id + u".txt"_s;
    a.contentType = u"text/plain"_s;
    return a;
}

// Starts from the store's own empty snapshot, so the drafts are all that it holds and a call with
// an empty list stands for a store that has no drafts yet.
EmailWorkspaceSnapshot withDrafts(const QList<EmailDraftWorkItem> &drafts)
{
    EmailWorkspaceSnapshot snapshot = EmailProjectionStore::emptySnapshot();
    snapshot.drafts = drafts;
    return snapshot;
}

/// The drafts room and the rooms it holds, over a context with the drafts' say in its snapshot.
struct DraftsRooms
{
    // The keeper captures this object and reads its drafts member, so a DraftsRooms must stay
    // where it was built; the tests hold it as a local and never copy it. setSnapshot passes
    // through the keeper, while takeSnapshot goes round it.
    DraftsRooms()
    {
        rooms.context.setDraftKeeper(
            [this](const EmailWorkspaceSnapshot &snapshot) { return drafts.keepingDraftsAheadOfStore(snapshot); });
    }

    /// Waits for every draft write handed over so far.
    void settle()
    {
        // The tail is null as long as nothing was handed over, and then there is nothing to wait
        // for. Writes queued after this call are not covered.
        if (const auto tail = drafts.persistenceTail())
            awaitTask(tail->waitQuietly());
    }

    // The order of these members matters: the rooms refer to the stores, the storage to the
    // context, and the drafts to both the context and the storage. C++ builds them from the top
    // and destroys them from the bottom, so each outlives what refers to it.
    test::WorkspaceFixture stores;
    test::ContextFixture rooms{stores};
    EmailWorkspaceContext &context = rooms.context;
    EmailWorkspaceStorage storage{context};
    EmailWorkspaceDrafts drafts{context, storage};
};

} // namespace

// Each test, and each data row of it, builds its own DraftsRooms, so no draft or store carries
// over from one to the next. A function ending in _data fills the table that the test of the same
// name fetches from, by column name.
class TstEmailWorkspaceDrafts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each data row as well, and also when a failed check has returned
    // early from the test body, so work on the pool does not run on into the next row.
    void cleanup() { test::finishPoolWork(); }
    void cleanupTestCase() { test::finishPoolWork(); }
    void lockedDraftsAreNeverEdited_data();
    void lockedDraftsAreNeverEdited();
    void editsWithdrawApprovalOnlyWhenSomethingChanged();
    void approveRejectAndRemoveAttachment();
    void sendingAccountSwitch_data();
    void sendingAccountSwitch();
    void aStaleSnapshotKeepsTheNewerDraft_data();
    void aStaleSnapshotKeepsTheNewerDraft();
    void draftsOfAnotherSignInAreNotKept();
    void keptDraftsAreWrittenAtSignOut();
    void keptDraftsThatCannotBeWrittenStay();
    void filesStagedAfterTheSessionReachOnlyItsKeptDrafts_data();
    void filesStagedAfterTheSessionReachOnlyItsKeptDrafts();
};

// These are the statuses in which a draft is locked: it is on its way, its outcome is not known,
// or it has gone out. In each of them the item must stay exactly as it is.
void TstEmailWorkspaceDrafts::lockedDraftsAreNeverEdited_data()
{
    QTest::addColumn<EmailDraftStatus>("status");
    QTest::newRow("sending") << EmailDraftStatus::sending;
    QTest::newRow("uncertain") << EmailDraftStatus::uncertain;
    QTest::newRow("sent") << EmailDraftStatus::sent;
}

void TstEmailWorkspaceDrafts::lockedDraftsAreNeverEdited()
{
    QFETCH(EmailDraftStatus, status);
    DraftsRooms r;
    // Both accounts are connected and of the same provider, so when the switch to acct-2 is
    // refused further down, the lock is the reason and not the target.
    r.context.setCachedConnections(
        {account(u"acct-1"_s, MailProvider::gmail), account(u"acct-2"_s, MailProvider::gmail)});
    EmailDraftWorkItem locked = draftItem(u"d1"_s, status);
    locked.attachments = {attachment(u"a1"_s)};
    r.drafts.upsertDraft(locked);
    // The draft's own write finishes before the tail is taken, so the comparison at the end
    // measures only what the refused edits did.
    r.settle();
    const auto tail = r.drafts.persistenceTail();

    // Each of these calls would change an unlocked draft: the recipients, subject and text differ,
    // attachment a1 exists and acct-2 could send. Only the account switch tells its caller about
    // the refusal; the others return silently, so the whole item is compared afterwards.
    r.drafts.updateDraft(u"d1"_s, {u"eve@example.com"_s}, {}, {}, u"Changed"_s, u"Changed"_s, std::nullopt);
    r.drafts.approveDraft(u"d1"_s);
    r.drafts.rejectDraft(u"d1"_s);
    r.drafts.removeAttachment(u"d1"_s, u"a1"_s);
    QVERIFY(!r.drafts.updateSendingAccount(u"d1"_s, u"acct-2"_s));
    QCOMPARE(*r.drafts.draft(u"d1"_s), locked);
    QCOMPARE(r.drafts.persistenceTail(), tail); // nothing was written
}

// An edit goes back to prepared only if a field differs from the draft held. An edit that changes
// nothing keeps the approval, yet still moves updatedAt on and queues a write.
void TstEmailWorkspaceDrafts::editsWithdrawApprovalOnlyWhenSomethingChanged()
{
    DraftsRooms r;
    const EmailDraftWorkItem approved = draftItem(u"d1"_s, EmailDraftStatus::approved);
    r.drafts.upsertDraft(approved);
    const auto tailBefore = r.drafts.persistenceTail();

    r.drafts.updateDraft(u"d1"_s, approved.to, approved.cc, approved.bcc, approved.subject, approved.plainText,
                         approved.htmlBody);
    QCOMPARE(r.drafts.draft(u"d1"_s)->status, EmailDraftStatus::approved);
    QVERIFY(r.drafts.draft(u"d1"_s)->updatedAt > approved.updatedAt);
    QVERIFY(r.drafts.persistenceTail() != tailBefore); // saved all the same

    // Copied from the first approved item, so it also carries that item's older updatedAt;
    // upsertDraft puts it in place all the same. Its HTML body is removed so that the next edit
    // differs from it in that one field only.
    EmailDraftWorkItem failed = approved;
    failed.status = EmailDraftStatus::failed;
    failed.errorMessage = u"Earlier failure"_s;
    failed.htmlBody.reset();
    r.drafts.upsertDraft(failed);
    // Absent and empty HTML are different bodies.
    r.drafts.updateDraft(u"d1"_s, failed.to, failed.cc, failed.bcc, failed.subject, failed.plainText, QString());
    // The change from no HTML to an empty string is enough to return the failed draft to prepared,
    // and the message of the earlier failure goes with it.
    QCOMPARE(r.drafts.draft(u"d1"_s)->status, EmailDraftStatus::prepared);
    QVERIFY(!r.drafts.draft(u"d1"_s)->errorMessage);
    QCOMPARE(r.drafts.draft(u"d1"_s)->htmlBody, std::optional<QString>(QString()));
    r.settle();
    // Several versions of d1 were queued by now. Once the tail is through, the store must hold one
    // draft, equal to the last version on screen.
    QCOMPARE(r.stores.store->loadSnapshot(false).drafts, QList<EmailDraftWorkItem>{*r.drafts.draft(u"d1"_s)});
}

// Follows one draft through failed, approved, prepared and rejected. Each step starts from the
// state the step before it left, so their order cannot be changed freely.
void TstEmailWorkspaceDrafts::approveRejectAndRemoveAttachment()
{
    DraftsRooms r;
    EmailDraftWorkItem failed = draftItem(u"d1"_s, EmailDraftStatus::failed);
    failed.errorMessage = u"Rate limited"_s;
    // The id a1 appears twice on purpose: removal goes by id and takes out every match, so three
    // attachments become one and a2 is left.
    failed.attachments = {attachment(u"a1"_s), attachment(u"a2"_s), attachment(u"a1"_s)};
    r.drafts.upsertDraft(failed);

    r.drafts.approveDraft(u"d1"_s);
    QCOMPARE(r.drafts.draft(u"d1"_s)->status, EmailDraftStatus::approved);
    QVERIFY(!r.drafts.draft(u"d1"_s)->errorMessage);

    // Removing an id that is not there leaves all three attachments, but it still withdraws the
    // approval given just before.
    r.drafts.removeAttachment(u"d1"_s, u"absent"_s);
    QCOMPARE(r.drafts.draft(u"d1"_s)->status, EmailDraftStatus::prepared);
    QCOMPARE(r.drafts.draft(u"d1"_s)->attachments.size(), 3);
    r.drafts.removeAttachment(u"d1"_s, u"a1"_s);
    QCOMPARE(r.drafts.draft(u"d1"_s)->attachments, QList<EmailDraftAttachment>{attachment(u"a2"_s)});

    // The draft has no error at this point, because the approval cleared it. One is put back to
    // show the difference between the two decisions: approving drops the message, rejecting keeps
    // it.
    EmailDraftWorkItem withError = *r.drafts.draft(u"d1"_s);
    withError.errorMessage = u"Kept"_s;
    r.drafts.upsertDraft(withError);
    r.drafts.rejectDraft(u"d1"_s);
    QCOMPARE(r.drafts.draft(u"d1"_s)->status, EmailDraftStatus::rejected);
    QCOMPARE(r.drafts.draft(u"d1"_s)->errorMessage, std::optional<QString>(u"Kept"_s));
}

// The expected column is the return value, which says whether the draft now sends from the target
// and not whether anything changed. That is why the row for the same account expects true while
// the account stays acct-1.
void TstEmailWorkspaceDrafts::sendingAccountSwitch_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("hasProviderDraft");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("accountAfter");
    QTest::newRow("another connected account") << u"acct-2"_s << false << true << u"acct-2"_s;
    QTest::newRow("the same account") << u"acct-1"_s << false << true << u"acct-1"_s;
    QTest::newRow("a disconnected account") << u"off"_s << false << false << u"acct-1"_s;
    QTest::newRow("an unknown account") << u"nobody"_s << false << false << u"acct-1"_s;
    QTest::newRow("a draft that exists at the provider") << u"acct-2"_s << true << false << u"acct-1"_s;
}

void TstEmailWorkspaceDrafts::sendingAccountSwitch()
{
    QFETCH(QString, target);
    QFETCH(bool, hasProviderDraft);
    QFETCH(bool, expected);
    QFETCH(QString, accountAfter);
    DraftsRooms r;
    r.context.setCachedConnections({account(u"acct-1"_s, MailProvider::gmail),
                                    account(u"acct-2"_s, MailProvider::outlook),
                                    account(u"off"_s, MailProvider::gmail, u"error"_s)});
    // Starting from approved makes a withdrawn approval visible. An id from the provider ties the
    // draft to the account where it already exists, so the switch is refused even though acct-2 is
    // connected.
    EmailDraftWorkItem d = draftItem(u"d1"_s, EmailDraftStatus::approved);
    if (hasProviderDraft)
        d.providerDraftID = u"pd-1"_s;
    r.drafts.upsertDraft(d);
    const auto tail = r.drafts.persistenceTail();

    QCOMPARE(r.drafts.updateSendingAccount(u"d1"_s, target), expected);
    const EmailDraftWorkItem after = *r.drafts.draft(u"d1"_s);
    QCOMPARE(after.accountId, accountAfter);
    // Derived from the accounts rather than from the return value. For the same account the call
    // returns true but switched is false, so the approval must stay and no write may be queued.
    // For acct-2 the provider must follow to outlook and the status falls back to prepared.
    const bool switched = accountAfter != d.accountId;
    QCOMPARE(after.provider, switched ? MailProvider::outlook : MailProvider::gmail);
    QCOMPARE(after.status, switched ? EmailDraftStatus::prepared : EmailDraftStatus::approved);
    QCOMPARE(r.drafts.persistenceTail() != tail, switched);
}

void TstEmailWorkspaceDrafts::aStaleSnapshotKeepsTheNewerDraft_data()
{
    // The store's version of the draft in a snapshot taken after the screen changed it.
    QTest::addColumn<double>("storedAt"); // negative: the snapshot lacks the draft
    QTest::addColumn<QString>("storedText");
    QTest::addColumn<bool>("screenWins");
    QTest::addColumn<bool>("stillAhead"); // a later snapshot without it still gets the screen's
    // The draft on screen has time 100 and the text "Lunch on Friday?". It wins over a store that
    // lacks it, has it from time 50, or has other text at 100. It gives way to an equal version,
    // which shows that the write arrived, and to a newer one from 200.
    QTest::newRow("lacks it") << -1.0 << QString() << true << true;
    QTest::newRow("an older version") << 50.0 << u"old"_s << true << true;
    QTest::newRow("another text of the same time") << 100.0 << u"other"_s << true << true;
    QTest::newRow("the same version") << 100.0 << u"Lunch on Friday?"_s << false << false;
    QTest::newRow("a newer version") << 200.0 << u"from elsewhere"_s << false << false;
}

void TstEmailWorkspaceDrafts::aStaleSnapshotKeepsTheNewerDraft()
{
    QFETCH(double, storedAt);
    QFETCH(QString, storedText);
    QFETCH(bool, screenWins);
    QFETCH(bool, stillAhead);
    DraftsRooms r;
    const EmailDraftWorkItem onScreen = draftItem(u"d1"_s);
    const EmailDraftWorkItem other = draftItem(u"d0"_s);
    r.drafts.upsertDraft(onScreen);
    // Draft d0 is known to the store alone and was never changed on screen. It must pass through
    // untouched, and d1 is expected after it even when the snapshot lacks d1.
    QList<EmailDraftWorkItem> stored{other};
    EmailDraftWorkItem storeVersion = onScreen;
    if (storedAt >= 0) {
        storeVersion.updatedAt = Date(storedAt);
        storeVersion.plainText = storedText;
        stored.append(storeVersion);
    }

    r.context.setSnapshot(withDrafts(stored));
    const QList<EmailDraftWorkItem> shown{other, screenWins ? onScreen : storeVersion};
    QCOMPARE(r.context.snapshot().drafts, shown);

    // Asks whether d1 still counts as ahead of the store. Once a snapshot has brought an equal or
    // newer version, an empty one means the draft is gone and it must not come back. Draft d0
    // disappears in every row.
    r.context.setSnapshot(withDrafts({}));
    QCOMPARE(r.context.snapshot().drafts,
             stillAhead ? QList<EmailDraftWorkItem>{onScreen} : QList<EmailDraftWorkItem>());
    // Taken as it is, the snapshot has no say from the drafts.
    r.context.takeSnapshot(withDrafts({}));
    QVERIFY(r.context.snapshot().drafts.isEmpty());
}

// A draft counts as ahead of the store only for the sign-in in which it was changed. There are two
// ways out of that state: another session of the store, even for the same owner, and an explicit
// call to forget.
void TstEmailWorkspaceDrafts::draftsOfAnotherSignInAreNotKept()
{
    DraftsRooms r;
    r.drafts.upsertDraft(draftItem(u"d1"_s));
    // The same owner's database opened again is another sign-in.
    r.stores.store->activateOwner(test::WorkspaceFixture::owner);
    r.context.setSnapshot(withDrafts({}));
    QVERIFY(r.context.snapshot().drafts.isEmpty());

    r.drafts.upsertDraft(draftItem(u"d2"_s));
    r.drafts.forgetDraftsAheadOfStore();
    r.context.setSnapshot(withDrafts({}));
    QVERIFY(r.context.snapshot().drafts.isEmpty());
}

void TstEmailWorkspaceDrafts::keptDraftsAreWrittenAtSignOut()
{
    DraftsRooms r;
    // Nothing on screen: nothing is kept, and the cleanup has nothing to write.
    r.drafts.keepForSignOut();
    QVERIFY(!r.drafts.signOutRecovery());
    // The two empty-looking results differ: an empty list means there was nothing to write, while
    // no value at all means the write failed.
    QCOMPARE(awaitTask(r.drafts.writeSignOutRecovery()),
             std::optional<QList<EmailDraftWorkItem>>(QList<EmailDraftWorkItem>()));

    const QList<EmailDraftWorkItem> atSignOut{draftItem(u"d1"_s), draftItem(u"d2"_s)};
    // takeSnapshot puts the drafts on screen without queueing a write, so when the store holds
    // them at the end, they can only have come from the recovery.
    r.context.takeSnapshot(withDrafts(atSignOut));
    r.drafts.keepForSignOut();
    QVERIFY(r.drafts.signOutRecovery());
    QCOMPARE(r.drafts.signOutRecovery()->owner, r.stores.store->currentSession());
    QCOMPARE(r.drafts.signOutRecovery()->drafts, atSignOut);
    // Kept once: what the screen shows later is not what was on it at the sign-out.
    r.context.takeSnapshot(withDrafts({draftItem(u"d3"_s)}));
    r.drafts.keepForSignOut();
    QCOMPARE(r.drafts.signOutRecovery()->drafts, atSignOut);

    // A successful write returns the drafts it wrote and lets go of the recovery. The drafts are
    // still atSignOut, although d3 has been on screen since.
    QCOMPARE(awaitTask(r.drafts.writeSignOutRecovery()), std::optional<QList<EmailDraftWorkItem>>(atSignOut));
    QVERIFY(!r.drafts.signOutRecovery());
    QCOMPARE(r.stores.store->loadSnapshot(false).drafts, atSignOut);
    QVERIFY(!r.context.lastErrorMessage());
}

void TstEmailWorkspaceDrafts::keptDraftsThatCannotBeWrittenStay()
{
    DraftsRooms r;
    const QList<EmailDraftWorkItem> atSignOut{draftItem(u"d1"_s)};
    r.context.takeSnapshot(withDrafts(atSignOut));
    // Closed before the drafts are kept, so the recovery is made with no session open in the
    // store. The drafts must be kept even then, and the write that follows has nowhere to go.
    r.stores.store->activateOwner(std::nullopt); // a protected store with no open database
    r.drafts.keepForSignOut();

    // No value reports the failure. The recovery must outlive it, since it is what still holds the
    // edits, and the user is told through both the error and the status text.
    QCOMPARE(awaitTask(r.drafts.writeSignOutRecovery()), std::nullopt);
    QVERIFY(r.drafts.signOutRecovery());
    QCOMPARE(r.drafts.signOutRecovery()->drafts, atSignOut);
    QCOMPARE(r.context.lastErrorMessage(), std::optional<QString>(EmailWorkspaceDrafts::unsavedEditsText));
    QCOMPARE(r.context.statusMessage(), EmailWorkspaceDrafts::unsavedEditsText);
}

// Staged files may reach a draft only when their owner matches the owner of the drafts. In the
// last row nothing was kept and the owner differs, so no recovery may come into being at all.
void TstEmailWorkspaceDrafts::filesStagedAfterTheSessionReachOnlyItsKeptDrafts_data()
{
    QTest::addColumn<bool>("keptBefore"); // the sign-out kept the drafts before the files came
    QTest::addColumn<bool>("sameOwner"); // the files were staged for the owner of the kept drafts
    QTest::addColumn<bool>("attached");
    QTest::newRow("kept already") << true << true << true;
    QTest::newRow("kept now, for the staging") << false << true << true;
    QTest::newRow("kept for another owner") << true << false << false;
    QTest::newRow("another owner, nothing kept") << false << false << false;
}

void TstEmailWorkspaceDrafts::filesStagedAfterTheSessionReachOnlyItsKeptDrafts()
{
    QFETCH(bool, keptBefore);
    QFETCH(bool, sameOwner);
    QFETCH(bool, attached);
    DraftsRooms r;
    const QList<EmailDraftWorkItem> atSignOut{draftItem(u"d1"_s, EmailDraftStatus::approved), draftItem(u"d2"_s)};
    r.context.takeSnapshot(withDrafts(atSignOut));
    // Read before the authorization is taken away, so the staging presents itself as work begun in
    // the session that has since ended.
    const quint64 generation = r.context.cloudSessionGeneration();
    // The other owner gets a user id and a freshly created session id, so it cannot equal the
    // session that the store has open.
    const std::optional<EmailOverviewCacheSession> owner = sameOwner
        ? r.stores.store->currentSession()
        : std::optional<EmailOverviewCacheSession>(EmailOverviewCacheSession{u"user_2"_s, QUuid::createUuid()});
    if (keptBefore)
        r.drafts.keepForSignOut();
    r.context.setCloudSessionAuthorized(false);
    int writes = 0;
    const auto writer = [&writes](const QList<EmailDraftWorkItem> &) { ++writes; };

    r.drafts.adoptStagedAttachments(u"d1"_s, {attachment(u"a1"_s)}, generation, owner, writer, nullptr);

    // The screen never gets them once the session ended.
    QCOMPARE(r.context.snapshot().drafts, atSignOut);
    QCOMPARE(bool(r.drafts.signOutRecovery()), keptBefore || attached);
    if (!r.drafts.signOutRecovery())
        return;
    // A reference into the recovery itself, not a copy, so nothing below may release the recovery
    // while it is in use.
    const QList<EmailDraftWorkItem> &kept = r.drafts.signOutRecovery()->drafts;
    QCOMPARE(kept.size(), 2);
    QCOMPARE(kept.at(0).attachments,
             attached ? QList<EmailDraftAttachment>{attachment(u"a1"_s)} : QList<EmailDraftAttachment>());
    QVERIFY(kept.at(1).attachments.isEmpty());
    // Unlike a staging in its own session, none withdraws the approval of what is only kept.
    QCOMPARE(kept.at(0).status, EmailDraftStatus::approved);
    // Drafts kept for the staging are written by the staging's own writer.
    r.drafts.signOutRecovery()->write(kept);
    // The count also shows that adopting the files did not write by itself. Kept before, the
    // recovery has the writer it got from keepForSignOut and the count stays 0; kept for the
    // staging, the one call above makes it 1.
    QCOMPARE(writes, keptBefore ? 0 : 1);
}

QTEST_GUILESS_MAIN(TstEmailWorkspaceDrafts)
#include "tst_EmailWorkspaceDrafts.moc"
