#include "core/text/EmailHTMLAttributePolicy.h"

#include "core/text/EmailTextScanning.h"
#include "foundation/IsOneOf.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace halvic {
namespace {

using text::asciiLower;
using text::equalsAsciiCaseless;
using text::hasAsciiCaseless;
using text::isAsciiAlpha;
using text::isAsciiDigit;
using text::isAsciiHexDigit;

// Attributes whose value the web view loads or follows as one address.
constexpr std::array<QLatin1StringView, 19> addressAttributes{
    "href"_L1, "src"_L1,      "action"_L1, "formaction"_L1, "data"_L1,    "background"_L1, "poster"_L1,
    "cite"_L1, "longdesc"_L1, "usemap"_L1, "codebase"_L1,   "classid"_L1, "profile"_L1,    "manifest"_L1,
    "icon"_L1, "dynsrc"_L1,   "lowsrc"_L1, "xlink:href"_L1, "archive"_L1,
};

// Attributes holding several addresses, separated by commas or white space.
constexpr std::array<QLatin1StringView, 3> addressListAttributes{
    "srcset"_L1,
    "imagesrcset"_L1,
    "ping"_L1,
};

// Attributes that only ever fetch an image, where an inline data: image is a normal sight
// in mail and cannot run anything.
constexpr std::array<QLatin1StringView, 7> imageAttributes{
    "src"_L1, "srcset"_L1, "imagesrcset"_L1, "background"_L1, "poster"_L1, "dynsrc"_L1, "lowsrc"_L1,
};

constexpr std::array<QLatin1StringView, 5> allowedSchemes{
    "http"_L1, "https"_L1, "mailto"_L1, "tel"_L1, "cid"_L1,
};

// Named references that stand for ASCII: the only ones that can spell a scheme, a colon, a
// CSS keyword, an escape or a comment once decoded.
struct NamedReference
{
    QLatin1StringView name;
    QStringView text;
};

constexpr std::array<NamedReference, 48> asciiNamedReferences{{
    {"Tab"_L1, u"\t"},         {"NewLine"_L1, u"\n"},
    {"excl"_L1, u"!"},         {"quot"_L1, u"\""},
    {"QUOT"_L1, u"\""},        {"num"_L1, u"#"},
    {"dollar"_L1, u"$"},       {"percnt"_L1, u"%"},
    {"amp"_L1, u"&"},          {"AMP"_L1, u"&"},
    {"apos"_L1, u"'"},         {"lpar"_L1, u"("},
    {"rpar"_L1, u")"},         {"ast"_L1, u"*"},
    {"midast"_L1, u"*"},       {"plus"_L1, u"+"},
    {"comma"_L1, u","},        {"period"_L1, u"."},
    {"sol"_L1, u"/"},          {"colon"_L1, u":"},
    {"semi"_L1, u";"},         {"lt"_L1, u"<"},
    {"LT"_L1, u"<"},           {"equals"_L1, u"="},
    {"gt"_L1, u">"},           {"GT"_L1, u">"},
    {"quest"_L1, u"?"},        {"commat"_L1, u"@"},
    {"lsqb"_L1, u"["},         {"lbrack"_L1, u"["},
    {"bsol"_L1, u"\\"},        {"rsqb"_L1, u"]"},
    {"rbrack"_L1, u"]"},       {"Hat"_L1, u"^"},
    {"lowbar"_L1, u"_"},       {"UnderBar"_L1, u"_"},
    {"grave"_L1, u"`"},        {"DiacriticalGrave"_L1, u"`"},
    {"lcub"_L1, u"{"},         {"lbrace"_L1, u"{"},
    {"verbar"_L1, u"|"},       {"vert"_L1, u"|"},
    {"VerticalLine"_L1, u"|"}, {"rcub"_L1, u"}"},
    {"rbrace"_L1, u"}"},       {"fjlig"_L1, u"fj"},
    {"nbsp"_L1, u"\u00A0"},    {"NoBreak"_L1, u"\u2060"},
}};

void appendScalar(QString &out, char32_t scalar)
{
    if (scalar == 0 || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
        scalar = 0xFFFD;
    out.append(QString::fromUcs4(&scalar, 1));
}

// Reads a numeric reference after "&#"; returns the position after it, or -1 when no digit
// follows (the text then stays as written, as in the web view).
qsizetype readNumericReference(QStringView value, qsizetype at, QString &out)
{
    qsizetype i = at;
    const bool hex = i < value.size() && (value[i] == u'x' || value[i] == u'X');
    if (hex)
        ++i;
    const qsizetype digitsStart = i;
    char32_t scalar = 0;
    for (; i < value.size() && (hex ? isAsciiHexDigit(value[i]) : isAsciiDigit(value[i])); ++i) {
        const int digit =
            isAsciiDigit(value[i]) ? value[i].unicode() - u'0' : asciiLower(value[i].unicode()) - u'a' + 10;
        // Saturate: every value past the Unicode range decodes alike.
        scalar = std::min<char32_t>(scalar * (hex ? 16 : 10) + digit, 0x110000);
    }
    if (i == digitsStart)
        return -1;
    if (i < value.size() && value[i] == u';')
        ++i;
    appendScalar(out, scalar);
    return i;
}

// The address as the URL parser reads it: tabs and line breaks dropped anywhere, C0
// controls and spaces trimmed from both ends.
QString normalizedAddress(QStringView decoded)
{
    QString address;
    address.reserve(decoded.size());
    for (const QChar c : decoded) {
        if (c != u'\t' && c != u'\n' && c != u'\r')
            address.append(c);
    }
    qsizetype start = 0;
    qsizetype end = address.size();
    while (start < end && address[start].unicode() <= 0x20)
        ++start;
    while (end > start && address[end - 1].unicode() <= 0x20)
        --end;
    return address.mid(start, end - start);
}

bool isAllowedAddress(QStringView decoded, bool allowImageData)
{
    const QString address = normalizedAddress(decoded);
    if (address.isEmpty() || !isAsciiAlpha(address[0]))
        return true;
    qsizetype colon = 1;
    while (colon < address.size()
           && (isAsciiAlpha(address[colon]) || isAsciiDigit(address[colon]) || address[colon] == u'+'
               || address[colon] == u'-' || address[colon] == u'.')) {
        ++colon;
    }
    if (colon == address.size() || address[colon] != u':')
        return true; // no scheme: a relative address or a fragment
    const QStringView scheme = QStringView(address).left(colon);
    if (std::any_of(allowedSchemes.begin(), allowedSchemes.end(),
                    [&](QLatin1StringView allowed) { return equalsAsciiCaseless(scheme, allowed); })) {
        return true;
    }
    if (!allowImageData || !equalsAsciiCaseless(scheme, "data"_L1))
        return false;
    qsizetype type = colon + 1;
    while (type < address.size() && address[type].unicode() <= 0x20)
        ++type;
    return hasAsciiCaseless(address, type, "image/"_L1);
}

bool isAllowedAddressList(QStringView decoded, bool allowImageData)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i <= decoded.size(); ++i) {
        if (i < decoded.size() && decoded[i] != u',' && decoded[i].unicode() > 0x20)
            continue;
        if (!isAllowedAddress(decoded.mid(start, i - start), allowImageData))
            return false;
        start = i + 1;
    }
    return true;
}

