#include "core/text/EmailPlainText.h"

#include "core/text/EmailTextScanning.h"

#include <QtCore/QTextBoundaryFinder>

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace Qt::StringLiterals;

namespace halvic {
namespace {

using text::asciiLower;
using text::hasAsciiCaseless;
using text::isPatternSpace;

// Builds the result of a global replacement from the spans it cuts out. Spans arrive in
// order and never overlap; text that no span touches is copied once.
class Replacer
{
public:
    explicit Replacer(const QString &source)
        : m_source(source)
    {
    }

    void replace(qsizetype start, qsizetype end, QStringView with)
    {
        if (m_result.isEmpty())
            m_result.reserve(m_source.size());
        m_result.append(QStringView(m_source).mid(m_copied, start - m_copied));
        m_result.append(with);
        m_copied = end;
        m_changed = true;
    }

    QString finish()
    {
        if (!m_changed)
            return m_source;
        m_result.append(QStringView(m_source).mid(m_copied));
        return m_result;
    }

private:
    const QString &m_source;
    QString m_result;
    qsizetype m_copied = 0;
    bool m_changed = false;
};

qsizetype indexOfAsciiCaseless(QStringView text, QLatin1StringView lowerWord, qsizetype from)
{
    const QChar first = lowerWord.front();
    for (qsizetype at = text.indexOf(first, from); at >= 0; at = text.indexOf(first, at + 1)) {
        if (hasAsciiCaseless(text, at, lowerWord))
            return at;
    }
    return -1;
}

// `<name[^>]*>.*?</name>` (caseless, the dot crossing lines), every match by one space.
// A start whose first ">" or whose closing tag is missing cannot be completed by any later
// start either, so the scan stops there instead of retrying from each "<".
QString replaceBlocks(const QString &text, QLatin1StringView name, QLatin1StringView closer)
{
    Replacer replacer(text);
    qsizetype from = 0;
    for (;;) {
        const qsizetype lt = text.indexOf(u'<', from);
        if (lt < 0)
            break;
        if (!hasAsciiCaseless(text, lt + 1, name)) {
            from = lt + 1;
            continue;
        }
        const qsizetype gt = text.indexOf(u'>', lt + 1 + name.size());
        if (gt < 0)
            break;
        const qsizetype close = indexOfAsciiCaseless(text, closer, gt + 1);
        if (close < 0)
            break;
        replacer.replace(lt, close + closer.size(), u" ");
        from = close + closer.size();
    }
    return replacer.finish();
}

// `<br\s*/?>` and `</p\s*>` (caseless): `prefix`, optional white space, then the ending.
QString replaceEmptyTag(const QString &text, QLatin1StringView prefix, bool allowSlash)
{
    Replacer replacer(text);
    qsizetype from = 0;
    for (;;) {
        const qsizetype lt = text.indexOf(u'<', from);
        if (lt < 0)
            break;
        from = lt + 1;
        if (!hasAsciiCaseless(text, lt, prefix))
            continue;
        qsizetype at = lt + prefix.size();
        while (at < text.size() && isPatternSpace(text[at]))
            ++at;
        if (allowSlash && at < text.size() && text[at] == u'/')
            ++at;
        if (at < text.size() && text[at] == u'>') {
            replacer.replace(lt, at + 1, u" ");
            from = at + 1;
        }
    }
    return replacer.finish();
}

// `<[^>]+>`: a "<" with at least one character before the next ">".
QString replaceAnyTag(const QString &text)
{
    Replacer replacer(text);
    qsizetype from = 0;
    for (;;) {
        const qsizetype lt = text.indexOf(u'<', from);
        if (lt < 0)
            break;
        const qsizetype gt = text.indexOf(u'>', lt + 1);
        if (gt < 0)
            break;
        if (gt == lt + 1) {
            from = lt + 1;
            continue;
        }
        replacer.replace(lt, gt + 1, u" ");
        from = gt + 1;
    }
    return replacer.finish();
}

struct NamedEntity
{
    QStringView entity;
    QStringView replacement;
};

constexpr std::array<NamedEntity, 16> namedEntities{{
    {u"&nbsp;", u" "},
    {u"&amp;", u"&"},
    {u"&lt;", u"<"},
    {u"&gt;", u">"},
    {u"&quot;", u"\""},
    {u"&#39;", u"'"},
    {u"&apos;", u"'"},
    {u"&shy;", u""},
    {u"&zwnj;", u""},
    {u"&zwj;", u""},
    {u"&lrm;", u""},
    {u"&rlm;", u""},
    {u"&ZeroWidthSpace;", u""},
    {u"&ndash;", u"-"},
    {u"&mdash;", u"-"},
    {u"&hellip;", u"..."},
}};

// One left-to-right pass over the table's entities. A decoded "&" is never read again, so
// "&amp;lt;" stays "&lt;" as its author wrote it to be seen.
QString replaceNamedEntities(const QString &text)
{
    Replacer replacer(text);
    for (qsizetype at = text.indexOf(u'&'); at >= 0;) {
        const QStringView rest = QStringView(text).mid(at);
        const auto found = std::find_if(namedEntities.begin(), namedEntities.end(),
                                        [&](const NamedEntity &e) { return rest.startsWith(e.entity); });
        if (found == namedEntities.end()) {
            at = text.indexOf(u'&', at + 1);
            continue;
        }
        replacer.replace(at, at + found->entity.size(), found->replacement);
        at = text.indexOf(u'&', at + found->entity.size());
    }
    return replacer.finish();
}

std::optional<char32_t> numericReferenceValue(QStringView digits)
{
    int base = 10;
    if (digits.startsWith(u'x')) {
        base = 16;
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : digits) {
        int digit = 0;
        if (text::isAsciiDigit(c))
            digit = c.unicode() - u'0';
        else if (base == 16)
            digit = asciiLower(c.unicode()) - u'a' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return char32_t(value);
}

bool isInvisible(char16_t c)
{
    switch (c) {
    case 0x00AD:
    case 0x034F:
    case 0x061C:
    case 0x115F:
    case 0x1160:
    case 0x17B4:
    case 0x17B5:
    case 0x180E:
    case 0x2800:
    case 0x3164:
    case 0xFEFF:
    case 0xFFA0: return true;
    default: return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F);
    }
}

QString cappedWithEllipsis(const QString &text, qsizetype keepEnd)
{
    return text.left(keepEnd).trimmed() + u"..."_s;
}

QString capToCharacters(const QString &text, int maxLength)
{
    // A character is at least one UTF-16 unit, so shorter texts need no boundary search.
    if (text.size() <= maxLength)
        return text;
    // Below U+0300 every unit but a carriage return (which joins a line feed after it) is a
    // character of its own, and none joins the one before it: the first characters of most
    // mail are such, and their cap needs no boundary search at all.
    const qsizetype simpleEnd = std::min<qsizetype>(text.size(), qsizetype(maxLength) + 2);
    if (std::all_of(text.cbegin(), text.cbegin() + simpleEnd,
                    [](QChar c) { return c.unicode() < 0x300 && c != u'\r'; }))
        return cappedWithEllipsis(text, maxLength - 1);
    // Otherwise the boundaries are searched in a window at the text's start, grown until it
    // holds enough of them: the search reads every unit it is given, and a preview may be
    // many times the cap. A boundary depends on the characters before it and the one after it
    // only, so those before the window's last character (which may be half of a pair) are
    // the whole text's.
    for (qsizetype window = qsizetype(maxLength) + 16;; window *= 2) {
        const bool whole = window >= text.size();
        const QString part = whole ? text : text.left(window);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part);
        qsizetype keepEnd = 0;
        int characters = 0;
        for (qsizetype boundary = finder.toNextBoundary(); boundary >= 0; boundary = finder.toNextBoundary()) {
            if (!whole && boundary + 2 > part.size())
                break;
            ++characters;
            if (characters == maxLength - 1)
                keepEnd = boundary;
            if (characters > maxLength)
                return cappedWithEllipsis(text, keepEnd);
        }
        if (whole)
            return text;
    }
}

} // namespace

