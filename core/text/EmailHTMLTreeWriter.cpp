#include "core/text/EmailHTMLTreeWriter.h"

#include "core/text/EmailHTMLAttributePolicy.h"
#include "core/text/EmailHTMLElementRule.h"
#include "core/text/EmailHTMLNestingBudget.h"
#include "core/text/EmailHTMLTagScanner.h"
#include "core/text/EmailTextScanning.h"

#include <QtCore/QByteArray>
#include <QtCore/QStringDecoder>

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace halvic::html {
namespace {

// UTF-8 as written: a byte order mark that opens the text is a character of the message's text
// here, which the plain decoding would drop, one more on each reading.
QString decoded(const QByteArray &utf8)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

// The HTML elements the parser counts as special (in SVG and MathML, those that bound its scopes).
constexpr GumboTag specialHTMLTags[] = {
    GUMBO_TAG_ADDRESS,    GUMBO_TAG_APPLET,    GUMBO_TAG_AREA,     GUMBO_TAG_ARTICLE,    GUMBO_TAG_ASIDE,
    GUMBO_TAG_BASE,       GUMBO_TAG_BASEFONT,  GUMBO_TAG_BGSOUND,  GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,
    GUMBO_TAG_BR,         GUMBO_TAG_BUTTON,    GUMBO_TAG_CAPTION,  GUMBO_TAG_CENTER,     GUMBO_TAG_COL,
    GUMBO_TAG_COLGROUP,   GUMBO_TAG_MENUITEM,  GUMBO_TAG_DD,       GUMBO_TAG_DETAILS,    GUMBO_TAG_DIR,
    GUMBO_TAG_DIV,        GUMBO_TAG_DL,        GUMBO_TAG_DT,       GUMBO_TAG_EMBED,      GUMBO_TAG_FIELDSET,
    GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,    GUMBO_TAG_FOOTER,   GUMBO_TAG_FORM,       GUMBO_TAG_FRAME,
    GUMBO_TAG_FRAMESET,   GUMBO_TAG_H1,        GUMBO_TAG_H2,       GUMBO_TAG_H3,         GUMBO_TAG_H4,
    GUMBO_TAG_H5,         GUMBO_TAG_H6,        GUMBO_TAG_HEAD,     GUMBO_TAG_HEADER,     GUMBO_TAG_HGROUP,
    GUMBO_TAG_HR,         GUMBO_TAG_HTML,      GUMBO_TAG_IFRAME,   GUMBO_TAG_IMG,        GUMBO_TAG_INPUT,
    GUMBO_TAG_ISINDEX,    GUMBO_TAG_LI,        GUMBO_TAG_LINK,     GUMBO_TAG_LISTING,    GUMBO_TAG_MAIN,
    GUMBO_TAG_MARQUEE,    GUMBO_TAG_MENU,      GUMBO_TAG_META,     GUMBO_TAG_NAV,        GUMBO_TAG_NOEMBED,
    GUMBO_TAG_NOFRAMES,   GUMBO_TAG_NOSCRIPT,  GUMBO_TAG_OBJECT,   GUMBO_TAG_OL,         GUMBO_TAG_P,
    GUMBO_TAG_PARAM,      GUMBO_TAG_PLAINTEXT, GUMBO_TAG_PRE,      GUMBO_TAG_SCRIPT,     GUMBO_TAG_SECTION,
    GUMBO_TAG_SELECT,     GUMBO_TAG_SOURCE,    GUMBO_TAG_STYLE,    GUMBO_TAG_SUMMARY,    GUMBO_TAG_TABLE,
    GUMBO_TAG_TBODY,      GUMBO_TAG_TD,        GUMBO_TAG_TEMPLATE, GUMBO_TAG_TEXTAREA,   GUMBO_TAG_TFOOT,
    GUMBO_TAG_TH,         GUMBO_TAG_THEAD,     GUMBO_TAG_TITLE,    GUMBO_TAG_TR,         GUMBO_TAG_TRACK,
    GUMBO_TAG_UL,         GUMBO_TAG_WBR,       GUMBO_TAG_XMP,
};

// Indexed by tag: whether it is one of the special elements.
constexpr std::array<bool, GUMBO_TAG_LAST + 1> specialHTMLTagTable = [] {
    std::array<bool, GUMBO_TAG_LAST + 1> table{};
    for (const GumboTag tag : specialHTMLTags)
        table[tag] = true;
    return table;
}();

// Writes a parsed fragment back as HTML: every element that is not void with its end tag,
// text escaped. Kept markup is written as the first pass wrote it (tag names as written,
// attributes from their quoted source), so a balanced body comes back unchanged.
class TreeWriter
{
public:
    explicit TreeWriter(std::size_t capacity)
        : m_reopenedBudget(4 * qsizetype(capacity) + 4096)
    {
        m_out.reserve(qsizetype(capacity + capacity / 8));
    }

    QByteArray write(const GumboNode &root)
    {
        // Iterative: a body may nest deeper than the stack allows.
        std::vector<Frame> &stack = m_stack;
        stack.push_back({&root, 0, nullptr, 0});
        while (!stack.empty()) {
            Frame &frame = stack.back();
            const GumboVector &children = frame.node->v.element.children;
            if (frame.fostered ? frame.next == frame.fostered->size() : frame.next == children.length) {
                if (frame.node != &root && !frame.fostered)
                    writeEndTag(*frame.node);
                stack.pop_back();
                continue;
            }
            const GumboNode &child = frame.fostered ? *(*frame.fostered)[frame.next++]
                                                    : *static_cast<const GumboNode *>(children.data[frame.next++]);
            if (!frame.fostered && m_fostered.contains(&child))
                continue; // written before its table
            if (child.type == GUMBO_NODE_ELEMENT && isHTML(child, GUMBO_TAG_TABLE) && !m_fosterChecked.contains(&child)
                && canBeWrittenIn(*frame.node, child) && !closesAnOpenElement(child)) {
                m_fosterChecked.insert(&child);
                std::vector<const GumboNode *> outOfPlace = outOfPlaceIn(child);
                if (!outOfPlace.empty()) {
                    for (const GumboNode *node : outOfPlace)
                        m_fostered.insert(node);
                    m_fosterLists.push_back(std::move(outOfPlace));
                    --frame.next; // the table itself once they are written
                    const Frame parent = frame;
                    stack.push_back({parent.node, 0, parent.current, parent.reach, &m_fosterLists.back()});
                    continue;
                }
            }
            switch (child.type) {
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                if (!canBeWrittenIn(*frame.node, child) || ruleOf(child) == ElementRule::dropWithContent)
                    break;
                if (nestsInItsLike(child) || closesAnOpenElement(child) || strandedOutsideItsRoot(*frame.node, child)) {
                    writeChildrenOnly(child);
                    enter(child);
                    break;
                }
                if (child.parse_flags
                    & (GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT | GUMBO_INSERTION_ADOPTION_AGENCY_CLONED)) {
                    // The tokeniser bounds how much the parser reopens as far as it can follow
                    // the parser; here the bound holds whatever the parser did. A formatting
                    // element the parser copies into each block that misnests it counts alike.
                    if (m_reopened > m_reopenedBudget) {
                        writeChildrenOnly(child);
                        enter(child);
                        break;
                    }
                    const qsizetype before = m_out.size();
                    if (writeStartTag(child))
                        enter(child);
                    m_reopened += 2 * (m_out.size() - before);
                    break;
                }
                if (writeStartTag(child))
                    enter(child);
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
    // What a start tag read inside the frame's element finds open, as far as it can reach: the
    // element written innermost (the parser's current node) and the ones the rules below close.
    enum Reach : unsigned {
        paragraphInButtonScope = 1,
        buttonInScope = 2,
        openItem = 4,
        openDefinition = 8,
    };

    struct Frame
    {
        const GumboNode *node;
        unsigned next;
        const GumboElement *current; // null for none (the body)
        unsigned reach;
        // Written in place of the node's children, with no tags of the node: what a table
        // holds where the parser would not keep it, written before the table.
        const std::vector<const GumboNode *> *fostered = nullptr;
    };

    static bool isHTML(const GumboNode &node, GumboTag tag)
    {
        return (node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE)
            && node.v.element.tag_namespace == GUMBO_NAMESPACE_HTML && node.v.element.tag == tag;
    }

    // The parser keeps in a table only its parts (sections, rows, cells, captions and column
    // groups) and white space: any other content it reads there it puts before the table. The
    // tree can hold some anyway, where the parser moved formatting into a table when closing
    // it; written back in place, the next reading would move it, so it is written before the
    // table, where that reading puts it.
    static std::vector<const GumboNode *> outOfPlaceIn(const GumboNode &table)
    {
        std::vector<const GumboNode *> outOfPlace;
        const auto allowed = [](const GumboNode &node, std::initializer_list<GumboTag> parts) {
            if (node.type == GUMBO_NODE_WHITESPACE || node.type == GUMBO_NODE_COMMENT)
                return true;
            if (node.type != GUMBO_NODE_ELEMENT || node.v.element.tag_namespace != GUMBO_NAMESPACE_HTML)
                return false;
            const GumboTag tag = node.v.element.tag;
            // A form or hidden input the parser closes at once stays where it is.
            return tag == GUMBO_TAG_FORM || tag == GUMBO_TAG_INPUT || tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE
                || std::find(parts.begin(), parts.end(), tag) != parts.end();
        };
        const auto visit = [&](const GumboNode &holder, std::initializer_list<GumboTag> parts, auto &&inner) -> void {
            const GumboVector &children = holder.v.element.children;
            for (unsigned i = 0; i < children.length; ++i) {
                const GumboNode &child = *static_cast<const GumboNode *>(children.data[i]);
                if (!allowed(child, parts))
                    outOfPlace.push_back(&child);
                else
                    inner(child);
            }
        };
        const auto none = [](const GumboNode &) {};
        const auto cells = [&](const GumboNode &node) {
            if (isHTML(node, GUMBO_TAG_TR))
                visit(node, {GUMBO_TAG_TD, GUMBO_TAG_TH}, none);
        };
        const auto rows = [&](const GumboNode &node) {
            if (isHTML(node, GUMBO_TAG_TBODY) || isHTML(node, GUMBO_TAG_THEAD) || isHTML(node, GUMBO_TAG_TFOOT))
                visit(node, {GUMBO_TAG_TR}, cells);
        };
        visit(table, {GUMBO_TAG_CAPTION, GUMBO_TAG_COLGROUP, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT}, rows);
        return outOfPlace;
    }

    // Pushes the frame of `child`, after its start tag (or none) is written.
    void enter(const GumboNode &child)
    {
        const Frame &parent = m_stack.back();
        if (!m_unnamed.empty() && m_unnamed.back() == &child) {
            m_stack.push_back({&child, 0, parent.current, parent.reach});
            return;
        }
        const GumboElement &element = child.v.element;
        const bool html = element.tag_namespace == GUMBO_NAMESPACE_HTML;
        unsigned reach = parent.reach;
        if (boundsScope(element, false))
            reach &= ~unsigned(paragraphInButtonScope | buttonInScope);
        if (html && element.tag == GUMBO_TAG_BUTTON)
            reach = (reach & ~unsigned(paragraphInButtonScope)) | buttonInScope;
        if (html && element.tag == GUMBO_TAG_P)
            reach |= paragraphInButtonScope;
        // An item's start tag looks for an open item past nothing special but these.
        if (isSpecial(element)
            && !(html
                 && (element.tag == GUMBO_TAG_ADDRESS || element.tag == GUMBO_TAG_DIV || element.tag == GUMBO_TAG_P)))
            reach &= ~unsigned(openItem | openDefinition);
        if (html && element.tag == GUMBO_TAG_LI)
            reach |= openItem;
        if (html && (element.tag == GUMBO_TAG_DD || element.tag == GUMBO_TAG_DT))
            reach |= openDefinition;
        m_stack.push_back({&child, 0, &element, reach});
    }

    // The parser never opens an a inside an a, nor a nobr inside a nobr: the start tag of the
    // inner one closes the outer one first. It builds such a tree only by reopening an element;
    // written back, that would be read as another tree, so the inner one is written without
    // its tags.
    bool nestsInItsLike(const GumboNode &child) const
    {
        const GumboElement &element = child.v.element;
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML
            || (element.tag != GUMBO_TAG_A && element.tag != GUMBO_TAG_NOBR))
            return false;
        auto unnamed = m_unnamed.rbegin();
        for (auto frame = m_stack.rbegin(); frame != m_stack.rend(); ++frame) {
            const GumboNode &node = *frame->node;
            if (unnamed != m_unnamed.rend() && *unnamed == &node) {
                ++unnamed; // written without its tags
                continue;
            }
            const GumboElement &open = node.v.element;
            if (open.tag_namespace != GUMBO_NAMESPACE_HTML) {
                if (element.tag == GUMBO_TAG_NOBR)
                    return false;
                continue;
            }
            switch (open.tag) {
            // What is reopened inside these stays inside them.
            case GUMBO_TAG_TD:
            case GUMBO_TAG_TH:
            case GUMBO_TAG_CAPTION:
            case GUMBO_TAG_MARQUEE:
            case GUMBO_TAG_OBJECT:
            case GUMBO_TAG_APPLET:
            case GUMBO_TAG_TEMPLATE: return false;
            case GUMBO_TAG_TABLE:
                if (element.tag == GUMBO_TAG_NOBR)
                    return false;
                break;
            default: break;
            }
            if (open.tag == element.tag)
                return true;
        }
        return false;
    }

    // The parser reads a start tag against the elements open where it stands, and some close
    // one of those first: a block ends a paragraph, an item ends the item it stands in. The tree
    // holds such an element inside the one it would end only where the parser put it there
    // itself (content moved out of a table, formatting adopted into a block); written back, the
    // next reading would end the outer element there and move what follows. Such an element is
    // written without its tags, its content in place. The open elements are those written with
    // their tags, innermost first, and the scopes are the parser's.
    bool closesAnOpenElement(const GumboNode &child) const
    {
        const GumboElement &element = child.v.element;
        const Frame &parent = m_stack.back();
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML || !parent.current)
            return false;
        const GumboElement &current = *parent.current;
        const auto currentIs = [&](std::initializer_list<GumboTag> tags) {
            return current.tag_namespace == GUMBO_NAMESPACE_HTML
                && std::find(tags.begin(), tags.end(), current.tag) != tags.end();
        };
        const bool endsParagraph = parent.reach & paragraphInButtonScope;
        switch (element.tag) {
        case GUMBO_TAG_LI: return (parent.reach & openItem) || endsParagraph;
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DT: return (parent.reach & openDefinition) || endsParagraph;
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
            return currentIs({GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6})
                || endsParagraph;
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_CENTER:
        case GUMBO_TAG_DETAILS:
        case GUMBO_TAG_DIR:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_FIELDSET:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_HGROUP:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_MENU:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_P:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_SUMMARY:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_LISTING:
        case GUMBO_TAG_PLAINTEXT:
        case GUMBO_TAG_XMP:
        case GUMBO_TAG_TABLE: // the body is read in standards mode
        case GUMBO_TAG_HR: return endsParagraph;
        case GUMBO_TAG_BUTTON: return parent.reach & buttonInScope;
        case GUMBO_TAG_OPTION:
        case GUMBO_TAG_OPTGROUP: return currentIs({GUMBO_TAG_OPTION});
        default: return false;
        }
    }

    // The boundaries of the parser's scopes: what is inside one of these is out of reach of a
    // start tag read inside it.
    static bool boundsScope(const GumboElement &open, bool button)
    {
        switch (open.tag_namespace) {
        case GUMBO_NAMESPACE_HTML:
            switch (open.tag) {
            case GUMBO_TAG_APPLET:
            case GUMBO_TAG_CAPTION:
            case GUMBO_TAG_HTML:
            case GUMBO_TAG_TABLE:
            case GUMBO_TAG_TD:
            case GUMBO_TAG_TH:
            case GUMBO_TAG_MARQUEE:
            case GUMBO_TAG_OBJECT:
            case GUMBO_TAG_TEMPLATE: return true;
            case GUMBO_TAG_BUTTON: return button;
            default: return false;
            }
        case GUMBO_NAMESPACE_MATHML:
            return open.tag == GUMBO_TAG_MI || open.tag == GUMBO_TAG_MO || open.tag == GUMBO_TAG_MN
                || open.tag == GUMBO_TAG_MS || open.tag == GUMBO_TAG_MTEXT || open.tag == GUMBO_TAG_ANNOTATION_XML;
        case GUMBO_NAMESPACE_SVG:
            return open.tag == GUMBO_TAG_FOREIGNOBJECT || open.tag == GUMBO_TAG_DESC || open.tag == GUMBO_TAG_TITLE;
        }
        return false;
    }

    static bool isSpecial(const GumboElement &element)
    {
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML)
            return boundsScope(element, false);
        return element.tag <= GUMBO_TAG_LAST && specialHTMLTagTable[element.tag];
    }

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
            return holder.tag == GUMBO_TAG_FOREIGNOBJECT || holder.tag == GUMBO_TAG_DESC
                || holder.tag == GUMBO_TAG_TITLE;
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

    // An SVG or MathML element other than the svg or math that opens it, held by an HTML element:
    // the parser puts one there only where it moves a block that misnests formatting (an mtext or
    // a foreignObject) out to where the formatting element stood. Markup cannot say it: written
    // there, the next reading takes its name for an HTML element's, whose end tags and scopes are
    // others. It is written without its tags; what it holds is HTML, as it was inside it.
    static bool strandedOutsideItsRoot(const GumboNode &parent, const GumboNode &child)
    {
        const GumboElement &element = child.v.element;
        if (element.tag_namespace == GUMBO_NAMESPACE_HTML || parent.type == GUMBO_NODE_DOCUMENT)
            return false;
        if ((element.tag_namespace == GUMBO_NAMESPACE_SVG && element.tag == GUMBO_TAG_SVG)
            || (element.tag_namespace == GUMBO_NAMESPACE_MATHML && element.tag == GUMBO_TAG_MATH))
            return false;
        return parent.v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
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

    // False when the element's children are to be written without it. An element deeper than
    // the tokeniser lets a body nest goes with what it holds: the tokeniser follows the parser
    // only from above and then drops tags, and the parser can still build deeper than it
    // counted (elements it reopens, blocks it closes where the count did not). Written back,
    // such an element would be dropped by the next reading, and what it held would move.
    bool writeStartTag(const GumboNode &node)
    {
        const GumboElement &element = node.v.element;
        const std::string_view name = nameOf(element);
        if (node.type == GUMBO_NODE_TEMPLATE || name.empty() || ruleOf(node) == ElementRule::dropTags)
            return writeChildrenOnly(node);
        if (m_depth >= NestingBudget::maximumDepth)
            return false;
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
        ++m_depth;
        if (dropsLeadingLineBreak(element))
            m_lineBreakDroppedAt = m_out.size();
        return true;
    }

    // The parser drops a line break that opens the content of these: one is written for it
    // where the text written first in it starts with its own, past what is written without tags.
    static bool dropsLeadingLineBreak(const GumboElement &element)
    {
        return element.tag_namespace == GUMBO_NAMESPACE_HTML
            && (element.tag == GUMBO_TAG_PRE || element.tag == GUMBO_TAG_TEXTAREA || element.tag == GUMBO_TAG_LISTING);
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
        --m_depth;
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
            && !std::memchr(source.data + 1, '"', source.length - 2) && !std::memchr(source.data, '<', source.length)) {
            m_out.append(source.data, qsizetype(source.length));
            return;
        }
        QByteArray value;
        escape(value, attribute.value, std::strlen(attribute.value), true);
        if (value.toLower().contains("javascript:"))
            value = replacingJavascriptScheme(decoded(value)).toUtf8();
        m_out += '"' + value + '"';
    }

    void writeText(const GumboText &text)
    {
        if (m_out.size() == m_lineBreakDroppedAt && text.text[0] == '\n')
            m_out += '\n';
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
        if (!fromSource
            || (!written.contains('&') && written != QByteArray::fromRawData(text.text, qsizetype(length)))) {
            written.clear();
            escape(written, text.text, length, false);
        }
        // Text that was two runs in the first pass is one now; a script scheme it forms goes,
        // as in any other text.
        if (written.toLower().contains("javascript:"))
            written = replacingJavascriptScheme(decoded(written)).toUtf8();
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
    std::vector<Frame> m_stack;
    std::vector<const GumboNode *> m_unnamed;
    std::unordered_set<const GumboNode *> m_fostered; // written before their table, not in it
    std::unordered_set<const GumboNode *> m_fosterChecked; // tables whose content was looked through
    std::deque<std::vector<const GumboNode *>> m_fosterLists; // stable while their frames are on the stack
    qsizetype m_lineBreakDroppedAt = -1; // where the content of a pre, listing or textarea starts
    qsizetype m_depth = 0; // elements written and not yet closed
    qsizetype m_reopened = 0; // bytes written for formatting elements the parser reopened
    qsizetype m_reopenedBudget;
};

} // namespace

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
    return decoded(written);
}

} // namespace halvic::html
