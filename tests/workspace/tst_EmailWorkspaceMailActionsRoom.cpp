// The mail actions' room over the rooms' context alone: the optimistic flag, read and archive
// laid over the rows, their commits in the store and the cloud, the rollback of a commit that
// failed, the undo entry a change leaves, the refusals before and after the start.
#include "WorkspaceFixture.h"

#include "AwaitTask.h"
#include "FakeMailbox.h"
#include "ScriptedCloud.h"
#include "core/list/EmailArchiveCoordinator.h"
#include "core/list/EmailLocalActionOverlayCoordinator.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/workspace/EmailWorkspaceActor.h"
#include "core/workspace/EmailWorkspaceFocus.h"
#include "core/workspace/EmailWorkspaceMailActions.h"
#include "core/workspace/EmailWorkspaceStorage.h"
#include "core/workspace/EmailWorkspaceThreadList.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;
using halvic::test::ScriptedCloud;
using halvic::test::workspaceMessage;

namespace {

/// The cloud's mailbox answering the scripted cloud's requests, without a socket.
ScriptedCloud::Reply answerFrom(test::FakeMailbox &mailbox, const MailHttpRequest &request)
{
    // The path and the query are taken fully encoded, so the mailbox sees them as they would stand
    // on a request line. A request without a body becomes one with an empty body.
    test::FakeHttpRequest fake;
    fake.method = request.method;
    fake.path = request.url.path(QUrl::FullyEncoded).toUtf8();
    fake.hasQuery = request.url.hasQuery();
    fake.query = request.url.query(QUrl::FullyEncoded).toUtf8();
    // The question mark is added only when the URL has a query: `/api/archive` alone stays
    // `/api/archive`, and with the query `x=1` it becomes `/api/archive?x=1`.
    fake.target = fake.hasQuery ? fake.path + '?' + fake.query : fake.path;
    fake.headers = request.headers;
    fake.body = request.body.value_or(QByteArray());
    const test::FakeHttpReply reply = mailbox.handle(fake);
    return {reply.status, reply.body};
}

// Applies a receipt through the actor and repacks the outcome in the shape the journal's receipt
// applier returns. The entry and the session come by value, so the coroutine owns them across the
// suspension. The actor is a bare pointer and must outlive the task.
QCoro::Task<std::pair<EmailMailCommandEntry, EmailMailCommandsViewModel::AppliedReceipt>>
receiptThroughActor(EmailWorkspaceActor *actor, EmailMailCommandEntry entry, EmailOverviewCacheSession session)
{
    EmailWorkspaceActor::ReceiptOutcome outcome = co_await actor->applyMailCommandReceipt(entry, session);
    // The entry handed back is the one in the actor's outcome, not the argument, so whatever the
    // actor changed in it reaches the journal.
    co_return std::pair{
        std::move(outcome.entry),
        EmailMailCommandsViewModel::AppliedReceipt{std::move(outcome.snapshot), std::move(outcome.patch)}};
}

/// The client of `cloud`, which tries a passing failure again at once.
HalvicMailCloudClient quickClient(test::ScriptedCloud &cloud)
{
    HalvicMailCloudClient client = cloud.client();
    // One million nanoseconds is one millisecond, so waits between tries stay far below the time a
    // QTRY check allows.
    client.retryDelayNanoseconds = 1'000'000;
    return client;
}

/// The mail actions with the rooms it takes, made as the model makes them, over a cloud whose
/// mailbox holds the messages of `showMail` in one connected account; a flag never reaches it.
struct ActionsFixture
{
    // Members are built in the order of their declaration, not of this list. `archive`, `overlay`,
    // `firstScreen` and `storage` are missing here because they initialise themselves, yet they
    // stand before the rooms that take them.
    explicit ActionsFixture(bool authorized = true)
        : rooms(stores, authorized, quickClient(cloud))
        , list(rooms.context, archive, overlay, firstScreen)
        , focus(rooms.context, list)
        , actions(rooms.context, storage, list, focus, overlay, list.allMailRows())
    {
        mailbox.addAccount(test::cloudAccount(u"acct-1"_s));
        // This handler and the lambdas below capture `this`, so the fixture must stay where it was
        // built; the tests hold it as a local. The handler is set after the client was made, so no
        // request may go out before this line.
        cloud.handler = [this](const MailHttpRequest &request) { return answerFrom(mailbox, request); };
        // The journal takes entries only for the accounts the hydration reported.
        // Receipts are applied through the actor, as the model has them applied.
        rooms.makeMailCommands()->setReceiptApplier(
            [this](EmailMailCommandEntry entry, EmailOverviewCacheSession session) {
                // The lambda is not a coroutine itself: it reads `this` at once, hands its
                // arguments over by move and returns the task, so nothing captured has to live
                // through the suspension.
                return receiptThroughActor(rooms.context.workspaceActor(), std::move(entry), std::move(session));
            });
        // The account is built from the same DTO the cloud's mailbox was given above, so both
        // sides know it under one id.
        rooms.context.setCachedConnections(
            {EmailBackendAccount::fromDto(test::cloudAccount(u"acct-1"_s), std::nullopt)});
        // The mail actions only announce a new snapshot; putting it into the context falls to
        // their owner, here the fixture. Without this connection `rooms.context.snapshot()` would
        // not follow the signal, and the checks on it after a commit would read old messages.
        QObject::connect(
            &actions, &EmailWorkspaceMailActions::actorSnapshotReached, &actions,
            [this](const EmailWorkspaceSnapshot &snapshot, const QList<EmailWorkspaceSnapshotPatch> &patches) {
                rooms.context.setSnapshot(snapshot, patches);
            });
        // The overlaid threads are laid over the rows here, in the owner's part again. A test that
        // reads `shown()` right after `perform()` depends on this direct call, since no event loop
        // has run by then.
        QObject::connect(&actions, &EmailWorkspaceMailActions::threadsOverlaid, &actions,
                         [this](const QHash<QString, EmailThreadProjection> &threads) {
                             list.setAllMailRows(list.allMailRows().applying(threads, {}));
                         });
    }

