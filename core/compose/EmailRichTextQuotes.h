#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

class QTextDocument;

namespace halvic {

/// The quotes of a reply or a forward through the body's rich-text document.
///
/// A text document keeps no `<blockquote>`: read from HTML, a quote becomes paragraphs with
/// margins, and text typed beside it cannot be told from it. Here each top-level quote of a body
/// is read on its own, and its paragraphs carry the quote's number in their block format, which
/// editing keeps (a new paragraph inherits it, a merged one takes the format of the paragraph it
/// joins). The export writes each run of such paragraphs back as one `<blockquote>`. What only
/// shows a quote on screen (an indent and a grey text) is marked as such, and the export leaves it
/// out.
namespace EmailRichTextQuotes {

/// One piece of a body: the HTML outside every quote (`quote` 0), or the inside of one top-level
/// `<blockquote>` (`quote` counts them from 1).
struct Segment
{
    QString html;
    int quote = 0;

    bool operator==(const Segment &) const = default;
};

/// `html` cut at its top-level `<blockquote>` tags, in order. A quote left open runs to the end;
/// a closing tag with no quote open is left in the text around it.
QList<Segment> segments(const QString &html);

/// Whether `html` holds a quote at all.
bool holdsQuote(const QString &html);

/// How many empty paragraphs ("<p></p>") open `html`: the reader drops them, but an empty
/// paragraph above a quote is where the user writes.
int leadingEmptyParagraphs(const QString &html);

/// Marks the blocks `first` to `last` of `document` (block numbers) as quote `quote`, shown
/// indented and, where the text has no colour of its own, grey.
void markQuote(QTextDocument &document, int first, int last, int quote);

/// Whether anything in `document` is a quote or is shown as one.
bool holdsQuoteMarks(const QTextDocument &document);

/// Takes out what only showed the quotes on screen: the indent and the grey.
void removeQuoteShading(QTextDocument &document);

/// The runs of blocks that share a quote number: [first block, last block, quote].
struct Run
{
    int first = 0;
    int last = 0;
    int quote = 0;
};
QList<Run> runs(const QTextDocument &document);

/// The document's plain text with an empty line where a quote begins or ends, as a reply's plain
/// body keeps its quotes apart from the user's text and from one another.
QString plainText(const QTextDocument &document);

} // namespace EmailRichTextQuotes

} // namespace halvic
