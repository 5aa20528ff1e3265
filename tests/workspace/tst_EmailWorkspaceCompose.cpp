// The workspace model's draft operations without a cloud: the drafts of the snapshot and their
// ordered writes, the sending accounts, the editors and the way out, the compose entry points and
// the refusals of Send that happen before anything reaches the cloud. The edits and their locks
// are the drafts room's own (tst_EmailWorkspaceDrafts).
#include "WorkspaceFixture.h"

#include "cloud/mail-records/MailDraftItem.h"
#include "core/drafts/EmailDraftServiceError.h"
#include "core/list/EmailAllMailDerivationResult.h"
#include "core/workspace/EmailWorkspaceDrafts.h"
#include "core/workspace/EmailWorkspaceSending.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/PoolWork.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThreadPool>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;
using halvic::test::workspaceMessage;

using halvic::test::draftItem;

namespace {

// The defaults describe a connected account without an error, so a test spells out only what
// matters to it. The name is optional because an empty name and a missing one lead to different
// labels.
EmailBackendAccount account(const QString &id, MailProvider provider, const QString &email,
                            std::optional<QString> name = std::nullopt, const QString &status = u"connected"_s,
                            std::optional<QString> lastError = std::nullopt)
{
    EmailBackendAccount a;
    a.id = id;
    a.provider = provider;
    a.email = email;
    a.name = std::move(name);
    a.status = status;
    a.lastError = std::move(lastError);
    return a;
}

// Makes a failed comparison readable. The label holds the provider but, for accounts with a name
// or an email, not the id, so accounts that look alike need a separate check of their ids.
QStringList labels(const QList<EmailBackendAccount> &accounts)
{
    QStringList out;
    for (const EmailBackendAccount &a : accounts)
        out.append(EmailWorkspaceViewModel::displayName(a));
    return out;
}

// Waits for the last scheduled draft write, and with it for those before. A null tail means that
// none was scheduled. A failing write does not throw into the test from here; it shows in the
// model's lastErrorMessage.
void settle(EmailWorkspaceViewModel &model)
{
    if (const auto tail = model.drafts().persistenceTail())
        awaitTask(tail->waitQuietly());
}

} // namespace

class TstEmailWorkspaceCompose : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Work that a test leaves in the thread pool is finished here, so it cannot run on into the
    // next test.
    void cleanup() { test::finishPoolWork(); }
    void cleanupTestCase() { test::finishPoolWork(); }
    void compositionAccountOrder_data();
    void compositionAccountOrder();
    void defaultCompositionAccount_data();
    void defaultCompositionAccount();
    void accountLabelsAndColours();
    void draftWritesReachTheStoreInOrder();
    void draftWritesOutliveTheModel();
    void exitHandsOverOpenEdits();
    void aFailedWriteShowsOnlyInItsSession();
    void editorRegistrationsFollowTheSession();
    void newMessages();
    void noAccountToComposeFrom();
    void repliesReopenUnsentDrafts();
    void preparedDrafts();
    void sendRefusalsBeforeTheCloud_data();
    void sendRefusalsBeforeTheCloud();
};

void TstEmailWorkspaceCompose::compositionAccountOrder_data()
{
    QTest::addColumn<std::optional<QString>>("current");
    QTest::addColumn<QStringList>("expected");
    // Labels compare lowercased, then by provider name ("Gmail" < "IMAP" < "Outlook"); equal ones
    // keep the stored order; the current account goes first.
    QTest::newRow("no current account") << std::optional<QString>()
                                        << QStringList{u"Alpha (Gmail)"_s, u"alpha (IMAP)"_s, u"Beta (Outlook)"_s,
                                                       u"beta@x.com (Gmail)"_s, u"beta@x.com (Gmail)"_s};
    // Beta moves from third place to first, and the other four keep their order.
    QTest::newRow("Beta current") << std::optional<QString>(u"beta"_s)
                                  << QStringList{u"Beta (Outlook)"_s, u"Alpha (Gmail)"_s, u"alpha (IMAP)"_s,
                                                 u"beta@x.com (Gmail)"_s, u"beta@x.com (Gmail)"_s};
    // An id that matches no account changes nothing and is not an error.
    QTest::newRow("unknown current") << std::optional<QString>(u"nobody"_s)
                                     << QStringList{u"Alpha (Gmail)"_s, u"alpha (IMAP)"_s, u"Beta (Outlook)"_s,
                                                    u"beta@x.com (Gmail)"_s, u"beta@x.com (Gmail)"_s};
}

