/*
 * Pins down the rules of a bounded undo history for mail actions: the newest entry is on top, a
 * push beyond the depth drops the oldest, and an empty stack answers with no value. The tests
 * build numbered entries and compare what the stack still holds after pushes and pops. A separate
 * table fixes the label that an entry shows for its action.
 */
#include "core/workspace/EmailUndoStack.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

Q_DECLARE_METATYPE(halvic::MailMessageAction)

namespace {

// The number goes into both the thread ID and the date, so entry 2 can be told by "t2". The UUID
// is fresh on each call, so tests that compare whole entries keep the ones they pushed.
EmailUndoEntry entry(int n, MailMessageAction action = MailMessageAction::markRead)
{
    return {QUuid::createUuid(), action, {u"t"_s + QString::number(n)}, Date(n)};
}

} // namespace

class TstEmailUndoStack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void depthIsAtLeastOne_data();
    void depthIsAtLeastOne();
    void pushTrimsOldestOnly();
    void givenEntriesWaitForNextPush();
    void emptyStack();
    void labels_data();
    void labels();
};

void TstEmailUndoStack::depthIsAtLeastOne_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("kept");
    QTest::newRow("zero") << 0 << 1;
    QTest::newRow("negative") << -5 << 1;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("two") << 2 << 2;
}

void TstEmailUndoStack::depthIsAtLeastOne()
{
    QFETCH(int, requested);
    QFETCH(int, kept);
    EmailUndoStack stack(requested);
    QCOMPARE(stack.maxDepth(), kept);
    stack.push(entry(1));
    stack.push(entry(2));
    QCOMPARE(stack.entries().size(), kept);
    QCOMPARE(stack.topEntry()->threadIDs, QStringList{u"t2"_s});
}

void TstEmailUndoStack::pushTrimsOldestOnly()
{
    EmailUndoStack stack(32);
    QList<EmailUndoEntry> pushed;
    for (int n = 1; n <= 40; ++n) {
        pushed.append(entry(n));
        stack.push(pushed.last());
    }
    // Forty pushes into a depth of 32 drop the 8 oldest, so what remains starts at index 8, which
    // is entry 9.
    QCOMPARE(stack.entries(), pushed.mid(8));
    QCOMPARE(stack.popTop(), pushed.last());
    // Index 38 is entry 39, the next one down once 40 is popped.
    QCOMPARE(stack.topEntry(), pushed.at(38));
    QCOMPARE(stack.entries().size(), 31);
}

void TstEmailUndoStack::givenEntriesWaitForNextPush()
{
    const QList<EmailUndoEntry> given{entry(1), entry(2), entry(3)};
    EmailUndoStack stack(2, given);
    QCOMPARE(stack.entries(), given);
    // A push trims down to the depth, not by one: the three given entries become four, then two,
    // leaving 3 and 4.
    stack.push(entry(4));
    QCOMPARE(stack.entries().size(), 2);
    QCOMPARE(stack.entries().first(), given.last());
}

void TstEmailUndoStack::emptyStack()
{
    EmailUndoStack stack;
    QCOMPARE(stack.maxDepth(), 32);
    QVERIFY(!stack.canUndo());
    QCOMPARE(stack.topEntry(), std::nullopt);
    QCOMPARE(stack.popTop(), std::nullopt);
    stack.push(entry(1));
    QVERIFY(stack.canUndo());
    stack.clear();
    QVERIFY(!stack.canUndo());
}

void TstEmailUndoStack::labels_data()
{
    QTest::addColumn<MailMessageAction>("action");
    QTest::addColumn<QString>("label");
    QTest::newRow("markRead") << MailMessageAction::markRead << u"Undo mark read"_s;
    QTest::newRow("markUnread") << MailMessageAction::markUnread << u"Undo mark unread"_s;
    QTest::newRow("flag") << MailMessageAction::flag << u"Undo flag"_s;
    QTest::newRow("unflag") << MailMessageAction::unflag << u"Undo unflag"_s;
    QTest::newRow("archive") << MailMessageAction::archive << u"Undo archive"_s;
    // Undoing an unarchive archives again, so the label names that result.
    QTest::newRow("unarchive") << MailMessageAction::unarchive << u"Re-archive"_s;
    QTest::newRow("trash") << MailMessageAction::trash << u"Undo move to trash"_s;
    QTest::newRow("untrash") << MailMessageAction::untrash << u"Move back to trash"_s;
}

void TstEmailUndoStack::labels()
{
    QFETCH(MailMessageAction, action);
    QFETCH(QString, label);
    QCOMPARE(entry(1, action).label(), label);
}

QTEST_GUILESS_MAIN(TstEmailUndoStack)
#include "tst_EmailUndoStack.moc"
