#include "core/text/EmailHTMLSanitizer.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <vector>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// An independent reading of the output: a conforming HTML parser, with the output placed the
// way the thread page places a body. Whatever it builds is what a web view would build, so a
// finding here is something the sanitiser's own scanner read differently.

QString elementName(const GumboElement &element)
{
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromLatin1(gumbo_normalized_tagname(element.tag));
    GumboStringPiece tag = element.original_tag;
    gumbo_tag_from_original_text(&tag);
    return QString::fromUtf8(tag.data, qsizetype(tag.length)).toLower();
}

// The scheme of an address as a URL parser reads it, or empty for a relative address.
QString schemeOf(const QString &address, QString *rest)
{
    QString compact;
    for (const QChar c : address) {
        if (c != u'\t' && c != u'\n' && c != u'\r')
            compact.append(c);
    }
    qsizetype start = 0;
    while (start < compact.size() && compact[start].unicode() <= 0x20)
        ++start;
    const qsizetype colon = compact.indexOf(u':', start);
    if (colon <= start || !compact[start].isLetter())
        return {};
    for (qsizetype i = start; i < colon; ++i) {
        const QChar c = compact[i];
        if (c.unicode() > 0x7F || !(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.'))
            return {};
    }
    *rest = compact.mid(colon + 1).trimmed();
    return compact.mid(start, colon - start).toLower();
}

bool isScriptBearingAddress(const QString &address)
{
    QString rest;
    const QString scheme = schemeOf(address, &rest);
    if (scheme == u"javascript" || scheme == u"vbscript" || scheme == u"livescript")
        return true;
    return scheme == u"data" && !rest.startsWith(u"image/", Qt::CaseInsensitive);
}

// CSS with comments dropped and escapes decoded, lower case, without white space.
QString readCSS(const QString &css)
{
    QString out;
    for (qsizetype i = 0; i < css.size(); ++i) {
        if (css.mid(i, 2) == u"/*") {
            const qsizetype close = css.indexOf(u"*/", i + 2);
            if (close < 0)
                break;
            i = close + 1;
        } else if (css[i] == u'\\' && i + 1 < css.size()) {
            qsizetype end = i + 1;
            while (end < css.size() && end < i + 7
                   && QByteArrayView("0123456789abcdefABCDEF").contains(css[end].toLatin1()))
                ++end;
            if (end == i + 1) {
                out.append(css[++i]);
                continue;
            }
            out.append(QChar(char16_t(css.mid(i + 1, end - i - 1).toUInt(nullptr, 16) & 0xFFFF)));
            i = end < css.size() && css[end].isSpace() ? end : end - 1;
        } else if (!css[i].isSpace()) {
            out.append(css[i]);
        }
    }
    return out.toLower();
}

constexpr std::array<QLatin1StringView, 21> addressAttributes{
    "href"_L1, "src"_L1,      "action"_L1, "formaction"_L1, "data"_L1,    "background"_L1,  "poster"_L1,
    "cite"_L1, "longdesc"_L1, "usemap"_L1, "codebase"_L1,   "classid"_L1, "profile"_L1,     "manifest"_L1,
    "icon"_L1, "dynsrc"_L1,   "lowsrc"_L1, "archive"_L1,    "srcset"_L1,  "imagesrcset"_L1, "ping"_L1,
};

constexpr std::array<QLatin1StringView, 16> removedElements{
    "script"_L1, "style"_L1, "iframe"_L1,   "noembed"_L1, "noframes"_L1, "object"_L1,   "applet"_L1,  "embed"_L1,
    "param"_L1,  "frame"_L1, "frameset"_L1, "meta"_L1,    "base"_L1,     "noscript"_L1, "animate"_L1, "set"_L1,
};

void inspect(const GumboElement &element, QStringList &findings)
{
    const QString name = elementName(element);
    if (std::find(removedElements.begin(), removedElements.end(), name) != removedElements.end())
        findings << u"element "_s + name;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto *attribute = static_cast<const GumboAttribute *>(element.attributes.data[i]);
        const QString attributeName = QString::fromUtf8(attribute->name).toLower();
        const QString value = QString::fromUtf8(attribute->value);
        // Foreign content may keep the link's prefix in the name.
        const QString local = attributeName == u"xlink:href" ? u"href"_s : attributeName;
        if (attributeName.startsWith(u"on"))
            findings << u"handler "_s + attributeName;
        if (std::find(addressAttributes.begin(), addressAttributes.end(), local) != addressAttributes.end()) {
            const QStringList addresses = local.endsWith(u"set") || local == u"ping"
                ? value.split(QRegularExpression(u"[,\\s]+"_s))
                : QStringList{value};
            for (const QString &address : addresses) {
                if (isScriptBearingAddress(address))
                    findings << u"address "_s + attributeName + u'=' + value;
            }
        }
        if (local == u"style") {
            const QString css = readCSS(value);
            for (const char *word : {"expression(", "javascript:", "vbscript:", "behavior:", "-moz-binding"}) {
                if (css.contains(QLatin1StringView(word)))
                    findings << u"style "_s + value;
            }
        }
    }
}

QStringList activeParts(const QString &html)
{
    const QByteArray document =
        "<!DOCTYPE html><html><head></head><body><div>" + html.toUtf8() + "</div></body></html>";
    GumboOutput *output =
        gumbo_parse_with_options(&kGumboDefaultOptions, document.constData(), size_t(document.size()));
    QStringList findings;
    std::vector<const GumboNode *> pending{output->document};
    while (!pending.empty()) {
        const GumboNode *node = pending.back();
        pending.pop_back();
        const GumboVector *children = nullptr;
        if (node->type == GUMBO_NODE_DOCUMENT) {
            children = &node->v.document.children;
        } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            inspect(node->v.element, findings);
            children = &node->v.element.children;
        }
        for (unsigned i = 0; children && i < children->length; ++i)
            pending.push_back(static_cast<const GumboNode *>(children->data[i]));
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return findings;
}

// Whether the output, placed in a page between two elements of the page's own, leaves them
// where they are: it closes everything it opens and nothing else, and adds nothing to the
// page's body element.
bool staysInItsPlace(const QString &html)
{
    const QByteArray document = "<!DOCTYPE html><html><head></head><body><div id=\"before\"></div><section>"
        + html.toUtf8() + "</section><p id=\"after\">x</p></body></html>";
    GumboOutput *output =
        gumbo_parse_with_options(&kGumboDefaultOptions, document.constData(), size_t(document.size()));
    QStringList shape;
    const GumboVector &top = output->root->v.element.children;
    for (unsigned i = 0; i < top.length; ++i) {
        const auto *node = static_cast<const GumboNode *>(top.data[i]);
        if (node->type != GUMBO_NODE_ELEMENT || node->v.element.tag != GUMBO_TAG_BODY)
            continue;
        shape.append(u"body"_s + QString::number(node->v.element.attributes.length));
        const GumboVector &children = node->v.element.children;
        for (unsigned j = 0; j < children.length; ++j) {
            const auto *child = static_cast<const GumboNode *>(children.data[j]);
            if (child->type == GUMBO_NODE_ELEMENT) {
                const GumboAttribute *id = gumbo_get_attribute(&child->v.element.attributes, "id");
                shape.append(elementName(child->v.element) + (id ? u"#"_s + QString::fromUtf8(id->value) : QString()));
            } else if (child->type == GUMBO_NODE_TEXT) {
                shape.append(u"text"_s);
            }
        }
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return shape == QStringList{u"body0"_s, u"div#before"_s, u"section"_s, u"p#after"_s};
}

// A grammar of hostile fragments: tag openings and closings in every spelling the tokeniser
// knows, names of elements that change how text is read, handler and address attributes,
// quotes that may or may not close, and schemes hidden behind references, tabs and case.
const QStringList elementNames{
    u"script"_s,
    u"ScRiPt"_s,
    u"style"_s,
    u"iframe"_s,
    u"title"_s,
    u"textarea"_s,
    u"xmp"_s,
    u"plaintext"_s,
    u"noscript"_s,
    u"noembed"_s,
    u"noframes"_s,
    u"svg"_s,
    u"math"_s,
    u"mtext"_s,
    u"mglyph"_s,
    u"foreignObject"_s,
    u"desc"_s,
    u"a"_s,
    u"img"_s,
    u"image"_s,
    u"p"_s,
    u"table"_s,
    u"select"_s,
    u"template"_s,
    u"object"_s,
    u"embed"_s,
    u"form"_s,
    u"base"_s,
    u"meta"_s,
    u"animate"_s,
    u"set"_s,
    u"javascript:"_s,
    u"javascript:x"_s,
    u"scr"_s,
    u"ipt"_s,
    u"isindex"_s,
    QString(u"iframe\0"_s),
    QString(u"scr\0ipt"_s),
    u"li"_s,
    u"h1"_s,
};
const QStringList attributeNames{
    u"href"_s,
    u"src"_s,
    u"srcset"_s,
    u"xlink:href"_s,
    u"formaction"_s,
    u"action"_s,
    u"style"_s,
    u"onclick"_s,
    u"onerror"_s,
    u"ONLOAD"_s,
    u"on"_s,
    u"x"_s,
    u"title"_s,
    u"javascript:x"_s,
    u"="_s,
    u"\""_s,
    QString(u"\0onclick"_s),
    QString(u"on\0error"_s),
    u"onclick"_s + QChar(0xDC00),
};
const QStringList values{
    u"javascript:alert(1)"_s,
    u"JaVaScRiPt:"_s,
    u"jav&#x61;script:"_s,
    u"jav&#97script:"_s,
    u"&#106;"_s,
    u"java\tscript:"_s,
    u"javascript&colon;"_s,
    u"&Tab;"_s,
    u"vbscript:"_s,
    u"data:text/html,"_s,
    u"data:image/png,"_s,
    u"http://x/"_s,
    u"alert(1)"_s,
    u"expression("_s,
    u"url("_s,
    u"\\65 xpression("_s,
    u"/**/"_s,
    u"-moz-binding"_s,
    u"behavior:"_s,
    u"<script>"_s,
    u"</title>"_s,
    u"><img src=x onerror=1>"_s,
};
const QStringList fragments{
    u"<"_s,
    u"</"_s,
    u">"_s,
    u"/>"_s,
    u"/"_s,
    u"<!--"_s,
    u"-->"_s,
    u"--!>"_s,
    u"<!"_s,
    u"<?"_s,
    u"<![CDATA["_s,
    u"]]>"_s,
    u" "_s,
    u"\t"_s,
    u"\n"_s,
    u"\f"_s,
    u"="_s,
    u"\""_s,
    u"'"_s,
    u"`"_s,
    u"x"_s,
    u"&"_s,
    u"&amp;"_s,
    u"&lt;"_s,
    u";"_s,
    u"#"_s,
    u"-"_s,
    u"!"_s,
    u":"_s,
    QString(QChar(0)),
    QString(QChar(0xD800)),
    QString(QChar(0xFEFF)),
};

QString pick(const QStringList &list, QRandomGenerator &random)
{
    return list[random.bounded(qsizetype(list.size()))];
}

QString generatedTag(QRandomGenerator &random)
{
    QString tag = random.bounded(4) == 0 ? u"</"_s : u"<"_s;
    tag += pick(elementNames, random);
    for (int i = random.bounded(4); i > 0; --i) {
        tag += pick({u" "_s, u"\t"_s, u"\n"_s, u"/"_s, u""_s}, random) + pick(attributeNames, random);
        if (random.bounded(4) == 0)
            continue;
        tag += pick({u"="_s, u" = "_s}, random);
        const QString quote = pick({u"\""_s, u"'"_s, u""_s}, random);
        tag += quote + pick(values, random);
        if (random.bounded(3) == 0)
            tag += pick(values, random);
        if (random.bounded(8) != 0)
            tag += quote;
    }
    return tag + pick({u">"_s, u"/>"_s, u" >"_s, u""_s}, random);
}

QString generatedDocument(QRandomGenerator &random)
{
    QString html;
    for (int i = 1 + random.bounded(12); i > 0; --i) {
        switch (random.bounded(4)) {
        case 0: html += pick(fragments, random); break;
        case 1: html += pick(values, random); break;
        default: html += generatedTag(random);
        }
    }
    return html;
}

// Cuts, copies or inserts at random places, so that boundaries fall where no grammar puts them.
QString mutated(QString html, QRandomGenerator &random)
{
    const qsizetype at = random.bounded(html.size() + 1);
    const qsizetype length = random.bounded(qMin<qsizetype>(html.size() - at, 12) + 1);
    switch (random.bounded(3)) {
    case 0: html.remove(at, length); break;
    case 1: html.insert(random.bounded(html.size() + 1), html.mid(at, length)); break;
    default: html.insert(at, pick(fragments, random));
    }
    return html;
}

} // namespace

// Each hostile row states the exact output: a row fails both when something active survives
// and when the sanitiser eats more than it should. Every output must also be a fixed point:
// if a second pass changed it, the first left something it would itself remove.
class TstEmailHTMLSanitizer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keepsOrdinaryMail_data();
    void keepsOrdinaryMail();
    void documentedRewrites_data();
    void documentedRewrites();
    void scripts_data();
    void scripts();
    void eventHandlers_data();
    void eventHandlers();
    void addresses_data();
    void addresses();
    void styles_data();
    void styles();
    void activeElements_data();
    void activeElements();
    void commentsAndDeclarations_data();
    void commentsAndDeclarations();
    void malformedMarkup_data();
    void malformedMarkup();
    void balancedInThePage_data();
    void balancedInThePage();
    void nestingIsBounded();
    void directionAndLanguage_data();
    void directionAndLanguage();
    void tagAndAttributeBoundaries_data();
    void tagAndAttributeBoundaries();
    void boundedAndSettled_data();
    void boundedAndSettled();
    void inertWhenParsedAgain();
    void keepsANewsletterWhole();
    void detectsTags_data();
    void detectsTags();

private:
    static void addColumns();
    static void checkRow();
};

