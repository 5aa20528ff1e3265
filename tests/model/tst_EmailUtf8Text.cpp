#include "core/model/EmailCompactText.h"
#include "core/model/EmailUtf8Text.h"

#include <QtTest/QTest>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

/// How a text under test was made: each form holds its bytes its own way.
enum Made { fromString, fromUtf8, placed, placedAfterHead, extendedBackOverHead };

/// A copy in a buffer of its own, so that equality cannot come from sharing.
QString ownCopy(const QString &text)
{
    return QString(text.constData(), text.size());
}

/// `text` made the way `made` says, held by nothing else (a placed one outlives its shelf).
EmailUtf8Text make(const QString &text, Made made)
{
    switch (made) {
    case fromString: return EmailUtf8Text(ownCopy(text));
    case fromUtf8: return EmailUtf8Text::fromUtf8(text.toUtf8());
    case placed: {
        if (text.isEmpty())
            return EmailUtf8Text();
        EmailUtf8TextShelf shelf(256);
        // After another text, so it is not the first on its shelf.
        const EmailUtf8Text before = shelf.place("before");
        return shelf.place(text.toUtf8());
    }
    case placedAfterHead:
    case extendedBackOverHead: {
        if (text.isEmpty())
            return EmailUtf8Text();
        EmailUtf8TextShelf shelf(256);
        const EmailUtf8Text before = shelf.place("before");
        if (made == placedAfterHead)
            return shelf.placeAfter("Re: ", text.toUtf8());
        // The text is its first letter with the rest placed after it, held by nothing else.
        const QByteArray head = text.first(1).toUtf8();
        const EmailUtf8Text rest = shelf.placeAfter(head, text.sliced(1).toUtf8());
        const EmailUtf8Text afterIt = shelf.place("after");
        return EmailUtf8TextShelf::extendedBack(rest, head);
    }
    }
    return EmailUtf8Text();
}

} // namespace

class TstEmailUtf8Text : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsItsValueThroughCopiesMovesAndAssignments_data();
    void keepsItsValueThroughCopiesMovesAndAssignments();
    void placedTextsOutliveTheirShelfAndNeighbours();
    void copiesMadeAndDroppedOnSeveralThreadsAtOnce();
};

void TstEmailUtf8Text::keepsItsValueThroughCopiesMovesAndAssignments_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("made");

    const std::pair<const char *, QString> texts[] = {
        {"empty", QString()},
        {"ASCII", u"Quarterly planning notes"_s},
        {"non-ASCII", u"Caf\u00e9 \u4f1a\u8b70 \U0001F680"_s},
        {"leading byte order mark", u"\uFEFFNotes"_s},
        {"nul within", QStringView(u"a\0b", 3).toString()},
    };
    const std::pair<const char *, Made> forms[] = {{"from a string", fromString},
                                                   {"from UTF-8", fromUtf8},
                                                   {"placed", placed},
                                                   {"placed after a head", placedAfterHead},
                                                   {"extended back over its head", extendedBackOverHead}};
    for (const auto &[name, text] : texts) {
        for (const auto &[form, made] : forms)
            QTest::addRow("%s, %s", name, form) << text << int(made);
    }
    // UTF-8 cannot carry these: only a string makes them.
    QTest::newRow("lone high surrogate") << u"ab\xD800"_s << int(fromString);
    QTest::newRow("lone low surrogate first") << u"\xDC00z"_s << int(fromString);
}

