/*
 * Checks the functions that turn an HTML email body into a single line of plain text, both one
 * step at a time and through the whole conversion. A slot ending in _data fills a table, and the
 * slot of the same name without the suffix then runs once per row, fetching the columns by name.
 * Where listing expected values would be clumsy, they are computed: the cap rows against a simple
 * reference in this file, the markup-free rows against two of the steps run in sequence. The slots
 * share no state, so the order in which they run does not matter.
 */
#include "core/text/EmailPlainText.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// Table rows cannot hold an optional: a null QString stands for "absent", -1 for "no cap".
std::optional<QString> optionalText(const QString &text)
{
    // Tests for null, not for empty: u""_s has to arrive as a present but empty text, while
    // QString() arrives as absent. With isEmpty() the "empty primary" row would no longer differ
    // from an absent one.
    return text.isNull() ? std::nullopt : std::optional<QString>(text);
}

std::optional<int> optionalLength(int length)
{
    // Zero is passed on as a real cap, which the "cap below one acts as one" row relies on.
    return length < 0 ? std::nullopt : std::optional<int>(length);
}

/// A cap at `maxLength` characters as the boundaries of the whole text give it: more than
/// `maxLength` characters keep the first `maxLength - 1` and an ellipsis.
QString cappedOverWholeText(const QString &text, int maxLength)
{
    // Segments the text from its very start, because where a character ends can depend on
    // everything before it, as with a run of regional indicators.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // Stays 0 for a cap of one, since the count is already 1 at the first comparison. A longer
    // text then becomes the bare ellipsis.
    qsizetype keepEnd = 0;
    int characters = 0;
    // The finder starts at position 0, so each boundary it returns is the end of one more
    // character; -1 after the last one ends the loop.
    for (qsizetype boundary = finder.toNextBoundary(); boundary >= 0; boundary = finder.toNextBoundary()) {
        ++characters;
        // For "abc" with a cap of 2, the first boundary sets keepEnd to 1. The third character
        // then exceeds the cap and the result is "a...".
        if (characters == maxLength - 1)
            keepEnd = boundary;
        // One character too many settles the matter, so the rest is not walked. A text of exactly
        // maxLength characters never gets here and is returned whole.
        if (characters > maxLength)
            return text.left(keepEnd).trimmed() + u"..."_s;
    }
    return text;
}

QString repeated(const QString &unit, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

} // namespace

class TstEmailPlainText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs the two slots by the _data suffix, so a rename has to change both; otherwise
    // QFETCH finds no columns.
    void plainTextFromHTML_data();
    void plainTextFromHTML();
    void plainTextWithFallback_data();
    void plainTextWithFallback();
    void stripsTags_data();
    void stripsTags();
    void decodesNumericReferences_data();
    void decodesNumericReferences();
    void removesControlCharacters();
    void collapsesWhitespace_data();
    void collapsesWhitespace();
    void capsAtCharacterBoundaries_data();
    void capsAtCharacterBoundaries();
    void plainTextOfTextWithoutMarkup_data();
    void plainTextOfTextWithoutMarkup();
};