void TstEmailHTMLSanitizer::addColumns()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
}

void TstEmailHTMLSanitizer::checkRow()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const QString output = sanitizedDisplayHTML(input);
    QCOMPARE(output, expected);
    QCOMPARE(sanitizedDisplayHTML(output), output);
}

void TstEmailHTMLSanitizer::keepsOrdinaryMail_data()
{
    // What a reader sees stays; attribute values come out double-quoted.
    addColumns();
    const auto unchanged = [](const char *name, const QString &html) { QTest::newRow(name) << html << html; };
    QTest::newRow("layout table with inline styles")
        << u"<table width=\"100%\" cellpadding=0 style=\"border-collapse:collapse; color:#333\">"
           "<tr><td align=center bgcolor='#fff' background=\"https://cdn.example.com/bg.png\">Hi</td></tr></table>"_s
        << u"<table width=\"100%\" cellpadding=\"0\" style=\"border-collapse:collapse; color:#333\">"
           "<tbody><tr><td align=\"center\" bgcolor=\"#fff\" background=\"https://cdn.example.com/bg.png\">Hi</td></tr></tbody>"
           "</table>"_s;
    QTest::newRow("links of every allowed kind")
        << u"<a href=\"https://example.com/a?b=1&amp;c=2\">a</a><a href=\"http://example.com\">b</a>"
           "<a href=\"mailto:x@example.com\">c</a><a href=\"tel:+15551234\">d</a><a href=\"#top\">e</a>"
           "<a href=\"/relative/path\">f</a><a href=\"//cdn.example.com/x\">g</a><a name=top></a>"_s
        << u"<a href=\"https://example.com/a?b=1&amp;c=2\">a</a><a href=\"http://example.com\">b</a>"
           "<a href=\"mailto:x@example.com\">c</a><a href=\"tel:+15551234\">d</a><a href=\"#top\">e</a>"
           "<a href=\"/relative/path\">f</a><a href=\"//cdn.example.com/x\">g</a><a name=\"top\"></a>"_s;
    QTest::newRow("images: https, inline data, content id")
        << u"<img src=\"https://example.com/a.png\" alt=\"A\" width=10><img src=\"data:image/png;base64,iVBORw0KGgo=\">"
           "<img src=\"cid:logo@example.com\"><img srcset=\"a.png 1x, b.png 2x\">"_s
        << u"<img src=\"https://example.com/a.png\" alt=\"A\" width=\"10\"><img "
           u"src=\"data:image/png;base64,iVBORw0KGgo=\">"
           "<img src=\"cid:logo@example.com\"><img srcset=\"a.png 1x, b.png 2x\">"_s;
    // The page has its own: a body's html, head and body tags would merge onto them.
    QTest::newRow("document skeleton")
        << u"<html><head><title>Hi &amp; bye</title></head><body bgcolor=\"#fff\"><p>x</p></body></html>"_s
        << u"<title>Hi &amp; bye</title><p>x</p>"_s;
    unchanged("text with entities and quotes", u"<p>Fish &amp; chips &gt; 5 &quot;yes&quot; it&#39;s</p>"_s);
    QTest::newRow("quoted reply")
        << u"<blockquote type=cite><div dir=\"ltr\">On Mon, Bob wrote:<br>hello</div></blockquote>"_s
        << u"<blockquote type=\"cite\"><div dir=\"ltr\">On Mon, Bob wrote:<br>hello</div></blockquote>"_s;
    QTest::newRow("inert form controls")
        << u"<input type=checkbox checked disabled><button type=button>Go</button><select><option>1</option></select>"_s
        << u"<input type=\"checkbox\" checked=\"\" disabled=\"\"><button type=\"button\">Go</button>"
           "<select><option>1</option></select>"_s;
    QTest::newRow("svg drawing")
        << u"<svg width=\"10\" viewBox=\"0 0 10 10\"><circle cx=5 cy=5 r=4 fill=\"url(#g)\"/></svg>"_s
        << u"<svg width=\"10\" viewBox=\"0 0 10 10\"><circle cx=\"5\" cy=\"5\" r=\"4\" fill=\"url(#g)\"/></svg>"_s;
    QTest::newRow("attribute values that merely mention handlers")
        << u"<a title=\"onclick=alert(1)\" href=\"https://example.com/?on=1\">x</a><p data-x='<script>'>y</p>"_s
        << u"<a title=\"onclick=alert(1)\" href=\"https://example.com/?on=1\">x</a><p data-x=\"&lt;script&gt;\">y</p>"_s;
    unchanged("style with an image address",
              u"<div style=\"background:url('https://example.com/a.png') no-repeat\">x</div>"_s);
}