    /// Inbox messages `ids`, one thread each, newest first, in the store, on screen and in the
    /// cloud's mailbox; waits for their rows.
    void showMail(const QStringList &ids, bool unread = true)
    {
        ChunkedList<EmailMessageProjection> messages;
        // Each message is 100 older than the one before: a, b, c get 100000, 99900 and 99800. The
        // rows therefore keep the order of `ids`, and index 1 is the second id given.
        double receivedAt = 100000;
        for (const QString &id : ids) {
            EmailMessageProjection m = workspaceMessage(id, receivedAt);
            m.isUnread = unread;
            messages.append(m);
            // The cloud's copy carries the same account, subject and state as the local one. Its
            // time is the local value times 1000, so 99900 becomes 99900000, and its last argument
            // is the opposite of `unread`.
            MailMessageDto inCloud =
                test::inboxMessage(id, m.accountId, qint64(receivedAt) * 1000, m.subject.toString(), !unread);
            // The cloud's receipt names the provider's message the local one stands for.
            inCloud.providerMessageId = u"pm-"_s + id;
            mailbox.addMessage(inCloud);
            receivedAt -= 100;
        }
        const EmailWorkspaceSnapshot snapshot =
            EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date::now());
        // The actor holds what the store holds: its changes start from this snapshot.
        stores.store->saveSnapshot(snapshot, true, false);
        // Store, actor and context all get the same snapshot. The actor is awaited before the
        // context changes, so a change begun from the rows cannot meet an actor that does not know
        // the messages yet.
        awaitTask(rooms.context.workspaceActor()->adoptSnapshot(snapshot));
        rooms.context.setSnapshot(snapshot);
        QCoreApplication::processEvents();
        // The rows are derived asynchronously. The count alone is not enough, as a derivation
        // still running could replace the rows after it matched, so the end of the deriving is
        // awaited too.
        QTRY_COMPARE(list.allMailRows().size(), qsizetype(ids.size()));
        QTRY_VERIFY(!list.isDerivingAllMail());
    }

