// Pending optimistic actions and confirmed archives laid over a snapshot.
#include "ListFixtures.h"

#include "core/list/EmailOverlaidSnapshot.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::listtest;
using namespace Qt::StringLiterals;

namespace {

// Builds a message with exact labels and unread state. Both are set independently, so a test that
// needs an unread message with an "unread" label has to give both.
EmailMessageProjection labelled(const QString &id, const QString &thread, QStringList labels, bool unread = false)
{
    auto m = makeMessage(id, thread, at(2024, 3, 1, 9));
    m.labels = std::move(labels);
    m.isUnread = unread;
    return m;
}

// Takes both lists by value and moves them on, so callers can pass braced lists. The date is
// fixed, so snapshots built from equal lists start from the same one.
EmailWorkspaceSnapshot snapshotOf(ChunkedList<EmailMessageProjection> messages,
                                  ChunkedList<EmailThreadProjection> threads)
{
    return EmailWorkspaceSnapshot::make(std::move(messages), std::move(threads), {}, {}, Date(1000.0));
}

// An entry with a new identifier and a single target, listing just the messages the action covers.
// The date is the same for each entry, so where a test passes two of them only their place in the
// list tells which is later.
EmailLocalActionOverlayEntry entry(MailMessageAction action, const QString &thread,
                                   ChunkedList<EmailMessageProjection> messages)
{
    return {QUuid::createUuid(), action, {{thread, std::move(messages)}}, at(2024, 3, 1)};
}

} // namespace

// Checks how pending actions and confirmed archives change a snapshot's messages, and how the
// threads are then rebuilt from those messages. A result comes with a flag saying whether anything
// changed; without a change the snapshot and its updatedAt stay as they were.
class TstEmailOverlaidSnapshot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rebuildsAThreadFromItsMessages_data();
    void rebuildsAThreadFromItsMessages();
    void laterEntriesWin();
    void nothingChangedKeepsTheStamp();
    void aMessageOutsideTheEntryKeepsItsState();
    void overlaidThreadsOfAnEntry();
    void confirmedArchivesLeaveTheInbox_data();
    void confirmedArchivesLeaveTheInbox();
    void threadLeftInbox();
};

void TstEmailOverlaidSnapshot::rebuildsAThreadFromItsMessages_data()
{
    QTest::addColumn<QList<QStringList>>("labels");
    QTest::addColumn<bool>("inbox");
    // Labels are matched without regard to case, and a thread holding nothing but sent mail is not
    // an inbox thread.
    QTest::newRow("only sent, any case") << QList<QStringList>{{u"SENT"_s}} << false;
    // An explicit inbox label outweighs the sent one.
    QTest::newRow("sent and inbox") << QList<QStringList>{{u"sent"_s, u"inbox"_s}} << true;
    // Trash outweighs an inbox label, and the spaces around it and its capital are ignored.
    QTest::newRow("trash never counts") << QList<QStringList>{{u"inbox"_s, u" Trash "_s}} << false;
    // The inner braces stand for one message without labels, not for no messages. Such a message
    // counts as being in the inbox.
    QTest::newRow("no labels") << QList<QStringList>{{}} << true;
    // The thread is in the inbox as soon as one of its messages is, even if another is archived.
    QTest::newRow("one message is enough") << QList<QStringList>{{u"archive"_s}, {u"inbox"_s}} << true;
}

void TstEmailOverlaidSnapshot::rebuildsAThreadFromItsMessages()
{
    QFETCH(QList<QStringList>, labels);
    QFETCH(bool, inbox);
    ChunkedList<EmailMessageProjection> messages;
    for (qsizetype i = 0; i < labels.size(); ++i)
        messages.append(labelled(u"m"_s + QString::number(i), u"t"_s, labels.at(i)));
    // Just the first message gets an attachment, so the rebuilt thread must count 1 however many
    // messages the row has.
    messages.first().hasAttachments = true;
    const auto thread = makeThread(u"t"_s, at(2024, 2, 1));
    const auto rebuilt = EmailOverlaidSnapshot::rebuildThread(thread, messages);
    QVERIFY(rebuilt);
    QCOMPARE(rebuilt->isInboxThread, inbox);
    QCOMPARE(rebuilt->attachmentCount, 1);
    // The thread's own date is kept: it says February 1 while the messages were received on March
    // 1, so rebuilding does not take the date from the messages it is given.
    QCOMPARE(rebuilt->newestMessageAt, thread.newestMessageAt);
    // A thread cannot be rebuilt from no messages, and the caller gets an empty result to check
    // for.
    QVERIFY(!EmailOverlaidSnapshot::rebuildThread(thread, {}));
}