void TstEmailWorkspaceCompose::compositionAccountOrder()
{
    QFETCH(std::optional<QString>, current);
    QFETCH(QStringList, expected);
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    model->setCachedConnections({
        account(u"beta"_s, MailProvider::outlook, QString(), u"Beta"_s),
        account(u"g2"_s, MailProvider::gmail, u"beta@x.com"_s, std::nullopt, u"Connected"_s),
        account(u"alpha-g"_s, MailProvider::gmail, QString(), u"Alpha"_s),
        account(u"off"_s, MailProvider::gmail, u"aaa@x.com"_s, std::nullopt, u"error"_s),
        account(u"alpha-i"_s, MailProvider::imap, QString(), u"alpha"_s),
        account(u"g3"_s, MailProvider::gmail, u"beta@x.com"_s, std::nullopt, u"CONNECTED"_s),
    });
    // The two equal Gmail accounts take places 3 and 4 in all three rows, so the id checks below
    // need no column of their own.
    const QList<EmailBackendAccount> ordered = model->sendCapableCompositionAccounts(current);
    QCOMPARE(labels(ordered), expected);
    // Equal label and provider: the stored order holds.
    QCOMPARE(ordered.at(3).id, u"g2"_s);
    QCOMPARE(ordered.at(4).id, u"g3"_s);
}

void TstEmailWorkspaceCompose::defaultCompositionAccount_data()
{
    QTest::addColumn<QSet<QString>>("filter");
    QTest::addColumn<QString>("expected");
    // The account a sorts first but carries an error, so the choice falls on b. The account c has
    // no error either but sorts after b.
    QTest::newRow("no filter: first without a last error") << QSet<QString>() << u"b"_s;
    // Two filtered accounts name no single sender, so the filter is passed over; b is not even
    // among them.
    QTest::newRow("two filtered: as without a filter") << QSet<QString>{u"a"_s, u"c"_s} << u"b"_s;
    // A single filtered account wins in spite of its last error, as long as it is connected.
    QTest::newRow("one filtered and connected, with an error") << QSet<QString>{u"a"_s} << u"a"_s;
    // The filter names a disconnected account, so the choice falls back to the rule of the first
    // row.
    QTest::newRow("one filtered but not connected") << QSet<QString>{u"off"_s} << u"b"_s;
}

void TstEmailWorkspaceCompose::defaultCompositionAccount()
{
    QFETCH(QSet<QString>, filter);
    QFETCH(QString, expected);
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    model->setCachedConnections({
        account(u"a"_s, MailProvider::gmail, u"a@x.com"_s, std::nullopt, u"connected"_s, u"token expired"_s),
        account(u"b"_s, MailProvider::gmail, u"b@x.com"_s),
        account(u"c"_s, MailProvider::outlook, u"c@x.com"_s),
        account(u"off"_s, MailProvider::outlook, u"0@x.com"_s, std::nullopt, u"disconnected"_s),
    });
    model->selection()->setSelectedAccountFilterIDs(filter);
    // Dereferenced without a check, since three connected accounts leave a default in every row.
    QCOMPARE(model->defaultCompositionAccount()->id, expected);

    // With no connected account there is no default. The row's filter still stands, and in the
    // last row it even names this account.
    model->setCachedConnections({account(u"off"_s, MailProvider::outlook, u"0@x.com"_s, {}, u"paused"_s)});
    QVERIFY(!model->defaultCompositionAccount());
}