    // Returns a copy, so a thread taken before a change keeps its old state. The index must lie
    // within the rows.
    EmailThreadProjection row(int index) const { return *list.allMailRows().rows().at(index)->thread; }
    // The thread must be on screen, as the result is dereferenced unchecked. Where a row may have
    // to come back first, ask `contains()` before, as the rollback test does.
    EmailThreadProjection shown(const QString &threadID) const { return *list.allMailRows().thread(threadID); }

    /// The message as the actor holds it: the store's copy the next change starts from.
    std::optional<EmailMessageProjection> stored(const QString &messageID) const
    {
        // Asks the actor for its snapshot of now and searches it by message id, not by thread id.
        // A message it does not hold gives `nullopt`.
        const EmailWorkspaceSnapshot snapshot = awaitTask(rooms.context.workspaceActor()->currentSnapshot());
        for (const EmailMessageProjection &message : snapshot.messages)
            if (message.id == messageID)
                return message;
        return std::nullopt;
    }
    // A missing message also counts as not flagged, so a false result does not prove that the
    // message exists.
    bool storedFlag(const QString &messageID) const
    {
        const std::optional<EmailMessageProjection> message = stored(messageID);
        return message && message->isFlagged;
    }

    // Waits until no commit is running, then until the rows are derived. The order matters: a
    // commit that ends can change the snapshot and start a new derivation, which the opposite
    // order would miss. Texts and signals that may follow later are still awaited with QTRY in the
    // tests.
    void settle()
    {
        QTRY_VERIFY(actions.actionCommitTasksByAccountID().isEmpty());
        QTRY_VERIFY(!list.isDerivingAllMail());
    }

    // The order of these members is part of the setup: each stands after what it is built from,
    // and destruction runs backwards, so `actions` goes before the rooms, the stores and the cloud
    // it works with.
    test::ScriptedCloud cloud;
    test::FakeMailbox mailbox;
    test::WorkspaceFixture stores;
    test::ContextFixture rooms;
    EmailArchiveCoordinator archive;
    EmailLocalActionOverlayCoordinator overlay;
    // Empty when the list is built, so the rows come from `showMail()` and not from a prepared
    // first screen.
    std::optional<EmailWorkspaceFirstScreen> firstScreen;
    EmailWorkspaceThreadList list;
    EmailWorkspaceStorage storage{rooms.context};
    EmailWorkspaceFocus focus;
    EmailWorkspaceMailActions actions;
};

} // namespace

// A slot ending in `_data` fills the table for the slot of the same name, which then runs once per
// row. Each run builds its own fixture, so no mail, undo entry or cloud request passes from one to
// the next.
class TstEmailWorkspaceMailActionsRoom : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void preflightTexts_data();
    void preflightTexts();
    void aFlagShowsAtOnceAndIsKeptInTheStoreAlone();
    void aChangeShowsAtOnceAndHoldsItsThreadUntilItsCommitEnds_data();
    void aChangeShowsAtOnceAndHoldsItsThreadUntilItsCommitEnds();
    void aFailedCommitRollsTheRowsAndTheStoreBack_data();
    void aFailedCommitRollsTheRowsAndTheStoreBack();
    void undoTakesBackAConfirmedFlag();
    void undoOfThreadsNoLongerThereSaysSo();
    void restoresAreRefused();
};

// The conditions overlap on purpose, so the text shows which refusal wins. With nothing to act on,
// signed out and offline, the empty selection is named; signed out and offline gives the sign-in
// text; offline alone gives the offline text.
void TstEmailWorkspaceMailActionsRoom::preflightTexts_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("hasMessages");
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<QString>("text");
    const int archive = int(MailMessageAction::archive), read = int(MailMessageAction::markRead);
    QTest::newRow("archive, nothing, signed out and offline")
        << archive << false << false << true << u"No inbox messages to archive in this thread."_s;
    QTest::newRow("signed out and offline: sign-in first")
        << read << true << false << true << u"Sign in to Halvic Cloud before changing messages."_s;
    QTest::newRow("offline") << read << true << true << true
                             << u"You appear to be offline. Try again when you're back online."_s;
    // The null string stands for no refusal. The test turns a missing message into an empty
    // string, so the two compare as equal.
    QTest::newRow("may start") << read << true << true << false << QString();
}

