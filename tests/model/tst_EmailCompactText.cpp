#include "core/model/EmailCompactText.h"
#include "core/model/EmailOptionalText.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

bool sameBuffer(const QString &a, const QString &b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

/// A copy in a buffer of its own, so that equality cannot come from sharing.
QString ownCopy(const QString &text)
{
    return QString(text.constData(), text.size());
}

} // namespace

class TstEmailCompactText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsEveryTextExactly_data();
    void keepsEveryTextExactly();
    void differentTextsNeverCompareEqual_data();
    void differentTextsNeverCompareEqual();
    void absentAndEmptyStayApart();
    void sharesOnlyAnEqualText();
    void optionalTextKeepsAbsentApartFromEmpty();
};

void TstEmailCompactText::keepsEveryTextExactly_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("heldBytes");

    QTest::newRow("empty") << u""_s << qsizetype(0);
    QTest::newRow("null text is present and empty") << QString() << qsizetype(0);
    QTest::newRow("ascii: a byte a character") << u"<p>Notes &amp; figures</p>"_s << qsizetype(26);
    QTest::newRow("accented") << u"Caf\u00e9 cr\u00e8me"_s << qsizetype(12);
    QTest::newRow("non-ascii first") << u"\u00e9t\u00e9"_s << qsizetype(5);
    QTest::newRow("cjk") << u"\u4f1a\u8b70"_s << qsizetype(6);
    QTest::newRow("emoji (a surrogate pair)") << u"ok \U0001F600"_s << qsizetype(7);
    QTest::newRow("byte order mark first") << u"\uFEFFNotes"_s << qsizetype(8);
    QTest::newRow("two byte order marks") << u"\uFEFF\uFEFFx"_s << qsizetype(7);
    QTest::newRow("byte order mark alone") << u"\uFEFF"_s << qsizetype(3);
    QTest::newRow("nul within") << QStringView(u"a\0b", 3).toString() << qsizetype(3);
    // UTF-8 cannot carry these: they are held as they are.
    QTest::newRow("lone high surrogate") << QString(u"ab\xD800"_s) << qsizetype(6);
    QTest::newRow("lone low surrogate") << QString(u"\xDC00z"_s) << qsizetype(4);
    QTest::newRow("swapped pair") << QString(u"\xDE00\xD83D"_s) << qsizetype(4);
}

void TstEmailCompactText::keepsEveryTextExactly()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, heldBytes);

    const EmailCompactText compact(text);
    QVERIFY(compact.has_value());
    QCOMPARE(compact.toString(), text);
    QCOMPARE(compact.toString().size(), text.size());
    QCOMPARE(compact.toOptional(), std::optional<QString>(text));
    QCOMPARE(compact.value_or(u"fallback"_s), text);
    QCOMPARE(compact.isEmpty(), text.isEmpty());
    QCOMPARE(compact.rawSize(), heldBytes);

    // Held as UTF-8 or as UTF-16, the value is the same.
    const EmailCompactText shared = EmailCompactText::sharing(ownCopy(text));
    QVERIFY(compact == shared);
    QVERIFY(shared == compact);
    QVERIFY(compact == EmailCompactText(ownCopy(text)));
    QCOMPARE(EmailCompactText(std::optional<QString>(text)).toString(), text);
}

void TstEmailCompactText::differentTextsNeverCompareEqual_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");

    QTest::newRow("prefix") << u"Notes"_s << u"Notes from"_s;
    QTest::newRow("empty and text") << u""_s << u"x"_s;
    QTest::newRow("case") << u"notes"_s << u"Notes"_s;
    QTest::newRow("accent") << u"cafe"_s << u"caf\u00e9"_s;
    QTest::newRow("same utf-8 length") << u"\u00e9"_s << u"ab"_s;
    QTest::newRow("low surrogate") << u"\U0001F600"_s << u"\U0001F601"_s;
    QTest::newRow("lone surrogate and its replacement") << QString(u"\xD800"_s) << u"\uFFFD"_s;
}

void TstEmailCompactText::differentTextsNeverCompareEqual()
{
    QFETCH(QString, a);
    QFETCH(QString, b);

    const EmailCompactText forms[][2] = {
        {EmailCompactText(a), EmailCompactText(b)},
        {EmailCompactText::sharing(a), EmailCompactText::sharing(b)},
        {EmailCompactText(a), EmailCompactText::sharing(b)},
        {EmailCompactText::sharing(a), EmailCompactText(b)},
    };
    for (const auto &pair : forms) {
        QVERIFY(!(pair[0] == pair[1]));
        QVERIFY(!(pair[1] == pair[0]));
    }
}

