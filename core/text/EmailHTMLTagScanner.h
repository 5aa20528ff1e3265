#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>
#include <QtCore/QVarLengthArray>

#include <optional>

// The sanitiser's reading of markup as the HTML tokeniser reads it: a tag with its attributes,
// and where the content of a raw-text element ends.

namespace halvic::html {

inline bool isTagSpace(QChar c)
{
    return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || c == u' ';
}

inline bool endsTagName(QStringView html, qsizetype at)
{
    return at < html.size() && (isTagSpace(html[at]) || html[at] == u'/' || html[at] == u'>');
}

// Whether every HTML parser reads the name as written. The tokeniser replaces a NUL in a name
// (and the conversion to UTF-8 a lone surrogate) with U+FFFD, and some parsers drop a NUL
// instead: a name holding one would be judged as one name and read as another, so such a tag
// or attribute is left out, and so is one holding U+FEFF.
bool readAsWritten(QStringView name);

// The same for a tag name; besides, a vertical tab is part of a name to the tokeniser, but one
// parser's matching of SVG and MathML end tags ends a start tag's name there, so that the end
// tag would close an element outside. Such a tag is left out as well.
bool tagNameReadAsWritten(QStringView name);

// Appends `text` with each numeric character reference beyond the last code point written as
// "&#xFFFD;", which is how the web view reads it: one parser wraps such a number round and
// reads it as another character, or as the end of the text.
void appendWithReferencesInRange(QString &out, QStringView text);

QString asciiLowered(QStringView text);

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
std::optional<TagSpan> scanTag(QStringView html, qsizetype start);

// Where the content of a raw-text element ends: the "<" of its end tag, or -1.
qsizetype rawTextEnd(QStringView html, qsizetype from, QStringView lowerName);

// Script content has the tokeniser's escaped states: inside "<!--", a nested "<script>"
// means the next "</script>" does not end the element. Following them removes exactly what
// the web view would have taken as script.
qsizetype scriptDataEnd(QStringView html, qsizetype from);

} // namespace halvic::html