void TstEmailWorkspaceMailActionsRoom::preflightTexts()
{
    QFETCH(int, action);
    QFETCH(bool, hasMessages);
    QFETCH(bool, authorized);
    QFETCH(bool, offline);
    QFETCH(QString, text);
    ActionsFixture f(authorized);
    f.showMail({u"a"_s});
    // Sign-in is fixed when the fixture is built, but offline is set after the mail is shown, so
    // the setup is the same for all rows of the table.
    f.rooms.context.setIsOffline(offline);
    // The empty case passes an empty list although the workspace holds message a: the check goes
    // by the messages it is given.
    const ChunkedList<EmailMessageProjection> messages =
        hasMessages ? f.rooms.context.snapshot().messages : ChunkedList<EmailMessageProjection>();
    QCOMPARE(f.actions.mailActionPreflightMessage(MailMessageAction(action), messages).value_or(QString()), text);
    // These texts depend on the two arguments alone, so they need no fixture state. With 1 the
    // text speaks of this thread, with 0 of these threads.
    QCOMPARE(EmailWorkspaceMailActions::emptyMailActionMessage(MailMessageAction::unarchive, 1),
             u"No archived messages to move back to Inbox in this thread."_s);
    QCOMPARE(EmailWorkspaceMailActions::emptyMailActionMessage(MailMessageAction::trash, 0),
             u"No messages found for these threads."_s);
}

// Follows a flag from the overlay, shown before `perform()` returns, through the commit to the
// store and the undo stack. The checks between `perform()` and `settle()` must not run the event
// loop, or the commit could end before they look.
void TstEmailWorkspaceMailActionsRoom::aFlagShowsAtOnceAndIsKeptInTheStoreAlone()
{
    ActionsFixture f;
    f.showMail({u"a"_s, u"b"_s});
    const EmailThreadProjection a = f.row(0);
    // Both spies must exist before `perform()`, which emits `threadsOverlaid` while it is still
    // running.
    QSignalSpy overlaid(&f.actions, &EmailWorkspaceMailActions::threadsOverlaid);
    QSignalSpy ended(&f.actions, &EmailWorkspaceMailActions::actionCommitEnded);
    QVERIFY(f.actions.perform(MailMessageAction::flag, {a}, std::nullopt, ThreadActionFocusPreference::automatic));

    // At once: the row shows the flag, the overlay holds the change until its commit ends, and
    // nothing is on the undo stack yet.
    QCOMPARE(overlaid.count(), 1);
    using Threads = QHash<QString, EmailThreadProjection>;
    QVERIFY(overlaid.first().first().value<Threads>().value(a.id).isFlagged);
    QVERIFY(f.shown(a.id).isFlagged);
    QVERIFY(!f.shown(f.row(1).id).isFlagged);
    QVERIFY(f.overlay.hasPendingThread(a.id));
    QCOMPARE(ended.count(), 0);
    QVERIFY(!f.actions.canUndoLastAction());
    QCOMPARE(f.rooms.context.statusMessage(), u"Flagged in background..."_s);

    f.settle();
    QTRY_COMPARE(ended.count(), 1);
    QTRY_COMPARE(f.rooms.context.statusMessage(), u"Flagged"_s);
    QCOMPARE(f.rooms.context.lastErrorMessage().value_or(QString()), QString());
    QVERIFY(f.overlay.entries().isEmpty());
    // Flags are kept locally, so the commit must end without a single request.
    QVERIFY(f.cloud.requests.isEmpty());
    // Message a is the newest and so the first in the snapshot. The screen's snapshot and the
    // actor's are checked apart, since they are updated by separate steps.
    QVERIFY(f.rooms.context.snapshot().messages.first().isFlagged);
    QVERIFY(f.storedFlag(u"a"_s));
    QVERIFY(!f.storedFlag(u"b"_s));
    QCOMPARE(f.actions.undoStack().entries().size(), 1);
    QCOMPARE(f.actions.undoStack().entries().first().label(), u"Undo flag"_s);
}

