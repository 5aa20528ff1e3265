#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

// The attribute rules of the message HTML sanitiser. Values are judged as the web view will
// read them: character references decoded, and for addresses the tabs and line breaks that
// URL parsing drops, so "jav&#x61;script:" and "java\tscript:" are seen for what they are.

namespace halvic {

enum class EmailHTMLAttributeVerdict {
    keep,
    remove,
    /// An image source written with "http://": keep it, fetched over "https://".
    upgradeToHTTPS,
};

/// The verdict for one attribute. `lowerTagName` and `lowerName` are ASCII-lowercased;
/// `value` is the value as it will be written (references not decoded, every "javascript:"
/// already replaced), empty when it has none. A dir attribute stays only with a direction.
EmailHTMLAttributeVerdict judgeHTMLAttribute(QStringView lowerTagName, QStringView lowerName, QStringView value);

/// Whether a dir attribute's value is one of the directions the web view knows ("ltr", "rtl",
/// "auto", in any case), written without references.
bool isHTMLDirection(QStringView value);

/// The value with its character references decoded as an attribute value is by the web
/// view: numeric ones with or without ";", and the named ones that stand for ASCII
/// punctuation, white space or letters. Other named references stay as written; they stand
/// for characters that cannot form a scheme or a CSS keyword.
QString decodeHTMLAttributeReferences(QStringView value);

/// Every "javascript:" in any case replaced by "#", in one left-to-right pass.
QString replacingJavascriptScheme(QStringView text);

/// Whether the text holds "javascript:" in any case (ASCII letters only, as the web view
/// folds scheme names).
bool holdsJavascriptScheme(QStringView text);

} // namespace halvic
