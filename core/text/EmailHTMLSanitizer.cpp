#include "core/text/EmailHTMLSanitizer.h"

#include "core/text/EmailHTMLAttributePolicy.h"
#include "core/text/EmailTextScanning.h"
#include "foundation/IsOneOf.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QVarLengthArray>

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;

// The sanitiser tokenises the way the web view's HTML parser does (start and end tags with
// their attributes, comments, raw-text elements) and writes back only what it judged: every
// kept tag is written anew from its parsed name and attributes, each value double-quoted
// with its quotes and angle brackets escaped. What the web view parses out of the output is
// therefore exactly the tags kept here, whatever was removed between or inside them. Two
// more rules keep that true: a "<" that opens nothing is written as "&lt;", so removing a
// token between "<" and "script>" cannot form a tag, and nothing is copied unread from
// inside raw text (it is dropped, or escaped so that no "<" is left in it).
//
// A body sits inside the thread page next to the other messages, so it must also close
// everything it opens and close nothing it did not open. Which end tag closes what, and which
// elements a parser opens or leaves open on its own (select, template, tables, foreign
// content), is the HTML parser's tree construction; a second pass therefore parses the
// tokeniser's output as a fragment with a conforming parser (gumbo) and writes its tree back,
// every element with its end tag. The tags of html, head, body and template go in the first
// pass: in a page they would merge onto the page's own elements or hide what follows.

namespace halvic {
namespace {

using text::hasAsciiCaseless;
using text::isAsciiAlpha;

bool isTagSpace(QChar c)
{
    return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || c == u' ';
}

bool endsTagName(QStringView html, qsizetype at)
{
    return at < html.size() && (isTagSpace(html[at]) || html[at] == u'/' || html[at] == u'>');
}

// Whether every HTML parser reads the name as written. The tokeniser replaces a NUL in a name
// (and the conversion to UTF-8 a lone surrogate) with U+FFFD, and some parsers drop a NUL
// instead: a name holding one would be judged as one name and read as another, so such a tag
// or attribute is left out, and so is one holding U+FEFF.
bool readAsWritten(QStringView name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        // A reader decoding the bytes of a name on its own may take U+FEFF for a byte order mark.
        if (c.isNull() || c == QChar::ByteOrderMark)
            return false;
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return false;
    }
    return true;
}

QString asciiLowered(QStringView text)
{
    QString lowered(text.size(), Qt::Uninitialized);
    std::transform(text.begin(), text.end(), lowered.begin(),
                   [](QChar c) { return QChar(text::asciiLower(c.unicode())); });
    return lowered;
}

struct AttributeSpan
{
    qsizetype nameStart = 0;
    qsizetype nameEnd = 0;
    qsizetype valueStart = 0;
    qsizetype valueEnd = 0;
    qsizetype end = 0;
};

struct TagSpan
{
    qsizetype start = 0;
    qsizetype end = 0; // one past ">"
    qsizetype nameStart = 0;
    qsizetype nameEnd = 0;
    bool selfClosing = false; // "/>" closes it
    QVarLengthArray<AttributeSpan, 8> attributes;
};

// Reads the tag whose "<" (or "</") is at `start`, with the attribute rules of the HTML
// tokeniser: names run to white space, "/", ">" or "="; values are quoted or run to white
// space or ">"; a stray "/" is skipped. Returns nothing when the text ends inside the tag,
// which the web view drops as well.
std::optional<TagSpan> scanTag(QStringView html, qsizetype start)
{
    const qsizetype n = html.size();
    TagSpan tag;
    tag.start = start;
    qsizetype i = start + (html[start + 1] == u'/' ? 2 : 1);
    tag.nameStart = i;
    while (i < n && !endsTagName(html, i))
        ++i;
    tag.nameEnd = i;
    for (;;) {
        if (i >= n)
            return std::nullopt;
        if (isTagSpace(html[i]) || html[i] == u'/') {
            tag.selfClosing = html[i] == u'/' && i + 1 < n && html[i + 1] == u'>';
            ++i;
            continue;
        }
        if (html[i] == u'>') {
            tag.end = i + 1;
            return tag;
        }
        AttributeSpan attribute;
        attribute.nameStart = i++;
        while (i < n && !endsTagName(html, i) && html[i] != u'=')
            ++i;
        attribute.nameEnd = attribute.valueStart = attribute.valueEnd = attribute.end = i;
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
                const qsizetype close = html.indexOf(html[next], next + 1);
                if (close < 0)
                    return std::nullopt;
                attribute.valueStart = next + 1;
                attribute.valueEnd = close;
                attribute.end = close + 1;
            } else {
                qsizetype valueEnd = next;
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
    for (qsizetype lt = html.indexOf(u'<', from); lt >= 0; lt = html.indexOf(u'<', lt + 1)) {
        if (lt + 1 < html.size() && html[lt + 1] == u'/'
            && asciiLowered(html.mid(lt + 2, lowerName.size())) == lowerName
            && endsTagName(html, lt + 2 + lowerName.size())) {
            return lt;
        }
    }
    return -1;
}

// Script content has the tokeniser's escaped states: inside "<!--", a nested "<script>"
// means the next "</script>" does not end the element. Following them removes exactly what
// the web view would have taken as script.
qsizetype scriptDataEnd(QStringView html, qsizetype from)
{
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
        if (hasAsciiCaseless(html, i + 1, "/script"_L1) && endsTagName(html, i + 8)) {
            if (state != State::doubleEscaped)
                return i;
            state = State::escaped;
            i += 7;
            continue;
        }
        if (state == State::escaped && hasAsciiCaseless(html, i + 1, "script"_L1) && endsTagName(html, i + 7)) {
            state = State::doubleEscaped;
            i += 6;
        }
    }
    return -1;
}

// The attribute names seen in one tag. Only hostile mail has tags with many attributes; a
// hash keeps those linear.
class AttributeNames
{
public:
    explicit AttributeNames(qsizetype count)
        : m_hashed(count > smallCount)
    {
        if (m_hashed)
            m_hash.reserve(count);
    }