void TstEmailWorkspaceCompose::accountLabelsAndColours()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    EmailBackendAccount coloured = account(u"c"_s, MailProvider::gmail, u"c@x.com"_s, u"Cee"_s);
    // The spaces and the capital letter are there to show that the code is trimmed and lowercased:
    // the result below is green.
    coloured.colorCode = u" Green "_s;
    // The id c occurs twice. Lookups by id have to take the first entry, the green Gmail account,
    // and not the IMAP one at the end.
    model->setCachedConnections({
        coloured,
        account(u"named"_s, MailProvider::outlook, QString(), u"Named"_s),
        account(u"empty-name"_s, MailProvider::imap, QString(), QString()),
        account(u"bare"_s, MailProvider::imap, QString()),
        account(u"c"_s, MailProvider::imap, u"second@x.com"_s),
    });
    // This account has a name and an email, and the email wins.
    QCOMPARE(model->accountLabel(u"c"_s), u"c@x.com"_s);
    QCOMPARE(model->accountLabel(u"named"_s), u"Named"_s);
    // A name that is set but empty is used as it is, whereas the missing name of bare on the next
    // line gives way to the id.
    QCOMPARE(model->accountLabel(u"empty-name"_s), QString());
    QCOMPARE(model->accountLabel(u"bare"_s), u"bare"_s);
    QCOMPARE(model->accountLabel(u"gone"_s), u"gone"_s);
    // Entry 3 is bare. The display name adds the provider to the label, which here is already the
    // id.
    QCOMPARE(EmailWorkspaceViewModel::displayName(model->connections().at(3)), u"bare (IMAP)"_s);
    // One colour rule for every place an account's colour shows: the list's.
    QCOMPARE(model->accountColorCode(u"c"_s),
             EmailAllMailDerivationResult::effectiveColorCode(coloured, MailProvider::gmail, u"c"_s));
    // Pins down the value itself, as the comparison above would also pass if both sides were wrong
    // in the same way.
    QCOMPARE(model->accountColorCode(u"c"_s), u"green"_s);
    // An account that is not in the list gets blue.
    QCOMPARE(model->accountColorCode(u"gone"_s), u"blue"_s);
}

void TstEmailWorkspaceCompose::draftWritesReachTheStoreInOrder()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    QSignalSpy written(model.get(), &EmailWorkspaceViewModel::snapshotWritten);
    EmailDraftWorkItem d = draftItem(u"d1"_s);
    model->upsertDraft(d);
    // Kept to show that a later write makes a new tail and that waiting for that tail covers this
    // write too.
    const auto first = model->drafts().persistenceTail();
    // Scheduled without waiting in between. If writes could overtake one another, the store might
    // end with an earlier text than C.
    for (const QString &text : {u"B"_s, u"C"_s}) {
        d.plainText = text;
        model->upsertDraft(d);
    }
    QVERIFY(model->drafts().persistenceTail() != first);
    // The tail stands for every write scheduled before it.
    settle(*model);
    QVERIFY(first->isFinished());
    // If nothing was stored, value(0) yields a default draft, so the comparison fails instead of
    // reading past the end of the list.
    QCOMPARE(fixture.store->loadSnapshot(false).drafts.value(0).plainText, u"C"_s);

    // Two drafts of one id in one call: the second wins, in the first one's place.
    EmailDraftWorkItem other = draftItem(u"d0"_s);
    EmailDraftWorkItem twice = d;
    twice.plainText = u"D"_s;
    // Only the difference is checked later, so signals from the earlier upserts do not count.
    const qsizetype before = written.count();
    // The stored d1 keeps index 0 and ends with the text D, while the new d0 is placed after it
    // although it comes first in the argument.
    model->drafts().upsertDraftsInSnapshot({other, d, twice});
    QCOMPARE(model->snapshot().drafts.size(), 2);
    QCOMPARE(model->snapshot().drafts.at(0).plainText, u"D"_s);
    QCOMPARE(model->snapshot().drafts.at(1).id, u"d0"_s);
    // Three drafts were passed, so three signals and one for the stamp make four: the doubled id
    // still counts twice.
    QCOMPARE(written.count() - before, 4); // one per draft and one for the stamp
    // Even an empty merge stamps the snapshot.
    const Date stamped = model->snapshot().updatedAt;
    // Lets the clock move on, since the strict comparison below would fail if both stamps were
    // equal.
    QTest::qWait(5);
    model->drafts().upsertDraftsInSnapshot({});
    QVERIFY(model->snapshot().updatedAt > stamped);
}