void TstEmailHTMLSanitizer::keepsOrdinaryMail()
{
    checkRow();
}

void TstEmailHTMLSanitizer::documentedRewrites_data()
{
    addColumns();
    QTest::newRow("script link becomes a fragment")
        << u"<a href=\"javascript:run()\">x</a>"_s << u"<a href=\"#run()\">x</a>"_s;
    QTest::newRow("double-quoted handler goes with its space")
        << u"<a onclick=\"x()\" href=\"y\">z</a>"_s << u"<a href=\"y\">z</a>"_s;
    QTest::newRow("single-quoted handler") << u"<div onmouseover='x()'>z</div>"_s << u"<div>z</div>"_s;
    QTest::newRow("image source upgraded")
        << u"<img src=\"http://example.com/a.png\">"_s << u"<img src=\"https://example.com/a.png\">"_s;
    QTest::newRow("image source upgraded, any case")
        << u"<IMG alt=x SRC='HTTP://example.com/a.png'>"_s << u"<IMG alt=\"x\" SRC=\"https://example.com/a.png\">"_s;
    QTest::newRow("plain-http link untouched")
        << u"<a href=\"http://example.com\">x</a>"_s << u"<a href=\"http://example.com\">x</a>"_s;
    QTest::newRow("script scheme in text")
        << u"<p>Learn JavaScript: the basics</p>"_s << u"<p>Learn # the basics</p>"_s;
    QTest::newRow("style block goes") << u"<style type=\"text/css\">p{color:red}</style><p>x</p>"_s << u"<p>x</p>"_s;
    QTest::newRow("script block goes") << u"a<script>alert(1)</script>b"_s << u"ab"_s;
}

void TstEmailHTMLSanitizer::documentedRewrites()
{
    checkRow();
}

void TstEmailHTMLSanitizer::scripts_data()
{
    addColumns();
    QTest::newRow("upper case") << u"<SCRIPT>alert(1)</SCRIPT>ok"_s << u"ok"_s;
    QTest::newRow("mixed case, spaced end tag")
        << u"<ScRiPt type=\"text/javascript\">alert(1)</sCrIpT >ok"_s << u"ok"_s;
    QTest::newRow("quoted > in an attribute") << u"<script data-x=\">\">alert(1)</script>ok"_s << u"ok"_s;
    QTest::newRow("source only") << u"<script src=\"https://evil.example/x.js\"></script>ok"_s << u"ok"_s;
    QTest::newRow("line breaks in tags") << u"<script\nsrc=x>alert(1)</script\n>ok"_s << u"ok"_s;
    QTest::newRow("slash after the name") << u"<script/src=x>alert(1)</script>ok"_s << u"ok"_s;
    QTest::newRow("nested") << u"<script><script>alert(1)</script></script>ok"_s << u"ok"_s;
    QTest::newRow("unterminated runs to the end") << u"ok<script>alert(1)<p>more</p>"_s << u"ok"_s;
    QTest::newRow("self-closed runs to the end") << u"ok<script src=x />rest"_s << u"ok"_s;
    QTest::newRow("end tag inside an escaped comment")
        << u"<script><!--<script></script>alert(1)</script>ok"_s << u"ok"_s;
    QTest::newRow("end tag name needs its end") << u"<script>a='</scripts>'</script>ok"_s << u"ok"_s;
    QTest::newRow("split by a nested tag")
        << u"<scr<script>x</script>ipt>alert(1)</script>"_s << u"<scr<script>xipt>alert(1)</scr<script>"_s;
    QTest::newRow("doubled less-than") << u"<<script>alert(1)</script>script>alert(2)</script>"_s
                                       << u"&lt;script>alert(2)"_s;
    QTest::newRow("inside SVG") << u"<svg><script>alert(1)</script><circle r=\"1\"/></svg>"_s
                                << u"<svg><circle r=\"1\"/></svg>"_s;
    QTest::newRow("SVG script by reference")
        << u"<svg><script xlink:href=\"data:,alert(1)\"/></svg>"_s << u"<svg></svg>"_s;
    QTest::newRow("inside MathML") << u"<math><mi><script>alert(1)</script>x</mi></math>"_s
                                   << u"<math><mi>x</mi></math>"_s;
}

void TstEmailHTMLSanitizer::scripts()
{
    checkRow();
}

void TstEmailHTMLSanitizer::eventHandlers_data()
{
    addColumns();
    QTest::newRow("onerror") << u"<img src=\"a.png\" onerror=\"alert(1)\">"_s << u"<img src=\"a.png\">"_s;
    QTest::newRow("onload unquoted") << u"<body onload=alert(1)>x</body>"_s << u"x"_s;
    QTest::newRow("after a slash") << u"<svg/onload=alert(1)>"_s << u"<svg></svg>"_s;
    QTest::newRow("upper case, spaced equals")
        << u"<img src=x ONERROR = 'alert(1)' alt=\"\">"_s << u"<img src=\"x\" alt=\"\">"_s;
    QTest::newRow("line breaks around equals") << u"<img src=x onerror\n=\nalert(1)>"_s << u"<img src=\"x\">"_s;
    QTest::newRow("glued to the previous value")
        << u"<a href=\"y\"onclick=\"alert(1)\">x</a>"_s << u"<a href=\"y\">x</a>"_s;
    QTest::newRow("neighbours stay apart") << u"<a b=1 onclick=\"x\"/c=2>"_s << u"<a b=\"1\" c=\"2\"></a>"_s;
    QTest::newRow("several") << u"<div onmouseover=\"alert('x')\" onfocus=alert(1) tabindex=1 onblur>x</div>"_s
                             << u"<div tabindex=\"1\">x</div>"_s;
    QTest::newRow("tab before the name") << u"<p\tonclick=\"alert(1)\">x</p>"_s << u"<p>x</p>"_s;
    QTest::newRow("value holding quotes of the other kind")
        << u"<p onclick=\"alert('a\\'b')\" id=x>y</p>"_s << u"<p id=\"x\">y</p>"_s;
    // Parsers drop a NUL before a name or replace it: a name holding one is never judged as
    // another and written.
    QTest::newRow("NUL before a handler")
        << QString(u"<div \0onclick=alert(1) id=a>x</div>"_s) << u"<div id=\"a\">x</div>"_s;
    QTest::newRow("NUL inside a handler's name")
        << QString(u"<img src=x o\0nerror=alert(1)>"_s) << u"<img src=\"x\">"_s;
    QTest::newRow("NUL ending an ordinary name")
        << QString(u"<p title\0=a class=b>x</p>"_s) << u"<p class=\"b\">x</p>"_s;
    QTest::newRow("lone surrogate in a name")
        << u"<p t"_s + QChar(0xD800) + u"=1 onclick"_s + QChar(0xDC00) + u"=2 id=c>x</p>"_s << u"<p id=\"c\">x</p>"_s;
}

void TstEmailHTMLSanitizer::eventHandlers()
{
    checkRow();
}