// CSS as the style engine reads it: comments dropped (an unterminated one runs to the end)
// and escapes decoded; then lower case without white space or controls, so that
// "expr/**/ession(" and "java\73 cript:" are seen whole.
QString compactCSS(QStringView css)
{
    QString out;
    out.reserve(css.size());
    const auto append = [&out](char32_t scalar) {
        if (scalar <= 0x20 || scalar == 0x7F)
            return;
        if (QChar::requiresSurrogates(scalar))
            out.append(QString::fromUcs4(&scalar, 1).toLower());
        else
            out.append(QChar(char16_t(scalar)).toLower());
    };
    for (qsizetype i = 0; i < css.size();) {
        if (css[i] == u'/' && i + 1 < css.size() && css[i + 1] == u'*') {
            const qsizetype close = css.indexOf(u"*/", i + 2);
            if (close < 0)
                break;
            i = close + 2;
            continue;
        }
        if (css[i] != u'\\') {
            append(css[i].unicode());
            ++i;
            continue;
        }
        ++i;
        if (i >= css.size())
            break;
        if (!isAsciiHexDigit(css[i])) {
            if (css[i] != u'\n' && css[i] != u'\r' && css[i] != u'\f')
                append(css[i].unicode());
            ++i;
            continue;
        }
        char32_t scalar = 0;
        const qsizetype hexEnd = std::min(i + 6, css.size());
        for (; i < hexEnd && isAsciiHexDigit(css[i]); ++i) {
            const char16_t c = asciiLower(css[i].unicode());
            scalar = scalar * 16 + (isAsciiDigit(css[i]) ? c - u'0' : c - u'a' + 10);
        }
        if (i < css.size() && (css[i] == u' ' || css[i] == u'\t' || css[i] == u'\n'))
            ++i;
        if (scalar == 0 || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
            scalar = 0xFFFD;
        append(scalar);
    }
    return out;
}

// Whether every `position` declaration in the compacted CSS keeps the element in the flow of
// the message or places it against the message's own box, which clips: a fixed or sticky
// element would sit over the rest of the thread and take its clicks. A value the sanitiser
// cannot read as one of these (a var(), a vendor keyword) counts as one that escapes.
bool keepsPositionInItsBox(QStringView css)
{
    static constexpr std::array<QLatin1StringView, 8> contained{
        "static"_L1,  "relative"_L1, "absolute"_L1, "inherit"_L1,
        "initial"_L1, "unset"_L1,    "revert"_L1,   "revert-layer"_L1,
    };
    constexpr QLatin1StringView property = "position:"_L1;
    for (qsizetype at = css.indexOf(property); at >= 0; at = css.indexOf(property, at + property.size())) {
        // background-position, object-position and the like are other properties.
        if (at > 0 && (css[at - 1].isLetterOrNumber() || css[at - 1] == u'-' || css[at - 1] == u'_'))
            continue;
        const qsizetype start = at + property.size();
        qsizetype end = css.indexOf(u';', start);
        if (end < 0)
            end = css.size();
        QStringView value = css.mid(start, end - start);
        if (value.endsWith("!important"_L1))
            value.chop(10);
        if (!isOneOf(value, contained))
            return false;
    }
    return true;
}

bool isSafeStyle(QStringView decoded)
{
    const QString css = compactCSS(decoded);
    static constexpr std::array<QLatin1StringView, 6> forbidden{
        "expression("_L1, "javascript:"_L1, "vbscript:"_L1, "livescript:"_L1, "behavior:"_L1, "-moz-binding"_L1,
    };
    if (std::any_of(forbidden.begin(), forbidden.end(), [&](QLatin1StringView word) { return css.contains(word); }))
        return false;
    if (!keepsPositionInItsBox(css))
        return false;
    // Each address runs to the first ")"; the search goes on after it, so that nested or
    // unclosed "url(" runs are read once.
    for (qsizetype at = css.indexOf("url("_L1); at >= 0; at = css.indexOf("url("_L1, at)) {
        const qsizetype open = at + 4;
        qsizetype close = css.indexOf(u')', open);
        if (close < 0)
            close = css.size();
        at = close;
        QStringView address = QStringView(css).mid(open, close - open);
        if (!address.isEmpty() && (address.front() == u'"' || address.front() == u'\''))
            address = address.mid(1);
        if (!address.isEmpty() && (address.back() == u'"' || address.back() == u'\''))
            address.chop(1);
        if (!isAllowedAddress(address, true))
            return false;
    }
    return true;
}

} // namespace