// `focusedAfter` is an index into the rows a, b, c, where b at index 1 is the one changed.
// Automatic moves the focus on to c, index 2; previous moves it back to a, index 0.
void TstEmailWorkspaceMailActionsRoom::aChangeShowsAtOnceAndHoldsItsThreadUntilItsCommitEnds_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("startsUnread");
    QTest::addColumn<int>("preference");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("startText");
    QTest::addColumn<QString>("doneText");
    QTest::addColumn<int>("focusedAfter");
    const int automatic = int(ThreadActionFocusPreference::automatic);
    QTest::newRow("read") << int(MailMessageAction::markRead) << true << automatic << u"/api/mail/messages/read"_s
                          << u"Marked read in background..."_s << u"Marked read"_s << 2;
    // Marking unread needs mail that starts read, and it uses the same endpoint as marking read.
    QTest::newRow("unread") << int(MailMessageAction::markUnread) << false << automatic << u"/api/mail/messages/read"_s
                            << u"Marked unread in background..."_s << u"Marked unread"_s << 2;
    QTest::newRow("archive") << int(MailMessageAction::archive) << true << int(ThreadActionFocusPreference::previous)
                             << u"/api/archive"_s << u"Archive requested\u2026"_s << u"Archived"_s << 0;
}

void TstEmailWorkspaceMailActionsRoom::aChangeShowsAtOnceAndHoldsItsThreadUntilItsCommitEnds()
{
    QFETCH(int, action);
    QFETCH(bool, startsUnread);
    QFETCH(int, preference);
    QFETCH(QString, endpoint);
    QFETCH(QString, startText);
    QFETCH(QString, doneText);
    QFETCH(int, focusedAfter);
    const bool archives = MailMessageAction(action) == MailMessageAction::archive;
    ActionsFixture f;
    f.showMail({u"a"_s, u"b"_s, u"c"_s}, startsUnread);
    const QStringList ids = f.list.allMailRows().threadIDs();
    const QString b = ids.at(1);
    // The changed thread must hold the focus first; otherwise the move to a neighbour could not be
    // told from a selection that was there before.
    f.focus.focusThread(b, true, false);
    // The cloud holds its answer, so that what the change shows before its commit ends is seen.
    f.cloud.holding = true;
    // The two kinds of change are held in different places: an archive among the pending mailbox
    // threads, a read change in the overlay.
    const auto held = [&] {
        return archives ? f.actions.pendingMailboxThreadIDs().contains(b) : f.overlay.hasPendingThread(b);
    };
    // The row order is passed along here, unlike in the other tests, because this one checks which
    // neighbour takes the focus.
    QVERIFY(f.actions.perform(MailMessageAction(action), {f.shown(b)}, ids, ThreadActionFocusPreference(preference)));

    // At once: the status says so, the focus moved on, the thread is held by the change (a read
    // change shows on its row, an archive keeps the row until its commit ends).
    QCOMPARE(f.rooms.context.statusMessage(), startText);
    QCOMPARE(f.rooms.context.selection()->selectedThreadID(), std::optional(ids.at(focusedAfter)));
    QVERIFY(held());
    if (archives) {
        QCOMPARE(f.rooms.context.statusToastEvent()->message, startText);
        QVERIFY(f.list.allMailRows().contains(b));
    } else {
        QCOMPARE(f.shown(b).isUnread, !startsUnread);
        // The neighbour must keep its state, which shows that the overlay touched the changed
        // thread alone.
        QCOMPARE(f.shown(ids.at(0)).isUnread, startsUnread);
    }
    // Waiting for the held request proves that the commit has reached the cloud. The checks after
    // it then cover the time in flight: the thread is still held, and no undo entry exists before
    // the cloud has answered.
    QTRY_COMPARE(f.cloud.waiting, 1);
    QVERIFY(held());
    QVERIFY(f.actions.undoStack().entries().isEmpty());

    // Holding ends before the release, so a request sent afterwards is not held in its turn.
    f.cloud.holding = false;
    f.cloud.release();
    f.settle();
    QTRY_COMPARE(f.rooms.context.statusMessage(), doneText);
    QCOMPARE(f.rooms.context.statusToastEvent()->message, doneText);
    QCOMPARE(f.rooms.context.lastErrorMessage().value_or(QString()), QString());
    QVERIFY(!held());
    QVERIFY(f.overlay.entries().isEmpty());
    // One request for the whole change: a confirmed commit is not sent again.
    QCOMPARE(f.cloud.count(endpoint), 1);
    QVERIFY(f.actions.mailActionIssues().isEmpty());
    // The lookup takes the message id, while the variable `b` holds the id of its thread.
    const std::optional<EmailMessageProjection> stored = f.stored(u"b"_s);
    QVERIFY(stored);
    if (archives) {
        QVERIFY(stored->isArchivedMessage());
        // The row stayed during the commit and goes only once the rows are derived from the new
        // snapshot, hence the wait. A confirmed archive leaves no entry on the undo stack here, so
        // the checks on its label are skipped.
        QTRY_VERIFY(!f.list.allMailRows().contains(b));
        QVERIFY(f.actions.undoStack().entries().isEmpty());
        return;
    }
    QCOMPARE(stored->isUnread, !startsUnread);
    QCOMPARE(f.shown(b).isUnread, !startsUnread);
    QCOMPARE(f.actions.undoStack().entries().size(), 1);
    QCOMPARE(f.actions.undoStack().entries().first().label(),
             startsUnread ? u"Undo mark read"_s : u"Undo mark unread"_s);
}