void TstEmailWorkspaceCompose::aFailedWriteShowsOnlyInItsSession()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    fixture.store->activateOwner(std::nullopt); // a protected store with no open database
    model->upsertDraft(draftItem(u"d1"_s));
    // The error is reported when the write runs, not when it is scheduled, so the test waits
    // before reading it.
    settle(*model);
    QCOMPARE(model->lastErrorMessage(),
             std::optional<QString>(u"Sign in before reading or saving this local workspace."_s));
    QVERIFY(model->draft(u"d1"_s)); // the snapshot keeps the change

    // A failure that comes after the session ended is dropped: the write waits behind one that
    // is still running when the session ends.
    model->setLastErrorMessage(std::nullopt);
    // With the owner back, d2 can be written. The owner is then taken away again before d3 is
    // queued, which makes d3 the write that is due to fail.
    fixture.store->activateOwner(test::WorkspaceFixture::owner);
    model->upsertDraft(draftItem(u"d2"_s));
    fixture.store->activateOwner(std::nullopt);
    model->upsertDraft(draftItem(u"d3"_s));
    // Had d3 finished already, its failure would have come before the end of the session and the
    // last check would prove nothing.
    QVERIFY(!model->drafts().persistenceTail()->isFinished());
    model->setCloudSessionAuthorized(false);
    settle(*model);
    QVERIFY(!model->lastErrorMessage());

    // Signed out: nothing is stored and nothing is written.
    const auto tail = model->drafts().persistenceTail();
    model->upsertDraft(draftItem(u"d4"_s));
    QVERIFY(!model->draft(u"d4"_s));
    // The tail is the same object as before, so no further write was scheduled.
    QCOMPARE(model->drafts().persistenceTail(), tail);
}

void TstEmailWorkspaceCompose::draftWritesOutliveTheModel()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    EmailDraftWorkItem d = draftItem(u"d1"_s);
    for (const QString &text : {u"A"_s, u"B"_s, u"C"_s}) {
        d.plainText = text;
        model->upsertDraft(d);
    }
    // A share of its own, because the task is asked for its state after the model is gone.
    const std::shared_ptr<WorkspaceTask<>> tail = model->drafts().persistenceTail();
    // The window closes (or the application quits) at once, with no turn of the event loop:
    // every write scheduled is on disk when the model is gone, the last one last.
    model.reset();
    // There is no settle() before this check: destroying the model has to do the waiting.
    QVERIFY(tail->isFinished());
    QCOMPARE(fixture.store->loadSnapshot(false).drafts.value(0).plainText, u"C"_s);
}

void TstEmailWorkspaceCompose::exitHandsOverOpenEdits()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    EmailDraftWorkItem d = draftItem(u"d1"_s);
    model->upsertDraft(d);
    // A composer holding an edit it has not saved yet, and the presenter of the compose windows.
    EmailWorkspaceViewModel *raw = model.get();
    // The callback changes its own copy of d, hence mutable. The d outside keeps the old text, so
    // the typed text can reach the store only if the exit calls this editor.
    model->registerDraftEditor([raw, d]() mutable {
        d.plainText = u"typed just before quitting"_s;
        raw->upsertDraft(d);
    });
    int windowsAsked = 0;
    model->setOpenDraftsSaver([&windowsAsked] { ++windowsAsked; });
    QVERIFY(model->flushDraftsForExit(std::chrono::milliseconds(5000)));
    // The saver for the compose windows is asked in addition to the registered editor, and just
    // once.
    QCOMPARE(windowsAsked, 1);
    // Written before the call returned: nothing waits for the event loop the quit is leaving.
    QCOMPARE(fixture.store->loadSnapshot(false).drafts.value(0).plainText, u"typed just before quitting"_s);
}

void TstEmailWorkspaceCompose::editorRegistrationsFollowTheSession()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    int flushed = 0;
    // Both counting editors share this counter, so at sign-out a value of 2 would reveal that the
    // outdated first one was called as well.
    const QUuid editor = model->registerDraftEditor([&flushed] { ++flushed; });
    QVERIFY(model->isDraftEditorCurrent(std::optional<QUuid>(editor)));
    // Having no id counts as not registered, and so does an id that the model did not give out.
    QVERIFY(!model->isDraftEditorCurrent(std::optional<QUuid>()));
    QVERIFY(!model->isDraftEditorCurrent(std::optional<QUuid>(QUuid::createUuid())));

    // A registration holds for the owner and the opened database it was made under. Changing the
    // owner ends it, and changing back does not revive it.
    fixture.store->activateOwner(u"user_2"_s); // another owner's database
    QVERIFY(!model->isDraftEditorCurrent(std::optional<QUuid>(editor)));
    fixture.store->activateOwner(test::WorkspaceFixture::owner); // same owner, new database generation
    QVERIFY(!model->isDraftEditorCurrent(std::optional<QUuid>(editor)));

    // Made under the database that is open now, so this is the editor whose edits the sign-out
    // collects.
    const QUuid second = model->registerDraftEditor([&flushed] { ++flushed; });
    QVERIFY(model->isDraftEditorCurrent(std::optional<QUuid>(second)));
    model->setCloudSessionAuthorized(false);
    QCOMPARE(flushed, 1); // only the current one hands over its edits at sign-out
    // Signing in again brings no registration back; an editor has to register anew for the new
    // session.
    model->setCloudSessionAuthorized(true);
    QVERIFY(!model->isDraftEditorCurrent(std::optional<QUuid>(second)));

    // An empty callback can be registered. It is withdrawn here before a sign-out or an exit would
    // ask for its edits.
    const QUuid third = model->registerDraftEditor({});
    model->unregisterDraftEditor(third);
    QVERIFY(!model->isDraftEditorCurrent(std::optional<QUuid>(third)));
}

