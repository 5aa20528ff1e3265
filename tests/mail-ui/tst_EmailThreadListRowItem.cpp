#include "core/mail-ui/EmailAllMailViewModel.h"
#include "core/mail-ui/EmailThreadListRowItem.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

// Where a row gives a long text to its item by a head, and where only the whole text will do.
// Whether the head shows what the whole text would is tests/mail-ui/tst_EmailThreadListRow.qml.
class TstEmailThreadListRowItem : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cutsAHeadOnlyWhereItLaysOutAsTheWhole_data();
    void cutsAHeadOnlyWhereItLaysOutAsTheWhole();
};

void TstEmailThreadListRowItem::cutsAHeadOnlyWhereItLaysOutAsTheWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("head"); // empty: the whole text

    const QString words = u"aaaa bbbb cccc dddd eeee"_s;
    QTest::newRow("within the limit") << words << 24 << QString();
    QTest::newRow("no limit") << words << 0 << QString();
    QTest::newRow("before the space under the limit") << words << 12 << u"aaaa bbbb"_s;
    QTest::newRow("before a space at the limit") << words << 14 << u"aaaa bbbb cccc"_s;
    QTest::newRow("a word longer than half the limit") << u"aaaa bbbbbbbbbbbbbbbbbbbb"_s << 12 << QString();
    QTest::newRow("right to left in the head") << u"aaaa \u05E9\u05DC\u05D5\u05DD cccc dddd"_s << 12 << QString();
    QTest::newRow("right to left past the head")
        << u"aaaa bbbb cccc \u05E9\u05DC\u05D5\u05DD"_s << 12 << u"aaaa bbbb"_s;
    QTest::newRow("an explicit direction in the head") << u"aaaa \u202Bbbb cccc dddd"_s << 12 << QString();
    QTest::newRow("no strong character in the head") << u"1234 5678 9012 \u05E9\u05DC\u05D5\u05DD"_s << 12 << QString();
    QTest::newRow("a surrogate in the head") << u"aaaa \U0001F600 cccc dddd eeee"_s << 12 << QString();
    QTest::newRow("a line break in the head") << u"aaaa\nbbbb cccc dddd eeee"_s << 12 << QString();
    QTest::newRow("a line break past the head") << u"aaaa bbbb cccc dddd\neeee"_s << 12 << QString();
    QTest::newRow("a line separator past the head") << u"aaaa bbbb cccc dddd\u2028eeee"_s << 12 << QString();
    QTest::newRow("an abbreviation separator past the head") << u"aaaa bbbb cccc dddd\u009Ceeee"_s << 12 << QString();
    QTest::newRow("accents and punctuation")
        << u"\u00E9t\u00E9, d\u00E9j\u00E0 (vu) cccc"_s << 12 << u"\u00E9t\u00E9, d\u00E9j\u00E0"_s;
}

void TstEmailThreadListRowItem::cutsAHeadOnlyWhereItLaysOutAsTheWhole()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, head);
    const qsizetype length = EmailThreadListRowItem::headLength(text, limit);
    QCOMPARE(length > 0 ? text.left(length) : QString(), head);
}

QTEST_GUILESS_MAIN(TstEmailThreadListRowItem)
#include "tst_EmailThreadListRowItem.moc"