void TstEmailUtf8Text::keepsItsValueThroughCopiesMovesAndAssignments()
{
    QFETCH(QString, text);
    QFETCH(int, made);

    EmailUtf8Text held = make(text, Made(made));
    const bool utf8 = text.isValidUtf16();
    QCOMPARE(held.toString(), text);
    QCOMPARE(held.toString().size(), text.size());
    QVERIFY(held.equals(text));
    QCOMPARE(held.isEmpty(), text.isEmpty());
    QCOMPARE(held.isUtf8(), utf8);
    QCOMPARE(held.utf8().has_value(), utf8);
    if (utf8) {
        QCOMPARE(*held.utf8(), QByteArrayView(text.toUtf8()));
        QCOMPARE(held.rawSize(), text.toUtf8().size());
    } else {
        // Behind the mark, as UTF-16; its bytes are no UTF-8 text's.
        QCOMPARE(held.rawSize(), 1 + 2 * text.size());
        QVERIFY(!(held == QByteArrayView(held.rawData(), held.rawSize())));
    }
    QVERIFY(held.rawData() != nullptr);

    // Equal to the same text made every other way, whichever way it is held.
    for (const Made other : {fromString, fromUtf8, placed}) {
        if (!utf8 && other != fromString)
            continue;
        const EmailUtf8Text same = make(text, other);
        QVERIFY(held == same);
        QVERIFY(same == held);
    }
    QVERIFY(!(held == EmailUtf8Text(text + u'x')));
    QVERIFY(!(EmailUtf8Text(u"x"_s + text) == held));
    QCOMPARE(held == QByteArrayView(text.toUtf8()), utf8);

    // Copies and moves hold the one block.
    const char *const bytes = held.rawData();
    EmailUtf8Text copy = held;
    QVERIFY(copy.rawData() == bytes);
    EmailUtf8Text moved = std::move(copy);
    QVERIFY(moved.rawData() == bytes);
    QVERIFY(copy.isEmpty());
    QVERIFY(copy == EmailUtf8Text());
    copy = moved;
    QVERIFY(copy.rawData() == bytes);
    EmailUtf8Text other(u"another text"_s);
    other = std::move(moved);
    QVERIFY(other.rawData() == bytes);
    other = copy;
    QVERIFY(other.rawData() == bytes);
    QCOMPARE(other.toString(), text);

    // Assigned to itself while nothing else holds it, the text stays.
    EmailUtf8Text sole = make(text, Made(made));
    EmailUtf8Text &same = sole;
    sole = same;
    QCOMPARE(sole.toString(), text);
    sole = std::move(same);
    QCOMPARE(sole.toString(), text);
    QVERIFY(sole == held);

    // The optional form keeps an empty text present, and shares the bytes either way round.
    const EmailCompactText compact = EmailCompactText::sharing(held);
    QVERIFY(compact.has_value());
    QVERIFY(!(compact == EmailCompactText()));
    QVERIFY(compact == EmailCompactText(ownCopy(text)));
    QVERIFY(compact.equals(held));
    QCOMPARE(compact.isUtf8(), utf8);
    QCOMPARE(compact.toString(), text);
    QCOMPARE(compact.rawSize(), held.rawSize());
    QVERIFY(compact.toUtf8Text() == held);
    if (!text.isEmpty()) {
        QVERIFY(compact.rawData() == bytes);
        QVERIFY(compact.toUtf8Text().rawData() == bytes);
    }
    EmailCompactText preview(ownCopy(text));
    QCOMPARE(preview.shareWith(held), utf8);
    QCOMPARE(preview.rawData() == bytes, utf8);
    QVERIFY(preview == compact);
}

