// The mail actions' room over the rooms' context alone: the optimistic flag laid over the rows,
// its commit in the store, the undo entry it leaves, the refusals before and after the start.
#include "WorkspaceFixture.h"

#include "AwaitTask.h"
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
using halvic::test::workspaceMessage;

namespace {

/// The mail actions with the rooms it takes, made as the model makes them, over a cloud that
/// answers nothing: a flag never reaches it.
struct ActionsFixture
{
    explicit ActionsFixture(bool authorized = true)
        : rooms(stores, authorized, cloud.client())
        , list(rooms.context, archive, overlay, firstScreen)
        , focus(rooms.context, list)
        , actions(rooms.context, storage, list, focus, overlay, list.allMailRows())
    {
        QObject::connect(
            &actions, &EmailWorkspaceMailActions::actorSnapshotReached, &actions,
            [this](const EmailWorkspaceSnapshot &snapshot, const QList<EmailWorkspaceSnapshotPatch> &patches) {
                rooms.context.setSnapshot(snapshot, patches);
            });
        QObject::connect(&actions, &EmailWorkspaceMailActions::threadsOverlaid, &actions,
                         [this](const QHash<QString, EmailThreadProjection> &threads) {
                             list.setAllMailRows(list.allMailRows().applying(threads, {}));
                         });
    }

    /// Unread inbox messages `ids`, one thread each, newest first; waits for their rows.
    void showMail(const QStringList &ids)
    {
        ChunkedList<EmailMessageProjection> messages;
        double receivedAt = 100000;
        for (const QString &id : ids) {
            EmailMessageProjection m = workspaceMessage(id, receivedAt);
            m.isUnread = true;
            messages.append(m);
            receivedAt -= 100;
        }
        const EmailWorkspaceSnapshot snapshot =
            EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date::now());
        // The actor holds what the store holds: its changes start from this snapshot.
        stores.store->saveSnapshot(snapshot, true, false);
        awaitTask(rooms.context.workspaceActor()->adoptSnapshot(snapshot));
        rooms.context.setSnapshot(snapshot);
        QCoreApplication::processEvents();
        QTRY_COMPARE(list.allMailRows().size(), qsizetype(ids.size()));
        QTRY_VERIFY(!list.isDerivingAllMail());
    }

    EmailThreadProjection row(int index) const { return *list.allMailRows().rows().at(index)->thread; }
    EmailThreadProjection shown(const QString &threadID) const { return *list.allMailRows().thread(threadID); }

    bool storedFlag(const QString &messageID) const
    {
        const EmailWorkspaceSnapshot stored = awaitTask(rooms.context.workspaceActor()->currentSnapshot());
        for (const EmailMessageProjection &message : stored.messages)
            if (message.id == messageID)
                return message.isFlagged;
        return false;
    }

    void settle()
    {
        QTRY_VERIFY(actions.actionCommitTasksByAccountID().isEmpty());
        QTRY_VERIFY(!list.isDerivingAllMail());
    }

    test::ScriptedCloud cloud;
    test::WorkspaceFixture stores;
    test::ContextFixture rooms;
    EmailArchiveCoordinator archive;
    EmailLocalActionOverlayCoordinator overlay;
    std::optional<EmailWorkspaceFirstScreen> firstScreen;
    EmailWorkspaceThreadList list;
    EmailWorkspaceStorage storage{rooms.context};
    EmailWorkspaceFocus focus;
    EmailWorkspaceMailActions actions;
};

} // namespace

class TstEmailWorkspaceMailActionsRoom : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void preflightTexts_data();
    void preflightTexts();
    void aFlagShowsAtOnceAndIsKeptInTheStoreAlone();
    void undoTakesBackAConfirmedFlag();
    void undoOfThreadsNoLongerThereSaysSo();
    void restoresAreRefused();
};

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
    f.rooms.context.setIsOffline(offline);
    const ChunkedList<EmailMessageProjection> messages =
        hasMessages ? f.rooms.context.snapshot().messages : ChunkedList<EmailMessageProjection>();
    QCOMPARE(f.actions.mailActionPreflightMessage(MailMessageAction(action), messages).value_or(QString()), text);
    QCOMPARE(EmailWorkspaceMailActions::emptyMailActionMessage(MailMessageAction::unarchive, 1),
             u"No archived messages to move back to Inbox in this thread."_s);
    QCOMPARE(EmailWorkspaceMailActions::emptyMailActionMessage(MailMessageAction::trash, 0),
             u"No messages found for these threads."_s);
}

void TstEmailWorkspaceMailActionsRoom::aFlagShowsAtOnceAndIsKeptInTheStoreAlone()
{
    ActionsFixture f;
    f.showMail({u"a"_s, u"b"_s});
    const EmailThreadProjection a = f.row(0);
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
    QVERIFY(f.cloud.requests.isEmpty());
    QVERIFY(f.rooms.context.snapshot().messages.first().isFlagged);
    QVERIFY(f.storedFlag(u"a"_s));
    QVERIFY(!f.storedFlag(u"b"_s));
    QCOMPARE(f.actions.undoStack().entries().size(), 1);
    QCOMPARE(f.actions.undoStack().entries().first().label(), u"Undo flag"_s);
}

void TstEmailWorkspaceMailActionsRoom::undoTakesBackAConfirmedFlag()
{
    ActionsFixture f;
    f.showMail({u"a"_s, u"b"_s});
    QVERIFY(
        f.actions.perform(MailMessageAction::flag, {f.row(0)}, std::nullopt, ThreadActionFocusPreference::automatic));
    f.settle();
    QTRY_VERIFY(f.actions.canUndoLastAction());
    QVERIFY(f.storedFlag(u"a"_s));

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
    f.rooms.context.setStatusMessage(u"marker"_s);
    awaitTask(f.actions.undoLastAction());
    QCOMPARE(f.rooms.context.statusMessage(), u"marker"_s);
}

void TstEmailWorkspaceMailActionsRoom::undoOfThreadsNoLongerThereSaysSo()
{
    ActionsFixture f;
    f.showMail({u"a"_s});
    EmailUndoEntry gone;
    gone.id = QUuid::createUuid();
    gone.originalAction = MailMessageAction::flag;
    gone.threadIDs = {u"no-such-thread"_s};
    gone.createdAt = Date::now();
    f.actions.modifyUndoStack([&gone](EmailUndoStack &stack) { stack.push(gone); });
    awaitTask(f.actions.undoLastAction());
    QCOMPARE(f.rooms.context.statusMessage(), u"Nothing to undo \u2014 those messages are no longer available."_s);
    QVERIFY(!f.actions.canUndoLastAction());
    QVERIFY(f.cloud.requests.isEmpty());
}

void TstEmailWorkspaceMailActionsRoom::restoresAreRefused()
{
    ActionsFixture f;
    f.showMail({u"a"_s});
    const EmailThreadProjection a = f.row(0);
    QVERIFY(f.actions.perform(MailMessageAction::untrash, {a}, std::nullopt, ThreadActionFocusPreference::automatic));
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

QTEST_GUILESS_MAIN(TstEmailWorkspaceMailActionsRoom)
#include "tst_EmailWorkspaceMailActionsRoom.moc"