// Two kinds of failure are told apart. When the whole request fails, the HTTP error is the error
// text and no issue is kept. When the cloud answers but does not know the message, that message
// becomes one issue with its own reason. In the rows with -1 no fault is set, so their endpoint
// goes unused.
void TstEmailWorkspaceMailActionsRoom::aFailedCommitRollsTheRowsAndTheStoreBack_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QByteArray>("endpoint");
    QTest::addColumn<int>("fault"); // -1: the cloud does not know the message
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<int>("issues");
    const int read = int(MailMessageAction::markRead), archive = int(MailMessageAction::archive);
    using Kind = test::FakeMailbox::Fault::Kind;
    // A read change ends with the same status for HTTP 500 and HTTP 400; the two differ in the
    // error text alone.
    const QString readFailed = u"Mark Read failed. The message is back in the list."_s;
    const QString refused = u"Mail request failed with HTTP 400: {\"reason\":\"invalid_request\"}"_s;
    QTest::newRow("read: the cloud errors")
        << read << "/api/mail/messages/read"_ba << int(Kind::serverError) << readFailed
        << u"Mail request failed with HTTP 500: {\"reason\":\"internal\"}"_s << 0;
    QTest::newRow("read: the cloud refuses")
        << read << "/api/mail/messages/read"_ba << int(Kind::badRequest) << readFailed << refused << 0;
    QTest::newRow("read: the cloud does not know the message")
        << read << "/api/mail/messages/read"_ba << -1
        << u"1 message not confirmed. Unresolved messages remain in the list."_s
        << u"Subject b: not found\nNo unconfirmed action will be repeated automatically."_s << 1;
    QTest::newRow("archive: the cloud refuses")
        << archive << "/api/archive"_ba << int(Kind::badRequest)
        << u"The cloud refused this change. Mail operations says why."_s << refused << 0;
    QTest::newRow("archive: the cloud does not know the message")
        << archive << "/api/archive"_ba << -1 << u"Mail result unconfirmed. Check Mail operations."_s
        << u"Subject b: not found\nNo unconfirmed action will be repeated automatically."_s << 1;
}