QString stripHTMLTags(const QString &text)
{
    QString result = replaceBlocks(text, "script"_L1, "</script>"_L1);
    result = replaceBlocks(result, "style"_L1, "</style>"_L1);
    result = replaceEmptyTag(result, "<br"_L1, true);
    result = replaceEmptyTag(result, "</p"_L1, false);
    return replaceAnyTag(result);
}

QString decodeNumericHTMLEntities(const QString &text)
{
    Replacer replacer(text);
    for (qsizetype at = text.indexOf(u"&#"); at >= 0;) {
        qsizetype end = at + 2;
        if (end < text.size() && text[end] == u'x')
            ++end;
        const qsizetype digitsStart = end;
        while (end < text.size() && text::isAsciiHexDigit(text[end]))
            ++end;
        if (end == digitsStart || end >= text.size() || text[end] != u';') {
            at = text.indexOf(u"&#", at + 1);
            continue;
        }
        if (const auto scalar = numericReferenceValue(QStringView(text).mid(at + 2, end - at - 2)))
            replacer.replace(at, end + 1, QString::fromUcs4(&*scalar, 1));
        at = text.indexOf(u"&#", end + 1);
    }
    return replacer.finish();
}

QString removeControlCharacters(const QString &text)
{
    const auto isRemoved = [](QChar c) {
        const char16_t u = c.unicode();
        if (u == u'\t' || (u >= 0x0A && u <= 0x0D) || u == 0x85)
            return false;
        return u <= 0x1F || (u >= 0x7F && u <= 0x9F);
    };
    if (std::none_of(text.begin(), text.end(), isRemoved))
        return text;
    QString result = text;
    result.removeIf(isRemoved);
    return result;
}

