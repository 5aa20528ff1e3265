// The in-place patch of a derived result.
#include "ListFixtures.h"

#include "core/list/EmailAllMailDerivationResult.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::listtest;
using namespace Qt::StringLiterals;

namespace {

/// Five rows: a, b today; c yesterday; d, e in last week.
EmailAllMailDerivationResult fiveRows()
{
    EmailAllMailDerivationInput input;
    // The sections follow from this date: a and b fall on the same day, c on the day before, and d
    // and e three and four days back.
    input.referenceDate = at(2024, 3, 20, 18);
    input.threads = {makeThread(u"a"_s, at(2024, 3, 20, 10)), makeThread(u"b"_s, at(2024, 3, 20, 9)),
                     makeThread(u"c"_s, at(2024, 3, 19)), makeThread(u"d"_s, at(2024, 3, 17)),
                     makeThread(u"e"_s, at(2024, 3, 16))};
    // Gives each thread one message at the thread's own time, so that messages() has something to
    // return before and after a patch.
    for (const auto &t : input.threads)
        input.messages.append(makeMessage(t.messageIDs.first(), t.id, t.newestMessageAt));
    return EmailAllMailDerivationResult::derive(input, zone());
}

// Writes each section as its identifier and its rows, such as "today:a,b". One comparison then
// covers the section order, the borders between sections and the row order, all read through
// rows(section).
QStringList sectionShape(const EmailAllMailDerivationResult &result)
{
    QStringList shape;
    for (const auto &section : result.sections()) {
        QStringList ids;
        for (const auto &row : result.rows(section))
            ids.append(row.id());
        shape.append(section.id + u':' + ids.join(u','));
    }
    return shape;
}

/// Rows in the order of `ids` (a repeated identifier gives a row per thread), without `hidden`,
/// then patched: `removing` taken out, `reading` marked read.
EmailAllMailDerivationResult listed(const QStringList &ids, const QSet<QString> &hidden = {},
                                    const QSet<QString> &removing = {}, const QSet<QString> &reading = {})
{
    EmailAllMailDerivationInput input;
    input.referenceDate = at(2024, 3, 20, 18);
    input.hiddenArchivedThreadIDs = hidden;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // Each thread is a minute older than the one before, so the newest-first sort keeps the
        // order of `ids`. Even 300 identifiers reach back only 299 minutes, to 5:01 on the same
        // day.
        auto t = makeThread(ids.at(i), at(2024, 3, 20, 10).addingSeconds(-60.0 * double(i)));
        // The position makes message identifiers unique even when threads repeat: a, b, a gives
        // a-m0, b-m1 and a-m2.
        t.messageIDs = {ids.at(i) + u"-m"_s + QString::number(i)};
        input.threads.append(t);
        input.messages.append(makeMessage(t.messageIDs.first(), t.id, t.newestMessageAt));
    }
    const auto result = EmailAllMailDerivationResult::derive(input, zone());
    QHash<QString, EmailThreadProjection> updates;
    for (const QString &id : reading) {
        // Needs an identifier that the derived result lists. A hidden or unknown one in `reading`
        // would dereference an empty optional.
        auto read = *result.thread(id);
        read.isUnread = false;
        updates.insert(id, read);
    }
    return result.applying(updates, removing);
}

} // namespace

// The tests patch through applying(), which takes new threads by identifier and a set of
// identifiers to remove, and returns another result. They compare the rows, the sections and the
// lookups of that result, since a patch has to keep all three in agreement.
class TstEmailAllMailDerivationPatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nothingToDoReturnsTheReceiver();
    void updateReplacesOnlyTheThread();
    void updateOfAnUnknownThreadAddsNothing();
    void removals_data();
    void removals();
    void positionsAreRenumberedAfterARemoval();
    void lookupsAnswerWhatAWalkOfTheRowsFinds_data();
    void lookupsAnswerWhatAWalkOfTheRowsFinds();
};