void TstEmailHTMLSanitizer::addresses_data()
{
    addColumns();
    QTest::newRow("hex reference in the scheme") << u"<a href=\"jav&#x61;script:alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("decimal reference in the scheme") << u"<a href=\"jav&#97;script:alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("references without semicolons")
        << u"<a href=\"&#106&#97&#118&#97&#115&#99&#114&#105&#112&#116&#58alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("leading zeros") << u"<a href=\"&#0000106avascript:alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("tab in the scheme") << u"<a href=\"java\tscript:alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("line break in the scheme") << u"<a href=\"java\nscript:alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("named tab reference") << u"<a href=\"java&Tab;script:alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("named colon reference") << u"<a href=\"javascript&colon;alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("control character before the scheme")
        << u"<a href=\"\u0001jav&#x61;script:alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("vbscript") << u"<a href=\"VBScript:msgbox(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("data document link") << u"<a href=\"data:text/html;base64,PHNjcmlwdD4=\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("data document as image")
        << u"<img src=\"data:text/html,<script>alert(1)</script>\">"_s << u"<img>"_s;
    QTest::newRow("local file") << u"<img src=\"file:///etc/passwd\" alt=x>"_s << u"<img alt=\"x\">"_s;
    QTest::newRow("attachment scheme from the message")
        << u"<a href=\"halvic-email-attachment://open?messageID=m&attachmentID=a\">Invoice</a>"_s
        << u"<a>Invoice</a>"_s;
    QTest::newRow("form action on a button")
        << u"<button formaction=\"jav&#x61;script:alert(1)\">x</button>"_s << u"<button>x</button>"_s;
    QTest::newRow("SVG link") << u"<svg><a xlink:href=\"jav&#x61;script:alert(1)\"><text>x</text></a></svg>"_s
                              << u"<svg><a><text>x</text></a></svg>"_s;
    QTest::newRow("SVG image may inline a picture")
        << u"<svg><image href=\"data:image/png;base64,AAAA\"/><use href=\"data:image/svg+xml,x\"/></svg>"_s
        << u"<svg><image href=\"data:image/png;base64,AAAA\"/><use/></svg>"_s;
    QTest::newRow("MathML link") << u"<math><mi href=\"java&#x09;script:alert(1)\">x</mi></math>"_s
                                 << u"<math><mi>x</mi></math>"_s;
    QTest::newRow("plain scheme in MathML becomes a fragment")
        << u"<math><maction actiontype=statusline xlink:href=\"javascript:alert(1)\">x</maction></math>"_s
        << u"<math><maction actiontype=\"statusline\" xlink:href=\"#alert(1)\">x</maction></math>"_s;
    QTest::newRow("image candidate list") << u"<img srcset=\"a.png 1x, jav&#x61;script:alert(1) 2x\">"_s << u"<img>"_s;
    QTest::newRow("stylesheet link") << u"<link rel=\"stylesheet\" href=\"jav&#x61;script:alert(1)\">"_s
                                     << u"<link rel=\"stylesheet\">"_s;
}

void TstEmailHTMLSanitizer::addresses()
{
    checkRow();
}

void TstEmailHTMLSanitizer::styles_data()
{
    addColumns();
    QTest::newRow("expression") << u"<div style=\"width: expression(alert(1))\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("expression split by a comment")
        << u"<div style=\"width: expr/**/ession(alert(1))\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("expression in escapes")
        << u"<div style=\"width: \\65 xpression(alert(1))\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("plain script url becomes a fragment")
        << u"<div style=\"background:url(javascript:alert(1))\">x</div>"_s
        << u"<div style=\"background:url(#alert(1))\">x</div>"_s;
    QTest::newRow("script url behind a reference")
        << u"<div style=\"background:url('jav&#x61;script:alert(1)')\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("script url behind a CSS escape")
        << u"<div style=\"background:url(&quot;java\\73 cript:alert(1)&quot;)\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("data document url") << u"<div style=\"background:url(data:text/html;base64,AAAA)\">x</div>"_s
                                       << u"<div>x</div>"_s;
    QTest::newRow("inline image url stays") << u"<div style=\"background:url(data:image/png;base64,AAAA)\">x</div>"_s
                                            << u"<div style=\"background:url(data:image/png;base64,AAAA)\">x</div>"_s;
    QTest::newRow("behavior") << u"<div style=\"behavior: url(x.htc)\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("binding") << u"<div style=\"-moz-binding:url(https://x.example/x.xml#xss)\">x</div>"_s
                             << u"<div>x</div>"_s;
    QTest::newRow("style element with a script url")
        << u"<style>body{background:url(javascript:alert(1))}</style><p>x</p>"_s << u"<p>x</p>"_s;
    QTest::newRow("style element with an import")
        << u"<STYLE>@import 'https://evil.example/x.css';</STYLE>ok"_s << u"ok"_s;
    QTest::newRow("style element inside SVG")
        << u"<svg><style><img src=x onerror=alert(1)></style></svg>"_s << u"<svg></svg>"_s;
    // Nothing leaves the message's own box: fixed and sticky elements sit over the other messages.
    QTest::newRow("fixed") << u"<div style=\"position:fixed;inset:0;z-index:99\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("fixed, spaced and important")
        << u"<div style=\"color:red; POSITION : Fixed !important\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("fixed behind a CSS escape") << u"<div style=\"position:f\\69xed\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("fixed behind a reference") << u"<div style=\"position:&#102;ixed\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("fixed split by a comment") << u"<div style=\"position:fi/**/xed\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("sticky") << u"<div style=\"position: sticky; top: 0\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("sticky with a prefix") << u"<div style=\"position:-webkit-sticky\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("position from a variable")
        << u"<div style=\"--p:fixed;position:var(--p)\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("absolute stays, inside the message's box")
        << u"<div style=\"position:absolute;top:0\">x</div>"_s << u"<div style=\"position:absolute;top:0\">x</div>"_s;
    QTest::newRow("relative stays") << u"<div style=\"position: relative\">x</div>"_s
                                    << u"<div style=\"position: relative\">x</div>"_s;
    QTest::newRow("another property named position")
        << u"<div style=\"background-position: fixed; object-position:0 0\">x</div>"_s
        << u"<div style=\"background-position: fixed; object-position:0 0\">x</div>"_s;
}

void TstEmailHTMLSanitizer::styles()
{
    checkRow();
}

void TstEmailHTMLSanitizer::activeElements_data()
{
    addColumns();
    QTest::newRow("iframe") << u"<iframe src=\"https://evil.example\"></iframe>ok"_s << u"ok"_s;
    QTest::newRow("iframe document in an attribute")
        << u"<IFRAME srcdoc=\"<script>alert(1)</script>\">fallback</IFRAME>ok"_s << u"ok"_s;
    QTest::newRow("unterminated iframe") << u"ok<iframe src=x>rest"_s << u"ok"_s;
    QTest::newRow("object with parameters and embed")
        << u"<object data=\"x.swf\"><param name=a value=b><embed src=\"x.swf\">Fallback</object>"_s << u"Fallback"_s;
    QTest::newRow("embed") << u"<embed src=\"javascript:alert(1)\">ok"_s << u"ok"_s;
    QTest::newRow("applet") << u"<applet code=\"X.class\">Fallback</applet>"_s << u"Fallback"_s;
    QTest::newRow("form")
        << u"<form action=\"https://evil.example/login\" method=post><input name=pw type=password></form>"_s
        << u"<input name=\"pw\" type=\"password\">"_s;
    QTest::newRow("meta refresh") << u"<meta http-equiv=\"refresh\" content=\"0;url=https://evil.example\">ok"_s
                                  << u"ok"_s;
    QTest::newRow("base") << u"<base href=\"https://evil.example/\"><a href=\"x\">x</a>"_s << u"<a href=\"x\">x</a>"_s;
    QTest::newRow("frames") << u"<frameset cols=\"*\"><frame src=\"https://evil.example\"></frameset>"_s << u""_s;
    QTest::newRow("noscript tags go, content stays")
        << u"<noscript><p>Enable images</p></noscript>"_s << u"<p>Enable images</p>"_s;
    QTest::newRow("noscript end tag hidden in a value")
        << u"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></p></noscript>"_s
        << u"<p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p>"_s;
    QTest::newRow("SVG animation rewriting a link")
        << u"<svg><a><animate attributeName=\"href\" values=\"jav&#x61;script:alert(1)\"/><text>x</text></a></svg>"_s
        << u"<svg><a><text>x</text></a></svg>"_s;
    QTest::newRow("SVG set") << u"<svg><set attributeName=\"onmouseover\" to=\"alert(1)\"/></svg>"_s
                             << u"<svg></svg>"_s;
    QTest::newRow("frame inside foreignObject")
        << u"<svg><foreignObject><iframe src=x></iframe><p>t</p></foreignObject></svg>"_s
        << u"<svg><foreignObject><p>t</p></foreignObject></svg>"_s;
    QTest::newRow("noembed and noframes")
        << u"<noembed><img src=x onerror=alert(1)></noembed><noframes>y</noframes>ok"_s << u"ok"_s;
    // The HTML parser builds a form with a field out of isindex.
    QTest::newRow("isindex") << u"a<isindex prompt=\"Search\" action=\"https://evil.example/\">b"_s << u"ab"_s;
    QTest::newRow("NUL after a frame's name")
        << QString(u"<iframe\0 src=\"https://evil.example/\">t</iframe\0>ok"_s) << u"tok"_s;
    QTest::newRow("NUL inside a frame's name")
        << QString(u"<ifr\0ame src=\"https://evil.example/\"></ifr\0ame>ok"_s) << u"ok"_s;
}