void TstEmailCompactText::absentAndEmptyStayApart()
{
    const EmailCompactText absent;
    const EmailCompactText empty(u""_s);
    const EmailCompactText sharedEmpty = EmailCompactText::sharing(QString());
    QVERIFY(!absent.has_value());
    QVERIFY(empty.has_value() && sharedEmpty.has_value());
    QVERIFY(!(absent == empty));
    QVERIFY(!(sharedEmpty == absent));
    QVERIFY(empty == sharedEmpty);
    QVERIFY(absent == EmailCompactText(std::nullopt));
    QVERIFY(absent == EmailCompactText(std::optional<QString>()));
    QCOMPARE(absent.toOptional(), std::nullopt);
    QCOMPARE(empty.toOptional(), std::optional<QString>(u""_s));
    QCOMPARE(absent.value_or(u"fallback"_s), u"fallback"_s);
    QVERIFY(absent.toString().isNull());

    EmailCompactText reset(u"text"_s);
    reset.reset();
    QVERIFY(reset == absent);
    // Nothing is shared with an absent text, even an empty one.
    QVERIFY(!reset.shareWith(QString()));
    QVERIFY(!reset.has_value());
}

void TstEmailCompactText::sharesOnlyAnEqualText()
{
    const QString snippet = u"Caf\u00e9 at noon"_s;
    EmailCompactText preview(ownCopy(snippet));
    QVERIFY(!preview.utf16Text());
    QVERIFY(!preview.shareWith(u"Caf\u00e9 at noo"_s));
    QVERIFY(!preview.utf16Text());
    QVERIFY(preview.shareWith(snippet));
    QVERIFY(preview.utf16Text() && sameBuffer(*preview.utf16Text(), snippet));
    QVERIFY(sameBuffer(preview.toString(), snippet));
    // A text held as UTF-16 shares an equal one as well.
    const QString copy = ownCopy(snippet);
    QVERIFY(preview.shareWith(copy));
    QVERIFY(sameBuffer(*preview.utf16Text(), copy));

    // A text held as read until the one it may share is known.
    EmailCompactText asRead = EmailCompactText::sharing(ownCopy(snippet));
    asRead.shareOrCompact(snippet);
    QVERIFY(asRead.utf16Text() && sameBuffer(*asRead.utf16Text(), snippet));
    asRead = EmailCompactText::sharing(u"Lunch \u00e0 midi"_s);
    asRead.shareOrCompact(snippet);
    QVERIFY(!asRead.utf16Text());
    QCOMPARE(asRead.toString(), u"Lunch \u00e0 midi"_s);
    QCOMPARE(asRead.rawSize(), qsizetype(13));
    asRead = EmailCompactText::sharing(u"\xD800"_s);
    asRead.shareOrCompact(snippet);
    QCOMPARE(asRead.toString(), u"\xD800"_s);

    const EmailCompactText equal = EmailCompactText::sharingEqual(ownCopy(snippet), snippet);
    QVERIFY(equal.utf16Text() && sameBuffer(*equal.utf16Text(), snippet));
    const EmailCompactText other = EmailCompactText::sharingEqual(u"Lunch"_s, snippet);
    QVERIFY(!other.utf16Text());
    QCOMPARE(other.toString(), u"Lunch"_s);
    QCOMPARE(other.rawSize(), qsizetype(5));
}

void TstEmailCompactText::optionalTextKeepsAbsentApartFromEmpty()
{
    const EmailOptionalText absent;
    const EmailOptionalText nullText{QString()};
    const EmailOptionalText empty{u""_s};
    QVERIFY(!absent.has_value());
    // A null text given as a value is present, as std::optional holds it.
    QVERIFY(nullText.has_value() && empty.has_value());
    QVERIFY(nullText == empty);
    QVERIFY(!(absent == empty));
    QVERIFY(!(nullText == absent));
    QCOMPARE(nullText.toOptional(), std::optional<QString>(u""_s));
    QCOMPARE(absent.toOptional(), std::nullopt);
    QCOMPARE(EmailOptionalText(std::optional<QString>(QString())).has_value(), true);
    QCOMPARE(EmailOptionalText(std::optional<QString>()).has_value(), false);

    EmailOptionalText id{u"<1@example.com>"_s};
    QCOMPARE(*id, u"<1@example.com>"_s);
    QCOMPARE(id->size(), qsizetype(15));
    QCOMPARE(id.value_or(u"none"_s), u"<1@example.com>"_s);
    QVERIFY(!(id == EmailOptionalText(u"<2@example.com>"_s)));
    id.reset();
    QVERIFY(id == absent);
    QCOMPARE(id.value_or(u"none"_s), u"none"_s);
    id = std::nullopt;
    QVERIFY(!id);
}

QTEST_GUILESS_MAIN(TstEmailCompactText)
#include "tst_EmailCompactText.moc"