QString decodeHTMLAttributeReferences(QStringView value)
{
    if (!value.contains(u'&'))
        return value.toString();
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size();) {
        if (value[i] != u'&') {
            out.append(value[i++]);
            continue;
        }
        if (i + 1 < value.size() && value[i + 1] == u'#') {
            const qsizetype next = readNumericReference(value, i + 2, out);
            if (next >= 0) {
                i = next;
                continue;
            }
        } else {
            qsizetype end = i + 1;
            while (end < value.size() && (isAsciiAlpha(value[end]) || isAsciiDigit(value[end])))
                ++end;
            if (end < value.size() && value[end] == u';') {
                const QStringView name = value.mid(i + 1, end - i - 1);
                const auto found = std::find_if(asciiNamedReferences.begin(), asciiNamedReferences.end(),
                                                [&](const NamedReference &r) { return name == r.name; });
                if (found != asciiNamedReferences.end()) {
                    out.append(found->text);
                    i = end + 1;
                    continue;
                }
            }
        }
        out.append(value[i++]);
    }
    return out;
}

namespace {

// "javascript:" holds one colon, at its end, so occurrences never overlap: each is found
// from its colon.
constexpr QLatin1StringView javascriptWord = "javascript"_L1;

qsizetype nextJavascriptScheme(QStringView text, qsizetype from)
{
    // Called for every attribute value and text run, most of them short and without a colon.
    for (qsizetype colon = from + javascriptWord.size(); colon < text.size(); ++colon) {
        if (text[colon] == u':' && hasAsciiCaseless(text, colon - javascriptWord.size(), javascriptWord))
            return colon - javascriptWord.size();
    }
    return -1;
}

} // namespace