void TstEmailHTMLSanitizer::activeElements()
{
    checkRow();
}

void TstEmailHTMLSanitizer::commentsAndDeclarations_data()
{
    addColumns();
    QTest::newRow("comment hiding a script") << u"<!-- <script>alert(1)</script> -->ok"_s << u"ok"_s;
    QTest::newRow("conditional comment") << u"<!--[if gte mso 9]><xml><o:x/></xml><![endif]-->ok"_s << u"ok"_s;
    QTest::newRow("abruptly closed comment") << u"<!--><script>alert(1)</script>-->ok"_s << u"-->ok"_s;
    QTest::newRow("three-dash comment") << u"<!--->x-->"_s << u"x-->"_s;
    QTest::newRow("empty comment") << u"<!---->ok"_s << u"ok"_s;
    QTest::newRow("dashes inside a comment") << u"<!-- a -- b - --->ok"_s << u"ok"_s;
    QTest::newRow("bang-closed comment") << u"<!-- a --!><script>alert(1)</script>b"_s << u"b"_s;
    QTest::newRow("unterminated comment") << u"ok<!-- <script>alert(1)</script>"_s << u"ok"_s;
    QTest::newRow("CDATA outside SVG is a bogus comment")
        << u"<![CDATA[<script>alert(1)</script>]]>ok"_s << u"alert(1)]]>ok"_s;
    QTest::newRow("CDATA in SVG hiding an image")
        << u"<svg><![CDATA[</svg><img src=x onerror=alert(1)>]]></svg>"_s << u"<svg></svg><img src=\"x\">]]>"_s;
    QTest::newRow("doctype") << u"<!DOCTYPE html><p>x</p>"_s << u"<p>x</p>"_s;
    QTest::newRow("processing instruction") << u"<?xml version=\"1.0\"?><p>x</p>"_s << u"<p>x</p>"_s;
}

void TstEmailHTMLSanitizer::commentsAndDeclarations()
{
    checkRow();
}

void TstEmailHTMLSanitizer::malformedMarkup_data()
{
    addColumns();
    QTest::newRow("unclosed elements are closed") << u"<div><b>bold"_s << u"<div><b>bold</b></div>"_s;
    QTest::newRow("unquoted attributes") << u"<a href=https://example.com/x title=Hi>x</a>"_s
                                         << u"<a href=\"https://example.com/x\" title=\"Hi\">x</a>"_s;
    QTest::newRow("tag cut off by the end") << u"ok<img src=\"x\" onerror=\"alert(1)"_s << u"ok"_s;
    QTest::newRow("unquoted tag cut off by the end") << u"ok<img src=x onerror=alert(1)//"_s << u"ok"_s;
    QTest::newRow("stray less-than") << u"1 < 2 and 3<4"_s << u"1 &lt; 2 and 3&lt;4"_s;
    QTest::newRow("less-than at the end") << u"a<"_s << u"a&lt;"_s;
    QTest::newRow("greater-than inside a quoted value")
        << u"<a title=\"x>y\" href=z>w</a>"_s << u"<a title=\"x&gt;y\" href=\"z\">w</a>"_s;
    QTest::newRow("empty and bogus end tags") << u"</>a</ script>b"_s << u"ab"_s;
    QTest::newRow("quote characters as an attribute name")
        << u"<img \"\"\"><script>alert(1)</script>\">"_s << u"<img \"\"\"=\"\">\">"_s;
    QTest::newRow("script as an attribute name")
        << u"<a href=\"x\" <script>alert(1)</script>>"_s << u"<a href=\"x\" <script=\"\">alert(1)></a>"_s;
    QTest::newRow("textarea keeps its text as text") << u"<textarea><img src=x onerror=alert(1)></textarea>"_s
                                                     << u"<textarea>&lt;img src=x onerror=alert(1)></textarea>"_s;
    QTest::newRow("title inside SVG") << u"<svg><title><img src=x onerror=alert(1)></title></svg>"_s
                                      << u"<svg><title>&lt;img src=x onerror=alert(1)></title></svg>"_s;
    QTest::newRow("unterminated textarea is closed") << u"<textarea>abc"_s << u"<textarea>abc</textarea>"_s;
    QTest::newRow("xmp shows its text") << u"<xmp><script>alert(1)</script> & more</xmp>ok"_s
                                        << u"&lt;script&gt;alert(1)&lt;/script&gt; &amp; more"_s + u"ok"_s;
    QTest::newRow("plaintext to the end") << u"<plaintext><b>x"_s << u"&lt;b&gt;x"_s;
}

void TstEmailHTMLSanitizer::malformedMarkup()
{
    checkRow();
}

void TstEmailHTMLSanitizer::balancedInThePage_data()
{
    // Each body is read as a parser reads it and written back with every element closed; the
    // tags that would reach the page's own html, head and body, and template, go.
    addColumns();
    QTest::newRow("template hides nothing after it") << u"<template><p>x"_s << u"<p>x</p>"_s;
    QTest::newRow("select left open") << u"<select><option>x"_s << u"<select><option>x</option></select>"_s;
    QTest::newRow("body style") << u"<body style=\"display:none\">x"_s << u"x"_s;
    QTest::newRow("html and head") << u"<html lang=en><head><link rel=x></head>y"_s << u"<link rel=\"x\">y"_s;
    QTest::newRow("end tags of the page go") << u"x</div></article></section>y"_s << u"xy"_s;
    QTest::newRow("table left open") << u"<table><tr><td>x"_s << u"<table><tbody><tr><td>x</td></tr></tbody></table>"_s;
    QTest::newRow("paragraphs and items close each other")
        << u"<p>a<p>b<ul><li>c<li>d</ul>"_s << u"<p>a</p><p>b</p><ul><li>c</li><li>d</li></ul>"_s;
    QTest::newRow("formatting reopened in the next block") << u"<p><b>x<p>y"_s << u"<p><b>x</b></p><p><b>y</b></p>"_s;
    QTest::newRow("text moved out of a table")
        << u"<table>x<tr><td>y"_s << u"x<table><tbody><tr><td>y</td></tr></tbody></table>"_s;
    QTest::newRow("textarea and title closed") << u"<title>x"_s << u"<title>x</title>"_s;
    QTest::newRow("SVG closed, self-closed shapes kept") << u"<svg viewBox=\"0 0 1 1\"><g><path d=\"M0\"/>"_s
                                                         << u"<svg viewBox=\"0 0 1 1\"><g><path d=\"M0\"/></g></svg>"_s;
    QTest::newRow("void elements as written") << u"a<br/>b<hr><img src=x>"_s << u"a<br/>b<hr><img src=\"x\">"_s;
    QTest::newRow("references stay as written")
        << u"<p>&nbsp;&amp;&lt;&#169;</b>&copy;"_s << u"<p>&nbsp;&amp;&lt;&#169;&copy;</p>"_s;
    QTest::newRow("script scheme joined across an ignored end tag") << u"<p>java</b>script:x</p>"_s << u"<p>#x</p>"_s;
    QTest::newRow("HTML moved into MathML goes")
        << u"<math><mtext><table><mglyph><style><img src=x>"_s << u"<math><mtext><table></table></mtext></math>"_s;
}

void TstEmailHTMLSanitizer::balancedInThePage()
{
    checkRow();
    QFETCH(QString, input);
    QVERIFY(staysInItsPlace(sanitizedDisplayHTML(input)));
}

void TstEmailHTMLSanitizer::nestingIsBounded()
{
    // As deep as the web view nests, and no deeper: the parser's cost grows with the depth.
    const QString deep = u"<div>"_s.repeated(600) + u"x"_s;
    const QString output = sanitizedDisplayHTML(deep);
    QCOMPARE(output.count(u"<div>"_s), 512);
    QCOMPARE(output.count(u"</div>"_s), 512);
    QVERIFY(output.contains(u">x<"_s));

    // Siblings are no deeper, however many; closed elements free their depth.
    const QString siblings = u"<p>a"_s.repeated(2000) + u"<div><span>b</span></div>"_s.repeated(2000);
    const QString flat = sanitizedDisplayHTML(siblings);
    QCOMPARE(flat.count(u"<p>"_s), 2000);
    QCOMPARE(flat.count(u"<span>"_s), 2000);

    // Formatting elements that a block ends are reopened by the parser in every later block:
    // 600 of them in 1000 blocks would come out as 600000 elements. Only so many are reopened
    // in all; past that the tags go and the text stays.
    QString lingering;
    for (int i = 0; i < 600; ++i)
        lingering += u"<div><b class="_s + QString::number(i) + u"></div>"_s;
    const QString input = lingering + u"<div>x</div>"_s.repeated(1000);
    const QString bounded = sanitizedDisplayHTML(input);
    QVERIFY2(bounded.size() < 8 * input.size(), qPrintable(QString::number(bounded.size())));
    QVERIFY(bounded.startsWith(u"<div><b class=\"0\"></b></div><div><b class=\"0\"><b class=\"1\"></b></b></div>"_s));
    QCOMPARE(bounded.count(u'x'), 1000);
    QVERIFY(staysInItsPlace(bounded));
    QCOMPARE(sanitizedDisplayHTML(bounded), bounded);

    // Formatting closed across a block leaves the block open, one deeper each time: the count
    // follows the parser to the bound, past which the tags go and the text stays. Where the count
    // fell behind, the parser nested a block deeper with each (its work growing with the square
    // of the length) and the text past the bound went with the elements that held it.
    for (const QString &unit : {u"<a><div></a>x"_s, u"<b><ol><li></b>x"_s, u"<b><div><b></div></b>x"_s}) {
        const QString misnested = sanitizedDisplayHTML(unit.repeated(1000));
        QCOMPARE(misnested.count(u'x'), 1000);
        QVERIFY(staysInItsPlace(misnested));
    }
    QCOMPARE(sanitizedDisplayHTML(u"<a><div></a>x"_s.repeated(1000)).count(u"<div>"_s), 511);
}