void TstEmailOverlaidSnapshot::laterEntriesWin()
{
    const auto m1 = labelled(u"m1"_s, u"t"_s, {u"inbox"_s, u"b"_s, u"unread"_s}, true);
    const auto m2 = labelled(u"m2"_s, u"t"_s, {u"a"_s, u"inbox"_s}, false);
    // This is the newer thread, but it is listed after the older one below, so the overlaid list
    // has to be sorted again to bring it first.
    const auto t = makeThread(u"t"_s, at(2024, 3, 1), MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"m1"_s, u"m2"_s});
    const auto older = makeThread(u"o"_s, at(2024, 1, 1), MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"x"_s});
    const auto snapshot = snapshotOf({m1, m2}, {older, t});
    // The first entry marks both messages read and the second flags m2 alone, so m2 has to collect
    // the effects of both entries.
    const auto [overlaid, changed] = EmailOverlaidSnapshot::applyLocalActionOverlay(
        {entry(MailMessageAction::markRead, u"t"_s, {m1, m2}), entry(MailMessageAction::flag, u"t"_s, {m2})}, snapshot);
    QVERIFY(changed);
    QVERIFY(overlaid.updatedAt != snapshot.updatedAt);
    QCOMPARE(overlaid.threads.first().id, u"t"_s); // newest first again
    const EmailThreadProjection &rebuilt = overlaid.threads.first();
    QVERIFY(!rebuilt.isUnread);
    QVERIFY(rebuilt.isFlagged);
    // The labels are the sorted union over the messages. Reading takes "unread" from m1, leaving
    // inbox and b; flagging adds "starred" to m2, giving a, inbox and starred. Together that makes
    // a, b, inbox, starred.
    QCOMPARE(rebuilt.labels, (QStringList{u"a"_s, u"b"_s, u"inbox"_s, u"starred"_s}));
    QVERIFY(!overlaid.messages.at(0).isUnread);
    QVERIFY(overlaid.messages.at(1).isFlagged);
    QVERIFY(!overlaid.messages.at(0).isFlagged); // m1 was only read

    // A later markUnread wins over an earlier markRead of the same message.
    const auto [undone, changedAgain] = EmailOverlaidSnapshot::applyLocalActionOverlay(
        {entry(MailMessageAction::markRead, u"t"_s, {m1}), entry(MailMessageAction::markUnread, u"t"_s, {m1})},
        snapshot);
    // Reading m1 and then marking it unread ends where it began. The flag compares the final state
    // with the snapshot, so it reports no change although two entries were applied.
    QVERIFY(!changedAgain);
    QCOMPARE(undone, snapshot);

    const auto computed =
        EmailOverlaidSnapshot::computeOverlaidSnapshot(snapshot, {entry(MailMessageAction::markRead, u"t"_s, {m1})});
    QVERIFY(computed.changed);
    QVERIFY(computed.index);
    // The index is built over the overlaid snapshot and its key carries that snapshot's new stamp,
    // which tells it apart from an index of the snapshot underneath.
    QCOMPARE(computed.index->key.snapshotUpdatedAt, computed.snapshot.updatedAt);
    QVERIFY(!computed.index->messageByID(u"m1"_s)->isUnread);
}

void TstEmailOverlaidSnapshot::nothingChangedKeepsTheStamp()
{
    // m1 is read already, so marking it read has no effect.
    const auto m1 = labelled(u"m1"_s, u"t"_s, {u"inbox"_s}, false);
    const auto snapshot =
        snapshotOf({m1}, {makeThread(u"t"_s, at(2024, 3, 1), MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"m1"_s})});
    const auto [same, changed] =
        EmailOverlaidSnapshot::applyLocalActionOverlay({entry(MailMessageAction::markRead, u"t"_s, {m1})}, snapshot);
    QVERIFY(!changed);
    QCOMPARE(same.updatedAt, snapshot.updatedAt);
    const auto computed =
        EmailOverlaidSnapshot::computeOverlaidSnapshot(snapshot, {entry(MailMessageAction::markRead, u"t"_s, {m1})});
    QVERIFY(!computed.changed);
    // No index comes with an unchanged result, so callers must check for one before using it.
    QVERIFY(!computed.index);
    QVERIFY(!EmailOverlaidSnapshot::applyLocalActionOverlay({}, snapshot).second);
}

void TstEmailOverlaidSnapshot::aMessageOutsideTheEntryKeepsItsState()
{
    const auto m1 = labelled(u"m1"_s, u"t"_s, {u"inbox"_s}, true);
    // This message belongs to the thread but is not among those the entry names, like mail that
    // arrives after the user acted.
    const auto late = labelled(u"late"_s, u"t"_s, {u"inbox"_s}, true);
    const auto t =
        makeThread(u"t"_s, at(2024, 3, 1), MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"m1"_s, u"late"_s});
    const auto [overlaid, changed] = EmailOverlaidSnapshot::applyLocalActionOverlay(
        {entry(MailMessageAction::markRead, u"t"_s, {m1})}, snapshotOf({m1, late}, {t}));
    QVERIFY(changed);
    // The thread's unread state is rebuilt from its messages: m1 is now read, but late is still
    // unread, so the thread stays unread.
    QVERIFY(overlaid.threads.first().isUnread);
}

