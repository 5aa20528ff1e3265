#include "core/store/EmailStringPool.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

/// Distinct texts, several of them prefixes of others ("text-1", "text-10", …).
QString textAt(int index)
{
    return u"text-%1"_s.arg(index);
}

/// An equal text in a buffer of its own.
QString copyOf(const QString &text)
{
    return QString(text.constData(), text.size());
}

} // namespace

class TstEmailPooledValues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachValueIsHeldOnceAndFoundByEqualValue_data();
    void eachValueIsHeldOnceAndFoundByEqualValue();
    void listsAreHeldOnceAndFoundByEqualList();
    void roomForMoreLeavesEveryValueWhereItIs_data();
    void roomForMoreLeavesEveryValueWhereItIs();
};

void TstEmailPooledValues::eachValueIsHeldOnceAndFoundByEqualValue_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("reserved");
    QTest::newRow("one") << 1 << 0;
    // Past the first room (sixteen slots, half of them used), so the table grows while filled.
    QTest::newRow("grown while filled") << 17 << 0;
    QTest::newRow("grown many times") << 5000 << 0;
    QTest::newRow("reserved first") << 5000 << 5000;
    QTest::newRow("reserved too little") << 5000 << 10;
}

void TstEmailPooledValues::eachValueIsHeldOnceAndFoundByEqualValue()
{
    QFETCH(int, count);
    QFETCH(int, reserved);
    EmailPooledValues<QString> values;
    if (reserved > 0)
        values.reserve(reserved);
    QList<QString> firsts;
    for (int index = 0; index < count; ++index) {
        firsts.append(textAt(index));
        const QString &held = values.insert(firsts.last());
        QVERIFY(held.constData() == firsts.last().constData());
    }
    // An equal value inserted again, from another buffer, gives the one held first.
    for (int index = 0; index < count; ++index) {
        const QString &held = values.insert(copyOf(firsts.at(index)));
        QVERIFY2(held.constData() == firsts.at(index).constData(), qPrintable(firsts.at(index)));
    }
    QCOMPARE(values.size(), qsizetype(count));
    // Looked up by a view of a buffer the table never saw.
    for (int index = 0; index < count; ++index) {
        const QString key = copyOf(firsts.at(index));
        const QString *found = values.find(QStringView(key));
        QVERIFY2(found, qPrintable(key));
        QVERIFY(found->constData() == firsts.at(index).constData());
    }
    QVERIFY(!values.find(QStringView(textAt(count))));
    QVERIFY(!values.find(QStringView(u"text-")));
    // Every value held is there once, in the order it came.
    QList<QString> held(values.begin(), values.end());
    QCOMPARE(held, firsts);
}

void TstEmailPooledValues::listsAreHeldOnceAndFoundByEqualList()
{
    EmailPooledValues<QStringList> lists;
    const QStringList inbox{u"INBOX"_s, u"UNREAD"_s};
    const QStringList reordered{u"UNREAD"_s, u"INBOX"_s};
    const QStringList shorter{u"INBOX"_s};
    const QStringList empty;
    QVERIFY(lists.insert(inbox).constData() == inbox.constData());
    QVERIFY(lists.insert(reordered).constData() == reordered.constData());
    QVERIFY(lists.insert(shorter).constData() == shorter.constData());
    QVERIFY(lists.insert(empty).isEmpty());
    QCOMPARE(lists.size(), 4);

    const QStringList again{copyOf(inbox.at(0)), copyOf(inbox.at(1))};
    QVERIFY(lists.insert(again).constData() == inbox.constData());
    const QStringList *found = lists.find(QStringList{u"UNREAD"_s, u"INBOX"_s});
    QVERIFY(found && found->constData() == reordered.constData());
    QVERIFY(!lists.find(QStringList{u"INBOX"_s, u"UNREAD"_s, u"STARRED"_s}));
    QCOMPARE(lists.size(), 4);
}

void TstEmailPooledValues::roomForMoreLeavesEveryValueWhereItIs_data()
{
    // Lookups on other threads go on while values are inserted only when there is room for
    // them: neither the values nor their table may move meanwhile.
    QTest::addColumn<int>("reserved");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("more");
    QTest::addColumn<bool>("room");
    QTest::newRow("reserved, filled to its room") << 100 << 0 << 100 << true;
    QTest::newRow("reserved, one past its room") << 100 << 0 << 101 << false;
    QTest::newRow("half filled, then the rest") << 100 << 50 << 50 << true;
    QTest::newRow("half filled, then one too many") << 100 << 50 << 51 << false;
    QTest::newRow("never reserved") << 0 << 0 << 1 << false;
    QTest::newRow("nothing more") << 0 << 0 << 0 << true;
}

void TstEmailPooledValues::roomForMoreLeavesEveryValueWhereItIs()
{
    QFETCH(int, reserved);
    QFETCH(int, before);
    QFETCH(int, more);
    QFETCH(bool, room);
    EmailPooledValues<QString> values;
    if (reserved > 0)
        values.reserve(reserved);
    QList<const QString *> held;
    for (int index = 0; index < before; ++index)
        held.append(&values.insert(textAt(index)));
    QCOMPARE(values.hasRoomFor(more), room);
    if (!room)
        return;
    for (int index = before; index < before + more; ++index)
        values.insert(textAt(index));
    for (int index = 0; index < before; ++index)
        QVERIFY2(values.find(QStringView(textAt(index))) == held.at(index), qPrintable(textAt(index)));
    QCOMPARE(values.size(), qsizetype(before + more));
    QVERIFY(!values.hasRoomFor(reserved - before - more + 1));
}

QTEST_GUILESS_MAIN(TstEmailPooledValues)
#include "tst_EmailPooledValues.moc"
