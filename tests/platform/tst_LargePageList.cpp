/*
 * Checks largePageListCopy on lists of a record type that counts its live instances. One
 * data-driven test compares the copy with its source and then writes into it to show that the
 * buffers are separate. The other makes a chosen record's copy throw and checks that the count of
 * live records returns to what it was. Both go through the static counters of Counted, so the
 * failure countdown has to be off while a list is being built.
 */
#include "foundation/LargePageList.h"

#include <QtTest/QTest>

#include <stdexcept>

using namespace halvic;

namespace {

/// A record that counts the live copies of itself and can be told to fail its n-th copy.
struct Counted
{
    QString text;
    qint64 number = 0;
    qint64 padding[2] = {};

    static inline qint64 alive = 0;
    // At -1 copies succeed. A positive value lets that many copies through, and at 0 the next copy
    // throws: 999 lets records 0 to 998 pass and refuses the last of 1000.
    static inline qint64 copiesBeforeFailure = -1;

    Counted(QString t, qint64 n)
        : text(std::move(t))
        , number(n)
    {
        ++alive;
    }
    Counted(const Counted &other)
        : text(other.text)
        , number(other.number)
    {
        // Thrown before the count goes up: no destructor runs for an object whose constructor
        // threw, so counting first would leave alive one too high.
        if (copiesBeforeFailure == 0)
            throw std::runtime_error("copy refused");
        if (copiesBeforeFailure > 0)
            --copiesBeforeFailure;
        ++alive;
    }
    Counted &operator=(const Counted &) = default;
    ~Counted() { --alive; }
    bool operator==(const Counted &) const = default;
};

QList<Counted> countedList(qsizetype count)
{
    // Texts shared between records, as a mailbox's are.
    const QStringList texts{QStringLiteral("INBOX"), QStringLiteral("me@example.com"), QStringLiteral("Sent")};
    QList<Counted> list;
    list.reserve(count);
    // Counted declares a copy constructor and so has no implicit move: append copies the
    // temporary, which then dies, for a net gain of one record per round.
    for (qsizetype i = 0; i < count; ++i)
        list.append(Counted(texts.at(i % texts.size()), i));
    return list;
}

} // namespace

class TstLargePageList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aCopyIsEqualAndItsOwn_data();
    void aCopyIsEqualAndItsOwn();
    void aFailedCopyLeavesNoRecordBehind_data();
    void aFailedCopyLeavesNoRecordBehind();
};

void TstLargePageList::aCopyIsEqualAndItsOwn_data()
{
    QTest::addColumn<qsizetype>("count");
    QTest::newRow("empty") << qsizetype(0);
    QTest::newRow("one record") << qsizetype(1);
    QTest::newRow("smaller than a large page") << qsizetype(1000);
    // About 12 MB: large pages inside it, small ones at its ends.
    QTest::newRow("several large pages") << qsizetype(300000);
}

void TstLargePageList::aCopyIsEqualAndItsOwn()
{
    QFETCH(qsizetype, count);
    const qint64 aliveBefore = Counted::alive;
    {
        const QList<Counted> list = countedList(count);
        const QList<Counted> shared = list;
        QList<Counted> copy = largePageListCopy(list);
        QCOMPARE(copy.size(), count);
        QVERIFY(copy == list);
        // Two buffers hold records, list and copy; shared refers to list's buffer and adds none.
        QCOMPARE(Counted::alive, aliveBefore + 2 * count);
        if (count > 0) {
            QVERIFY(copy.constData() != list.constData());
            // Its own buffer: writing into it neither copies it again nor reaches the original.
            QVERIFY(copy.isDetached());
            // The non-const operator[] below detaches a shared buffer, so an unchanged address
            // shows that the write made no new one.
            const Counted *data = copy.constData();
            copy[count - 1].number = -1;
            QCOMPARE(copy.constData(), data);
            QCOMPARE(list.constLast().number, count - 1);
            QCOMPARE(shared.constLast().number, count - 1);
            QCOMPARE(copy.constFirst().text, list.constFirst().text);
        }
    }
    QCOMPARE(Counted::alive, aliveBefore);
}

void TstLargePageList::aFailedCopyLeavesNoRecordBehind_data()
{
    QTest::addColumn<qsizetype>("count");
    QTest::addColumn<qint64>("failingCopy");
    QTest::newRow("the first record") << qsizetype(1000) << qint64(0);
    QTest::newRow("a record in the middle") << qsizetype(300000) << qint64(150000);
    QTest::newRow("the last record") << qsizetype(1000) << qint64(999);
}

void TstLargePageList::aFailedCopyLeavesNoRecordBehind()
{
    QFETCH(qsizetype, count);
    QFETCH(qint64, failingCopy);
    const qint64 aliveBefore = Counted::alive;
    {
        const QList<Counted> list = countedList(count);
        // Set after countedList, whose appends would use up the countdown.
        Counted::copiesBeforeFailure = failingCopy;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, largePageListCopy(list));
        Counted::copiesBeforeFailure = -1;
        // The records copied before the failure are destroyed, the original is as it was.
        QCOMPARE(Counted::alive, aliveBefore + count);
        QCOMPARE(list.size(), count);
        QCOMPARE(list.constLast().number, count - 1);
    }
    QCOMPARE(Counted::alive, aliveBefore);
}

QTEST_GUILESS_MAIN(TstLargePageList)
#include "tst_LargePageList.moc"