void TstEmailHTMLSanitizer::directionAndLanguage_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("language");

    QTest::newRow("kept where they stand")
        << u"<p dir=\"rtl\" lang=\"he\">א</p><div DIR=AUTO>b</div><span dir=ltr>c</span>"_s
        << u"<p dir=\"rtl\" lang=\"he\">א</p><div DIR=\"AUTO\">b</div><span dir=\"ltr\">c</span>"_s << QString()
        << QString();
    QTest::newRow("a dir naming no direction goes") << u"<p dir=\"x\">a</p><p dir=\"r&#116;l\">b</p><p dir>c</p>"_s
                                                    << u"<p>a</p><p>b</p><p>c</p>"_s << QString() << QString();
    // The body's tags go; what they gave the whole message is the holder's to carry.
    QTest::newRow("the body's") << u"<body dir=\"RTL\" lang=\"ar-EG\"><p>مرحبا</p></body>"_s << u"<p>مرحبا</p>"_s
                                << u"rtl"_s << u"ar-EG"_s;
    QTest::newRow("the root's, where the body names none")
        << u"<html dir=rtl lang=he><body lang=yi>x</body></html>"_s << u"x"_s << u"rtl"_s << u"yi"_s;
    QTest::newRow("the first body tag's, as the parser merges them")
        << u"<body dir=auto>x<body dir=ltr lang=fa>"_s << u"x"_s << u"auto"_s << u"fa"_s;
    QTest::newRow("values that are no direction or language tag")
        << u"<body dir=\"rtl;color:red\" lang=\"he&quot; onload=\">x"_s << u"x"_s << QString() << QString();
    QTest::newRow("none") << u"<p>x</p>"_s << u"<p>x</p>"_s << QString() << QString();
}

void TstEmailHTMLSanitizer::directionAndLanguage()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(QString, direction);
    QFETCH(QString, language);
    const EmailDisplayHTML body = sanitizedDisplayBody(input);
    QCOMPARE(body.html, expected);
    QCOMPARE(body.html, sanitizedDisplayHTML(input));
    QCOMPARE(body.direction, direction);
    QCOMPARE(body.language, language);
    QCOMPARE(sanitizedDisplayHTML(body.html), body.html);
}

void TstEmailHTMLSanitizer::tagAndAttributeBoundaries_data()
{
    addColumns();
    // "#" cannot stand in a tag or attribute name: the tag or attribute goes instead, so no
    // name is cut short and no value is left to be read as markup.
    QTest::newRow("tag named like a script scheme") << u"<javascript: x=\"><script>alert(1)</script>\">ok"_s << u"ok"_s;
    QTest::newRow("end tag named like a script scheme")
        << u"</javascript: x=\"><script>alert(1)</script>\">ok"_s << u"ok"_s;
    QTest::newRow("image in a title of such a tag")
        << u"<javascript:x title=\"<img src=x onerror=alert(1)>\">ok</javascript:x>"_s << u"ok"_s;
    QTest::newRow("content of such an element stays") << u"<JavaScript:b>bold</JavaScript:b>"_s << u"bold"_s;
    QTest::newRow("attribute named like a script scheme")
        << u"<a javascript:x=\"1\" href=\"https://example.com\">x</a>"_s << u"<a href=\"https://example.com\">x</a>"_s;
    QTest::newRow("script scheme split by a removed element")
        << u"java<script>x</script>script:alert(1)"_s << u"#alert(1)"_s;
    // A removed attribute takes nothing of its neighbours: the others are written back whole.
    QTest::newRow("equals after a removed handler")
        << u"<img src=x x onclick=\"1\"=p = onerror=alert(1)>"_s << u"<img src=\"x\" x=\"\" =p=\"onerror=alert(1)\">"_s;
    QTest::newRow("equals after a removed address")
        << u"<a title=t href=\"jav&#x61;script:x\"=y = href=javascript:alert(1)>z</a>"_s
        << u"<a title=\"t\" =y=\"href=#alert(1)\">z</a>"_s;
    QTest::newRow("quotes and brackets inside values")
        << u"<p title='say \"<b>hi</b>\"' data-x=a\"b>x</p>"_s
        << u"<p title=\"say &quot;&lt;b&gt;hi&lt;/b&gt;&quot;\" data-x=\"a&quot;b\">x</p>"_s;
    QTest::newRow("repeated attribute: the first counts")
        << u"<a href=\"jav&#x61;script:x\" HREF=\"https://example.com\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("slash inside an unquoted value does not close the tag")
        << u"<a href=https://example.com/>x</a>"_s << u"<a href=\"https://example.com/\">x</a>"_s;
}

void TstEmailHTMLSanitizer::tagAndAttributeBoundaries()
{
    checkRow();
}