    // False when the name was seen before.
    bool insert(const QString &name)
    {
        if (m_hashed) {
            const qsizetype before = m_hash.size();
            m_hash.insert(name);
            return m_hash.size() != before;
        }
        if (std::find(m_names.begin(), m_names.end(), name) != m_names.end())
            return false;
        m_names.append(name);
        return true;
    }

private:
    static constexpr qsizetype smallCount = 16;
    QVarLengthArray<QString, smallCount> m_names;
    QSet<QString> m_hash;
    bool m_hashed;
};

enum class ElementRule {
    keep,
    dropWithContent, // raw text that runs script, holds a document, or is never shown
    dropTags, // the element acts (plug-in, frame, submission, refresh, base) but its content may be read
    keepAsText, // raw text shown as written
    keepEscaped, // text-only content (entities decoded); kept with every "<" escaped
};

ElementRule ruleFor(QStringView lowerName)
{
    static constexpr std::array<QLatin1StringView, 5> dropWithContent{
        "script"_L1, "style"_L1, "iframe"_L1, "noembed"_L1, "noframes"_L1,
    };
    static constexpr std::array<QLatin1StringView, 17> dropTags{
        "object"_L1, "applet"_L1, "embed"_L1,   "param"_L1,   "frame"_L1, "frameset"_L1,
        "form"_L1,   "meta"_L1,   "base"_L1,    "noscript"_L1, "animate"_L1, "set"_L1,
        "html"_L1,   "head"_L1,   "body"_L1,    "template"_L1, "isindex"_L1,
    };
    const auto in = [&](const auto &list) {
        return std::any_of(list.begin(), list.end(), [&](QLatin1StringView v) { return lowerName == v; });
    };
    if (in(dropWithContent))
        return ElementRule::dropWithContent;
    if (in(dropTags))
        return ElementRule::dropTags;
    if (lowerName == u"xmp" || lowerName == u"plaintext")
        return ElementRule::keepAsText;
    if (lowerName == u"textarea" || lowerName == u"title")
        return ElementRule::keepEscaped;
    return ElementRule::keep;
}

// The HTML parser's tree construction looks through the open elements (scope checks, end
// tags that close nothing) and through the formatting elements it reopens, so its cost grows
// with their depth: a body of a million nested tags would take minutes. Like the web view,
// which nests no deeper than 512, the tokeniser keeps the depth bounded: it follows which
// elements are open closely enough to count them, from above (formatting elements that an
// end tag closed on the way are still counted until a cell ends or their own end tag comes,
// since the parser reopens them), and drops the tags that would nest deeper than the bound,
// keeping their content.
class NestingBudget
{
public:
    static constexpr qsizetype maximumDepth = 512;
    // Each reopened formatting element is written again in every block it reaches, so their
    // number bounds how much larger the output can grow than the input.
    static constexpr qsizetype maximumReopened = 64;

    // False when the element would nest too deep; its tag is then left out. `attributes`: the
    // tag's attribute text, which tells formatting elements apart.
    bool open(const QString &name, bool selfClosing, QStringView attributes)
    {
        if (isOneOf(name,
                    {u"area", u"base", u"basefont", u"bgsound", u"br", u"col", u"embed", u"frame",
                     u"hr", u"img", u"image", u"input", u"keygen", u"link", u"meta", u"param",
                     u"source", u"track", u"wbr"})) {
            return true;
        }
        const bool foreign = !m_open.isEmpty() && m_open.last().foreignContent;
        if (foreign && breaksOutOfForeignContent(name)) {
            while (!m_open.isEmpty() && m_open.last().foreignContent)
                pop();
        } else if (foreign && selfClosing) {
            return true; // "<path/>" holds nothing in SVG and MathML
        }
        closeImplicitly(name);
        if (m_open.size() + m_lingering.size() >= maximumDepth)
            return false;
        const bool formatting = isFormatting(name);
        if (formatting && m_lingering.size() >= maximumReopened)
            return false;
        Open entry{name, formatting ? name + u' ' + attributes.trimmed().toString() : QString(), false, m_lingering.size()};
        if (name == u"svg" || name == u"math")
            entry.foreignContent = true;
        else if (isOneOf(name,
                         {u"foreignobject", u"desc", u"title", u"mi", u"mo", u"mn", u"ms", u"mtext",
                          u"annotation-xml"}))
            entry.foreignContent = false;
        else
            entry.foreignContent = foreign;
        m_open.append(entry);
        ++m_count[name];
        if (isOneOf(name, {u"td", u"th", u"caption", u"marquee"}))
            m_lingeringFloor = m_lingering.size();
        return true;
    }

