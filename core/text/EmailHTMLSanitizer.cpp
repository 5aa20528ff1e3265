#include "core/text/EmailHTMLSanitizer.h"

#include "core/text/EmailHTMLAttributePolicy.h"
#include "core/text/EmailHTMLElementRule.h"
#include "core/text/EmailHTMLNestingBudget.h"
#include "core/text/EmailHTMLTagScanner.h"
#include "core/text/EmailHTMLTreeWriter.h"
#include "core/text/EmailTextScanning.h"

#include <QtCore/QSet>
#include <QtCore/QVarLengthArray>

#include <algorithm>
#include <optional>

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

using html::appendWithReferencesInRange;
using html::asciiLowered;
using html::AttributeSpan;
using html::ElementRule;
using html::NestingBudget;
using html::rawTextEnd;
using html::readAsWritten;
using html::ruleFor;
using html::scanTag;
using html::scriptDataEnd;
using html::tagNameReadAsWritten;
using html::TagSpan;
using text::isAsciiAlpha;

// The parser compares each attribute of a tag with every one before it; no mail needs more.
constexpr qsizetype maximumAttributesPerTag = 128;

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

class Sanitizer
{
public:
    explicit Sanitizer(const QString &html)
        : m_html(html)
        , m_nesting(html.size())
    {
        m_out.reserve(html.size());
    }

    // The direction and language the body's html and body tags gave the whole message.
    struct DocumentAttributes
    {
        std::optional<QString> direction;
        std::optional<QString> language;
    };

    DocumentAttributes documentAttributes() const
    {
        return {m_body.direction ? m_body.direction : m_root.direction,
                m_body.language ? m_body.language : m_root.language};
    }