void TstEmailWorkspaceCompose::newMessages()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    model->setCachedConnections({account(u"acct-1"_s, MailProvider::gmail, u"me@x.com"_s),
                                 account(u"acct-2"_s, MailProvider::outlook, u"two@x.com"_s)});
    // The single filtered account becomes the sender, so the drafts below belong to acct-2 and to
    // Outlook, not to the account listed first.
    model->selection()->setSelectedAccountFilterIDs({u"acct-2"_s});
    model->composeNewMessage();
    // Copied, because the next call selects a different draft.
    const EmailDraftWorkItem first = *model->selectedDraft();
    model->composeNewMessage();
    const EmailDraftWorkItem second = *model->selectedDraft();

    // A new message has no thread to take its ids from, so each one gets ids of its own. With a
    // shared id the second would replace the first, and the count of two below would fail.
    QVERIFY(first.id.startsWith(u"draft:new:"_s));
    QVERIFY(first.sourceThreadID.startsWith(u"new:"_s));
    QVERIFY(first.id != second.id);
    QVERIFY(first.sourceThreadID != second.sourceThreadID);
    QCOMPARE(first.accountId, u"acct-2"_s);
    QCOMPARE(first.provider, MailProvider::outlook);
    QCOMPARE(first.kind, EmailCompositionKind::newMessage);
    QCOMPARE(first.htmlBody, std::optional<QString>(u"<p></p>"_s));
    QCOMPARE(first.status, EmailDraftStatus::prepared);
    QCOMPARE(model->snapshot().drafts.size(), 2);

    // Signed out (the trial mailbox too): nothing is made or selected, and the toast says why,
    // for a new message as for a reply.
    model->setCloudSessionAuthorized(false);
    // Clears what the composing above selected; otherwise the checks for an empty selection would
    // fail for the wrong reason.
    model->setSelectedDraftID(std::nullopt);
    // Created after the sign-out, so a toast caused by the sign-out itself is not counted.
    QSignalSpy toasts(model.get(), &EmailWorkspaceViewModel::statusToastEventChanged);
    model->composeNewMessage();
    QVERIFY(!model->selectedDraftID());
    QCOMPARE(toasts.count(), 1);
    QCOMPARE(model->statusToastEvent()->message, u"Sign in to Halvic Cloud before writing mail."_s);
    EmailThreadProjection thread;
    thread.id = u"t1"_s;
    thread.provider = MailProvider::gmail;
    thread.accountId = u"acct-1"_s;
    model->compose(EmailCompositionKind::reply, thread);
    QVERIFY(!model->selectedDraftID());
    // The refused reply raises a toast of its own instead of ending silently.
    QCOMPARE(toasts.count(), 2);
    // Still the two drafts from the beginning: the sign-out kept them and the refusals added none.
    QCOMPARE(model->snapshot().drafts.size(), 2);
}

void TstEmailWorkspaceCompose::noAccountToComposeFrom()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    // The only account is known but not connected, which for composing is the same as having none.
    model->setCachedConnections({account(u"acct-1"_s, MailProvider::gmail, u"me@x.com"_s, {}, u"error"_s)});
    QSignalSpy toasts(model.get(), &EmailWorkspaceViewModel::statusToastEventChanged);
    model->composeNewMessage();
    QCOMPARE(model->statusMessage(), u"Connect Gmail or Outlook before composing."_s);
    QCOMPARE(toasts.count(), 1);
    QCOMPARE(model->statusToastEvent()->message, u"Connect Gmail or Outlook before composing."_s);
    // Besides giving the message, the view moves to the settings. No draft is made, as it would
    // have no sender.
    QCOMPARE(model->selection()->destination(), EmailDestination::settings);
    QVERIFY(model->snapshot().drafts.isEmpty());
    QVERIFY(!model->selectedDraftID());
}

