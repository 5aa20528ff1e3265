/*
 * Tests compact holders for mail text and for an optional user action, which must behave like
 * QString and std::optional while taking less room. EmailUtf8Text is always present,
 * EmailCompactText can also be absent, and the two can point at the same bytes. Text is held as
 * UTF-8 where that is lossless and otherwise as UTF-16 behind a mark byte, so what goes in comes
 * out unchanged. The tests go through round trips, equality across owned and shared forms, the
 * line between absent and empty, and the conditions under which bytes are shared.
 */
#include "core/model/EmailCompactText.h"
#include "core/model/EmailOptionalText.h"
#include "core/model/EmailThreadProjection.h"
#include "core/model/EmailUtf8Text.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

/// A copy in a buffer of its own, so that equality cannot come from sharing.
QString ownCopy(const QString &text)
{
    // The explicit size carries a nul within the text across, where a search for a terminator
    // would stop at it.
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
    void optionalActionKeepsAbsentApartFromEveryAction_data();
    void optionalActionKeepsAbsentApartFromEveryAction();
};

void TstEmailCompactText::keepsEveryTextExactly_data()
{
    QTest::addColumn<QString>("text");
    // Counts the bytes of the text alone, without the mark that precedes UTF-16.
    QTest::addColumn<qsizetype>("heldBytes");

    QTest::newRow("empty") << u""_s << qsizetype(0);
    QTest::newRow("null text is present and empty") << QString() << qsizetype(0);
    QTest::newRow("ascii: a byte a character") << u"<p>Notes &amp; figures</p>"_s << qsizetype(26);
    // Eight ASCII characters take a byte each and the two accented letters take two each, which
    // makes 12.
    QTest::newRow("accented") << u"Caf\u00e9 cr\u00e8me"_s << qsizetype(12);
    QTest::newRow("non-ascii first") << u"\u00e9t\u00e9"_s << qsizetype(5);
    QTest::newRow("cjk") << u"\u4f1a\u8b70"_s << qsizetype(6);
    // Three ASCII bytes plus four for the emoji, which is two units in UTF-16 but a single code
    // point in UTF-8.
    QTest::newRow("emoji (a surrogate pair)") << u"ok \U0001F600"_s << qsizetype(7);
    // QString::fromUtf8() drops a leading byte order mark, so plain decoding would return "Notes"
    // without it. This row and the next two fail if the mark is not put back.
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
    // In the room of one pointer, and as the always-present form holds it (a mark before UTF-16).
    QCOMPARE(sizeof(EmailCompactText), sizeof(void *));
    // The mark adds one byte only for text that is not valid UTF-16. Code that reads the raw bytes
    // has to allow for it.
    QCOMPARE(compact.rawSize(), heldBytes + (text.isValidUtf16() ? 0 : 1));

    QVERIFY(compact == EmailCompactText(ownCopy(text)));
    QCOMPARE(EmailCompactText(std::optional<QString>(text)).toString(), text);

    // The always-present form holds the same bytes, and a text UTF-8 cannot carry behind a mark.
    const EmailUtf8Text utf8(text);
    QCOMPARE(utf8.toString(), text);
    QCOMPARE(utf8.toString().size(), text.size());
    QCOMPARE(utf8.isEmpty(), text.isEmpty());
    QCOMPARE(utf8.rawSize(), heldBytes + (text.isValidUtf16() ? 0 : 1));
    // The UTF-8 view is absent for text held as UTF-16, so callers have to check it before use.
    QCOMPARE(utf8.utf8().has_value(), text.isValidUtf16());
    QVERIFY(utf8.equals(text));
    QVERIFY(utf8 == EmailUtf8Text(ownCopy(text)));
    QVERIFY(compact.equals(utf8));
    QVERIFY(compact.toUtf8Text() == utf8);

    // Shared from it or held on its own, the value is the same.
    const EmailCompactText shared = EmailCompactText::sharing(EmailUtf8Text(ownCopy(text)));
    QVERIFY(compact == shared);
    QVERIFY(shared == compact);
    QCOMPARE(shared.toString(), text);
}