QString collapseWhitespace(const QString &text, std::optional<int> maxLength)
{
    // Most previews are already one clean line: the text itself is the result, shared rather
    // than rebuilt (a list of 100,000 rows would otherwise hold a second copy of every preview).
    const auto clean = [&text] {
        bool afterSpace = true; // no leading space
        for (const QChar c : text) {
            if (isInvisible(c.unicode()))
                return false;
            if (c.isSpace()) {
                if (c != u' ' || afterSpace)
                    return false;
                afterSpace = true;
            } else {
                afterSpace = false;
            }
        }
        return text.isEmpty() || !afterSpace; // no trailing space
    };
    if (clean())
        return maxLength ? capToCharacters(text, std::max(1, *maxLength)) : text;

    QString result;
    result.reserve(text.size());
    bool pendingSpace = false;
    bool started = false;
    for (const QChar c : text) {
        if (isInvisible(c.unicode()))
            continue;
        if (c.isSpace()) {
            pendingSpace = started;
            continue;
        }
        if (pendingSpace)
            result.append(u' ');
        result.append(c);
        pendingSpace = false;
        started = true;
    }
    result = result.trimmed();
    if (!maxLength)
        return result;
    return capToCharacters(result, std::max(1, *maxLength));
}

namespace {

/// The rest of `isCleanLine` from `at`, one character at a time; `afterSpace` as the character
/// before `at` left it.
bool isCleanLineFrom(const QString &text, qsizetype at, bool afterSpace)
{
    for (const QChar c : QStringView(text).sliced(at)) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            if (u == u' ') {
                if (afterSpace)
                    return false;
                afterSpace = true;
                continue;
            }
            // Control characters (tab and line feed among them), markup and references.
            if (u < 0x20 || u == 0x7F || u == u'<' || u == u'&')
                return false;
        } else if (u <= 0x9F || isInvisible(u) || c.isSpace()) {
            return false;
        }
        afterSpace = false;
    }
    return text.isEmpty() || !afterSpace; // no trailing space
}

/// True when the text has no markup, no control or invisible character and no white space but
/// single spaces between words: then every pass of `plainText` would give it back unchanged.
/// Most previews are such lines, and one scan costs less than the four passes. ASCII is checked
/// eight characters at a time, as every row of a large list runs this over its preview.
bool isCleanLine(const QString &text)
{
    bool afterSpace = true; // no leading space
    qsizetype at = 0;
#if defined(__SSE2__)
    const auto *units = reinterpret_cast<const char16_t *>(text.constData());
    const __m128i highBits = _mm_set1_epi16(short(0xFF80));
    const __m128i space = _mm_set1_epi16(u' ');
    const __m128i firstPrintable = _mm_set1_epi16(0x20);
    const __m128i del = _mm_set1_epi16(0x7F);
    const __m128i lessThan = _mm_set1_epi16(u'<');
    const __m128i ampersand = _mm_set1_epi16(u'&');
    for (; at + 8 <= text.size(); at += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + at));
        // Other than ASCII: the careful scan takes over from here.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, highBits), _mm_setzero_si128())) != 0xFFFF)
            break;
        const __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(v, firstPrintable), _mm_cmpeq_epi16(v, del)),
                                         _mm_or_si128(_mm_cmpeq_epi16(v, lessThan), _mm_cmpeq_epi16(v, ampersand)));
        if (_mm_movemask_epi8(bad) != 0)
            return false;
        // Two bits per character; a space right after a space (or at the start) is not clean.
        const int spaces = _mm_movemask_epi8(_mm_cmpeq_epi16(v, space)) & 0x5555;
        if ((spaces & (spaces >> 2)) != 0 || (afterSpace && (spaces & 1)))
            return false;
        afterSpace = (spaces & 0x4000) != 0;
    }
#endif
    return isCleanLineFrom(text, at, afterSpace);
}

} // namespace

QString plainText(const QString &fromHTML, std::optional<int> maxLength)
{
    if (isCleanLine(fromHTML))
        return maxLength ? capToCharacters(fromHTML, std::max(1, *maxLength)) : fromHTML;
    if (!fromHTML.contains(u'<') && !fromHTML.contains(u'&'))
        return collapseWhitespace(removeControlCharacters(fromHTML), maxLength);
    QString text = stripHTMLTags(fromHTML);
    text = replaceNamedEntities(text);
    text = decodeNumericHTMLEntities(text);
    // Decoded "&lt;" and "&gt;" can form tags of their own.
    text = stripHTMLTags(text);
    return collapseWhitespace(removeControlCharacters(text), maxLength);
}

QString plainText(const std::optional<QString> &fromHTML, const std::optional<QString> &fallback,
                  std::optional<int> maxLength)
{
    for (const auto *candidate : {&fromHTML, &fallback}) {
        if (!candidate->has_value())
            continue;
        QString result = plainText(**candidate, maxLength);
        if (!result.isEmpty())
            return result;
    }
    return QString();
}

} // namespace halvic