// Lets a commit fail while other mail arrives, then checks that the failed change is gone and the
// new mail is not. Restoring a copy taken at the start would pass the first half and lose the late
// message.
void TstEmailWorkspaceMailActionsRoom::aFailedCommitRollsTheRowsAndTheStoreBack()
{
    QFETCH(int, action);
    QFETCH(QByteArray, endpoint);
    QFETCH(int, fault);
    QFETCH(QString, statusText);
    QFETCH(QString, errorText);
    QFETCH(int, issues);
    const bool archives = MailMessageAction(action) == MailMessageAction::archive;
    ActionsFixture f;
    f.showMail({u"a"_s, u"b"_s});
    if (fault >= 0)
        f.mailbox.faults.append({endpoint, test::FakeMailbox::Fault::Kind(fault), "POST"});
    else
        f.mailbox.removeMessage(u"b"_s);
    // The message was removed from the cloud's mailbox alone. Store and rows still hold it, so the
    // change can start and fails only at the cloud.
    const QString b = f.list.allMailRows().threadIDs().at(1);
    f.cloud.holding = true;
    QVERIFY(f.actions.perform(MailMessageAction(action), {f.shown(b)}, std::nullopt,
                              ThreadActionFocusPreference::automatic));
    QTRY_COMPARE(f.cloud.waiting, 1);
    // A page adopted while the commit runs must survive the rollback.
    QVERIFY(!awaitTask(f.rooms.context.workspaceActor()->mergeMessages({workspaceMessage(u"late"_s, 50)})).failed());
    f.cloud.holding = false;
    f.cloud.release();
    f.settle();

    QTRY_COMPARE(f.rooms.context.statusMessage(), statusText);
    QCOMPARE(f.rooms.context.lastErrorMessage().value_or(QString()), errorText);
    QCOMPARE(f.actions.mailActionIssues().size(), qsizetype(issues));
    if (issues) {
        QCOMPARE(f.actions.mailActionIssues().first().detail.emailId, u"b"_s);
        QCOMPARE(f.actions.mailActionIssues().first().detail.reason, u"not_found"_s);
    }
    // The rows and the store are as before the change, with what came meanwhile.
    QVERIFY(f.overlay.entries().isEmpty());
    QVERIFY(f.actions.pendingMailboxThreadIDs().isEmpty());
    QVERIFY(f.actions.undoStack().entries().isEmpty());
    // The row is awaited before `shown()` is called, which needs the thread to be there.
    QTRY_VERIFY(f.list.allMailRows().contains(b));
    // The mail was shown with the default, unread, so unread and labelled INBOX is the state
    // before either action.
    QVERIFY(f.shown(b).isUnread);
    QVERIFY(f.shown(b).labels.contains(u"INBOX"_s));
    const std::optional<EmailMessageProjection> stored = f.stored(u"b"_s);
    QVERIFY(stored && stored->isUnread && !stored->isArchivedMessage());
    QVERIFY(f.stored(u"late"_s));
    if (archives)
        return;
    // A read change rolls the screen back to the store's snapshot of now, not of its start.
    const auto &messages = f.rooms.context.snapshot().messages;
    // The test gave the late message to the actor and never to the context. Finding it in the
    // context's snapshot therefore shows that the rollback took over the actor's current state.
    QVERIFY(std::any_of(messages.cbegin(), messages.cend(), [](const auto &m) { return m.id == u"late"_s; }));
}

