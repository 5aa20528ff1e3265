/*
 * Checks a list that keeps its records in chunks and shares these between copies until one is
 * written into. Contents are compared with a plain QList of the same records, and sharing is
 * observed through the addresses of records at equal positions. Lists are made in two ways, grown
 * by append() or adopting a whole QList, and the tests run over sizes around the chunk boundaries.
 */
#include "foundation/ChunkedList.h"

#include <QtCore/QRandomGenerator>
#include <QtTest/QTest>

#include <algorithm>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// The number holds the record's original position, so records with equal text can still be told
// apart after a sort.
struct Record
{
    QString text;
    int number = 0;

    bool operator==(const Record &) const = default;
};

using List = ChunkedList<Record>;
constexpr qsizetype chunk = List::chunkSize;

// The fixed seed gives the same texts on each run. They are drawn from 1000 values and may repeat,
// which gives a stable sort ties to keep in order.
QList<Record> records(qsizetype count, quint32 seed = 1)
{
    QRandomGenerator random(seed);
    QList<Record> list;
    for (qsizetype i = 0; i < count; ++i)
        list.append({u"record %1"_s.arg(random.bounded(1000)), int(i)});
    return list;
}

List appended(const QList<Record> &from)
{
    List list;
    for (const Record &record : from)
        list.append(record);
    return list;
}

/// Positions whose record is at the same address in both lists.
QList<qsizetype> sharedPositions(const List &a, const List &b)
{
    QList<qsizetype> shared;
    // Both lists are const here, so at() reads without detaching and the measurement does not end
    // the sharing it looks for.
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (&a.at(i) == &b.at(i))
            shared.append(i);
    }
    return shared;
}

// Equal quotients mean the same chunk: with 2 * chunk records and written = chunk, the result is 0
// to chunk - 1. written may equal size, the place of the next append; if the last chunk is full,
// that is a new chunk and every position is returned.
QList<qsizetype> positionsOutsideChunk(qsizetype size, qsizetype written)
{
    QList<qsizetype> positions;
    for (qsizetype i = 0; i < size; ++i) {
        if (i / chunk != written / chunk)
            positions.append(i);
    }
    return positions;
}

} // namespace

class TstChunkedList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sizes_data();
    // QtTest finds a table by the test's name, so the tests forward to one shared list of sizes.
    void holdsWhatAQListHolds_data() { sizes_data(); }
    void holdsWhatAQListHolds();
    void aWriteCopiesOnlyTheSharedChunkItWritesInto_data() { sizes_data(); }
    void aWriteCopiesOnlyTheSharedChunkItWritesInto();
    void anAdoptedListIsCopiedOnlyWhereItIsStillHeld_data() { sizes_data(); }
    void anAdoptedListIsCopiedOnlyWhereItIsStillHeld();
    void anAppendLeavesCopiesAsTheyWere_data() { sizes_data(); }
    void anAppendLeavesCopiesAsTheyWere();
};

void TstChunkedList::sizes_data()
{
    QTest::addColumn<qsizetype>("size");
    // Covers an empty list, both sides of a full chunk, exactly two chunks, and two with a few
    // records beyond.
    for (const qsizetype size : {qsizetype(0), qsizetype(1), chunk - 1, chunk, chunk + 1, 2 * chunk, 2 * chunk + 3})
        QTest::addRow("%lld records", qint64(size)) << size;
}

void TstChunkedList::holdsWhatAQListHolds()
{
    QFETCH(qsizetype, size);
    const QList<Record> expected = records(size);
    const List built = appended(expected);
    const List adopted(expected);
    for (const List &list : {built, adopted}) {
        QCOMPARE(list.size(), size);
        QCOMPARE(list.isEmpty(), size == 0);
        QCOMPARE(list.toList(), expected);
        QVERIFY(std::equal(list.cbegin(), list.cend(), expected.cbegin(), expected.cend()));
        for (qsizetype i = 0; i < size; ++i)
            QCOMPARE(list.at(i), expected.at(i));
        if (size > 0) {
            QCOMPARE(list.constFirst(), expected.constFirst());
            QCOMPARE(list.constLast(), expected.constLast());
        }
    }
    QVERIFY(built == adopted);

    // Sorted (stably) with its own iterators, as a QList of the same records is.
    const auto byText = [](const Record &a, const Record &b) { return a.text < b.text; };
    QList<Record> sortedList = expected;
    std::stable_sort(sortedList.begin(), sortedList.end(), byText);
    List sorted = built;
    std::stable_sort(sorted.begin(), sorted.end(), byText);
    QCOMPARE(sorted.toList(), sortedList);
    QCOMPARE(built.toList(), expected);
    // And as one buffer, from copies whose originals keep their order.
    for (const List &original : {built, adopted}) {
        List sortedAsOne = original;
        sortedAsOne.stableSort(byText);
        QCOMPARE(sortedAsOne.toList(), sortedList);
        QCOMPARE(original.toList(), expected);
        QList<Record> unstable = expected;
        // Numbers are unique, so this order has no ties and two unstable sorts must agree.
        const auto byNumberDescending = [](const Record &a, const Record &b) { return a.number > b.number; };
        std::sort(unstable.begin(), unstable.end(), byNumberDescending);
        List sortedUnstably = original;
        sortedUnstably.sort(byNumberDescending);
        QCOMPARE(sortedUnstably.toList(), unstable);
        QCOMPARE(original.toList(), expected);
    }
    // A list nobody else holds, its records moved rather than copied.
    List own = appended(expected);
    own.stableSort(byText);
    QCOMPARE(own.toList(), sortedList);
    List reversed = adopted;
    std::reverse(reversed.begin(), reversed.end());
    QCOMPARE(reversed.toList(), QList<Record>(expected.crbegin(), expected.crend()));

    // Unequal wherever they differ, in the first, a middle or the last chunk, or in size.
    for (const qsizetype at : {qsizetype(0), size / 2, size - 1}) {
        // For an empty list the positions are 0, 0 and -1, and all are skipped.
        if (at < 0 || at >= size)
            continue;
        List other = built;
        // records() numbers from 0 upwards, so -1 is sure to differ from what was there.
        other[at].number = -1;
        QVERIFY(!(other == built));
        QVERIFY(!(built == other));
    }
    // A head with equal records must still be unequal by size. At chunk + 1 records it ends
    // exactly on a chunk boundary.
    if (size > 0) {
        QVERIFY(!(built.first(size - 1) == built));
        QCOMPARE(built.first(size - 1).toList(), expected.first(size - 1));
    }
    List longer = built;
    longer.append({u"one more"_s, -1});
    QVERIFY(!(longer == built));
}

