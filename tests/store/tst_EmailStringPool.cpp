#include "core/store/EmailStringPool.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

/// The text held in a buffer of its own, as a record decoded without a pool holds it.
EmailUtf8Text ownCopy(const QString &text)
{
    return EmailUtf8Text(QString(text.constData(), text.size()));
}

bool sameBuffer(const EmailUtf8Text &a, const EmailUtf8Text &b)
{
    return a.rawData() == b.rawData();
}

} // namespace

class TstEmailStringPool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void utf8TextsAreSharedOnlyWhenEqual_data();
    void utf8TextsAreSharedOnlyWhenEqual();
    void utf8TextsAreFoundByTheirBytes();
    void adoptedUtf8TextsRepointToTheFirstChunksCopy();
};

void TstEmailStringPool::utf8TextsAreSharedOnlyWhenEqual_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    const QString loneSurrogate = u"Plans "_s + QChar(0xD800);
    QTest::newRow("ASCII") << u"Quarterly report"_s << u"Quarterly report"_s;
    QTest::newRow("non-ASCII") << u"R\u00E9sum\u00E9 \U0001F680"_s << u"R\u00E9sum\u00E9 \U0001F680"_s;
    QTest::newRow("byte order mark") << u"\uFEFFNotes"_s << u"\uFEFFNotes"_s;
    // Held as UTF-16 units behind a mark: pooled by those bytes as well.
    QTest::newRow("lone surrogate") << loneSurrogate << loneSurrogate;
    QTest::newRow("a prefix") << u"Quarterly report"_s << u"Quarterly"_s;
    QTest::newRow("case differs") << u"Quarterly report"_s << u"quarterly report"_s;
    QTest::newRow("mark differs") << u"\uFEFFNotes"_s << u"Notes"_s;
    QTest::newRow("lone surrogate, then without it") << loneSurrogate << u"Plans "_s;
}

void TstEmailStringPool::utf8TextsAreSharedOnlyWhenEqual()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    EmailStringPool pool;
    EmailUtf8Text a = ownCopy(first);
    EmailUtf8Text b = ownCopy(second);
    const EmailUtf8Text firstHeld = a;
    pool.share(a);
    pool.share(b);
    QVERIFY(sameBuffer(a, firstHeld));
    QCOMPARE(a.toString(), first);
    QCOMPARE(b.toString(), second);
    QCOMPARE(sameBuffer(a, b), first == second);

    // Every later equal text takes the first one's buffer.
    EmailUtf8Text again = ownCopy(first);
    pool.share(again);
    QVERIFY(sameBuffer(again, firstHeld));
    EmailUtf8Text empty;
    pool.share(empty);
    QVERIFY(empty.isEmpty());
}

void TstEmailStringPool::utf8TextsAreFoundByTheirBytes()
{
    EmailStringPool pool;
    EmailUtf8Text shared = ownCopy(u"Caf\u00E9 plans"_s);
    pool.share(shared);
    const QByteArray bytes = u"Caf\u00E9 plans"_s.toUtf8();
    QVERIFY(sameBuffer(pool.sharedUtf8Text(bytes), shared));

    // A text not seen before is made once, exactly its size, and then found.
    const QByteArray other = "Lunch on Friday"_ba;
    const EmailUtf8Text made = pool.sharedUtf8Text(QByteArrayView(other));
    QVERIFY(made == EmailUtf8Text(u"Lunch on Friday"_s));
    QVERIFY(made.rawData() != other.constData());
    QVERIFY(sameBuffer(pool.sharedUtf8Text(QByteArrayView(QByteArray(other))), made));
    QVERIFY(sameBuffer(pool.sharedUtf8TextAfter("Re: ", QByteArrayView(QByteArray(other))), made));

    // Made after a head: the head stands right before it, so a longer text may end with it.
    const EmailUtf8Text reply = pool.sharedUtf8TextAfter("Re: ", "Budget");
    QVERIFY(reply.equals(u"Budget"));
    QCOMPARE(QByteArrayView(reply.rawData() - 4, 4), QByteArrayView("Re: "));
    QVERIFY(pool.sharedUtf8Text({}).isEmpty());

    // A chunk's pool finds what the pool it was decoded over holds, and pools the rest itself.
    EmailStringPool chunk(&pool);
    QVERIFY(sameBuffer(chunk.sharedUtf8Text(bytes), shared));
    const EmailUtf8Text own = chunk.sharedUtf8Text("Only in the chunk");
    QVERIFY(sameBuffer(chunk.sharedUtf8Text("Only in the chunk"), own));
    QVERIFY(!sameBuffer(pool.sharedUtf8Text("Only in the chunk"), own));
}

void TstEmailStringPool::adoptedUtf8TextsRepointToTheFirstChunksCopy()
{
    EmailStringPool pool;
    EmailUtf8Text held = ownCopy(u"Held before"_s);
    pool.share(held);
    EmailStringPool first(&pool);
    EmailStringPool second(&pool);
    // Decoded side by side: both chunks make their own copy of a text new to the pool.
    EmailUtf8Text firstCopy = first.sharedUtf8Text("Weekly sync");
    EmailUtf8Text secondCopy = second.sharedUtf8Text("Weekly sync");
    EmailUtf8Text secondOnly = second.sharedUtf8Text("Only the second");
    EmailUtf8Text secondHeld = second.sharedUtf8Text("Held before");
    QVERIFY(sameBuffer(secondHeld, held));
    QVERIFY(!sameBuffer(firstCopy, secondCopy));

    const EmailStringPool::Adopted fromFirst = pool.adopt(first);
    const EmailStringPool::Adopted fromSecond = pool.adopt(second);
    QVERIFY(fromFirst.isEmpty());
    QVERIFY(!fromSecond.isEmpty());
    const EmailUtf8Text firstKept = firstCopy;
    fromFirst.repoint(firstCopy);
    fromSecond.repoint(secondCopy);
    fromSecond.repoint(secondOnly);
    fromSecond.repoint(secondHeld);
    QVERIFY(sameBuffer(firstCopy, firstKept));
    QVERIFY(sameBuffer(secondCopy, firstKept));
    QVERIFY(secondOnly.equals(u"Only the second"));
    QVERIFY(sameBuffer(secondHeld, held));
    // The pool now holds both chunks' texts, the first chunk's copy of the shared one.
    QVERIFY(sameBuffer(pool.sharedUtf8Text("Weekly sync"), firstKept));
    QVERIFY(sameBuffer(pool.sharedUtf8Text("Only the second"), secondOnly));

    // Once the pool lets go of its texts, an equal text is made anew.
    pool.forgetTexts();
    QVERIFY(!sameBuffer(pool.sharedUtf8Text("Weekly sync"), firstKept));
}

QTEST_GUILESS_MAIN(TstEmailStringPool)
#include "tst_EmailStringPool.moc"
