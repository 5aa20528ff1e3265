/*
 * Reads markup by position in one left-to-right walk, without building a tree or keeping state
 * between calls. scanTag splits one tag into offsets into the caller's view, so its spans are only
 * good against that same text. Two further searches find the "<" of the end tag that closes raw
 * text or script. The name checks and the reference rewriting work on pieces of text already cut
 * out. Reaching the end of the text early is an ordinary result, given as nullopt or -1.
 */
#include "core/text/EmailHTMLTagScanner.h"

#include "core/text/EmailTextScanning.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic::html {

bool readAsWritten(QStringView name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        // A reader decoding the bytes of a name on its own may take U+FEFF for a byte order mark.
        if (c.isNull() || c == QChar::ByteOrderMark)
            return false;
        // A proper pair is stepped over whole, so that its low half is not taken for a lone
        // surrogate on the next turn.
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return false;
    }
    return true;
}

bool tagNameReadAsWritten(QStringView name)
{
    return readAsWritten(name) && !name.contains(u'\v');
}

namespace {

int referenceDigit(char16_t c, bool hex)
{
    // Letters count only in hexadecimal, so "&#12a" stops after 12.
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    const char16_t lower = text::asciiLower(c);
    if (hex && lower >= u'a' && lower <= u'f')
        return lower - u'a' + 10;
    return -1;
}

} // namespace

void appendWithReferencesInRange(QString &out, QStringView text)
{
    qsizetype copied = 0;
    for (qsizetype amp = text.indexOf(u"&#"); amp >= 0; amp = text.indexOf(u"&#", amp + 1)) {
        qsizetype i = amp + 2;
        const bool hex = i < text.size() && (text[i] == u'x' || text[i] == u'X');
        if (hex)
            ++i;
        const qsizetype digits = i;
        char32_t value = 0;
        for (; i < text.size(); ++i) {
            const int digit = referenceDigit(text[i].unicode(), hex);
            if (digit < 0)
                break;
            // Saturates: any number past the last code point reads alike.
            value = std::min<char32_t>(value * (hex ? 16 : 10) + char32_t(digit), 0x110000);
        }
        // "&#;" has no digits and "&#1114111;" is the last code point, so both stay in the run
        // copied later; "&#1114112;" is 0x110000 and is replaced.
        if (i == digits || value <= 0x10FFFF)
            continue;
        // The semicolon is optional in the source and is taken in here, since the replacement
        // brings its own.
        if (i < text.size() && text[i] == u';')
            ++i;
        out.append(text.mid(copied, amp - copied));
        out.append(u"&#xFFFD;");
        copied = i;
        amp = i - 1;
    }
    out.append(text.mid(copied));
}

QString asciiLowered(QStringView text)
{
    // One unit is written for each one read, which fills the uninitialised buffer and keeps
    // offsets the same as in the source.
    QString lowered(text.size(), Qt::Uninitialized);
    std::transform(text.begin(), text.end(), lowered.begin(),
                   [](QChar c) { return QChar(text::asciiLower(c.unicode())); });
    return lowered;
}