// Bodies built to make the parser's work or the output grow faster than the input, and shapes
// that read differently each time they are parsed. Each must come out in time proportional to
// its length, at most a fixed multiple of it, and sanitised again unchanged; `expected`, where
// given, is the exact output.
void TstEmailHTMLSanitizer::boundedAndSettled_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // The parser drops one line break after these start tags: written back, the content
    // must keep its own.
    QTest::newRow("textarea opened by six line breaks")
        << u"<textarea>\n\n\n\n\n\n"_s << u"<textarea>\n\n\n\n\n\n</textarea>"_s;
    QTest::newRow("pre opened by blank lines") << u"<pre>\n\n\nx\n</pre>"_s << u"<pre>\n\n\nx\n</pre>"_s;
    QTest::newRow("listing opened by a break") << u"<listing>\n\ny</listing>"_s << u"<listing>\n\ny</listing>"_s;
    QTest::newRow("pre opened by an encoded break") << u"<pre>&#10;&#10;z</pre>"_s << u"<pre>\n&#10;z</pre>"_s;
    QTest::newRow("break inside a child of pre stays") << u"<pre><b>\nb</b></pre>"_s << u"<pre><b>\nb</b></pre>"_s;

    // A character reference beyond the last code point reads as U+FFFD.
    QTest::newRow("reference beyond every code point")
        << u"<p><b>&#xfFFFFFFF<f><p>s"_s << u"<p><b>&#xFFFD;<f></f></b></p><p><b>s</b></p>"_s;
    QTest::newRow("such a reference joined by a removal")
        << u"<p><b>&#x<!-- -->fFFFFFFF<f><p>s&#4<?x>294967295;<u>x"_s
        << u"<p><b>&#xFFFD;<f></f></b></p><p><b>s&#xFFFD;<u>x</u></b></p>"_s;
    QTest::newRow("decimal reference beyond every code point")
        << u"<i>&#4294967295;<u>x</u></i>"_s << u"<i>&#xFFFD;<u>x</u></i>"_s;
    QTest::newRow("such a reference in a value")
        << u"<a title=\"&#x100000041;<i>\">x</a>"_s << u"<a title=\"&#xFFFD;&lt;i&gt;\">x</a>"_s;
    QTest::newRow("such a reference in a textarea")
        << u"<textarea>&#99999999999</textarea><b>x</b>"_s << u"<textarea>&#xFFFD;</textarea><b>x</b>"_s;
    QTest::newRow("the last code point stays as written")
        << u"<b>&#x10FFFF;&#1114111</b>"_s << u"<b>&#x10FFFF;&#1114111</b>"_s;

    // Content the parser moves out of a table lands inside an element its start tag would end
    // anywhere else: written back as it stands, the next reading ends the outer element there.
    // The inner one keeps its content, not its tags.
    QTest::newRow("item in an item through a table") << u"<li><table><li>x"_s << u"<li>x<table></table></li>"_s;
    QTest::newRow("item in an item past formatting")
        << u"<li><table><em><li>x"_s << u"<li><em>x</em><table></table></li>"_s;
    QTest::newRow("definition in a definition") << u"<dd><table><dt>x"_s << u"<dd>x<table></table></dd>"_s;
    QTest::newRow("heading in a heading") << u"<h1><table><h2>x</h2></table></h1>"_s << u"<h1>x<table></table></h1>"_s;
    QTest::newRow("button in a button, past formatting")
        << u"<button><table><b><button>x"_s << u"<button><b>x</b><table></table></button>"_s;
    QTest::newRow("option in an option") << u"<option><table><option>x"_s << u"<option>x<table></table></option>"_s;
    QTest::newRow("block in a paragraph in a button")
        << u"<button><table><p><button><div>x"_s << u"<button><p>x</p><table></table></button>"_s;
    // A link reopened in a link is written without its tags: a break that opens a pre inside
    // it is still the pre's first.
    QTest::newRow("pre opened by a break in a link reopened")
        << u"<a><table><a><pre>&#10&#10<a>"_s << u"<a><pre>\n&#10</pre><table></table></a>"_s;
    // Closing a table, the parser can move formatting into it, where no reading of markup
    // keeps it: the next reading puts it before the table.
    QTest::newRow("formatting moved into a table")
        << u"<u><table><a><u><i><f><f><p><a>x</u>y"_s
        << u"<u><a><u><i><f><f></f></f></i></u></a><i></i></u><i><p><u><a></a><a>x</a></u><a>y</a></p></i>"
           "<u></u><table></table>"_s;
    // A byte order mark that opens the text is a character of it, not one to drop on reading.
    QTest::newRow("text opened by byte order marks") << u"\uFEFF\uFEFFa<b>x</b>"_s << u"\uFEFF\uFEFFa<b>x</b>"_s;

    // A vertical tab is part of a tag name to the tokeniser, but one parser's matching of
    // SVG and MathML end tags stops the start tag's name there: the end tag then closes an
    // element outside.
    QTest::newRow("vertical tab in an SVG tag name")
        << u"<m><svg><g\vx><div>x"_s << u"<m><svg></svg><div>x</div></m>"_s;
    QTest::newRow("vertical tab in a MathML tag name")
        << u"<m><math><mi\v>y<p>z"_s << u"<m><math>y</math><p>z</p></m>"_s;

    // At the bound of nesting: a block ends a paragraph, and the next paragraph then closes no
    // more than that; an element named mtext outside MathML holds a paragraph like any other.
    // The parser then nests deeper than the bound, and each reading dropped another tag.
    QTest::newRow("nested to the bound, paragraphs ended by blocks")
        << u"<div>"_s.repeated(505) + u"<mtext><p><div><div><div><div><f><p><mtext><p><f><p><f><p><f><div><i>"_s
        << QString();
    // What the count leaves out there loses its tags, not its text.
    QTest::newRow("text past the bound stays")
        << u"<div>"_s.repeated(506) + u"<p>a<div><div><div><div><div><div><p>b<b>c</b>d"_s
        << u"<div>"_s.repeated(506) + u"<p>a</p>"_s + u"<div>"_s.repeated(6) + u"bcd"_s + u"</div>"_s.repeated(512);

    // Deep in lists and blocks the parser reopens a link inside a link, which no markup can
    // say: written back, the inner one's start tag would close the outer one.
    QTest::newRow("link reopened inside a link")
        << u"<a><div><ul><li><div><ul><li><div><div><ul><li><div><div><ul><ul><li><div><div><ul><li><div><div>"
           "<ul><li><div><ul><table><li><h1><ul><li><ul><li><p><l><a>"_s
        << QString();
    QTest::newRow("link reopened inside a link, around a paragraph")
        << u"<a><div><div><div><div><div><ul><li><div><ul><li><dir><div><div><div><ul><li><div><ul><li><div>"
           "<div><div><ul><li><b><table><l><m><m><p><a><p>."_s
        << QString();

    // Every paragraph and block looked down the whole count of open elements for a paragraph
    // to close, open or not.
    QTest::newRow("paragraphs among two thousand open blocks")
        << u"<div>"_s.repeated(2000) + u"<p>x</p>"_s.repeated(10000) << QString();
    // A paragraph left open outside a scope boundary: every block below it looked down every
    // open element, up to the boundary, for a paragraph to close.
    QTest::newRow("blocks under a paragraph beyond a boundary")
        << u"<p><math><mtext>"_s + u"<div>"_s.repeated(60000) << QString();
    // The parser copies a formatting element into each block that misnests it, and each copy
    // carries the element's attributes.
    QTest::newRow("a long link copied into the blocks that misnest it") << u"<a href=\""_s + u"h"_s.repeated(2600)
            + u"\">"_s
            + u"<div><ul><ul><ul><li><div><div><div><ul><ul><li><div><div><div><div><div><ul><ul><ul><li><div>"_s
            + u"x</a><ul><li><div>"_s.repeated(6) << QString();

    // The parser compares every attribute of a tag with those before it.
    QString attributes = u"<a"_s;
    for (int i = 0; i < 64000; ++i)
        attributes += u" a"_s + QString::number(i, 36);
    QTest::newRow("one tag with 64000 attributes") << attributes + u">x</a>"_s << QString();

    // A formatting element left open in a block is reopened in every block after it.
    QString reopened;
    for (int i = 0; i < 64; ++i)
        reopened += u"<p><b class=c"_s + QString::number(i) + u">"_s;
    QTest::newRow("formatting reopened in 20000 blocks") << reopened + u"<p>x"_s.repeated(20000) << QString();
    // The paragraph that ends MathML is HTML, and so is the link it holds: the link is
    // reopened in each paragraph after it like any other.
    QTest::newRow("formatting reopened after MathML")
        << u"<math><p><u></u><a "_s + attributes.mid(3, 900) + u">"_s + u"<p>y"_s.repeated(2000) << QString();
    QTest::newRow("attributed formatting reopened")
        << u"<p><font "_s + attributes.mid(3, 4000) + u">"_s + u"<p>y"_s.repeated(20000) << QString();

    // A font without a colour, face or size stays SVG's own element: counted as HTML, it was
    // left open and reopened in every paragraph after the SVG, until the reopening allowed was
    // spent and the tags after it went, a few more on each reading.
    QString svgFont = u"<m><svg><m/x><font"_s;
    QString svgFontWritten = u"<m><svg><m x=\"\"><font"_s;
    for (int i = 0; i < 16; ++i) {
        svgFont += u" a"_s + QString::number(i);
        svgFontWritten += u" a"_s + QString::number(i) + u"=\"\""_s;
    }
    svgFont += u" title=\""_s + u"&lt;p&gt;"_s.repeated(9) + u"\"/>"_s;
    svgFontWritten += u" title=\""_s + u"&lt;p&gt;"_s.repeated(9) + u"\"/></m></svg>"_s;
    const QString htmlFont = u"<font a=\"\" b=\"\" c=\"\" d=\"\" e=\"\">"_s;
    QTest::newRow("font in SVG without colour, face or size")
        << svgFont + u"<p>"_s.repeated(20) + u"<h1><h2><h2><h2><h2></h2><p><font a b c d e>"_s + u"<p>"_s.repeated(4)
            + u"<p>x"_s.repeated(6) + u"<h1>x"_s
        << svgFontWritten + u"<p></p>"_s.repeated(20) + u"<h1></h1>"_s + u"<h2></h2>"_s.repeated(4) + u"<p>"_s
            + htmlFont + u"</font></p>"_s + u"<p></p>"_s.repeated(4)
            + QString(u"<p>"_s + htmlFont + u"x</font></p>"_s).repeated(6) + u"<h1>"_s + htmlFont
            + u"x</font></h1></m>"_s;

    // A cell inside MathML is MathML's own element: taken for an HTML one, it closed the MathML
    // above it and the font outside, which every block after it then reopened in the count
    // until the allowance was spent and their tags went, a different number on each reading.
    const QString cellFont = u"<p><font title=\""_s + u"f"_s.repeated(1000)
        + u"\"><math><th><mtext><math><mtr><td>x</td></mtr></math>"_s + u"<div>a</div>"_s.repeated(400)
        + u"<b>end</b>"_s;
    QTest::newRow("a MathML cell closes nothing outside it")
        << cellFont << cellFont + u"</mtext></th></math></font></p>"_s;

    // Near the end of the reopening allowed, each paragraph closed sixty formatting elements
    // with long attributes, was left out and so closed them again at the next paragraph; each
    // element closed compared its name and attributes with every one lingering.
    QString closedAgain =
        u"<p><font title=\""_s + u"f"_s.repeated(1000) + u"\">"_s + u"<p>x"_s.repeated(310) + u"<p>"_s;
    for (int i = 0; i < 60; ++i)
        closedAgain += u"<b title=\""_s + u"t"_s.repeated(300) + QString::number(i).rightJustified(3, u'0') + u"\">"_s;
    QTest::newRow("formatting closed again by each paragraph left out")
        << closedAgain + u"<p>"_s.repeated(20000) << QString();

    // The end tag of a formatting element opened outside a block leaves the block open where the
    // element was and opens a copy of the element inside it: the parser nested one block deeper
    // with each of these, while the count of open elements closed the block with the element,
    // and the parser's work grew with the square of the length.
    QTest::newRow("link misnested across blocks") << u"<a><div></a>"_s.repeated(40000) << QString();
    QTest::newRow("bold misnested across lists") << u"<b><ol><li></b>"_s.repeated(30000) << QString();
    // The end tag closes the copy the parser last reopened, not the element opened before it.
    QTest::newRow("formatting closed after its copy lingers")
        << u"<b><div><b></div></b>"_s.repeated(20000) << QString();
    QTest::newRow("link misnested across blocks, exactly")
        << u"<a><div></a><a><div></a>x"_s << u"<a></a><div><a></a><a></a><div><a></a>x</div></div>"_s;
    // The parser closes a formatting element beyond an mtext where one of its name stands inside,
    // and moves the mtext, as the block that misnests it, out of its MathML: an mtext written
    // there is an HTML element to the next reading, whose blocks then end the paragraph around it.
    // It is written without its tags, its content kept.
    QTest::newRow("an mtext moved out of its MathML")
        << u"<u><p><math><mtext><i><p><u><a><b><li><b><p></i></u>"_s
        << u"<u></u><p><u><math></math></u><u><i><u><a><b></b></a></u></i></u><u><i><u><a><b><b></b></b></a></u></i>"
           "<a><b><b></b></b></a></u><a><b><b><u><i></i></u></b></b></a></p>"_s;
    // The parser closes an "<svg/>" at once. Kept open in the count, it made the x after it
    // SVG's, which the h1 then closed, so that "</x>" closed the x before the h2 and the item
    // with it, and the bold inside the item was reopened in every paragraph after. The first
    // reading has no such end tag and reads the paragraphs inside a table; its output has the
    // end tags and the paragraphs out of the table, where the second reading ran out of the
    // reopening allowed before the last table.
    const QString selfClosedSvg = u"<li><b title=\""_s + u"t"_s.repeated(500) + u"\"><x><h2>"_s;
    QTest::newRow("a self-closed svg holds nothing")
        << selfClosedSvg + u"<table><li><svg/><x><h1><table>"_s + u"<p>"_s.repeated(12)
        << selfClosedSvg + u"<li><svg/><x><h1></h1></x></li><table></table>"_s + u"<p></p>"_s.repeated(12)
            + u"<table></table></h2></x></b></li>"_s;
    QTest::newRow("bold misnested across lists, exactly")
        << u"<b><ol><li></b><b><ol><li></b>x"_s
        << u"<b></b><ol><b></b><li><b></b><b></b><ol><b></b><li><b></b>x</li></ol></li></ol>"_s;
}

