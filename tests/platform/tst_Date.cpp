#include "foundation/Date.h"

#include <QtTest/QTest>

using namespace halvic;

class TstDate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void convertsToAndFromEpochMilliseconds_data();
    void convertsToAndFromEpochMilliseconds();
    void keepsFractionsExactly();
    void convertsToAndFromDateTime();
    void ordersAndMeasures();
};

void TstDate::convertsToAndFromEpochMilliseconds_data()
{
    QTest::addColumn<qint64>("epochMilliseconds");
    QTest::addColumn<double>("secondsSinceReference");
    QTest::newRow("reference date") << qint64(978307200000) << 0.0;
    QTest::newRow("unix epoch") << qint64(0) << -978307200.0;
    QTest::newRow("next day and a half second") << qint64(978393600500) << 86400.5;
    QTest::newRow("2026") << qint64(1781000000000) << 802692800.0;
}

void TstDate::convertsToAndFromEpochMilliseconds()
{
    QFETCH(qint64, epochMilliseconds);
    QFETCH(double, secondsSinceReference);
    const Date date = Date::fromEpochMilliseconds(epochMilliseconds);
    QCOMPARE(date.secondsSinceReferenceDate(), secondsSinceReference);
    QCOMPARE(date.toEpochMilliseconds(), epochMilliseconds);
}

void TstDate::keepsFractionsExactly()
{
    // Sub-millisecond precision survives, which QDateTime would drop.
    const Date a(123.0001);
    const Date b(123.0002);
    QVERIFY(a != b);
    QVERIFY(a < b);
    QCOMPARE(Date(123.0001), a);
}

void TstDate::convertsToAndFromDateTime()
{
    const QDateTime utc(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC);
    const Date date = Date::fromDateTime(utc);
    QCOMPARE(date.secondsSinceReferenceDate(), 86400.5);
    QCOMPARE(date.toDateTime(), utc);
    // Another zone names the same instant.
    const QDateTime plusTwo(QDate(2001, 1, 2), QTime(2, 0, 0, 500), Qt::OffsetFromUTC, 7200);
    QCOMPARE(Date::fromDateTime(plusTwo), date);
}

void TstDate::ordersAndMeasures()
{
    const Date early(10.0);
    const Date late = early.addingSeconds(5.5);
    QVERIFY(early < late);
    QCOMPARE(late.secondsSince(early), 5.5);
    QVERIFY(Date::distantPast() < early && late < Date::distantFuture());
    const Date now = Date::now();
    QVERIFY(now > Date::fromEpochMilliseconds(1700000000000));
}

QTEST_GUILESS_MAIN(TstDate)
#include "tst_Date.moc"
