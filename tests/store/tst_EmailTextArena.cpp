#include "core/store/EmailStringPool.h"

#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <numeric>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

/// Whether `b` was placed right after `a` and its terminator.
bool followsDirectly(const QString &a, const QString &b)
{
    return b.constData() == a.constData() + a.size() + 1;
}

using Change = std::function<void(QString &)>;
enum Holders { neighbours, arenaOnly, nobody };

} // namespace

class TstEmailTextArena : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void madeTextsEqualTheirSource_data();
    void madeTextsEqualTheirSource();
    void textsArePlacedBackToBackAcrossBlocks();
    void textsOutliveTheArenaAndTheirNeighbours();
    void changingATextLeavesItsNeighboursAlone_data();
    void changingATextLeavesItsNeighboursAlone();
    void aTextMadeAfterAHeadExtendsBackOverIt_data();
    void aTextMadeAfterAHeadExtendsBackOverIt();
    void aUtf8TextMadeAfterAHeadExtendsBackOverIt_data();
    void aUtf8TextMadeAfterAHeadExtendsBackOverIt();
    void anExtendedTextChangesNoOther();
};

void TstEmailTextArena::madeTextsEqualTheirSource_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("one letter") << u"a"_s;
    QTest::newRow("ASCII") << u"gmail:performance-fixture:fixture-thread-0001:message-0"_s;
    QTest::newRow("accented") << u"R\u00E9sum\u00E9 f\u00FCr M\u00FCller"_s;
    QTest::newRow("CJK") << u"\u4F1A\u8BAE\u8BB0\u5F55"_s;
    QTest::newRow("emoji") << u"Launch \U0001F680"_s;
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + u"x"_s;
    QTest::newRow("NUL within") << u"before"_s + QChar(0) + u"after"_s;
    QTest::newRow("longest placed") << QString(EmailTextArena::longestPlaced, u'p');
    QTest::newRow("one longer") << QString(EmailTextArena::longestPlaced + 1, u'q');
    QTest::newRow("very long") << QString(3 * EmailTextArena::blockUnits, u'r');
}

void TstEmailTextArena::madeTextsEqualTheirSource()
{
    QFETCH(QString, text);
    EmailTextArena arena;
    // After another text, so it is not the first of its block.
    const QString before = arena.make(u"before"_s);
    const QString made = arena.make(text);
    const QString after = arena.make(u"after"_s);
    QCOMPARE(made, text);
    QCOMPARE(made.size(), text.size());
    // Terminated like any QString, so readers of utf16() stop at its end.
    QCOMPARE(made.utf16()[made.size()], u'\0');
    QCOMPARE(before, u"before"_s);
    QCOMPARE(after, u"after"_s);
    QCOMPARE(qHash(made), qHash(text));
    QCOMPARE(made.toUtf8(), text.toUtf8());
    // Long texts are allocated alone, at their size.
    QCOMPARE(followsDirectly(before, made), text.size() <= EmailTextArena::longestPlaced);
    if (text.size() > EmailTextArena::longestPlaced)
        QCOMPARE(made.capacity(), made.size());

    // The empty text is empty, not null, as the decoders make it.
    const QString empty = arena.make(QStringView());
    QVERIFY(empty.isEmpty());
    QVERIFY(!empty.isNull());
}

void TstEmailTextArena::textsArePlacedBackToBackAcrossBlocks()
{
    EmailTextArena arena;
    QList<QString> made;
    QList<QString> expected;
    qsizetype newBlocks = 0;
    for (int index = 0; index < 3000; ++index) {
        const QString text = index % 3 == 0 ? u"Sender %1 <s%1@example.com>"_s.arg(index)
            : index % 3 == 1                ? u"Caf\u00E9 \U0001F600 %1"_s.arg(index)
                                            : QString(index % EmailTextArena::longestPlaced + 1, u'x');
        made.append(arena.make(text));
        expected.append(text);
        if (made.size() > 1 && !followsDirectly(made.at(made.size() - 2), made.last()))
            ++newBlocks;
    }
    QCOMPARE(made, expected);
    // About 600,000 units in blocks of 8192: each new block is started only when a text no
    // longer fits the one before.
    const qsizetype units = std::accumulate(expected.cbegin(), expected.cend(), qsizetype(0),
                                            [](qsizetype sum, const QString &text) { return sum + text.size() + 1; });
    QVERIFY(newBlocks >= units / EmailTextArena::blockUnits);
    QVERIFY(newBlocks <= units / (EmailTextArena::blockUnits - EmailTextArena::longestPlaced) + 1);
}

void TstEmailTextArena::textsOutliveTheArenaAndTheirNeighbours()
{
    // Every block is freed with the last text over it, never before (the sanitizer's builds
    // would find a read of freed memory, or a block never freed).
    auto arena = std::make_unique<EmailTextArena>();
    QList<QString> made;
    for (int index = 0; index < 2000; ++index)
        made.append(arena->make(u"Text number %1 of the load"_s.arg(index)));
    arena.reset();
    QList<QString> kept;
    for (qsizetype index = 0; index < made.size(); index += 97)
        kept.append(made.at(index));
    made.clear();
    for (qsizetype index = 0; index < kept.size(); ++index)
        QCOMPARE(kept.at(index), u"Text number %1 of the load"_s.arg(index * 97));
}