    void close(const QString &name)
    {
        const auto it = m_count.constFind(name);
        if (it == m_count.cend() || *it == 0) {
            // The end tag of a formatting element the parser would have reopened closes it.
            for (qsizetype i = m_lingering.size() - 1; i >= m_lingeringFloor && isFormatting(name); --i) {
                if (m_lingering[i].startsWith(name + u' ')) {
                    m_lingering.removeAt(i);
                    break;
                }
            }
            return;
        }
        // An end tag closes nothing beyond a table, a cell or a place where HTML sits inside
        // SVG or MathML; the parser ignores it, so the count keeps what it leaves open.
        for (qsizetype i = m_open.size() - 1; i >= 0; --i) {
            if (m_open[i].name == name) {
                while (m_open.size() > i + 1)
                    pop();
                pop(false);
                return;
            }
            if (isScopeBoundary(m_open[i].name))
                return;
        }
    }

private:
    struct Open
    {
        QString name;
        QString formattingKey; // name and attributes of a formatting element
        bool foreignContent; // whether what it holds is read as SVG or MathML
        qsizetype lingeringOutside; // formatting elements reopened around a cell, restored when it ends
    };

    // A new paragraph, list item, option, cell or row closes the one before it, as the parser
    // does; only where the parser certainly does, so that the count never falls short.
    void closeImplicitly(QStringView name)
    {
        const auto closeLast = [this](auto matches, auto stops) {
            for (qsizetype i = m_open.size() - 1; i >= 0; --i) {
                if (matches(m_open[i].name)) {
                    while (m_open.size() > i)
                        pop();
                    return;
                }
                if (stops(m_open[i].name))
                    return;
            }
        };
        const auto tableBoundary = [](QStringView open) { return open == u"table"; };
        if (name == u"p") {
            closeLast([](QStringView open) { return open == u"p"; },
                      [](QStringView open) { return open == u"button" || isScopeBoundary(open); });
        } else if (name == u"li" || name == u"dd" || name == u"dt") {
            const bool item = name == u"li";
            closeLast([item](QStringView open) { return item ? open == u"li" : open == u"dd" || open == u"dt"; },
                      [](QStringView open) { return !isOneOf(open, {u"address", u"div", u"p"}) && isSpecial(open); });
        } else if (name == u"option" || name == u"optgroup") {
            if (!m_open.isEmpty() && m_open.last().name == u"option")
                pop();
            if (name == u"optgroup" && !m_open.isEmpty() && m_open.last().name == u"optgroup")
                pop();
        } else if (name == u"td" || name == u"th") {
            closeLast([](QStringView open) { return open == u"td" || open == u"th"; }, tableBoundary);
        } else if (name == u"tr") {
            closeLast([](QStringView open) { return open == u"tr"; }, tableBoundary);
        } else if (isOneOf(name, {u"tbody", u"thead", u"tfoot"})) {
            closeLast([](QStringView open) { return isOneOf(open, {u"tbody", u"thead", u"tfoot"}); },
                      tableBoundary);
        }
    }

    static bool isScopeBoundary(QStringView name)
    {
        return isOneOf(name,
                       {u"table", u"td", u"th", u"caption", u"marquee", u"applet", u"object",
                        u"html", u"template", u"foreignobject", u"desc", u"title", u"mi", u"mo",
                        u"mn", u"ms", u"mtext", u"annotation-xml"});
    }

    static bool isSpecial(QStringView name)
    {
        return isScopeBoundary(name)
            || isOneOf(name,
                       {u"address",  u"area",     u"article",  u"aside",    u"base",     u"basefont",
                        u"bgsound",  u"blockquote", u"body",   u"br",       u"button",   u"center",
                        u"col",      u"colgroup", u"dd",       u"details",  u"dir",      u"div",
                        u"dl",       u"dt",       u"embed",    u"fieldset", u"figcaption", u"figure",
                        u"footer",   u"form",     u"frame",    u"frameset", u"h1",       u"h2",
                        u"h3",       u"h4",       u"h5",       u"h6",       u"head",     u"header",
                        u"hgroup",   u"hr",       u"iframe",   u"img",      u"input",    u"keygen",
                        u"li",       u"link",     u"listing",  u"main",     u"menu",     u"meta",
                        u"nav",      u"noembed",  u"noframes", u"noscript", u"ol",       u"p",
                        u"param",    u"plaintext", u"pre",     u"script",   u"search",   u"section",
                        u"select",   u"source",   u"style",    u"summary",  u"tbody",    u"textarea",
                        u"tfoot",    u"thead",    u"tr",       u"track",    u"ul",       u"wbr",
                        u"xmp"});
    }