    QString run()
    {
        qsizetype i = 0;
        while (i < m_html.size()) {
            const qsizetype lt = m_html.indexOf(u'<', i);
            if (lt < 0) {
                appendText(m_html.mid(i));
                break;
            }
            appendText(m_html.mid(i, lt - i));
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
        case ElementRule::keep: {
            if (holdsJavascriptScheme(name) || !tagNameReadAsWritten(name))
                return tag->end;
            // The count reads the attributes as the parser will: those written.
            const QString attributes = writtenAttributes(*tag, name);
            if (m_nesting.open(name, tag->selfClosing, attributes))
                writeStartTag(*tag, attributes);
            return tag->end;
        }
        case ElementRule::dropTags:
            if (name == u"body" || name == u"html")
                readDocumentAttributes(*tag, name == u"body" ? m_body : m_root);
            return tag->end;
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
            writeStartTag(*tag, writtenAttributes(*tag, name));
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
        const bool kept = rule == ElementRule::keep && !holdsJavascriptScheme(name) && tagNameReadAsWritten(name)
            && !m_nesting.exhausted();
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

    // Text between tags, where the parser reopens the formatting elements a block left open.
    void appendText(QStringView text)
    {
        if (text.isEmpty())
            return;
        m_nesting.content();
        m_out.append(text);
    }

    // `escapeAmpersands`: the text is to read as written; otherwise its references stay.
    void writeEscaped(qsizetype from, qsizetype to, bool escapeAmpersands)
    {
        qsizetype copied = from;
        for (qsizetype i = from; i < to; ++i) {
            const QChar c = m_html[i];
            if (c != u'<' && (!escapeAmpersands || (c != u'&' && c != u'>')))
                continue;
            appendWithReferencesInRange(m_out, QStringView(m_html).mid(copied, i - copied));
            m_out.append(c == u'<' ? u"&lt;" : c == u'&' ? u"&amp;" : u"&gt;");
            copied = i + 1;
        }
        appendWithReferencesInRange(m_out, QStringView(m_html).mid(copied, to - copied));
    }

    // The parser adds to the page's own html or body element each attribute the first tag of
    // that name in the body holds and later ones only where it lacks them: the first one read
    // counts, kept here only where it names a direction, or a language in the letters, digits and
    // hyphens of a language tag.
    void readDocumentAttributes(const TagSpan &tag, DocumentAttributes &read) const
    {
        for (const AttributeSpan &attribute : tag.attributes) {
            const QString name = asciiLowered(m_html.mid(attribute.nameStart, attribute.nameEnd - attribute.nameStart));
            const QStringView value = m_html.mid(attribute.valueStart, attribute.valueEnd - attribute.valueStart);
            if (name == u"dir" && !read.direction)
                read.direction = isHTMLDirection(value) ? asciiLowered(value) : QString();
            if (name == u"lang" && !read.language)
                read.language = isLanguageTag(value) ? value.toString() : QString();
        }
    }

    static bool isLanguageTag(QStringView value)
    {
        return !value.isEmpty() && value.size() <= 35 && std::all_of(value.begin(), value.end(), [](QChar c) {
            return isAsciiAlpha(c) || text::isAsciiDigit(c) || c == u'-';
        });
    }

    QStringView nameOf(const TagSpan &tag) const { return m_html.mid(tag.nameStart, tag.nameEnd - tag.nameStart); }

    // The tag is written anew: its name as written, then each attribute judged safe as
    // ` name="value"`. Attributes are never cut out of the source text, so a removed one
    // cannot leave a space, "=" or quote behind for its neighbours to be read with.
    void writeStartTag(const TagSpan &tag, QStringView attributes)
    {
        endText();
        m_out.append(u'<');
        m_out.append(nameOf(tag));
        m_out.append(attributes);
        m_out.append(tag.selfClosing ? u"/>" : u">");
        m_textStart = m_out.size();
    }

    QString writtenAttributes(const TagSpan &tag, QStringView lowerTagName) const
    {
        QString out;
        AttributeNames seen(tag.attributes.size());
        qsizetype written = 0;
        for (const AttributeSpan &attribute : tag.attributes) {
            if (written == maximumAttributesPerTag)
                break;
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
            ++written;
            out.append(u' ');
            out.append(writtenName);
            out.append(u"=\"");
            if (verdict == EmailHTMLAttributeVerdict::upgradeToHTTPS) {
                out.append(u"https://");
                value = value.mid(7);
            }
            appendAttributeValue(out, value);
            out.append(u'"');
        }
        return out;
    }

    void writeEndTag(QStringView name)
    {
        endText();
        m_out.append(u"</");
        m_out.append(name);
        m_out.append(u'>');
        m_textStart = m_out.size();
    }

    // References stay as written, but those beyond the last code point; they decode alike in
    // any quoting. Angle brackets are escaped too, for readers of the output that are less
    // careful than the web view.
    static void appendAttributeValue(QString &out, QStringView value)
    {
        qsizetype copied = 0;
        for (qsizetype i = 0; i < value.size(); ++i) {
            const char16_t c = value[i].unicode();
            if (c != u'"' && c != u'<' && c != u'>')
                continue;
            appendWithReferencesInRange(out, value.mid(copied, i - copied));
            out.append(c == u'"' ? u"&quot;" : c == u'<' ? u"&lt;" : u"&gt;");
            copied = i + 1;
        }
        appendWithReferencesInRange(out, value.mid(copied));
    }

    // Text is everything written since the last tag: the runs on both sides of a removed
    // element join into one, so a scheme split by markup is found once it is whole.
    // So is a reference that a removal joined.
    void endText()
    {
        QStringView text = QStringView(m_out).mid(m_textStart);
        if (text.contains(u"&#")) {
            QString settled;
            appendWithReferencesInRange(settled, text);
            if (settled.size() != text.size() || settled != text) {
                m_out.truncate(m_textStart);
                m_out.append(settled);
                text = QStringView(m_out).mid(m_textStart);
            }
        }
        if (!holdsJavascriptScheme(text))
            return;
        const QString replaced = replacingJavascriptScheme(text);
        m_out.truncate(m_textStart);
        m_out.append(replaced);
    }

    QStringView m_html;
    QString m_out;
    DocumentAttributes m_root; // of the html tags
    DocumentAttributes m_body; // of the body tags
    qsizetype m_textStart = 0; // where the text after the last written tag begins in m_out
    NestingBudget m_nesting;
};

} // namespace

QString sanitizedDisplayHTML(const QString &html)
{
    return html::balanced(Sanitizer(html).run());
}

EmailDisplayHTML sanitizedDisplayBody(const QString &html)
{
    Sanitizer sanitizer(html);
    EmailDisplayHTML body;
    body.html = html::balanced(sanitizer.run());
    const auto attributes = sanitizer.documentAttributes();
    body.direction = attributes.direction.value_or(QString());
    body.language = attributes.language.value_or(QString());
    return body;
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