void TstEmailCompactText::differentTextsNeverCompareEqual_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");

    QTest::newRow("prefix") << u"Notes"_s << u"Notes from"_s;
    QTest::newRow("empty and text") << u""_s << u"x"_s;
    QTest::newRow("case") << u"notes"_s << u"Notes"_s;
    QTest::newRow("accent") << u"cafe"_s << u"caf\u00e9"_s;
    // Both texts take two bytes, so comparing lengths cannot settle it and the contents must be
    // read.
    QTest::newRow("same utf-8 length") << u"\u00e9"_s << u"ab"_s;
    // The two emoji share their high surrogate and differ only in the low one, DE00 against DE01.
    QTest::newRow("low surrogate") << u"\U0001F600"_s << u"\U0001F601"_s;
    // A lossy conversion would turn the lone surrogate into U+FFFD and make these two equal.
    QTest::newRow("lone surrogate and its replacement") << QString(u"\xD800"_s) << u"\uFFFD"_s;
}

void TstEmailCompactText::differentTextsNeverCompareEqual()
{
    QFETCH(QString, a);
    QFETCH(QString, b);

    const EmailUtf8Text utf8A(a);
    const EmailUtf8Text utf8B(b);
    // Covers owned with owned, shared with shared, and both mixtures, since equality must not
    // depend on where the bytes came from. The loop also swaps the operands.
    const EmailCompactText forms[][2] = {
        {EmailCompactText(a), EmailCompactText(b)},
        {EmailCompactText::sharing(utf8A), EmailCompactText::sharing(utf8B)},
        {EmailCompactText(a), EmailCompactText::sharing(utf8B)},
        {EmailCompactText::sharing(utf8A), EmailCompactText(b)},
    };
    for (const auto &pair : forms) {
        QVERIFY(!(pair[0] == pair[1]));
        QVERIFY(!(pair[1] == pair[0]));
    }
    QVERIFY(!(utf8A == utf8B));
    QVERIFY(!(utf8B == utf8A));
    QVERIFY(!utf8A.equals(b));
    QVERIFY(!utf8B.equals(a));
    QVERIFY(!EmailCompactText(a).equals(utf8B));
    // A refused share must leave the preview with its own text and not take over the other one.
    EmailCompactText preview(a);
    QVERIFY(!preview.shareWith(utf8B));
    QCOMPARE(preview.toString(), a);
}

void TstEmailCompactText::absentAndEmptyStayApart()
{
    const EmailCompactText absent;
    const EmailCompactText empty(u""_s);
    // Sharing an empty text gives a present, empty value; only default construction, nullopt or
    // reset() gives an absent one here.
    const EmailCompactText sharedEmpty = EmailCompactText::sharing(EmailUtf8Text());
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
    QVERIFY(!absent.equals(EmailUtf8Text()));
    // Converting to the always-present form loses the difference between absent and empty, so
    // absence must be checked beforehand.
    QVERIFY(absent.toUtf8Text().isEmpty());
    QVERIFY(EmailUtf8Text() == EmailUtf8Text(u""_s));

    EmailCompactText reset(u"text"_s);
    reset.reset();
    QVERIFY(reset == absent);
    // Nothing is shared with an absent text, even an empty one.
    QVERIFY(!reset.shareWith(EmailUtf8Text()));
    QVERIFY(!reset.has_value());
}