void TstEmailPlainText::plainTextFromHTML_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << u""_s << -1 << u""_s;
    QTest::newRow("runs of spaces and line feeds") << u"  \n hello  \n\n   world \n "_s << -1 << u"hello world"_s;
    QTest::newRow("paragraph, entity, break") << u"<p>Hi&nbsp;there</p><br/>Bye"_s << -1 << u"Hi there Bye"_s;
    // The tag inside the script's string must go with the rest of the element, which leaves one
    // space behind.
    QTest::newRow("script content dropped")
        << u"Before<script type=\"text/javascript\">var t = \"<b>x</b>\";</script>After"_s << -1 << u"Before After"_s;
    QTest::newRow("style content dropped") << u"<STYLE>p { color: red }</STYLE><p>Text</p>"_s << -1 << u"Text"_s;
    QTest::newRow("numeric references, upper-case X stays") << u"&#65;&#x42;&#X43;"_s << -1 << u"AB&#X43;"_s;
    QTest::newRow("surrogate reference stays") << u"&#xD800;"_s << -1 << u"&#xD800;"_s;
    // Requires tags to be stripped after the named entities are decoded, since the tags exist only
    // from then on.
    QTest::newRow("decoded angle brackets form tags that go")
        << u"&lt;b&gt;bold&lt;/b&gt; text"_s << -1 << u"bold text"_s;
    QTest::newRow("named table") << u"a&ndash;b&mdash;c&hellip; &quot;q&quot; &#39;s&apos;"_s << -1
                                 << u"a-b-c... \"q\" 's'"_s;
    QTest::newRow("invisible entities vanish")
        << u"in&shy;vis&zwnj;i&zwj;ble&lrm;&rlm;&ZeroWidthSpace;"_s << -1 << u"invisible"_s;
    // Decoding must not feed on its own output: &amp;lt; becomes &lt; and stops there, or the text
    // would turn into a tag and disappear.
    QTest::newRow("escaped entity stays escaped") << u"&amp;lt;tag&amp;gt;"_s << -1 << u"&lt;tag&gt;"_s;
    QTest::newRow("unknown named entity stays") << u"caf&eacute; <i>x</i>"_s << -1 << u"caf&eacute; x"_s;
    QTest::newRow("lone less-than stays") << u"1 < 2 & 3"_s << -1 << u"1 < 2 & 3"_s;
    // Here and in the next row the markup comes only after 14 and 13 clean characters, so a clean
    // start must not be taken for a clean line.
    QTest::newRow("tag in a long line") << u"Lunch at noon <b>with</b> the team"_s << -1
                                        << u"Lunch at noon with the team"_s;
    QTest::newRow("reference in a long line")
        << u"Lunch at noon&nbsp;&amp; the whole team"_s << -1 << u"Lunch at noon & the whole team"_s;
    QTest::newRow("control characters go, tab is space") << u"a\u0001b\u0007c\td"_s << -1 << u"abc d"_s;
    // The reference decodes to U+0000, as the "NUL is a scalar" row shows, so control characters
    // have to be removed after decoding.
    QTest::newRow("NUL from a reference goes") << u"x&#0;y"_s << -1 << u"xy"_s;
    // The ellipsis counts as one character against the cap but is written as three dots: a cap of
    // 5 keeps four letters and gives seven characters.
    QTest::newRow("cap cuts a long word") << u"abcdefgh"_s << 5 << u"abcd..."_s;
    QTest::newRow("cap keeps a word of its length") << u"abcde"_s << 5 << u"abcde"_s;
    // The cleaned text is "abc defgh". Its first four characters are "abc " and the space is
    // dropped before the dots.
    QTest::newRow("cap trims before the ellipsis") << u"<b>abc</b> defgh"_s << 5 << u"abc..."_s;
    QTest::newRow("cap counts characters, not code units")
        << u"e\u0301e\u0301e\u0301"_s << 3 << u"e\u0301e\u0301e\u0301"_s;
    QTest::newRow("cap keeps whole characters") << u"\U0001F600\U0001F600\U0001F600"_s << 2 << u"\U0001F600..."_s;
    QTest::newRow("cap below one acts as one") << u"abc"_s << 0 << u"..."_s;
}

void TstEmailPlainText::plainTextFromHTML()
{
    QFETCH(QString, input);
    QFETCH(int, maxLength);
    QFETCH(QString, expected);
    QCOMPARE(plainText(input, optionalLength(maxLength)), expected);
}

void TstEmailPlainText::plainTextWithFallback_data()
{
    QTest::addColumn<QString>("primary");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("expected");

    QTest::newRow("primary wins") << u"<p>Body</p>"_s << u"Snippet"_s << -1 << u"Body"_s;
    QTest::newRow("empty primary") << u""_s << u"Snippet"_s << -1 << u"Snippet"_s;
    // The choice depends on the converted text: <br> becomes a space, which collapses to nothing,
    // so the fallback is used although the primary was not empty.
    QTest::newRow("primary empty after conversion") << u"<br>"_s << u"Snippet"_s << -1 << u"Snippet"_s;
    QTest::newRow("absent primary, HTML fallback") << QString() << u"<i>Snip</i>&amp;pet"_s << -1 << u"Snip &pet"_s;
    // QCOMPARE treats a null and an empty QString as equal, so this row does not pin down which of
    // the two is returned.
    QTest::newRow("both absent") << QString() << QString() << -1 << u""_s;
    QTest::newRow("both empty after conversion") << u" \n "_s << u"<p></p>"_s << -1 << u""_s;
    QTest::newRow("cap applies to the fallback") << QString() << u"abcdefgh"_s << 5 << u"abcd..."_s;
}

void TstEmailPlainText::plainTextWithFallback()
{
    QFETCH(QString, primary);
    QFETCH(QString, fallback);
    QFETCH(int, maxLength);
    QFETCH(QString, expected);
    QCOMPARE(plainText(optionalText(primary), optionalText(fallback), optionalLength(maxLength)), expected);
}