void TstEmailHTMLSanitizer::boundedAndSettled()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // Processor time, which the load of the machine does not stretch.
    const auto threadMilliseconds = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    };
    const qint64 started = threadMilliseconds();
    const QString output = sanitizedDisplayHTML(input);
    const qint64 elapsed = threadMilliseconds() - started;
    if (!expected.isNull())
        QCOMPARE(output, expected);
    // Seconds per megabyte even in the slowest (sanitizer) builds; the shapes above took from
    // seconds to minutes where the work grew with the square of the length.
    const qint64 allowed = 1500 + input.size() * 5 / 1000;
    QVERIFY2(elapsed <= allowed, qPrintable(u"%1 ms for %2 characters"_s.arg(elapsed).arg(input.size())));
    QVERIFY2(output.size() <= 16 * input.size() + 8192,
             qPrintable(u"%1 characters out of %2"_s.arg(output.size()).arg(input.size())));
    QVERIFY(staysInItsPlace(output));
    QCOMPARE(sanitizedDisplayHTML(output), output);
}

void TstEmailHTMLSanitizer::inertWhenParsedAgain()
{
    // Seeds that mutations start from: the shapes that broke boundaries before.
    const QStringList seeds{
        u"<javascript: x=\"><script>alert(1)</script>\">"_s,
        u"</javascript: x=\"><script>alert(1)</script>\">"_s,
        u"<img src=x x onclick=\"1\"=p = onerror=alert(1)>"_s,
        u"<a b=1 onclick=\"x\"/c=2 href=javascript:alert(1)>"_s,
        u"<svg><title><img src=x onerror=alert(1)></title></svg>"_s,
        u"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></p></noscript>"_s,
        u"<svg><![CDATA[</svg><img src=x onerror=alert(1)>]]></svg>"_s,
        u"<math><mtext><table><mglyph><style><img src=x onerror=alert(1)></style></table></mtext></math>"_s,
        u"<script><!--<script></script>alert(1)</script>"_s,
        u"<li><table><li><h1><table><h2>x</table>"_s,
        QString(u"<div \0onclick=alert(1)><iframe\0 src=x></iframe>"_s),
    };
    QRandomGenerator random(20261214);
    QElapsedTimer clock;
    clock.start();
    // The corpus is bounded by time as well, so that slow builds (sanitizers) stay quick.
    constexpr int corpusSize = 40000;
    int checked = 0;
    for (; checked < corpusSize && (checked < 2000 || clock.elapsed() < 4000); ++checked) {
        QString input = random.bounded(2) == 0 ? generatedDocument(random) : pick(seeds, random);
        for (int i = random.bounded(4); i > 0; --i)
            input = mutated(input, random);
        const QString output = sanitizedDisplayHTML(input);
        const QStringList findings = activeParts(output);
        QVERIFY2(findings.isEmpty(),
                 qPrintable(u"input: "_s + input + u"\noutput: "_s + output + u"\nfound: "_s + findings.join(u"; ")));
        QVERIFY2(!output.contains(u"javascript:", Qt::CaseInsensitive), qPrintable(input));
        QVERIFY2(sanitizedDisplayHTML(output) == output, qPrintable(u"input: "_s + input + u"\noutput: "_s + output));
        QVERIFY2(staysInItsPlace(output), qPrintable(u"input: "_s + input + u"\noutput: "_s + output));
    }
    qInfo("%d generated bodies checked", checked);
}

void TstEmailHTMLSanitizer::keepsANewsletterWhole()
{
    // A realistic body: what a reader sees must survive, only the active parts go.
    const QString input =
        u"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Deals</title>"
        "<style>.btn{color:#fff}</style><script>track()</script></head>"
        "<body style=\"margin:0\" onload=\"track()\"><!--[if mso]><table><![endif]-->"
        "<table role=\"presentation\"><tr><td><img src=\"http://cdn.example.com/logo.png\" alt=\"Logo\">"
        "<a class=\"btn\" href=\"https://shop.example.com/?utm=1\" onclick=\"track()\">Shop now</a>"
        "</td></tr></table><img src=\"https://t.example.com/open.gif\" width=1 height=1></body></html>"_s;
    const QString expected =
        u"<title>Deals</title>"
        "<table role=\"presentation\"><tbody><tr><td><img src=\"https://cdn.example.com/logo.png\" alt=\"Logo\">"
        "<a class=\"btn\" href=\"https://shop.example.com/?utm=1\">Shop now</a>"
        "</td></tr></tbody></table><img src=\"https://t.example.com/open.gif\" width=\"1\" height=\"1\">"_s;
    QCOMPARE(sanitizedDisplayHTML(input), expected);
}

void TstEmailHTMLSanitizer::detectsTags_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");

    QTest::newRow("paragraph") << u"<p>x</p>"_s << true;
    QTest::newRow("self-closed") << u"line<br/>"_s << true;
    QTest::newRow("end tag only") << u"x</DIV>"_s << true;
    QTest::newRow("attributes") << u"<a\thref='x'>"_s << true;
    QTest::newRow("prefixed name") << u"<o:p></o:p>"_s << true;
    QTest::newRow("comparison") << u"a < b > c"_s << false;
    QTest::newRow("digit after less-than") << u"1<2>3"_s << false;
    QTest::newRow("never closed") << u"<a href='x'"_s << false;
    QTest::newRow("slash inside the name") << u"<a/b>"_s << false;
    QTest::newRow("closing bracket far away") << u"<b x\n\ny z>"_s << true;
    QTest::newRow("plain text") << u"Lunch at noon?"_s << false;
    QTest::newRow("heart") << u"<3 you"_s << false;
}

void TstEmailHTMLSanitizer::detectsTags()
{
    QFETCH(QString, text);
    QFETCH(bool, found);
    QCOMPARE(containsHTMLTag(text), found);
}

QTEST_GUILESS_MAIN(TstEmailHTMLSanitizer)
#include "tst_EmailHTMLSanitizer.moc"