QString replacingJavascriptScheme(QStringView text)
{
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    for (qsizetype start = nextJavascriptScheme(text, 0); start >= 0; start = nextJavascriptScheme(text, copied)) {
        out.append(text.mid(copied, start - copied));
        out.append(u'#');
        copied = start + javascriptWord.size() + 1;
    }
    out.append(text.mid(copied));
    return out;
}

bool holdsJavascriptScheme(QStringView text)
{
    return nextJavascriptScheme(text, 0) >= 0;
}

bool isHTMLDirection(QStringView value)
{
    return equalsAsciiCaseless(value, "ltr"_L1) || equalsAsciiCaseless(value, "rtl"_L1)
        || equalsAsciiCaseless(value, "auto"_L1);
}

EmailHTMLAttributeVerdict judgeHTMLAttribute(QStringView lowerTagName, QStringView lowerName, QStringView value)
{
    if (lowerName.startsWith(u"on"))
        return EmailHTMLAttributeVerdict::remove;
    if (lowerName == u"dir" && !isHTMLDirection(value))
        return EmailHTMLAttributeVerdict::remove;
    const bool isStyle = lowerName == u"style";
    const bool isAddress = isOneOf(lowerName, addressAttributes);
    const bool isAddressList = isOneOf(lowerName, addressListAttributes);
    if (isStyle || isAddress || isAddressList) {
        const QString decoded = decodeHTMLAttributeReferences(value);
        const bool imageData = isOneOf(lowerName, imageAttributes)
            || ((lowerName == u"href" || lowerName == u"xlink:href")
                && (lowerTagName == u"image" || lowerTagName == u"feimage"));
        const bool allowed = isStyle ? isSafeStyle(decoded)
            : isAddress              ? isAllowedAddress(decoded, imageData)
                                     : isAllowedAddressList(decoded, imageData);
        if (!allowed)
            return EmailHTMLAttributeVerdict::remove;
    }
    if (lowerTagName == u"img" && lowerName == u"src" && hasAsciiCaseless(value, 0, "http://"_L1))
        return EmailHTMLAttributeVerdict::upgradeToHTTPS;
    return EmailHTMLAttributeVerdict::keep;
}

} // namespace halvic