void TstEmailPlainText::stripsTags_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("line break") << u"a<br>b"_s << u"a b"_s;
    QTest::newRow("line break variants") << u"a<BR />b<br\t/>c"_s << u"a b c"_s;
    // Tags become spaces that are left in place here, including the leading one; merging and
    // trimming belong to collapseWhitespace.
    QTest::newRow("paragraph end") << u"<p>a</P >b"_s << u" a b"_s;
    QTest::newRow("attributes") << u"<a href=\"x\">link</a>"_s << u" link "_s;
    QTest::newRow("script with attributes") << u"x<script src=\"a.js\">code()</script>y"_s << u"x y"_s;
    // A match running from the first opening tag to the last closing tag would swallow the "m"
    // between the scripts.
    QTest::newRow("two scripts each go") << u"<script>a</script>m<script>b</script>"_s << u" m "_s;
    QTest::newRow("unterminated script: only its tag goes") << u"x<script>code"_s << u"x code"_s;
    QTest::newRow("empty angle brackets stay") << u"a<>b"_s << u"a<>b"_s;
    QTest::newRow("no closing bracket") << u"a <b c"_s << u"a <b c"_s;
}

void TstEmailPlainText::stripsTags()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(stripHTMLTags(input), expected);
}

void TstEmailPlainText::decodesNumericReferences_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("decimal and hexadecimal") << u"&#72;&#x69;&#x6a;"_s << u"Hij"_s;
    QTest::newRow("leading zeros") << u"&#00065;"_s << u"A"_s;
    QTest::newRow("outside the basic plane") << u"&#128512;&#x1F600;"_s << u"\U0001F600\U0001F600"_s;
    QTest::newRow("decimal with hex letters stays") << u"&#1F;"_s << u"&#1F;"_s;
    // One past U+10FFFF, the last code point.
    QTest::newRow("beyond Unicode stays") << u"&#x110000;"_s << u"&#x110000;"_s;
    // This is 2 to the power 32, which would wrap to 0 in a 32-bit value and pass for a NUL
    // reference.
    QTest::newRow("beyond 32 bits stays") << u"&#4294967296;"_s << u"&#4294967296;"_s;
    // 57343 is 0xDFFF, the last surrogate, so this row tests the upper edge of the range that must
    // stay undecoded.
    QTest::newRow("low surrogate stays") << u"&#57343;"_s << u"&#57343;"_s;
    QTest::newRow("no semicolon stays") << u"&#65 and &#x41"_s << u"&#65 and &#x41"_s;
    // A failed reference must not consume what follows: the second "&#" stays as text, and the
    // scan picks up "&#66;" right behind it.
    QTest::newRow("later references still decode") << u"&#xZZ; &#&#66;"_s << u"&#xZZ; &#B"_s;
    QTest::newRow("NUL is a scalar") << u"a&#0;b"_s << u"a\u0000b"_s;
}

void TstEmailPlainText::decodesNumericReferences()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(decodeNumericHTMLEntities(input), expected);
}

void TstEmailPlainText::removesControlCharacters()
{
    // Tab, line feed, vertical tab, form feed, carriage return and U+0085 are control characters
    // too, but they separate words, so they must survive for collapseWhitespace to turn into
    // spaces.
    const QString kept = u"\t\n\u000B\u000C\r\u0085 a\u00A0\u200B\U0001F600"_s;
    QCOMPARE(removeControlCharacters(kept), kept);
    // Takes both ends of the two control ranges, U+0000 to U+001F and U+007F to U+009F. The _s
    // literal carries its length, so the leading NUL does not end the string.
    QCOMPARE(removeControlCharacters(u"\u0000a\u001Fb\u007Fc\u0080d\u009F"_s), u"abcd"_s);
    QCOMPARE(removeControlCharacters(QString()), QString());
}