void TstEmailAllMailDerivationPatch::nothingToDoReturnsTheReceiver()
{
    const auto result = fiveRows();
    QCOMPARE(result.applying({}, {}), result);
}

void TstEmailAllMailDerivationPatch::updateReplacesOnlyTheThread()
{
    const auto result = fiveRows();
    // Works on a copy, so the receiver's own thread can still be checked as unread at the end.
    auto read = *result.thread(u"b"_s);
    read.isUnread = false;
    // A changed date, sender and labels do not move the row or change its texts until the next
    // derivation.
    read.newestMessageAt = at(2024, 1, 1);
    read.sender = u"Someone Else <else@example.org>"_s;
    read.labels = {u"archive"_s};
    const auto patched = result.applying({{u"b"_s, read}}, {});

    // The new January date would put b last after a sort; a patch does not sort.
    QCOMPARE(patched.threadIDs(), result.threadIDs());
    QCOMPARE(*patched.rows().at(1)->thread, read);
    QCOMPARE(patched.thread(u"b"_s), read);
    // Starts from the old row and swaps in only the thread. Comparing the complete row then shows
    // that sender texts, date label and the other fields stayed as they were.
    EmailThreadRowFields expected = *result.rows().at(1);
    expected.thread = read;
    QCOMPARE(*patched.rows().at(1), expected);
    // The row is also reached through its section, where b is second under today. Both routes must
    // give the new thread.
    QCOMPARE(*patched.rows(patched.sections().at(0)).at(1)->thread, read);
    QCOMPARE(patched.messages(u"b"_s), result.messages(u"b"_s));
    QCOMPARE(sectionShape(patched), sectionShape(result));
    // Untouched rows are shared, not copied; the receiver is unchanged.
    QVERIFY(patched.rows().at(0).sharesFields(result.rows().at(0)));
    QVERIFY(result.thread(u"b"_s)->isUnread);
}

void TstEmailAllMailDerivationPatch::updateOfAnUnknownThreadAddsNothing()
{
    const auto result = fiveRows();
    // An update replaces a row that is already listed and never inserts one. A new thread appears
    // only with the next derivation.
    const auto patched = result.applying({{u"zz"_s, makeThread(u"zz"_s, at(2024, 3, 20))}}, {});
    QCOMPARE(patched, result);
    QVERIFY(!patched.thread(u"zz"_s));
    QVERIFY(!patched.contains(u"zz"_s));
}

void TstEmailAllMailDerivationPatch::removals_data()
{
    QTest::addColumn<QSet<QString>>("removing");
    QTest::addColumn<bool>("alsoUpdated");
    QTest::addColumn<QStringList>("sections");
    QTest::newRow("the only row of a section drops it")
        << QSet<QString>{u"c"_s} << false << QStringList{u"today:a,b"_s, u"last-week:d,e"_s};
    QTest::newRow("one of several keeps the section")
        << QSet<QString>{u"d"_s} << false << QStringList{u"today:a,b"_s, u"yesterday:c"_s, u"last-week:e"_s};
    // Takes one row out of each section: today keeps b, last-week keeps d, and yesterday
    // disappears because c was its only row.
    QTest::newRow("several in any order")
        << QSet<QString>{u"e"_s, u"a"_s, u"c"_s} << false << QStringList{u"today:b"_s, u"last-week:d"_s};
    // Here b is both updated and removed. The update must not bring it back.
    QTest::newRow("removal wins over an update")
        << QSet<QString>{u"b"_s} << true << QStringList{u"today:a"_s, u"yesterday:c"_s, u"last-week:d,e"_s};
    QTest::newRow("unknown identifiers are ignored")
        << QSet<QString>{u"zz"_s} << false << QStringList{u"today:a,b"_s, u"yesterday:c"_s, u"last-week:d,e"_s};
}