    static bool isFormatting(QStringView name)
    {
        return isOneOf(name,
                       {u"a", u"b", u"big", u"code", u"em", u"font", u"i", u"nobr", u"s",
                        u"small", u"strike", u"strong", u"tt", u"u"});
    }

    static bool breaksOutOfForeignContent(QStringView name)
    {
        return isOneOf(name,
                       {u"b",      u"big",  u"blockquote", u"body", u"br",     u"center", u"code",
                        u"dd",     u"div",  u"dl",         u"dt",   u"em",     u"embed",  u"h1",
                        u"h2",     u"h3",   u"h4",         u"h5",   u"h6",     u"head",   u"hr",
                        u"i",      u"img",  u"li",         u"listing", u"menu", u"meta",  u"nobr",
                        u"ol",     u"p",    u"pre",        u"ruby", u"s",      u"small",  u"span",
                        u"strong", u"strike", u"sub",      u"sup",  u"table",  u"tt",     u"u",
                        u"ul",     u"var",  u"font"});
    }

    // `implicitly`: closed by the end of another element rather than by its own end tag.
    void pop(bool implicitly = true)
    {
        const Open entry = m_open.takeLast();
        --m_count[entry.name];
        if (isOneOf(entry.name, {u"td", u"th", u"caption", u"marquee"})) {
            // A cell ends the reopening of what was left open inside it.
            m_lingering.resize(entry.lingeringOutside);
            m_lingeringFloor = 0;
            for (qsizetype i = m_open.size() - 1; i >= 0; --i) {
                if (isOneOf(m_open[i].name, {u"td", u"th", u"caption", u"marquee"})) {
                    m_lingeringFloor = m_open[i].lingeringOutside;
                    break;
                }
            }
        } else if (implicitly && !entry.formattingKey.isEmpty()) {
            // The parser keeps at most three alike (same name and attributes) to reopen.
            const auto alike = std::count(m_lingering.cbegin() + m_lingeringFloor, m_lingering.cend(),
                                          entry.formattingKey);
            if (alike < 3)
                m_lingering.append(entry.formattingKey);
        }
    }

    QList<Open> m_open;
    QHash<QString, qsizetype> m_count;
    QList<QString> m_lingering; // formatting elements the parser will reopen, oldest first
    qsizetype m_lingeringFloor = 0; // where those of the innermost cell begin
};

class Sanitizer
{
public:
    explicit Sanitizer(const QString &html)
        : m_html(html)
    {
        m_out.reserve(html.size());
    }

    QString run()
    {
        qsizetype i = 0;
        while (i < m_html.size()) {
            const qsizetype lt = m_html.indexOf(u'<', i);
            if (lt < 0) {
                m_out.append(m_html.mid(i));
                break;
            }
            m_out.append(m_html.mid(i, lt - i));
            i = markup(lt);
        }
        endText();
        return m_out;
    }

private:
    qsizetype size() const { return m_html.size(); }

    // Handles what starts with the "<" at `lt`; returns where the text continues.
    qsizetype markup(qsizetype lt)
    {
        const qsizetype next = lt + 1;
        if (next < size() && isAsciiAlpha(m_html[next]))
            return startTag(lt);
        if (next < size() && m_html[next] == u'/') {
            if (next + 1 < size() && isAsciiAlpha(m_html[next + 1]))
                return endTag(lt);
            if (next + 1 >= size()) {
                m_out.append(u"&lt;/");
                return size();
            }
            return skipPast(u'>', next + 1); // "</>" and bogus end tags are comments to the web view
        }
        if (next < size() && m_html[next] == u'!') {
            if (m_html.mid(next, 3) == u"!--")
                return commentEnd(lt + 4);
            return skipPast(u'>', next); // doctype, CDATA outside SVG, other declarations
        }
        if (next < size() && m_html[next] == u'?')
            return skipPast(u'>', next);
        m_out.append(u"&lt;");
        return next;
    }

    qsizetype skipPast(QChar c, qsizetype from) const
    {
        const qsizetype at = m_html.indexOf(c, from);
        return at < 0 ? size() : at + 1;
    }

    // A comment ends at "-->" or "--!>"; "<!-->" and "<!--->" end at once. One scan over the
    // dashes, so that many comments cost no more than their length.
    qsizetype commentEnd(qsizetype bodyStart) const
    {
        const QStringView html = m_html;
        if (html.mid(bodyStart, 1) == u">")
            return bodyStart + 1;
        if (html.mid(bodyStart, 2) == u"->")
            return bodyStart + 2;
        for (qsizetype dash = html.indexOf(u'-', bodyStart); dash >= 0; dash = html.indexOf(u'-', dash + 1)) {
            if (html.mid(dash, 3) == u"-->")
                return dash + 3;
            if (html.mid(dash, 4) == u"--!>")
                return dash + 4;
        }
        return size();
    }