void TstEmailCompactText::sharesOnlyAnEqualText()
{
    const EmailUtf8Text snippet(u"Caf\u00e9 at noon"_s);
    EmailCompactText preview(u"Caf\u00e9 at noon"_s);
    // Comparing addresses is what proves sharing; equal contents would also pass with two separate
    // buffers.
    QVERIFY(preview.rawData() != snippet.rawData());
    // The text is one letter short, so the share is refused and the preview keeps its buffer.
    QVERIFY(!preview.shareWith(EmailUtf8Text(u"Caf\u00e9 at noo"_s)));
    QVERIFY(preview.rawData() != snippet.rawData());
    QVERIFY(preview.shareWith(snippet));
    QVERIFY(preview.rawData() == snippet.rawData());
    QCOMPARE(preview.toString(), snippet.toString());

    // Either way round, the bytes are the other text's.
    QVERIFY(EmailCompactText::sharing(snippet).rawData() == snippet.rawData());
    QVERIFY(preview.toUtf8Text().rawData() == snippet.rawData());
    // The space after \xA0 ends the hex escape; a hex digit there would be read as part of it.
    const QByteArray bytes("Lunch \xC3\xA0 midi");
    const EmailUtf8Text read = EmailUtf8Text::fromUtf8(bytes);
    QCOMPARE(read.toString(), u"Lunch \u00e0 midi"_s);
    QVERIFY(read == EmailUtf8Text(u"Lunch \u00e0 midi"_s));
    QVERIFY(read == QByteArrayView(bytes));

    // A text UTF-8 cannot carry is equal to its like, but has no bytes to share.
    const EmailUtf8Text lone(u"ab\xD800"_s);
    // Even its own raw bytes do not compare equal to this text, because a byte view is taken as
    // UTF-8 and these bytes are a mark followed by UTF-16.
    QVERIFY(!(lone == QByteArrayView(lone.rawData(), lone.rawSize())));
    EmailCompactText lonePreview(u"ab\xD800"_s);
    QVERIFY(lonePreview.equals(lone));
    QVERIFY(!lonePreview.shareWith(lone));
    QCOMPARE(lonePreview.toString(), u"ab\xD800"_s);
    // sharing() still yields the full text where shareWith() returns false, so that false does not
    // by itself mean the texts differ.
    QCOMPARE(EmailCompactText::sharing(lone).toString(), u"ab\xD800"_s);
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
    // A null string comes back as an empty one. QString counts the two as equal, so only
    // has_value() separates a null value from an absent one.
    QCOMPARE(nullText.toOptional(), std::optional<QString>(u""_s));
    QCOMPARE(absent.toOptional(), std::nullopt);
    // Presence is decided by the outer optional and not by the string inside it: a wrapped null
    // text is present, an empty optional is not.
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

void TstEmailCompactText::optionalActionKeepsAbsentApartFromEveryAction_data()
{
    QTest::addColumn<EmailThreadUserActionKind>("kind");
    QTest::addColumn<double>("seconds");
    QTest::newRow("replied") << EmailThreadUserActionKind::replied << 120.5;
    // A negative time must also survive, so the sign alone cannot be the sign of an absent action.
    QTest::newRow("forwarded") << EmailThreadUserActionKind::forwarded << -3600.0;
    // The defaults of an action: still an action, never taken for an absent one.
    QTest::newRow("replied at zero") << EmailThreadUserActionKind::replied << 0.0;
}

void TstEmailCompactText::optionalActionKeepsAbsentApartFromEveryAction()
{
    QFETCH(EmailThreadUserActionKind, kind);
    QFETCH(double, seconds);
    // In the room of the action alone.
    QCOMPARE(sizeof(EmailOptionalUserAction), sizeof(EmailThreadUserAction));
    const EmailThreadUserAction action{kind, Date(seconds)};
    const EmailOptionalUserAction absent;
    const EmailOptionalUserAction present(action);
    QVERIFY(!absent.has_value() && !absent);
    QVERIFY(present.has_value() && present);
    QCOMPARE(present->kind, kind);
    QCOMPARE(present->occurredAt, Date(seconds));
    QVERIFY(*present == action);
    QCOMPARE(present.toOptional(), std::optional(action));
    QCOMPARE(absent.toOptional(), std::nullopt);
    QVERIFY(!(present == absent));
    QVERIFY(!(absent == present));
    QVERIFY(absent == EmailOptionalUserAction(std::nullopt));
    QVERIFY(absent == EmailOptionalUserAction(std::optional<EmailThreadUserAction>()));
    QVERIFY(present == EmailOptionalUserAction(std::optional(action)));
    // Picks the opposite kind, so the first comparison below differs in the kind alone and the
    // second only in the time, by one second.
    const EmailThreadUserActionKind other = kind == EmailThreadUserActionKind::replied
        ? EmailThreadUserActionKind::forwarded
        : EmailThreadUserActionKind::replied;
    QVERIFY(!(present == EmailOptionalUserAction(EmailThreadUserAction{other, Date(seconds)})));
    QVERIFY(!(present == EmailOptionalUserAction(EmailThreadUserAction{kind, Date(seconds + 1)})));

    // Reset, assignment of an action and assignment of nullopt are run on a single object, which
    // shows that a value can return from absent to present and back.
    EmailOptionalUserAction changed = present;
    changed.reset();
    QVERIFY(changed == absent);
    changed = action;
    QVERIFY(changed == present);
    changed = std::nullopt;
    QVERIFY(!changed);
}

QTEST_GUILESS_MAIN(TstEmailCompactText)
#include "tst_EmailCompactText.moc"