void TstEmailPlainText::collapsesWhitespace_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    /// The result is the input's own text, not a rebuilt copy.
    QTest::addColumn<bool>("shared");

    QTest::newRow("zero-width space leaves nothing") << u"a\u200Bb"_s << u"ab"_s << false;
    QTest::newRow("no-break space becomes a space") << u"a\u00A0b"_s << u"a b"_s << false;
    QTest::newRow("Unicode separators") << u"\u3000a\u2028\u2029b\u0085c\u000B"_s << u"a b c"_s << false;
    // The invisible character is dropped without ending the run, so the spaces on either side of
    // it still merge into one.
    QTest::newRow("invisible between spaces") << u"a \uFEFF b"_s << u"a b"_s << false;
    QTest::newRow("bidi and filler characters") << u"\u202Aa\u202E\u2066b\u3164\uFFA0\u180E"_s << u"ab"_s << false;
    QTest::newRow("only white space") << u" \t\n "_s << u""_s << false;
    QTest::newRow("a clean line is kept as it is") << u"Lunch at noon? Yes."_s << u"Lunch at noon? Yes."_s << true;
    QTest::newRow("one character") << u"a"_s << u"a"_s << true;
    QTest::newRow("two spaces in a row") << u"a  b"_s << u"a b"_s << false;
    QTest::newRow("a leading space") << u" a b"_s << u"a b"_s << false;
    QTest::newRow("a trailing space") << u"a b "_s << u"a b"_s << false;
    QTest::newRow("a tab") << u"a\tb"_s << u"a b"_s << false;
}

void TstEmailPlainText::collapsesWhitespace()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(bool, shared);
    const QString collapsed = collapseWhitespace(input);
    QCOMPARE(collapsed, expected);
    // Equal data pointers mean that both strings use one buffer. constData() is needed because
    // data() on a non-const string could detach it and change the pointer.
    QCOMPARE(collapsed.constData() == input.constData(), shared);
    // A cap the text fits under keeps it shared as well.
    QCOMPARE(collapseWhitespace(input, 240).constData() == input.constData(), shared);
}

void TstEmailPlainText::capsAtCharacterBoundaries_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cap");
    const QString a = u"a"_s;
    const QString decomposed = u"e\u0301"_s; // e and a combining acute: one character, two units
    const QString thumb = u"\U0001F44D\U0001F3FD"_s; // a thumb and its skin tone: one character, four units
    const QString flag = u"\U0001F1E9\U0001F1EA"_s; // two regional indicators: one character
    const QString syllable = u"\u1112\u1161\u11AB"_s; // three conjoining jamo: one character

    QTest::newRow("plain, one past the cap") << repeated(a, 241) << 240;
    QTest::newRow("plain, two past the cap") << repeated(a, 242) << 240;
    QTest::newRow("plain, far past the cap") << repeated(u"word "_s, 200).trimmed() << 240;
    // With a cap of 240 the cut falls after character 239. In this row and the next two the mark
    // joins character 240, then 241, then 239; only in the last does the kept text grow, to 240
    // units for 239 characters.
    QTest::newRow("a mark joins the character after the cap") << repeated(a, 240) + u"\u0301"_s + repeated(a, 9) << 240;
    QTest::newRow("a mark joins the one after that") << repeated(a, 241) + u"\u0301"_s + repeated(a, 9) << 240;
    QTest::newRow("a mark joins the last character kept") << repeated(a, 239) + u"\u0301"_s + repeated(a, 9) << 240;
    QTest::newRow("two units a character, past the first window") << repeated(decomposed, 300) << 240;
    // Exactly 240 characters in 480 units, so the text must come back whole; counting units would
    // cut it.
    QTest::newRow("two units a character, just under the cap") << repeated(decomposed, 240) << 240;
    QTest::newRow("emoji with skin tones") << repeated(thumb, 100) << 60;
    // The thumb fills units 36 to 39 here and 35 to 38 in the next row, while the cut comes
    // earlier, after 19 characters or 20 units.
    QTest::newRow("a pair astride the first window's end")
        << decomposed + repeated(u"x"_s, 34) + thumb + repeated(u"y"_s, 40) << 20;
    QTest::newRow("a skin tone as the window's last unit")
        << decomposed + repeated(u"x"_s, 33) + thumb + repeated(u"y"_s, 40) << 20;
    QTest::newRow("flags") << repeated(flag, 80) << 50;
    // The extra indicator pairs with the first half of the first flag and shifts each later pair
    // by one. Counting from anywhere but the start could pair them differently.
    QTest::newRow("an odd regional indicator first") << u"\U0001F1E9"_s + repeated(flag, 80) << 50;
    QTest::newRow("conjoining jamo") << repeated(syllable, 100) << 40;
    // The "a" and its 700 marks are one character of 701 units, so the kept part is that character
    // and 238 letters b.
    QTest::newRow("a character longer than several windows")
        << a + repeated(u"\u0301"_s, 700) + repeated(u"b"_s, 300) << 240;
    QTest::newRow("Cyrillic") << repeated(u"\u043F\u0440\u0438\u0432\u0435\u0442 "_s, 60).trimmed() << 240;
    QTest::newRow("a cap of one") << repeated(decomposed, 5) << 1;
    QTest::newRow("a cap of two, plain") << u"abc"_s << 2;
    // The 50 characters take 200 units, so the text stays whole under a cap of 60.
    QTest::newRow("under the cap in units, over it in nothing") << repeated(thumb, 50) << 60;
}

