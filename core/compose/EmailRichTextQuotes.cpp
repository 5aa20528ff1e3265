/*
 * Turns the top-level quotes of an HTML body into numbered paragraphs of a text document and back
 * into ranges or plain text. On the way in, segments cuts the HTML and markQuote stamps the blocks
 * of a quote with its number, an indent and a grey. On the way out, runs and plainText read those
 * numbers, and removeQuoteShading strips the marks. All of them share two private format
 * properties, and a block without the quote property reads as quote 0, so real quotes need numbers
 * from 1. Read runs before removeQuoteShading, which clears the quote numbers too.
 */
#include "EmailRichTextQuotes.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QColor>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace halvic::EmailRichTextQuotes {

namespace {

/// Block property: the number of the quote the block belongs to.
constexpr int quoteProperty = QTextFormat::UserProperty + 1;
/// Character property: the text is grey only because it stands in a quote.
constexpr int shadeProperty = QTextFormat::UserProperty + 2;
/// The indent a quote is shown with, on top of its own margins.
constexpr qreal quoteIndent = 14;

QColor quoteColor()
{
    return QColor(0x66, 0x70, 0x85);
}

// Colour and mark are set together, so removeQuoteShading can tell this grey from a colour the
// text brought along.
QTextCharFormat shade()
{
    QTextCharFormat format;
    format.setForeground(quoteColor());
    format.setProperty(shadeProperty, true);
    return format;
}

} // namespace

// The result has at least one piece, and pieces may be empty: "a<blockquote>b</blockquote>c" gives
// {a, 0}, {b, 1}, {c, 0}, while a body that opens with a quote begins with an empty piece 0.
QList<Segment> segments(const QString &html)
{
    // The lookahead demands a space, a slash or ">" after the name, so a longer tag name that
    // merely starts the same way is not taken for a quote.
    static const QRegularExpression tag(u"<(/?)blockquote(?=[\\s/>])[^>]*>"_s,
                                        QRegularExpression::CaseInsensitiveOption);
    QList<Segment> found;
    int depth = 0;
    int quotes = 0;
    qsizetype copied = 0;
    for (QRegularExpressionMatchIterator it = tag.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const bool closing = !match.capturedView(1).isEmpty();
        if (!closing) {
            // Only the outermost tags cut the text. A nested quote just raises the depth, and its
            // tags stay inside the HTML of the quote around it.
            if (depth++ == 0) {
                found.append({html.mid(copied, match.capturedStart() - copied), 0});
                copied = match.capturedEnd();
            }
        } else if (depth > 0 && --depth == 0) {
            found.append({html.mid(copied, match.capturedStart() - copied), ++quotes});
            copied = match.capturedEnd();
        }
    }
    // The rest after the last cut: still inside a quote if one was left open, which then gets the
    // next number, otherwise outside text.
    found.append({html.mid(copied), depth > 0 ? ++quotes : 0});
    return found;
}

// Looks for the start of an opening tag in any letter case, so a lone closing tag does not count.
bool holdsQuote(const QString &html)
{
    return html.contains(u"<blockquote"_s, Qt::CaseInsensitive);
}

int leadingEmptyParagraphs(const QString &html)
{
    static const QRegularExpression empty(u"\\s*<p(?:\\s[^>]*)?>\\s*</p>"_s, QRegularExpression::CaseInsensitiveOption);
    int count = 0;
    qsizetype from = 0;
    // Each match has to start exactly where the last one ended, so counting stops at the first
    // other content: "<p></p> <p> </p><p>Hi</p>" gives 2. A paragraph that holds an entity such as
    // "&nbsp;" is not empty here.
    for (;;) {
        const QRegularExpressionMatch match =
            empty.match(html, from, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!match.hasMatch())
            return count;
        ++count;
        from = match.capturedEnd();
    }
}