    qsizetype startTag(qsizetype lt)
    {
        const std::optional<TagSpan> tag = scanTag(m_html, lt);
        if (!tag)
            return size();
        const QString name = asciiLowered(m_html.mid(tag->nameStart, tag->nameEnd - tag->nameStart));
        switch (ruleFor(name)) {
        case ElementRule::keep:
            if (!holdsJavascriptScheme(name) && readAsWritten(name) && m_nesting.open(name, tag->selfClosing, m_html.mid(tag->nameEnd, tag->end - 1 - tag->nameEnd)))
                writeStartTag(*tag, name);
            return tag->end;
        case ElementRule::dropTags: return tag->end;
        case ElementRule::dropWithContent: {
            const qsizetype end =
                name == u"script" ? scriptDataEnd(m_html, tag->end) : rawTextEnd(m_html, tag->end, name);
            return end < 0 ? size() : skipEndTag(end);
        }
        case ElementRule::keepAsText: {
            const qsizetype end = name == u"plaintext" ? -1 : rawTextEnd(m_html, tag->end, name);
            writeEscaped(tag->end, end < 0 ? size() : end, true);
            return end < 0 ? size() : skipEndTag(end);
        }
        case ElementRule::keepEscaped: {
            writeStartTag(*tag, name);
            const qsizetype end = rawTextEnd(m_html, tag->end, name);
            writeEscaped(tag->end, end < 0 ? size() : end, false);
            const std::optional<TagSpan> endTag = end < 0 ? std::nullopt : scanTag(m_html, end);
            writeEndTag(endTag ? nameOf(*endTag) : QStringView(name));
            return endTag ? endTag->end : size();
        }
        }
        return tag->end;
    }

    qsizetype endTag(qsizetype lt)
    {
        const std::optional<TagSpan> tag = scanTag(m_html, lt);
        if (!tag)
            return size();
        const QString name = asciiLowered(nameOf(*tag));
        const ElementRule rule = ruleFor(name);
        const bool kept = rule == ElementRule::keep && !holdsJavascriptScheme(name) && readAsWritten(name);
        if (kept || rule == ElementRule::keepEscaped)
            writeEndTag(nameOf(*tag));
        if (rule == ElementRule::keep)
            m_nesting.close(name);
        return tag->end;
    }

    qsizetype skipEndTag(qsizetype lt) const
    {
        const std::optional<TagSpan> tag = scanTag(m_html, lt);
        return tag ? tag->end : size();
    }

    void writeEscaped(qsizetype from, qsizetype to, bool escapeAmpersands)
    {
        for (qsizetype i = from; i < to; ++i) {
            const QChar c = m_html[i];
            if (c == u'<')
                m_out.append(u"&lt;");
            else if (escapeAmpersands && c == u'&')
                m_out.append(u"&amp;");
            else if (escapeAmpersands && c == u'>')
                m_out.append(u"&gt;");
            else
                m_out.append(c);
        }
    }

    QStringView nameOf(const TagSpan &tag) const { return m_html.mid(tag.nameStart, tag.nameEnd - tag.nameStart); }

    // Writes the tag anew: its name as written, then each attribute judged safe as
    // ` name="value"`. Attributes are never cut out of the source text, so a removed one
    // cannot leave a space, "=" or quote behind for its neighbours to be read with.
    void writeStartTag(const TagSpan &tag, QStringView lowerTagName)
    {
        endText();
        m_out.append(u'<');
        m_out.append(nameOf(tag));
        AttributeNames seen(tag.attributes.size());
        for (const AttributeSpan &attribute : tag.attributes) {
            const QStringView writtenName = m_html.mid(attribute.nameStart, attribute.nameEnd - attribute.nameStart);
            const QString name = asciiLowered(writtenName);
            // The web view keeps only the first of attributes with one name.
            if (!seen.insert(name) || holdsJavascriptScheme(name) || !readAsWritten(name))
                continue;
            QStringView value = m_html.mid(attribute.valueStart, attribute.valueEnd - attribute.valueStart);
            QString replaced;
            if (holdsJavascriptScheme(value)) {
                replaced = replacingJavascriptScheme(value);
                value = replaced;
            }
            const EmailHTMLAttributeVerdict verdict = judgeHTMLAttribute(lowerTagName, name, value);
            if (verdict == EmailHTMLAttributeVerdict::remove)
                continue;
            m_out.append(u' ');
            m_out.append(writtenName);
            m_out.append(u"=\"");
            if (verdict == EmailHTMLAttributeVerdict::upgradeToHTTPS) {
                m_out.append(u"https://");
                value = value.mid(7);
            }
            appendAttributeValue(value);
            m_out.append(u'"');
        }
        m_out.append(tag.selfClosing ? u"/>" : u">");
        m_textStart = m_out.size();
    }

