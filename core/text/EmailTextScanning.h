#pragma once

// Character tests shared by the hand-written scanners of the HTML and plain-text helpers.
// The scanners replace whole-document regular expressions so that every pass stays linear,
// whatever the input; these tests keep their character classes in one place.

#include <QtCore/QChar>
#include <QtCore/QLatin1StringView>
#include <QtCore/QStringView>

namespace halvic::text {

/// `\s` of the helpers' patterns: tab, line feed, form feed, carriage return and the
/// Unicode separators (space, line, paragraph).
inline bool isPatternSpace(QChar c)
{
    switch (c.unicode()) {
    case u'\t':
    case u'\n':
    case u'\f':
    case u'\r':
    case u' ': return true;
    default: break;
    }
    if (c.unicode() < 0x80)
        return false;
    const auto category = c.category();
    return category == QChar::Separator_Space || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

inline bool isAsciiAlpha(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

inline bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

inline bool isAsciiHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return isAsciiDigit(c) || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

inline char16_t asciiLower(char16_t u)
{
    return (u >= u'A' && u <= u'Z') ? char16_t(u + (u'a' - u'A')) : u;
}

/// Whether `text` holds `lowerWord` at `at`, comparing ASCII letters without case; the
/// markup keywords are ASCII, and only ASCII case folds in them for a browser.
inline bool hasAsciiCaseless(QStringView text, qsizetype at, QLatin1StringView lowerWord)
{
    if (at < 0 || at + lowerWord.size() > text.size())
        return false;
    for (qsizetype i = 0; i < lowerWord.size(); ++i) {
        if (asciiLower(text[at + i].unicode()) != char16_t(uchar(lowerWord[i].toLatin1())))
            return false;
    }
    return true;
}

inline bool equalsAsciiCaseless(QStringView text, QLatin1StringView lowerWord)
{
    return text.size() == lowerWord.size() && hasAsciiCaseless(text, 0, lowerWord);
}

} // namespace halvic::text