// Mark a block only once: each call adds the indent again, while removeQuoteShading takes it off a
// single time. Block numbers past the end of the document are ignored.
void markQuote(QTextDocument &document, int first, int last, int quote)
{
    for (int number = first; number <= last; ++number) {
        const QTextBlock block = document.findBlockByNumber(number);
        if (!block.isValid())
            break;
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        format.setProperty(quoteProperty, quote);
        // The indent comes on top of the block's own margin, so a margin of 40 becomes 54 and can
        // be restored later by subtracting 14.
        format.setLeftMargin(format.leftMargin() + quoteIndent);
        cursor.setBlockFormat(format);
        // Text with a colour of its own keeps it; typing in an empty quote paragraph takes the
        // paragraph's own format.
        if (!block.charFormat().hasProperty(QTextFormat::ForegroundBrush))
            cursor.mergeBlockCharFormat(shade());
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || fragment.charFormat().hasProperty(QTextFormat::ForegroundBrush))
                continue;
            QTextCursor run(&document);
            run.setPosition(fragment.position());
            run.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            run.mergeCharFormat(shade());
        }
    }
}

bool holdsQuoteMarks(const QTextDocument &document)
{
    // A format with the mark may outlive the text that used it: the export then only does the
    // work of a quoted body.
    const QList<QTextFormat> formats = document.allFormats();
    return std::any_of(formats.cbegin(), formats.cend(), [](const QTextFormat &format) {
        return format.hasProperty(quoteProperty) || format.hasProperty(shadeProperty);
    });
}

// Everything happens in one edit block, so it counts as a single undo step. Afterwards runs
// reports the whole document as one run of quote 0.
void removeQuoteShading(QTextDocument &document)
{
    QTextCursor edit(&document);
    edit.beginEditBlock();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        if (format.hasProperty(quoteProperty)) {
            format.clearProperty(quoteProperty);
            format.setLeftMargin(std::max<qreal>(0, format.leftMargin() - quoteIndent));
            // A block that had no margin was shown at 14 and is back at 0; dropping the property
            // leaves its format without a left margin instead of with an explicit zero.
            if (format.leftMargin() == 0)
                format.clearProperty(QTextFormat::BlockLeftMargin);
            cursor.setBlockFormat(format);
        }
        QTextCharFormat blockChars = block.charFormat();
        if (blockChars.hasProperty(shadeProperty)) {
            blockChars.clearProperty(shadeProperty);
            blockChars.clearForeground();
            cursor.setBlockCharFormat(blockChars);
        }
        // The complete format is set here, since merging would leave the cleared properties in
        // place.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat chars = fragment.charFormat();
            if (!fragment.isValid() || !chars.hasProperty(shadeProperty))
                continue;
            chars.clearProperty(shadeProperty);
            chars.clearForeground();
            QTextCursor run(&document);
            run.setPosition(fragment.position());
            run.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            run.setCharFormat(chars);
        }
    }
    edit.endEditBlock();
}

// Blocks numbered 0, 0, 1, 1, 2 give the runs [0, 1, 0], [2, 3, 1] and [4, 4, 2]: neighbouring
// quotes stay apart because their numbers differ.
QList<Run> runs(const QTextDocument &document)
{
    QList<Run> found;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const int quote = block.blockFormat().intProperty(quoteProperty);
        if (found.isEmpty() || found.constLast().quote != quote)
            found.append({block.blockNumber(), block.blockNumber(), quote});
        else
            found.last().last = block.blockNumber();
    }
    return found;
}

QString plainText(const QTextDocument &document)
{
    const QString plain = document.toPlainText();
    if (!holdsQuoteMarks(document))
        return plain;
    // The plain text has one character for each position of the document, so a block's position
    // is where its line begins.
    QString spaced;
    spaced.reserve(plain.size() + 16);
    qsizetype copied = 0;
    std::optional<int> previous;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const int quote = block.blockFormat().intProperty(quoteProperty);
        // No previous number exists at the first block, so a document that opens with a quote gets
        // no empty line at the top. For "Hi" followed by the quote "Q", the second block starts at
        // 3, and "Hi\nQ" becomes "Hi\n\nQ".
        if (previous && *previous != quote) {
            const qsizetype at = std::min<qsizetype>(block.position(), plain.size());
            spaced += QStringView(plain).mid(copied, at - copied);
            spaced += u'\n';
            copied = at;
        }
        previous = quote;
    }
    spaced += QStringView(plain).mid(copied);
    return spaced;
}

} // namespace halvic::EmailRichTextQuotes