    void writeEndTag(QStringView name)
    {
        endText();
        m_out.append(u"</");
        m_out.append(name);
        m_out.append(u'>');
        m_textStart = m_out.size();
    }

    // References stay as written; they decode alike in any quoting. Angle brackets are
    // escaped too, for readers of the output that are less careful than the web view.
    void appendAttributeValue(QStringView value)
    {
        qsizetype copied = 0;
        for (qsizetype i = 0; i < value.size(); ++i) {
            const char16_t c = value[i].unicode();
            if (c != u'"' && c != u'<' && c != u'>')
                continue;
            m_out.append(value.mid(copied, i - copied));
            m_out.append(c == u'"' ? u"&quot;" : c == u'<' ? u"&lt;" : u"&gt;");
            copied = i + 1;
        }
        m_out.append(value.mid(copied));
    }

    // Text is everything written since the last tag: the runs on both sides of a removed
    // element join into one, so a scheme split by markup is found once it is whole.
    void endText()
    {
        const QStringView text = QStringView(m_out).mid(m_textStart);
        if (!holdsJavascriptScheme(text))
            return;
        const QString replaced = replacingJavascriptScheme(text);
        m_out.truncate(m_textStart);
        m_out.append(replaced);
    }

    QStringView m_html;
    QString m_out;
    qsizetype m_textStart = 0; // where the text after the last written tag begins in m_out
    NestingBudget m_nesting;
};

// Writes a parsed fragment back as HTML: every element that is not void with its end tag,
// text escaped. Kept markup is written as the first pass wrote it (tag names as written,
// attributes from their quoted source), so a balanced body comes back unchanged.
class TreeWriter
{
public:
    explicit TreeWriter(std::size_t capacity) { m_out.reserve(qsizetype(capacity + capacity / 8)); }

    QByteArray write(const GumboNode &root)
    {
        // Iterative: a body may nest deeper than the stack allows.
        struct Frame
        {
            const GumboNode *node;
            unsigned next;
        };
        std::vector<Frame> stack;
        stack.push_back({&root, 0});
        while (!stack.empty()) {
            Frame &frame = stack.back();
            const GumboVector &children = frame.node->v.element.children;
            if (frame.next == children.length) {
                if (frame.node != &root)
                    writeEndTag(*frame.node);
                stack.pop_back();
                continue;
            }
            const GumboNode &child = *static_cast<const GumboNode *>(children.data[frame.next++]);
            switch (child.type) {
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                if (!canBeWrittenIn(*frame.node, child) || ruleOf(child) == ElementRule::dropWithContent)
                    break;
                if (writeStartTag(child))
                    stack.push_back({&child, 0});
                break;
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA: writeText(child.v.text); break;
            case GUMBO_NODE_COMMENT:
            case GUMBO_NODE_DOCUMENT: break;
            }
        }
        return std::move(m_out);
    }

private:
    // Whether markup can say that `child` sits in `parent`. An HTML element inside SVG or
    // MathML, outside the places that hold HTML, comes only from the parser moving content out
    // of a table; written back, it would end the SVG or MathML and be read as something else
    // (the shape of mutation attacks). It goes, with what it holds.
    static bool canBeWrittenIn(const GumboNode &parent, const GumboNode &child)
    {
        if (child.v.element.tag_namespace != GUMBO_NAMESPACE_HTML || parent.type != GUMBO_NODE_ELEMENT)
            return true;
        const GumboElement &holder = parent.v.element;
        switch (holder.tag_namespace) {
        case GUMBO_NAMESPACE_HTML: return true;
        case GUMBO_NAMESPACE_SVG:
            return holder.tag == GUMBO_TAG_FOREIGNOBJECT || holder.tag == GUMBO_TAG_DESC || holder.tag == GUMBO_TAG_TITLE;
        case GUMBO_NAMESPACE_MATHML:
            if (holder.tag == GUMBO_TAG_ANNOTATION_XML) {
                const GumboAttribute *encoding = gumbo_get_attribute(&holder.attributes, "encoding");
                return encoding
                    && (!qstricmp(encoding->value, "text/html") || !qstricmp(encoding->value, "application/xhtml+xml"));
            }
            // In these, "<mglyph>" and "<malignmark>" are read as MathML, whatever they were.
            return (holder.tag == GUMBO_TAG_MI || holder.tag == GUMBO_TAG_MO || holder.tag == GUMBO_TAG_MN
                    || holder.tag == GUMBO_TAG_MS || holder.tag == GUMBO_TAG_MTEXT)
                && child.v.element.tag != GUMBO_TAG_MGLYPH && child.v.element.tag != GUMBO_TAG_MALIGNMARK;
        }
        return true;
    }

    static bool isVoid(const GumboElement &element)
    {
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML)
            return false;
        switch (element.tag) {
        case GUMBO_TAG_AREA:
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_BASEFONT:
        case GUMBO_TAG_BGSOUND:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_FRAME:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_KEYGEN:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_META:
        case GUMBO_TAG_PARAM:
        case GUMBO_TAG_SOURCE:
        case GUMBO_TAG_TRACK:
        case GUMBO_TAG_WBR: return true;
        default: return false;
        }
    }