void TstEmailUtf8Text::placedTextsOutliveTheirShelfAndNeighbours()
{
    std::vector<EmailUtf8Text> texts;
    std::vector<QString> values;
    {
        EmailUtf8TextShelf shelf(64);
        QVERIFY(!EmailUtf8TextShelf().fits(1));
        for (const QString &value : {u"first"_s, u"\u00e9t\u00e9"_s, u"third text"_s}) {
            QVERIFY(shelf.fits(value.toUtf8().size()));
            texts.push_back(shelf.place(value.toUtf8()));
            values.push_back(value);
        }
        // The last text fills the room to its last byte, and nothing fits after it. Each text's
        // bytes follow a word of four, which starts aligned.
        const qsizetype used = texts.back().rawData() + texts.back().rawSize() - (texts.front().rawData() - 4);
        const qsizetype left = 64 - ((used + 3) & ~qsizetype(3)) - 4;
        QVERIFY(left > 0);
        QVERIFY(!shelf.fits(left + 1));
        QVERIFY(shelf.fits(left));
        const QString last(left, u'z');
        texts.push_back(shelf.place(last.toUtf8()));
        values.push_back(last);
        QVERIFY(!shelf.fits(1));
    }
    for (size_t at = 0; at < texts.size(); ++at)
        QCOMPARE(texts[at].toString(), values[at]);
    // Any one of them keeps the room.
    texts.erase(texts.begin(), texts.begin() + 2);
    values.erase(values.begin(), values.begin() + 2);
    QCOMPARE(texts.front().toString(), values.front());
    texts.pop_back();
    QCOMPARE(texts.front().toString(), values.front());

    // A text placed after a head takes a word more: its own, before the one of the text with
    // its head. Either keeps the room alone.
    const QByteArray tailBytes(64 - 4 - 4 - 4, 'r');
    EmailUtf8Text tail;
    EmailUtf8Text whole;
    {
        EmailUtf8TextShelf shelf(64);
        QVERIFY(!shelf.fitsAfter(4, tailBytes.size() + 1));
        QVERIFY(shelf.fitsAfter(4, tailBytes.size()));
        tail = shelf.placeAfter("Re: ", tailBytes);
        QVERIFY(!shelf.fits(1));
        whole = EmailUtf8TextShelf::extendedBack(tail, "Re: ");
    }
    QVERIFY(tail == QByteArrayView(tailBytes));
    tail = EmailUtf8Text();
    QVERIFY(whole == QByteArrayView(QByteArray("Re: ").append(tailBytes)));
}

void TstEmailUtf8Text::copiesMadeAndDroppedOnSeveralThreadsAtOnce()
{
    // Records are read on several threads at once, each copying and dropping texts it shares
    // with the others: a copy counted wrong frees the bytes under another thread.
    EmailUtf8TextShelf shelf(EmailUtf8TextShelf::largestCapacity);
    const std::vector<std::pair<EmailUtf8Text, QString>> texts = {
        {EmailUtf8Text(u"held alone"_s), u"held alone"_s},
        {shelf.place("placed first"), u"placed first"_s},
        {shelf.place("placed after it"), u"placed after it"_s},
        {EmailUtf8Text(u"lone \xD800"_s), u"lone \xD800"_s},
    };
    const EmailCompactText preview = EmailCompactText::sharing(texts[1].first);

    std::atomic<int> wrong = 0;
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 6; ++thread) {
        threads.emplace_back([&, thread] {
            while (!go.load())
                std::this_thread::yield();
            std::vector<EmailUtf8Text> copies;
            for (int round = 0; round < 4000; ++round) {
                const auto &[text, value] = texts[size_t(round + thread) % texts.size()];
                copies.push_back(text);
                copies.push_back(preview.toUtf8Text());
                EmailUtf8Text moved = std::move(copies[copies.size() - 2]);
                copies[copies.size() - 2] = copies.back();
                if (!(moved == text) || !copies.back().equals(u"placed first"))
                    ++wrong;
                if (copies.size() > 64)
                    copies.clear();
            }
        });
    }
    go = true;
    // Meanwhile the shelf goes on placing texts, each counted on the room the others share.
    std::vector<EmailUtf8Text> placedMeanwhile;
    for (int at = 0; at < 2000 && shelf.fits(16); ++at)
        placedMeanwhile.push_back(shelf.place("placed meanwhile"));
    for (std::thread &thread : threads)
        thread.join();

    QCOMPARE(wrong.load(), 0);
    for (const auto &[text, value] : texts)
        QCOMPARE(text.toString(), value);
    QCOMPARE(preview.toString(), u"placed first"_s);
    QVERIFY(preview.rawData() == texts[1].first.rawData());
    for (const EmailUtf8Text &text : placedMeanwhile)
        QVERIFY(text.equals(u"placed meanwhile"));
}

QTEST_GUILESS_MAIN(TstEmailUtf8Text)
#include "tst_EmailUtf8Text.moc"
