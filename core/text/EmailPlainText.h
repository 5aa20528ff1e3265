#pragma once

#include <QtCore/QString>

#include <optional>

// Plain text from mail bodies, for list previews, row metadata, the local store's thread
// summaries and quoting in drafts. Every function is pure, never fails and may run on any
// thread. Each pass is linear in the length of its input, because the plain-text functions
// run for every row of a 100,000-message list and over whole bodies when quoting.
//
// A maximum length counts characters as a reader sees them (grapheme clusters); a value
// below 1 is treated as 1.

namespace halvic {

/// One line of plain text from a text that may hold HTML: tags dropped (script and style
/// blocks with their content), the common named and the numeric character references
/// decoded, control characters removed and white space collapsed. Text with neither "<"
/// nor "&" skips the markup work. With `maxLength`, a longer result keeps its first
/// `maxLength - 1` characters followed by "...".
QString plainText(const QString &fromHTML, std::optional<int> maxLength = std::nullopt);

/// `plainText(fromHTML:maxLength:)` of `fromHTML` when present, and of `fallback` when that
/// gives nothing; the first non-empty result, else the empty text.
QString plainText(const std::optional<QString> &fromHTML, const std::optional<QString> &fallback,
                  std::optional<int> maxLength = std::nullopt);

/// Replaces script blocks, style blocks, line-break tags, paragraph ends and then every
/// other tag by one space each. Unterminated blocks and a "<" without a later ">" stay.
QString stripHTMLTags(const QString &text);

/// Decodes "&#NNN;" and "&#xHHH;" (lower-case x only) into their character. A reference
/// that is not a Unicode scalar value, or whose digits do not fit the base, stays as written.
QString decodeNumericHTMLEntities(const QString &text);

/// Drops the C0 and C1 control characters except tab, line feed, vertical tab, form feed,
/// carriage return and next line.
QString removeControlCharacters(const QString &text);

/// Drops invisible format characters, turns every run of white space (Unicode separators
/// included) into one space and trims both ends; then caps the length as described above.
QString collapseWhitespace(const QString &text, std::optional<int> maxLength = std::nullopt);

} // namespace halvic