void TstEmailTextArena::changingATextLeavesItsNeighboursAlone_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("holders");
    const QList<std::pair<const char *, Change>> changes{
        {"append", [](QString &s) { s.append(u" and more text"_s); }},
        {"prepend", [](QString &s) { s.prepend(u"Re: "_s); }},
        {"insert", [](QString &s) { s.insert(2, u"--"_s); }},
        {"replace", [](QString &s) { s.replace(u"middle"_s, u"centre, at length"_s); }},
        {"resize longer", [](QString &s) { s.resize(s.size() + 40, u'z'); }},
        {"resize shorter", [](QString &s) { s.resize(3); }},
        {"chop", [](QString &s) { s.chop(2); }},
        {"remove from the start", [](QString &s) { s.remove(0, 3); }},
        {"squeeze", [](QString &s) { s.squeeze(); }},
        {"write through data()", [](QString &s) { s.data()[0] = u'W'; }},
        {"fill", [](QString &s) { s.fill(u'f'); }},
        {"clear", [](QString &s) { s.clear(); }},
        {"to Latin-1 in place", [](QString &s) { s = QString::fromLatin1(std::move(s).toLatin1()); }},
        {"to upper in place", [](QString &s) { s = std::move(s).toUpper(); }},
    };
    // Who else holds the text's block while it is changed.
    const QList<std::pair<const char *, int>> holders{
        {"its neighbours", neighbours}, {"the arena filling it", arenaOnly}, {"nothing else", nobody}};
    for (const auto &[holderName, holder] : holders) {
        for (const auto &[name, change] : changes)
            QTest::addRow("%s, held by %s", name, holderName) << change << holder;
    }
}

void TstEmailTextArena::changingATextLeavesItsNeighboursAlone()
{
    QFETCH(Change, change);
    QFETCH(int, holders);
    auto arena = std::make_unique<EmailTextArena>();
    QString before = arena->make(u"the text before"_s);
    QString text = arena->make(u"a middle text"_s);
    QString after = arena->make(u"the text after"_s);
    QVERIFY(followsDirectly(before, text) && followsDirectly(text, after));
    // The same change made to a text of its own gives what the placed text must become.
    QString expected = u"a middle text"_s;
    change(expected);
    if (holders != arenaOnly)
        arena.reset();
    if (holders != neighbours) {
        before = QString();
        after = QString();
    }
    // Alone in its block, the text may use the block's room in place; otherwise it must leave
    // every unit of the block as it is.
    change(text);
    QCOMPARE(text, expected);
    QCOMPARE(text.utf16()[text.size()], u'\0');
    if (holders == neighbours) {
        QCOMPARE(before, u"the text before"_s);
        QCOMPARE(after, u"the text after"_s);
        QCOMPARE(before.utf16()[before.size()], u'\0');
        QCOMPARE(after.utf16()[after.size()], u'\0');
    }
    if (holders == arenaOnly) {
        // Texts made afterwards, in the room after it, are not written over by the change.
        const QString later = arena->make(u"a later text"_s);
        QCOMPARE(later, u"a later text"_s);
        QCOMPARE(text, expected);
        text.append(u'!');
        QCOMPARE(later, u"a later text"_s);
    }
}

namespace {

/// `text` is made after `head`; then `asked` is looked for right before it. Only a UTF-8 text made
/// after its whole head has a word of its own to be held by: it does not extend over the head's end.
void addTextsMadeAfterAHead(bool utf8)
{
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("extends");
    const QString conversation = u"fixture-thread-0001"_s;
    QTest::newRow("its head") << u"gmail:acct:"_s << conversation << u"gmail:acct:"_s << true;
    QTest::newRow("the end of its head") << u"gmail:acct:"_s << conversation << u"acct:"_s << !utf8;
    QTest::newRow("another head") << u"gmail:acct:"_s << conversation << u"gmail:acc2:"_s << false;
    QTest::newRow("its head, one letter differs") << u"gmail:acct:"_s << conversation << u"gmail:acct;"_s << false;
    QTest::newRow("longer than its head") << u"gmail:acct:"_s << conversation << u"xgmail:acct:"_s << false;
    QTest::newRow("reply prefix") << u"Re: "_s << u"Caf\u00E9 \U0001F680 plans"_s << u"Re: "_s << true;
    QTest::newRow("no head asked") << u"Re: "_s << u"Plans"_s << QString() << false;
    // Too long to be placed: made alone, without its head.
    QTest::newRow("long text") << u"Re: "_s << QString(EmailTextArena::longestPlaced, u'l') << u"Re: "_s << false;
    QTest::newRow("empty head") << QString() << conversation << u"x"_s << false;
}

} // namespace

void TstEmailTextArena::aTextMadeAfterAHeadExtendsBackOverIt_data()
{
    addTextsMadeAfterAHead(false);
}