std::optional<TagSpan> scanTag(QStringView html, qsizetype start)
{
    const qsizetype n = html.size();
    TagSpan tag;
    tag.start = start;
    // The caller must make sure that a character follows the "<", as it is read here without a
    // bounds check.
    qsizetype i = start + (html[start + 1] == u'/' ? 2 : 1);
    tag.nameStart = i;
    while (i < n && !endsTagName(html, i))
        ++i;
    tag.nameEnd = i;
    for (;;) {
        if (i >= n)
            return std::nullopt;
        if (isTagSpace(html[i]) || html[i] == u'/') {
            // Set again at each space or slash, so only a "/" directly before ">" leaves it true:
            // "<br/>" does, "<br/ >" does not.
            tag.selfClosing = html[i] == u'/' && i + 1 < n && html[i + 1] == u'>';
            ++i;
            continue;
        }
        if (html[i] == u'>') {
            tag.end = i + 1;
            return tag;
        }
        AttributeSpan attribute;
        // The first character is taken whatever it is, so a leading "=" becomes part of the name
        // and the loop always advances.
        attribute.nameStart = i++;
        while (i < n && !endsTagName(html, i) && html[i] != u'=')
            ++i;
        attribute.nameEnd = attribute.valueStart = attribute.valueEnd = attribute.end = i;
        // Looks past white space for "=" without moving the name's end. In "checked name=x" none
        // follows "checked", which keeps its empty value, and the scan goes on at "name".
        qsizetype next = i;
        while (next < n && isTagSpace(html[next]))
            ++next;
        if (next < n && html[next] == u'=') {
            ++next;
            while (next < n && isTagSpace(html[next]))
                ++next;
            if (next >= n)
                return std::nullopt;
            if (html[next] == u'"' || html[next] == u'\'') {
                // A ">" inside the quotes does not end the tag; a missing closing quote makes the
                // tag run to the end of the text.
                const qsizetype close = html.indexOf(html[next], next + 1);
                if (close < 0)
                    return std::nullopt;
                attribute.valueStart = next + 1;
                attribute.valueEnd = close;
                attribute.end = close + 1;
            } else {
                qsizetype valueEnd = next;
                // A "/" belongs to an unquoted value: "<a href=x/>" gives "x/" and is not
                // self-closing.
                while (valueEnd < n && !isTagSpace(html[valueEnd]) && html[valueEnd] != u'>')
                    ++valueEnd;
                attribute.valueStart = next;
                attribute.valueEnd = attribute.end = valueEnd;
            }
            next = attribute.end;
        }
        tag.attributes.append(attribute);
        i = next;
    }
}

// Where the content of a raw-text element ends: the "<" of its end tag, or -1.
qsizetype rawTextEnd(QStringView html, qsizetype from, QStringView lowerName)
{
    // lowerName must already be in lower case. The delimiter after the name is required, so
    // "</styles>" does not end a style, nor does "</style" at the very end of the text.
    for (qsizetype lt = html.indexOf(u'<', from); lt >= 0; lt = html.indexOf(u'<', lt + 1)) {
        if (lt + 1 < html.size() && html[lt + 1] == u'/'
            && asciiLowered(html.mid(lt + 2, lowerName.size())) == lowerName
            && endsTagName(html, lt + 2 + lowerName.size())) {
            return lt;
        }
    }
    return -1;
}

qsizetype scriptDataEnd(QStringView html, qsizetype from)
{
    // In "<!--<script></script>--></script>" the state goes to escaped, doubleEscaped, back to
    // escaped at the first end tag, then to data at "-->", and the result is 24, the last end tag.
    enum class State { data, escaped, doubleEscaped } state = State::data;
    for (qsizetype i = from; i < html.size(); ++i) {
        if (html[i] == u'-') {
            if (state != State::data && html.mid(i, 3) == u"-->") {
                state = State::data;
                i += 2;
            }
            continue;
        }
        if (html[i] != u'<')
            continue;
        if (state == State::data && html.mid(i, 4) == u"<!--") {
            state = State::escaped;
            ++i; // "-->" may share the two dashes
            continue;
        }
        if (text::hasAsciiCaseless(html, i + 1, "/script"_L1) && endsTagName(html, i + 8)) {
            // A plain escaped state does not protect the end tag: "<!--</script>" still ends the
            // element.
            if (state != State::doubleEscaped)
                return i;
            state = State::escaped;
            // Stops on the last letter of the name, so the loop goes on at the delimiter.
            i += 7;
            continue;
        }
        if (state == State::escaped && text::hasAsciiCaseless(html, i + 1, "script"_L1) && endsTagName(html, i + 7)) {
            state = State::doubleEscaped;
            i += 6;
        }
    }
    return -1;
}

} // namespace halvic::html