void TstChunkedList::aWriteCopiesOnlyTheSharedChunkItWritesInto()
{
    QFETCH(qsizetype, size);
    if (size == 0)
        return;
    const QList<Record> expected = records(size);
    const List original = appended(expected);
    for (const qsizetype written : {qsizetype(0), size / 2, size - 1}) {
        // A fresh copy for each position, so that the write of one round leaves no chunk unshared
        // for the next.
        List copy = original;
        QVERIFY(copy.isSharedWith(original));
        QCOMPARE(sharedPositions(copy, original).size(), size);

        copy[written].number = -1;
        QVERIFY(!copy.isSharedWith(original));
        QCOMPARE(original.toList(), expected);
        QCOMPARE(copy.at(written).number, -1);
        // Every chunk but the one written into is still shared.
        QCOMPARE(sharedPositions(copy, original), positionsOutsideChunk(size, written));

        // The chunk is the copy's own now: written again, it stays where it is.
        const Record *moved = &copy.at(written);
        copy[written].number = -2;
        QCOMPARE(&copy.at(written), moved);
        QCOMPARE(original.toList(), expected);
    }
}

void TstChunkedList::anAdoptedListIsCopiedOnlyWhereItIsStillHeld()
{
    QFETCH(qsizetype, size);
    if (size == 0)
        return;
    const QList<Record> expected = records(size);
    const qsizetype written = size - 1;

    // A list nobody else holds is taken as it is and written where it is.
    QList<Record> handed = expected;
    // After the assignment expected holds the same buffer; detach() gives handed its own. Without
    // it the write below would have to copy a chunk. The address is then noted before the move
    // empties handed.
    handed.detach();
    const Record *buffer = handed.constData();
    List taken(std::move(handed));
    QCOMPARE(&taken.at(0), buffer);
    taken[written].number = -1;
    // The addresses still run through the old buffer from end to end, so neither the adoption nor
    // the write copied a record.
    for (qsizetype i = 0; i < size; ++i)
        QCOMPARE(&taken.at(i), buffer + i);
    QCOMPARE(taken.at(written).number, -1);

    // A list still held elsewhere keeps its records: the chunk written into is copied.
    const QList<Record> kept = expected;
    List adopted(kept);
    // Adopting copies nothing at first, even while the buffer is held elsewhere; the write below
    // brings the copy.
    QCOMPARE(&adopted.at(0), kept.constData());
    adopted[written].number = -1;
    QCOMPARE(kept, expected);
    QVERIFY(&adopted.at(written) != kept.constData() + written);
    for (const qsizetype i : positionsOutsideChunk(size, written))
        QCOMPARE(&adopted.at(i), kept.constData() + i);
}

void TstChunkedList::anAppendLeavesCopiesAsTheyWere()
{
    QFETCH(qsizetype, size);
    const QList<Record> expected = records(size);
    for (const List &original : {appended(expected), List(expected)}) {
        List grown = original;
        // Two appends reach both cases: at chunk - 1 records the first fills the last chunk and
        // the second opens a new one.
        grown.append({u"appended"_s, -1});
        grown.append({u"appended too"_s, -2});
        QCOMPARE(original.toList(), expected);
        QCOMPARE(grown.size(), size + 2);
        const QList<Record> added{{u"appended"_s, -1}, {u"appended too"_s, -2}};
        QCOMPARE(grown.toList(), expected + added);
        // Only the last chunk, where the records went, is the grown list's own.
        QCOMPARE(sharedPositions(grown, original), positionsOutsideChunk(size, size));
    }
    // A head shares its chunks; grown, it leaves the list it came from as it was.
    const List whole = appended(expected);
    // With 2 * chunk + 3 records the cut is at chunk + 1, inside a chunk that whole uses beyond
    // that point. The append must go into a copy of it, or it would overwrite whole's record
    // there.
    List head = whole.first(size / 2);
    head.append({u"after the head"_s, -1});
    QCOMPARE(whole.toList(), expected);
    const QList<Record> after{{u"after the head"_s, -1}};
    QCOMPARE(head.toList(), expected.first(size / 2) + after);
}

QTEST_GUILESS_MAIN(TstChunkedList)
#include "tst_ChunkedList.moc"