void TstEmailPlainText::capsAtCharacterBoundaries()
{
    QFETCH(QString, text);
    QFETCH(int, cap);
    // Every row is one clean line, kept as it is but for the cap.
    QCOMPARE(collapseWhitespace(text), text);
    const QString capped = collapseWhitespace(text, cap);
    // The reference walks the text from its start, so a quicker search for the cut has to arrive
    // at the same place.
    QCOMPARE(capped, cappedOverWholeText(text, cap));
    QVERIFY(capped == text || capped.endsWith(u"..."_s));
}

void TstEmailPlainText::plainTextOfTextWithoutMarkup_data()
{
    // One character that may or may not need cleaning, put at the start, inside and at the end
    // of an otherwise clean line.
    QTest::addColumn<QString>("character");

    QTest::newRow("a letter") << u"x"_s;
    QTest::newRow("a space") << u" "_s;
    QTest::newRow("tab") << u"\t"_s;
    QTest::newRow("line feed") << u"\n"_s;
    // Built from a QChar to get a string of length one that holds a NUL, rather than an empty or
    // null string.
    QTest::newRow("NUL") << QString(QChar(u'\0'));
    QTest::newRow("unit separator") << u"\u001F"_s;
    QTest::newRow("DEL") << u"\u007F"_s;
    QTest::newRow("first C1 control") << u"\u0080"_s;
    QTest::newRow("next line") << u"\u0085"_s;
    QTest::newRow("last C1 control") << u"\u009F"_s;
    QTest::newRow("no-break space") << u"\u00A0"_s;
    QTest::newRow("soft hyphen") << u"\u00AD"_s;
    QTest::newRow("e acute") << u"\u00E9"_s;
    QTest::newRow("zero-width space") << u"\u200B"_s;
    QTest::newRow("line separator") << u"\u2028"_s;
    QTest::newRow("word joiner") << u"\u2060"_s;
    QTest::newRow("ideographic space") << u"\u3000"_s;
    QTest::newRow("byte order mark") << u"\uFEFF"_s;
    QTest::newRow("an emoji") << u"\U0001F600"_s;
}

void TstEmailPlainText::plainTextOfTextWithoutMarkup()
{
    // Without markup, plain text is the control characters removed and the white space
    // collapsed, whatever shortcut it takes for lines that need neither.
    QFETCH(QString, character);
    const QString line = u"Lunch at noon"_s;
    // Covers the character alone, at either end, in place of a space, after a trailing space, and
    // doubled with nothing else around it.
    QStringList texts{character,
                      character + line,
                      line + character,
                      u"Lunch"_s + character + u"at noon"_s,
                      line + u' ' + character,
                      character + character};
    // Long lines are scanned several characters at a time: the character (once, and twice in a
    // row) at each position of a line of several such blocks, so at each place within a block
    // and at each border between two.
    const QString longLine = u"Lunch at noon with the whole team"_s;
    // The bound is inclusive so that the last round puts the character after the final letter; the
    // 33-character line gives 34 positions and 68 texts.
    for (qsizetype at = 0; at <= longLine.size(); ++at) {
        texts.append(longLine.left(at) + character + longLine.mid(at));
        texts.append(longLine.left(at) + character + character + longLine.mid(at));
    }
    for (const QString &text : texts) {
        // No cap, a cap that leaves only the ellipsis of a longer text, one that cuts inside the
        // line, and one that none of these texts reaches.
        for (const int cap : {-1, 1, 5, 240}) {
            // Control characters go first: in "noon " followed by U+001F, removing the control
            // exposes a trailing space that collapsing then trims.
            const QString expected = collapseWhitespace(removeControlCharacters(text), optionalLength(cap));
            QCOMPARE(plainText(text, optionalLength(cap)), expected);
        }
    }
    // A clean line within the cap is the very text given.
    QCOMPARE(plainText(line, 240).constData(), line.constData());
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc include below has to
// follow the class, because a Q_OBJECT class defined in a .cpp file needs its generated code
// compiled in the same unit.
QTEST_GUILESS_MAIN(TstEmailPlainText)
#include "tst_EmailPlainText.moc"