void TstEmailTextArena::aTextMadeAfterAHeadExtendsBackOverIt()
{
    QFETCH(QString, head);
    QFETCH(QString, text);
    QFETCH(QString, asked);
    QFETCH(bool, extends);
    EmailTextArena arena;
    const QString before = arena.make(u"before"_s);
    const QString made = arena.makeAfter(head, text);
    const QString after = arena.make(u"after"_s);
    QCOMPARE(made, text);
    QCOMPARE(made.utf16()[made.size()], u'\0');
    QCOMPARE(before, u"before"_s);
    QCOMPARE(after, u"after"_s);

    const QString whole = EmailTextArena::extendedBack(made, asked);
    QCOMPARE(!whole.isNull(), extends);
    if (!extends)
        return;
    QCOMPARE(whole, asked + text);
    QCOMPARE(qHash(whole), qHash(asked + text));
    // One buffer: the text is the end of the extended one, terminator and all.
    QVERIFY(whole.constData() + asked.size() == made.constData());
    QCOMPARE(whole.utf16()[whole.size()], u'\0');
}

void TstEmailTextArena::aUtf8TextMadeAfterAHeadExtendsBackOverIt_data()
{
    addTextsMadeAfterAHead(true);
}

void TstEmailTextArena::aUtf8TextMadeAfterAHeadExtendsBackOverIt()
{
    QFETCH(QString, head);
    QFETCH(QString, text);
    QFETCH(QString, asked);
    QFETCH(bool, extends);
    const QByteArray headBytes = head.toUtf8();
    const QByteArray bytes = text.toUtf8();
    const QByteArray askedBytes = asked.toUtf8();
    EmailTextArena arena;
    const EmailUtf8Text before = arena.make(QByteArrayView("before"));
    const EmailUtf8Text made = arena.makeAfter(QByteArrayView(headBytes), QByteArrayView(bytes));
    const EmailUtf8Text after = arena.make(QByteArrayView("after"));
    QVERIFY(made == QByteArrayView(bytes));
    QVERIFY(made.equals(text));
    QVERIFY(before.equals(u"before"));
    QVERIFY(after.equals(u"after"));

    const EmailUtf8Text whole = EmailTextArena::extendedBack(made, askedBytes);
    QCOMPARE(!whole.isEmpty(), extends);
    if (!extends)
        return;
    QVERIFY(whole == QByteArrayView(QByteArray(askedBytes + bytes)));
    QVERIFY(whole.equals(QString(asked + text)));
    // One buffer: the text is the end of the extended one.
    QVERIFY(whole.rawData() + askedBytes.size() == made.rawData());
    QVERIFY(EmailTextArena::extendedBack(made, askedBytes).rawData() == whole.rawData());
    // Bytes before a text made without a head are never taken for one.
    const EmailUtf8Text plain = arena.make(QByteArrayView(bytes));
    QVERIFY(EmailTextArena::extendedBack(plain, askedBytes).isEmpty());
    QVERIFY(EmailTextArena::extendedBack(EmailUtf8Text::fromUtf8(bytes), askedBytes).isEmpty());
    // Nor is the whole's own head: it was made after none.
    QVERIFY(EmailTextArena::extendedBack(whole, askedBytes).isEmpty());
}

void TstEmailTextArena::anExtendedTextChangesNoOther()
{
    // Texts not made after a head, or not in a block: the units before them are never taken
    // for a head, and extending reads nothing outside the text's allocation.
    EmailTextArena arena;
    const QString first = arena.make(u"gmail:acct:"_s);
    QVERIFY(EmailTextArena::extendedBack(first, u"x"_s).isNull());
    const QString second = arena.make(u"pt-1"_s);
    // The terminator of the text before stands between them.
    QVERIFY(EmailTextArena::extendedBack(second, u"gmail:acct:"_s).isNull());
    QVERIFY(EmailTextArena::extendedBack(u"pt-1"_s, u"gmail:acct:"_s).isNull());
    const QString alone = QString(u"pt-1"_s).append(u'2');
    QVERIFY(EmailTextArena::extendedBack(alone, u"gmail:acct:"_s).isNull());

    auto owner = std::make_unique<EmailTextArena>();
    QString tail = owner->makeAfter(u"gmail:acct:"_s, u"pt-1"_s);
    QString whole = EmailTextArena::extendedBack(tail, u"gmail:acct:"_s);
    owner.reset();
    QCOMPARE(whole, u"gmail:acct:pt-1"_s);
    // Either changed gets a buffer of its own first; the other keeps its value.
    whole.append(u"-more"_s);
    QCOMPARE(tail, u"pt-1"_s);
    QCOMPARE(whole, u"gmail:acct:pt-1-more"_s);
    whole = EmailTextArena::extendedBack(tail, u"gmail:acct:"_s);
    tail.prepend(u"x"_s);
    QCOMPARE(whole, u"gmail:acct:pt-1"_s);
    tail = QString();
    // The block lives on with the last text over it.
    QCOMPARE(whole, u"gmail:acct:pt-1"_s);
}

QTEST_GUILESS_MAIN(TstEmailTextArena)
#include "tst_EmailTextArena.moc"