void TstEmailAllMailDerivationPatch::removals()
{
    QFETCH(QSet<QString>, removing);
    QFETCH(bool, alsoUpdated);
    QFETCH(QStringList, sections);
    const auto result = fiveRows();
    QHash<QString, EmailThreadProjection> updates;
    if (alsoUpdated)
        updates.insert(u"b"_s, makeThread(u"b"_s, at(2024, 3, 20)));
    const auto patched = result.applying(updates, removing);
    QCOMPARE(sectionShape(patched), sections);
    // A removed identifier has to vanish from each kind of lookup. The same checks hold for the
    // unknown one, which was never listed.
    for (const QString &id : removing) {
        QVERIFY(!patched.contains(id));
        QVERIFY(!patched.index(id));
        QVERIFY(!patched.thread(id));
        QVERIFY(patched.messages(id).isEmpty());
        QVERIFY(!patched.threadIDSet().contains(id));
    }
    const QStringList remaining = patched.threadIDs();
    QCOMPARE(remaining.size(), patched.rows().size());
    // Positions must run from 0 without gaps. This check relies on the identifiers of fiveRows
    // being distinct, since index() gives the first row of a repeated one.
    for (qsizetype i = 0; i < remaining.size(); ++i)
        QCOMPARE(patched.index(remaining.at(i)), i);
}

void TstEmailAllMailDerivationPatch::positionsAreRenumberedAfterARemoval()
{
    const auto result = fiveRows();
    // Taking out a moves b from 1 to 0 and c from 2 to 1.
    const auto first = result.applying({}, {u"a"_s});
    QCOMPARE(first.index(u"b"_s), 0);
    QCOMPARE(first.index(u"c"_s), 1);
    // A second patch still finds its rows, and positions still give list order.
    auto read = *first.thread(u"d"_s);
    read.isUnread = false;
    // Patches a result that is itself patched. The rows are now b, c, d, e, so removing c moves d
    // from 2 to 1 and e from 3 to 2.
    const auto second = first.applying({{u"d"_s, read}}, {u"c"_s});
    QCOMPARE(second.threadIDs(), (QStringList{u"b"_s, u"d"_s, u"e"_s}));
    QCOMPARE(second.index(u"d"_s), 1);
    QCOMPARE(second.index(u"e"_s), 2);
    QCOMPARE(second.thread(u"d"_s), read);
    // A returned position must be usable directly on rows(), with no offset left over from earlier
    // removals.
    QCOMPARE(second.rows().at(second.index(u"e"_s).value()).id(), u"e"_s);
    // The first patch is a value of its own: the second left it as it was.
    QCOMPARE(first.threadIDs(), (QStringList{u"b"_s, u"c"_s, u"d"_s, u"e"_s}));
    QCOMPARE(first.index(u"c"_s), 1);
}

void TstEmailAllMailDerivationPatch::lookupsAnswerWhatAWalkOfTheRowsFinds_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QSet<QString>>("hidden");
    QTest::addColumn<QSet<QString>>("removing");
    QTest::addColumn<QSet<QString>>("reading");
    const QStringList five{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s};
    QTest::newRow("derived") << five << QSet<QString>{} << QSet<QString>{} << QSet<QString>{};
    QTest::newRow("a hidden thread") << five << QSet<QString>{u"c"_s} << QSet<QString>{} << QSet<QString>{};
    QTest::newRow("patched: removed and updated")
        << five << QSet<QString>{} << QSet<QString>{u"b"_s, u"e"_s} << QSet<QString>{u"d"_s};
    QTest::newRow("a repeated identifier apart")
        << QStringList{u"a"_s, u"b"_s, u"c"_s, u"a"_s, u"d"_s} << QSet<QString>{} << QSet<QString>{} << QSet<QString>{};
    QTest::newRow("a repeated identifier, its first row removed")
        << QStringList{u"a"_s, u"b"_s, u"a"_s, u"c"_s} << QSet<QString>{} << QSet<QString>{u"a"_s} << QSet<QString>{};
    // Both rows of b stay and move from 1 and 3 to 0 and 2, so index() must answer 0.
    QTest::newRow("a repeated identifier after a removal")
        << QStringList{u"a"_s, u"b"_s, u"c"_s, u"b"_s} << QSet<QString>{} << QSet<QString>{u"a"_s} << QSet<QString>{};
    QTest::newRow("empty") << QStringList{} << QSet<QString>{} << QSet<QString>{} << QSet<QString>{};
    // Enough identifiers that lookups meet taken places and probe on, some repeated far apart,
    // some removed or updated.
    QStringList many;
    // Every seventh identifier repeats the number of half its position: 6 gives t3 again and 286
    // gives t143 again, 143 places after the first. The removed t3 thus had two rows, and so did
    // the hidden t10. t27 is listed only at position 55, because position 27 itself became t13.
    for (int i = 0; i < 300; ++i)
        many.append(u"t%1"_s.arg(i % 7 == 6 ? i / 2 : i));
    QTest::newRow("many identifiers, some repeated")
        << many << QSet<QString>{u"t10"_s} << QSet<QString>{u"t3"_s, u"t200"_s} << QSet<QString>{u"t1"_s, u"t27"_s};
}