void TstEmailWorkspaceCompose::repliesReopenUnsentDrafts()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    model->setCachedConnections({account(u"acct-1"_s, MailProvider::gmail, u"me@x.com"_s)});
    EmailWorkspaceSnapshot snapshot = model->snapshot();
    EmailMessageProjection message = workspaceMessage(u"m1"_s);
    // The message has to be in the snapshot because the thread refers to it by id only. Ann, the
    // recipient of the reply, is taken from it.
    snapshot.messages = {message};
    model->setSnapshot(snapshot);
    EmailThreadProjection thread;
    thread.id = u"t1"_s;
    thread.provider = MailProvider::gmail;
    thread.accountId = u"acct-1"_s;
    thread.messageIDs = {u"m1"_s};

    model->compose(EmailCompositionKind::reply, thread);
    const QString replyID = *model->selectedDraftID();
    // The id is made of the kind and the thread, so another reply to t1 leads back to this draft,
    // while a forward gets a draft of its own.
    QCOMPARE(replyID, u"draft:reply:t1"_s);
    QCOMPARE(model->draft(replyID)->to, QStringList{u"Ann <ann@example.com>"_s});
    EmailDraftWorkItem edited = *model->draft(replyID);
    edited.plainText = u"My unsent answer"_s;
    edited.status = EmailDraftStatus::uncertain;
    model->upsertDraft(edited);

    // Dropped first, so that the check below shows a new selection and not the old one.
    model->setSelectedDraftID(std::nullopt);
    model->drafts().prepareDraft(thread); // a reply again
    QCOMPARE(*model->selectedDraftID(), replyID);
    // Compares the whole draft, so reopening may not refresh a single field from the thread.
    QCOMPARE(*model->draft(replyID), edited); // unsent text and the open outcome are kept

    model->compose(EmailCompositionKind::forward, thread);
    QCOMPARE(*model->selectedDraftID(), u"draft:forward:t1"_s);
    QCOMPARE(model->snapshot().drafts.size(), 2);

    // Once sent, composing again starts a new reply under the same id.
    edited.status = EmailDraftStatus::sent;
    // The status sent is what lets compose replace the draft; with uncertain, above, it was kept.
    model->upsertDraft(edited);
    model->compose(EmailCompositionKind::reply, thread);
    QCOMPARE(model->draft(replyID)->status, EmailDraftStatus::prepared);
    QVERIFY(model->draft(replyID)->plainText != u"My unsent answer"_s);
    // The fresh reply took the place of the sent one, beside the forward.
    QCOMPARE(model->snapshot().drafts.size(), 2);
}

void TstEmailWorkspaceCompose::preparedDrafts()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    model->setCachedConnections({account(u"acct-1"_s, MailProvider::outlook, u"me@x.com"_s)});
    MailDraftItem item;
    item.id = u"prepared-1"_s;
    item.to = QStringList{u"bob@example.com"_s};
    item.subject = u"From the assistant"_s;
    item.bodyText = u"Prepared text"_s;
    item.contentFetched = true;
    item.providerRevision = u"rev-1"_s;
    item.status = u"draft"_s;
    item.kind = u"new"_s;

    // Without an account the item cannot become a draft, even with accounts connected.
    try {
        model->openPreparedDraft(item);
        // Reached only if the call returned normally. QFAIL records the failure and leaves the
        // test.
        QFAIL("an item without an account was opened");
    } catch (const EmailDraftServiceError &error) {
        QCOMPARE(error.kind(), EmailDraftServiceError::Kind::sourceAccountRequired);
    }
    // The refusal comes before anything is stored or selected, so the failed item leaves no trace.
    QVERIFY(model->snapshot().drafts.isEmpty());
    QVERIFY(!model->selectedDraftID());

    item.accountId = u"acct-1"_s;
    model->openPreparedDraft(item);
    QCOMPARE(*model->selectedDraftID(), u"prepared-1"_s);
    EmailDraftWorkItem local = *model->draft(u"prepared-1"_s);
    // The test sets no provider on the item; Outlook comes from the connected account that
    // accountId names.
    QCOMPARE(local.provider, MailProvider::outlook);
    local.plainText = u"Edited locally"_s;
    model->upsertDraft(local);
    model->setSelectedDraftID(std::nullopt);
    // The item still carries its first text, so this shows that opening it again selects the local
    // draft and does not overwrite the edit.
    model->openPreparedDraft(item);
    QCOMPARE(model->draft(u"prepared-1"_s)->plainText, u"Edited locally"_s);
    QCOMPARE(*model->selectedDraftID(), u"prepared-1"_s);

    // Signed out: the fetch fails at once, without a request.
    model->setCloudSessionAuthorized(false);
    bool refused = false;
    try {
        // The call and the wait both stand inside the try, so the error is caught whichever of
        // them raises it.
        awaitTask(model->fetchPreparedDraft(u"prepared-1"_s));
    } catch (const HalvicMailCloudError &error) {
        refused = error.kind() == HalvicMailCloudError::Kind::notConfigured;
    }
    // Checked outside the handler, because a fetch that returned normally would skip the handler
    // and go unnoticed.
    QVERIFY(refused);
}