    static bool equalsAsciiCaseless(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return text::asciiLower(char16_t(uchar(x))) == text::asciiLower(char16_t(uchar(y)));
               });
    }

    // The name as the tag in the source spelled it; an element the parser made itself (a
    // tbody, a row) has only its standard name. Empty for a name that holds a NUL, which the
    // parser read as another name: the element's content is then written without it.
    static std::string_view nameOf(const GumboElement &element)
    {
        const GumboStringPiece &tag = element.original_tag;
        if (tag.length > 1 && tag.data[0] == '<') {
            std::size_t at = tag.data[1] == '/' ? 2 : 1;
            const std::size_t start = at;
            // The view's length holds no terminator, so a NUL matches none of these.
            constexpr std::string_view endsName = " \t\n\f\r/>";
            while (at < tag.length && endsName.find(tag.data[at]) == std::string_view::npos)
                ++at;
            const std::string_view written(tag.data + start, at - start);
            if (written.find('\0') != std::string_view::npos)
                return {};
            if (!written.empty())
                return written;
        }
        if (element.tag == GUMBO_TAG_UNKNOWN)
            return {};
        return gumbo_normalized_tagname(element.tag);
    }

    // The first pass wrote no element it removes; one the parser reads here anyway is one the
    // two passes read differently, and goes as the first pass would have taken it.
    static ElementRule ruleOf(const GumboNode &node)
    {
        const std::string_view name = nameOf(node.v.element);
        return ruleFor(asciiLowered(QString::fromUtf8(name.data(), qsizetype(name.size()))));
    }

    static bool isSelfClosed(const GumboElement &element)
    {
        const GumboStringPiece &tag = element.original_tag;
        return tag.length > 2 && tag.data[tag.length - 2] == '/' && tag.data[tag.length - 1] == '>';
    }

    // False when the element's children are to be written without it.
    bool writeStartTag(const GumboNode &node)
    {
        const GumboElement &element = node.v.element;
        const std::string_view name = nameOf(element);
        if (node.type == GUMBO_NODE_TEMPLATE || name.empty() || ruleOf(node) == ElementRule::dropTags)
            return writeChildrenOnly(node);
        m_out += '<';
        m_out.append(name.data(), qsizetype(name.size()));
        for (unsigned i = 0; i < element.attributes.length; ++i)
            writeAttribute(*static_cast<const GumboAttribute *>(element.attributes.data[i]));
        if (isVoid(element)) {
            m_out += isSelfClosed(element) ? "/>" : ">";
            return false;
        }
        // A self-closed SVG or MathML element stays so; but the first pass reads a textarea
        // or title as text up to its end tag in any namespace, so those get one.
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML && element.children.length == 0 && isSelfClosed(element)
            && element.tag != GUMBO_TAG_TEXTAREA && element.tag != GUMBO_TAG_TITLE) {
            m_out += "/>";
            return false;
        }
        m_out += '>';
        return true;
    }

    // A template's content (or a nameless element's) is written in its place; the frame that
    // is pushed for it writes no end tag.
    bool writeChildrenOnly(const GumboNode &node)
    {
        m_unnamed.push_back(&node);
        return true;
    }

    void writeEndTag(const GumboNode &node)
    {
        if (!m_unnamed.empty() && m_unnamed.back() == &node) {
            m_unnamed.pop_back();
            return;
        }
        const std::string_view name = nameOf(node.v.element);
        m_out += "</";
        m_out.append(name.data(), qsizetype(name.size()));
        m_out += '>';
    }

    // The name written is the one the parser read (in the source's letter case): an attribute
    // whose source spells another name, as where the parser dropped or replaced a character of
    // it, is left out, and so is an event handler however it got here.
    void writeAttribute(const GumboAttribute &attribute)
    {
        const std::string_view local(attribute.name);
        // In SVG and MathML the parser reads "xlink:href" as "href" in the XLink namespace.
        std::string name;
        switch (attribute.attr_namespace) {
        case GUMBO_ATTR_NAMESPACE_XLINK: name = "xlink:"; break;
        case GUMBO_ATTR_NAMESPACE_XML: name = "xml:"; break;
        case GUMBO_ATTR_NAMESPACE_XMLNS:
            if (local != "xmlns")
                name = "xmlns:";
            break;
        case GUMBO_ATTR_NAMESPACE_NONE: break;
        }
        name += local;
        const std::string_view written(attribute.original_name.data, attribute.original_name.length);
        if (!equalsAsciiCaseless(written, name) || equalsAsciiCaseless(local.substr(0, 2), "on"))
            return;
        m_out += ' ';
        m_out.append(written.data(), qsizetype(written.size()));
        m_out += '=';
        // The first pass wrote every value double-quoted with its quotes and angle brackets
        // escaped and its references as written: that source is written again.
        const GumboStringPiece &source = attribute.original_value;
        if (source.length >= 2 && source.data[0] == '"' && source.data[source.length - 1] == '"'
            && !std::memchr(source.data + 1, '"', source.length - 2)
            && !std::memchr(source.data, '<', source.length)) {
            m_out.append(source.data, qsizetype(source.length));
            return;
        }
        QByteArray value;
        escape(value, attribute.value, std::strlen(attribute.value), true);
        if (value.toLower().contains("javascript:"))
            value = replacingJavascriptScheme(QString::fromUtf8(value)).toUtf8();
        m_out += '"' + value + '"';
    }

    void writeText(const GumboText &text)
    {
        // The source of a text node is the text with its references as written. Where the
        // parser passed over markup inside it (an end tag that closes nothing), that markup goes:
        // the first pass escaped every "<" of text, so each "<" left opens a tag.
        const GumboStringPiece &source = text.original_text;
        const std::size_t length = std::strlen(text.text);
        if (source.length > 0 && !std::memchr(source.data, '<', source.length)) {
            if (std::memchr(source.data, '&', source.length)
                || (source.length == length && std::memcmp(source.data, text.text, length) == 0)) {
                m_out.append(source.data, qsizetype(source.length));
                return;
            }
        }
        QByteArray written;
        bool fromSource = source.length > 0;
        for (std::size_t i = 0; fromSource && i < source.length; ++i) {
            if (source.data[i] != '<') {
                written += source.data[i];
                continue;
            }
            const void *end = std::memchr(source.data + i, '>', source.length - i);
            if (!end)
                fromSource = false;
            else
                i = std::size_t(static_cast<const char *>(end) - source.data);
        }
        if (!fromSource || (!written.contains('&') && written != QByteArray::fromRawData(text.text, qsizetype(length)))) {
            written.clear();
            escape(written, text.text, length, false);
        }
        // Text that was two runs in the first pass is one now; a script scheme it forms goes,
        // as in any other text.
        if (written.toLower().contains("javascript:"))
            written = replacingJavascriptScheme(QString::fromUtf8(written)).toUtf8();
        m_out += written;
    }

    static void escape(QByteArray &out, const char *text, std::size_t length, bool inAttribute)
    {
        for (std::size_t i = 0; i < length; ++i) {
            switch (text[i]) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (inAttribute) {
                    out += "&quot;";
                    break;
                }
                [[fallthrough]];
            default: out += text[i];
            }
        }
    }

    QByteArray m_out;
    std::vector<const GumboNode *> m_unnamed;
};

