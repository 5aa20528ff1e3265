#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

// Message HTML made safe to place inside the client's own thread page and to quote in
// replies and forwards. Pure, deterministic and linear in the length of the input; safe on
// any thread.

namespace halvic {

/// The HTML with everything removed that can run script, load a document of its own,
/// navigate or submit without the reader, or change how the surrounding page resolves
/// links. Text is kept as written and every kept tag is written back with its names as
/// written and each attribute as name="value" (quotes and angle brackets in values
/// escaped, references left as they were), so layout, inline styles, directions and languages
/// and remote images stay:
///
/// - removed with their content: script, style, iframe, noembed and noframes elements
///   (an unterminated one runs to the end of the text), comments, CDATA sections,
///   doctypes and processing instructions;
/// - removed, content kept: the tags of object, applet, embed, param, frame, frameset,
///   form, isindex, meta, base, noscript, html, head, body, template and of the SVG animate
///   and set elements;
/// - a tag or attribute whose name holds a NUL or a lone surrogate, which parsers replace or
///   drop, or a U+FEFF (the tag goes, its content stays);
/// - every attribute whose name begins with "on", however it is quoted or spaced, and a dir
///   attribute that names no direction (other than ltr, rtl and auto);
/// - a link or source attribute whose address, read as the web view reads it (character
///   references decoded, tabs and line breaks dropped), has a scheme other than http,
///   https, mailto, tel or cid; an image source may also be a data: image;
/// - a style attribute holding a script address, an expression(), a behavior or a binding,
///   or a url() with a forbidden address, after references, CSS escapes and comments are read,
///   and one whose `position` is other than static, relative or absolute (or a keyword that
///   resets it), so that nothing leaves the message's own box, which the thread page clips;
/// - the text of xmp and plaintext elements becomes plain escaped text, and a "<" that opens
///   no markup becomes "&lt;", so removals can never join text into a new tag;
/// - a tag cut off by the end of the text is dropped, and an unterminated textarea or title
///   is closed, so a body cannot swallow the page around it;
/// - the result is balanced: read as the content of a block by an HTML parser and written
///   back, every element it opens is closed in it and no end tag closes anything outside it,
///   so one body can neither hide nor restyle what the page puts after it; sanitised again,
///   the result comes out unchanged.
///
/// Every "javascript:" (any case) in text and in attribute values becomes "#"; a tag or
/// attribute whose name holds one is left out, since "#" cannot stand in a name (the
/// element's content stays). An image source beginning with "http://" is fetched over
/// "https://". Of attributes repeated in one tag only the first counts, as in the web view,
/// and of the others only the first 128 are kept. A numeric character reference beyond the
/// last code point is written as "&#xFFFD;", which it reads as. Formatting elements that the
/// parser reopens in block after block, or copies into the blocks that misnest them, are
/// written where it puts them until they would have written four times the input; the tags
/// after that point go and their text stays, so the output is at most a fixed multiple of the
/// input.
QString sanitizedDisplayHTML(const QString &html);

/// A message body as the page shows it: its HTML sanitised as above, and the direction and
/// language that its html or body tag gave the whole message, whose tags go, for the element
/// that holds the message to carry ("ltr", "rtl" or "auto", and a language tag; empty where the
/// body names none or another value).
struct EmailDisplayHTML
{
    QString html;
    QString direction;
    QString language;
};
EmailDisplayHTML sanitizedDisplayBody(const QString &html);

/// Whether the text holds something shaped like an HTML tag (`</?[a-z][a-z0-9:-]*(?:\s[^>]*)?/?>`,
/// caseless): the choice between an HTML and a plain-text body.
bool containsHTMLTag(QStringView text);

} // namespace halvic