void TstEmailWorkspaceMailActionsRoom::undoTakesBackAConfirmedFlag()
{
    ActionsFixture f;
    f.showMail({u"a"_s, u"b"_s});
    QVERIFY(
        f.actions.perform(MailMessageAction::flag, {f.row(0)}, std::nullopt, ThreadActionFocusPreference::automatic));
    f.settle();
    // The undo entry appears once the flag is confirmed, so undoing before this point would find
    // an empty stack.
    QTRY_VERIFY(f.actions.canUndoLastAction());
    QVERIFY(f.storedFlag(u"a"_s));

    // Created after the flag has settled, so it counts the changes of the undo alone. How often
    // the stack reports is left open; once is enough.
    QSignalSpy stack(&f.actions, &EmailWorkspaceMailActions::undoStackChanged);
    awaitTask(f.actions.undoLastAction());
    f.settle();
    QVERIFY(stack.count() >= 1);
    QCOMPARE(f.rooms.context.statusMessage(), u"Undo flag \u2014 updated 1 thread."_s);
    QVERIFY(!f.storedFlag(u"a"_s));
    QVERIFY(!f.rooms.context.snapshot().messages.first().isFlagged);
    QVERIFY(f.cloud.requests.isEmpty());
    // The undo itself is not undoable, and an empty stack changes nothing.
    QVERIFY(!f.actions.canUndoLastAction());
    // A marker no action would write: if the second undo set any status at all, it would be
    // overwritten.
    f.rooms.context.setStatusMessage(u"marker"_s);
    awaitTask(f.actions.undoLastAction());
    QCOMPARE(f.rooms.context.statusMessage(), u"marker"_s);
}

void TstEmailWorkspaceMailActionsRoom::undoOfThreadsNoLongerThereSaysSo()
{
    ActionsFixture f;
    f.showMail({u"a"_s});
    // The entry is made by hand and pushed straight onto the stack, since `perform()` starts from
    // a thread that is on screen and could not name one that does not exist.
    EmailUndoEntry gone;
    gone.id = QUuid::createUuid();
    gone.originalAction = MailMessageAction::flag;
    gone.threadIDs = {u"no-such-thread"_s};
    gone.createdAt = Date::now();
    f.actions.modifyUndoStack([&gone](EmailUndoStack &stack) { stack.push(gone); });
    awaitTask(f.actions.undoLastAction());
    QCOMPARE(f.rooms.context.statusMessage(), u"Nothing to undo \u2014 those messages are no longer available."_s);
    // The entry is used up although nothing could be restored, so it does not block the stack by
    // failing again and again.
    QVERIFY(!f.actions.canUndoLastAction());
    QVERIFY(f.cloud.requests.isEmpty());
}

// The refusal is not the return value: `perform()` still returns true, and the failure arrives
// afterwards as a toast and an error text. No request, undo entry or pending thread may be left
// behind.
void TstEmailWorkspaceMailActionsRoom::restoresAreRefused()
{
    ActionsFixture f;
    f.showMail({u"a"_s});
    const EmailThreadProjection a = f.row(0);
    QVERIFY(f.actions.perform(MailMessageAction::untrash, {a}, std::nullopt, ThreadActionFocusPreference::automatic));
    // There may be no toast yet while the check is repeated. That case is read as an empty string,
    // which does not match, so the wait goes on instead of dereferencing nothing.
    QTRY_COMPARE(f.rooms.context.statusToastEvent() ? f.rooms.context.statusToastEvent()->message : QString(),
                 u"Mail action failed."_s);
    QCOMPARE(f.rooms.context.lastErrorMessage().value_or(QString()),
             u"Restore this message in your email provider. Halvic cannot confirm this Mail restore yet."_s);
    f.settle();
    QVERIFY(f.cloud.requests.isEmpty());
    QVERIFY(!f.actions.canUndoLastAction());
    QVERIFY(f.actions.pendingMailboxThreadIDs().isEmpty());
    QVERIFY(f.shown(a.id).labels.contains(u"INBOX"_s));
}

// Runs the tests with a core application and no GUI; the event loop it brings is what the QTRY
// waits depend on. The moc file is included below because the `Q_OBJECT` class is defined in this
// source file.
QTEST_GUILESS_MAIN(TstEmailWorkspaceMailActionsRoom)
#include "tst_EmailWorkspaceMailActionsRoom.moc"