// The tokeniser's output parsed as the content of a page's body and written back whole. (As a
// document rather than a fragment: gumbo's fragment mode keeps an img or a p inside SVG,
// where the web view ends the SVG.)
QString balanced(const QString &html)
{
    if (!html.contains(u'<'))
        return html;
    static constexpr char prefix[] = "<!DOCTYPE html><body>";
    const QByteArray source = prefix + html.toUtf8();
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput *output = gumbo_parse_with_options(&options, source.constData(), std::size_t(source.size()));
    const GumboNode *body = nullptr;
    const GumboVector &top = output->root->v.element.children;
    for (unsigned i = 0; i < top.length; ++i) {
        const auto *node = static_cast<const GumboNode *>(top.data[i]);
        if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_BODY)
            body = node;
    }
    const QByteArray written = body ? TreeWriter(std::size_t(source.size())).write(*body) : QByteArray();
    gumbo_destroy_output(&options, output);
    return QString::fromUtf8(written);
}

} // namespace

QString sanitizedDisplayHTML(const QString &html)
{
    QString out = balanced(Sanitizer(html).run());
    // The parser moves misnested markup (an item or a heading started inside a table goes in
    // front of it), and written back the moved element can read as another tree: an item in an
    // item ends it. The same steps again settle it; what comes out reads as it is written.
    for (int pass = 0; pass < 4; ++pass) {
        QString again = balanced(Sanitizer(out).run());
        if (again == out)
            break;
        out = std::move(again);
    }
    return out;
}

bool containsHTMLTag(QStringView text)
{
    const qsizetype lastGreater = text.lastIndexOf(u'>');
    for (qsizetype lt = text.indexOf(u'<'); lt >= 0 && lt < lastGreater; lt = text.indexOf(u'<', lt + 1)) {
        qsizetype i = lt + 1;
        if (text[i] == u'/')
            ++i;
        if (i >= text.size() || !isAsciiAlpha(text[i]))
            continue;
        ++i;
        while (i < text.size()
               && (isAsciiAlpha(text[i]) || text::isAsciiDigit(text[i]) || text[i] == u':' || text[i] == u'-')) {
            ++i;
        }
        if (i >= text.size())
            return false;
        if (text[i] == u'>' || (text[i] == u'/' && i + 1 < text.size() && text[i + 1] == u'>'))
            return true;
        // After white space, any later ">" closes the match.
        if (text::isPatternSpace(text[i]) && i < lastGreater)
            return true;
    }
    return false;
}

} // namespace halvic