void TstEmailOverlaidSnapshot::overlaidThreadsOfAnEntry()
{
    const auto m1 = labelled(u"m1"_s, u"t"_s, {u"inbox"_s}, true);
    const auto m2 = labelled(u"m2"_s, u"t"_s, {u"inbox"_s}, false);
    const auto t = makeThread(u"t"_s, at(2024, 3, 1), MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"m1"_s, u"m2"_s});
    // The lists are temporaries here; the index shares their storage and keeps them alive beyond
    // this statement.
    const auto index = EmailMailboxInteractionIndex::make({}, {t}, {m1, m2});
    // The entry also names thread "gone", which the index lacks. It must be skipped and not show
    // up in the result as an empty thread.
    const auto threads = EmailOverlaidSnapshot::overlaidThreads(
        {QUuid::createUuid(), MailMessageAction::markRead, {{u"t"_s, {m1}}, {u"gone"_s, {m1}}}, Date()}, index);
    QCOMPARE(threads.keys(), QList<QString>{u"t"_s});
    // m1 was the one unread message of the thread, so reading it makes the whole thread read.
    QVERIFY(!threads.value(u"t"_s).isUnread);
    QVERIFY(EmailOverlaidSnapshot::overlaidThreads({QUuid::createUuid(), MailMessageAction::flag, {}, Date()}, index)
                .isEmpty());
}

void TstEmailOverlaidSnapshot::confirmedArchivesLeaveTheInbox_data()
{
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QSet<QString>>("confirmed");
    QTest::addColumn<bool>("changed");
    QTest::newRow("nothing confirmed") << QStringList{u"inbox"_s} << QSet<QString>{} << false;
    // Labels are trimmed and compared without regard to case before they are recognised as the
    // inbox.
    QTest::newRow("role label in capitals with spaces")
        << QStringList{u"  FOLDER-ROLE:INBOX "_s} << QSet<QString>{u"t"_s} << true;
    QTest::newRow("provider folder inbox") << QStringList{u"FOLDER:Work:INBOX"_s} << QSet<QString>{u"t"_s} << true;
    // A sent label keeps the message from being archived even though its thread is confirmed, so
    // nothing changes.
    QTest::newRow("a sent message stays") << QStringList{u"inbox"_s, u"sent"_s} << QSet<QString>{u"t"_s} << false;
    QTest::newRow("junk stays") << QStringList{u"inbox"_s, u"junk"_s} << QSet<QString>{u"t"_s} << false;
    QTest::newRow("another thread confirmed") << QStringList{u"inbox"_s} << QSet<QString>{u"x"_s} << false;
}

void TstEmailOverlaidSnapshot::confirmedArchivesLeaveTheInbox()
{
    QFETCH(QStringList, labels);
    QFETCH(QSet<QString>, confirmed);
    QFETCH(bool, changed);
    const auto m = labelled(u"m"_s, u"t"_s, labels);
    auto t = makeThread(u"t"_s, at(2023, 1, 1), MailProvider::gmail, u"abc"_s, labels, {u"m"_s});
    // Set by hand so that the thread starts in the inbox whatever its labels are; the check that
    // it has left then means something.
    t.isInboxThread = true;
    // This thread is listed second but is a year newer, so a changed result must put it first and
    // t last.
    const auto newer = makeThread(u"n"_s, at(2024, 1, 1));
    const auto snapshot = snapshotOf({m}, {t, newer});
    const auto [adjusted, didChange] = EmailOverlaidSnapshot::applyLocalArchiveState(snapshot, confirmed);
    QCOMPARE(didChange, changed);
    if (!changed) {
        QCOMPARE(adjusted, snapshot);
        return;
    }
    QVERIFY(!adjusted.threads.last().isInboxThread);
    QCOMPARE(adjusted.threads.first().id, u"n"_s);
    // The archive reaches the message itself and not just the thread's flag, so a thread rebuilt
    // later from its messages agrees.
    QVERIFY(adjusted.messages.first().isArchivedMessage());
    QVERIFY(adjusted.updatedAt != snapshot.updatedAt);
}

void TstEmailOverlaidSnapshot::threadLeftInbox()
{
    auto inbox = makeThread(u"in"_s, at(2024, 1, 1));
    inbox.isInboxThread = true;
    auto out = makeThread(u"out"_s, at(2024, 1, 1));
    out.isInboxThread = false;
    const QHash<QString, EmailThreadProjection> threads{{u"in"_s, inbox}, {u"out"_s, out}};
    QVERIFY(!EmailOverlaidSnapshot::threadLeftInbox(u"in"_s, threads));
    QVERIFY(EmailOverlaidSnapshot::threadLeftInbox(u"out"_s, threads));
    // A thread missing from the map counts as having left the inbox, the same as one that is
    // present and marked as outside it.
    QVERIFY(EmailOverlaidSnapshot::threadLeftInbox(u"missing"_s, threads));
}

QTEST_GUILESS_MAIN(TstEmailOverlaidSnapshot)
#include "tst_EmailOverlaidSnapshot.moc"