void TstEmailAllMailDerivationPatch::lookupsAnswerWhatAWalkOfTheRowsFinds()
{
    QFETCH(QStringList, ids);
    QFETCH(QSet<QString>, hidden);
    QFETCH(QSet<QString>, removing);
    QFETCH(QSet<QString>, reading);
    const auto result = listed(ids, hidden, removing, reading);
    const QList<EmailThreadRowModel> &rows = result.rows();

    // Asks for hidden and removed identifiers too, and for one that never existed, so misses are
    // tested along with hits.
    QSet<QString> asked(ids.cbegin(), ids.cend());
    asked.insert(u"absent"_s);
    for (const QString &id : std::as_const(asked)) {
        // A plain walk over the rows is the reference for the lookups: it collects the threads
        // under this identifier in list order and notes the first position.
        ChunkedList<EmailThreadProjection> walked;
        std::optional<qsizetype> first;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows.at(i).id() != id)
                continue;
            walked.append(*rows.at(i)->thread);
            if (!first)
                first = i;
        }
        // Compared for removed identifiers as well: rowThreads() must agree with the rows
        // themselves even where index() no longer answers.
        QCOMPARE(result.rowThreads(id), walked);
        // An identifier a patch took out is out of the lookups, whatever rows it left.
        const bool removed = removing.contains(id);
        QCOMPARE(result.index(id), removed ? std::nullopt : first);
        QCOMPARE(result.contains(id), !removed && first.has_value());
    }

    // Others both smaller and larger than the rows after a position, so that either side is the
    // one looked up; patched ones count only the rows they still list.
    const QList<EmailAllMailDerivationResult> others{
        EmailAllMailDerivationResult(),
        listed({u"a"_s}),
        listed({u"zz"_s}),
        listed({u"d"_s, u"b"_s}),
        listed({u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s}, {}, {u"a"_s, u"d"_s}),
        listed({u"c"_s, u"a"_s, u"b"_s}, {}, {u"a"_s})};
    for (const EmailAllMailDerivationResult &other : others) {
        // Runs from one before the first row to one past the end. A negative position counts as
        // the start, and one at or beyond the end finds nothing, also when there are no rows.
        for (qsizetype position = -1; position <= rows.size() + 1; ++position) {
            bool walked = false;
            for (qsizetype i = std::max<qsizetype>(position, 0); i < rows.size(); ++i)
                walked = walked || other.contains(rows.at(i).id());
            // The message gives the position and the other result's identifiers, without which a
            // failure inside these nested loops could not be placed.
            QVERIFY2(result.holdsAnyFrom(position, other) == walked,
                     qPrintable(u"from %1 against %2"_s.arg(position).arg(other.threadIDs().join(u','))));
        }
    }
}

QTEST_GUILESS_MAIN(TstEmailAllMailDerivationPatch)
#include "tst_EmailAllMailDerivationPatch.moc"