void TstEmailWorkspaceCompose::sendRefusalsBeforeTheCloud_data()
{
    QTest::addColumn<EmailDraftStatus>("status");
    QTest::addColumn<bool>("requiresApproval");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<QList<EmailBackendAccount>>("accounts");
    QTest::addColumn<QString>("draftError"); // empty: the draft is unchanged
    QTest::addColumn<QString>("statusLine"); // empty: the status line is unchanged

    // Used in every row, so that no refusal can come from a missing sender.
    const QList<EmailBackendAccount> connected{account(u"acct-1"_s, MailProvider::gmail, u"me@x.com"_s)};
    const QString signIn = u"Sign in to Halvic Cloud before sending mail."_s;
    // This row and the next two leave the draft and the status line as they were. The mail is on
    // its way, may have gone out or has gone out, so sending it again could deliver it twice.
    QTest::newRow("sending") << EmailDraftStatus::sending << false << false << connected << QString() << QString();
    QTest::newRow("uncertain") << EmailDraftStatus::uncertain << false << false << connected << QString() << QString();
    QTest::newRow("sent") << EmailDraftStatus::sent << false << false << connected << QString() << QString();
    // The model in this test has no cloud client: a signed-in session without one cannot send.
    QTest::newRow("no cloud client") << EmailDraftStatus::approved << false << false << connected << signIn
                                     << QString();
}

void TstEmailWorkspaceCompose::sendRefusalsBeforeTheCloud()
{
    QFETCH(EmailDraftStatus, status);
    QFETCH(bool, requiresApproval);
    QFETCH(bool, offline);
    QFETCH(QList<EmailBackendAccount>, accounts);
    QFETCH(QString, draftError);
    QFETCH(QString, statusLine);
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    model->setCachedConnections(accounts);
    model->setIsOffline(offline);
    EmailDraftWorkItem d = draftItem(u"d1"_s, status);
    d.requiresApproval = requiresApproval;
    model->upsertDraft(d);
    // Read after the setup, so that a text left by the steps above is not mistaken for one written
    // by Send.
    const QString statusBefore = model->statusMessage();

    // The result is false in all rows and does not tell the refusals apart; the checks below look
    // at what Send left behind.
    QVERIFY(!awaitTask(model->sendDraft(u"d1"_s)));
    // A refusal must not leave the draft marked as being sent.
    QVERIFY(!model->sending().isSendingDraft(u"d1"_s));
    const EmailDraftWorkItem after = *model->draft(u"d1"_s);
    // An empty expectation stands for an untouched draft, compared as a whole. The three rows for
    // sending, uncertain and sent take this branch; the one without a cloud client takes the
    // other, where the draft is failed and carries the text.
    if (draftError.isEmpty()) {
        QCOMPARE(after, d);
    } else {
        QCOMPARE(after.status, EmailDraftStatus::failed);
        QCOMPARE(after.errorMessage, std::optional<QString>(draftError));
    }
    QCOMPARE(model->statusMessage(), statusLine.isEmpty() ? statusBefore : statusLine);
    // An id with no draft behind it is answered with false as well, not with an exception.
    QVERIFY(!awaitTask(model->sendDraft(u"missing"_s)));
}

QTEST_GUILESS_MAIN(TstEmailWorkspaceCompose)
#include "tst_EmailWorkspaceCompose.moc"
