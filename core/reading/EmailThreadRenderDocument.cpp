/*
 * Builds the HTML page that shows a thread: one article per message, in the order given, with its
 * header lines, its body or a placeholder, and cards for its attachments. The constructor drives
 * it all: it notes which messages lack content or are loading, renders the page, derives an id
 * from the result and indexes the attachments behind the cards. Text from messages is escaped
 * before it is joined into the markup; an HTML body goes through sanitizedDisplayBody instead. The
 * style sheet comes from a table of rules and is built once, then shared by every page.
 */
#include "core/reading/EmailThreadRenderDocument.h"

#include "core/reading/EmailAttachmentFileType.h"
#include "core/reading/EmailReadingTheme.h"
#include "core/text/EmailHTMLSanitizer.h"

#include <QtCore/QLocale>

namespace halvic {

namespace {

// One CSS rule of the table below. Rules are written out in table order, so between equally
// specific selectors the later one wins, and a selector may appear twice, as ":root" does.
struct Rule
{
    const char *selector;
    // No semicolon at the end: buildStyleSheet splits on the separator and adds one to each piece.
    // No value may therefore contain a semicolon followed by a space.
    const char *declarations; // separated by "; "
};

// The badge plates sit on the always-white page glyph, so their colours are the same in light
// and dark appearance and dark enough for white text in both.
constexpr Rule threadRules[] = {
    {":root", "color-scheme: light dark"},
    {"*", "box-sizing: border-box"},
    // The font family comes first, from the desktop: see buildStyleSheet.
    {"body", "font-size: 15px; color: CanvasText; background: Canvas; margin: 0; line-height: 1.42"},
    {"main", "width: 100%; max-width: 900px; padding: 0 18px 18px; overflow-x: hidden"},
    {".message",
     "background: Canvas; border: 1px solid color-mix(in srgb, CanvasText 14%, transparent); border-left: 2px solid "
     "color-mix(in srgb, CanvasText 18%, transparent); border-radius: 8px; margin: 0 0 8px; padding: 10px 10px 10px "
     "12px"},
    {".message.unread", "border-left-color: rgb(36, 99, 235)"},
    {".meta", "display: flex; gap: 12px; align-items: baseline; justify-content: space-between; margin-bottom: 9px"},
    {".meta > div", "min-width: 0"},
    {".sender", "font-weight: 700; overflow-wrap: anywhere"},
    {".date, .recipients, .placeholder", "color: color-mix(in srgb, CanvasText 58%, transparent); font-size: 13px"},
    {".date", "flex: 0 0 auto"},
    {".recipients", "margin-top: 2px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis"},
    // Each body is a box of its own: what it places absolutely is placed against it, and nothing
    // it holds paints outside it, over another message's sender or attachments.
    {".body", "overflow-wrap: anywhere; word-break: break-word; position: relative; contain: paint"},
    {".body img", "max-width: 100%; height: auto"},
    {".body table", "max-width: 100% !important"},
    {".body pre", "white-space: pre-wrap"},
    {".body blockquote",
     "margin: 8px 0; padding-left: 12px; border-left: 3px solid color-mix(in srgb, CanvasText 24%, transparent); "
     "color: color-mix(in srgb, CanvasText 70%, transparent)"},
    {".body p:first-child", "margin-top: 0"},
    {".body p:last-child", "margin-bottom: 0"},
    {":root",
     "--att-info: #1854cd; --att-danger: #c53030; --att-success: #0f7f5f; --att-warning: #9a5b00; --att-neutral: "
     "#525252"},
    {".attachments-section", "margin-top: 12px"},
    {".attachments-header", "display: flex; align-items: baseline; gap: 8px; margin-bottom: 10px"},
    {".attachments-title",
     "font-size: 13px; font-weight: 800; text-transform: uppercase; letter-spacing: 0.78px; border-bottom: 2px solid "
     "var(--att-info); padding-bottom: 4px"},
    {".attachments-summary", "color: color-mix(in srgb, CanvasText 58%, transparent); font-size: 12px"},
    {".attachment-grid", "display: grid; grid-template-columns: repeat(auto-fill, minmax(148px, 1fr)); gap: 10px"},
    {".attachment-card",
     "display: flex; flex-direction: column; align-items: center; gap: 6px; padding: 12px 10px; border: 1px solid "
     "color-mix(in srgb, CanvasText 14%, transparent); border-radius: 12px; background: Canvas; color: CanvasText; "
     "text-align: center; text-decoration: none; cursor: default"},
    {".attachment-card:hover",
     "background: color-mix(in srgb, CanvasText 6%, Canvas); border-color: color-mix(in srgb, CanvasText 26%, "
     "transparent)"},
    {".attachment-page",
     "position: relative; display: flex; align-items: center; justify-content: center; width: 44px; height: 56px; "
     "background: #fff; border: 1px solid rgba(0, 0, 0, 0.16); border-radius: 4px; clip-path: polygon(0 0, calc(100% - "
     "12px) 0, 100% 12px, 100% 100%, 0 100%)"},
    {".attachment-page::after",
     "content: \"\"; position: absolute; top: 0; right: 0; width: 12px; height: 12px; background: rgba(0, 0, 0, 0.14); "
     "clip-path: polygon(0 0, 100% 100%, 0 100%)"},
    {".attachment-badge",
     "padding: 3px 6px; border-radius: 4px; font-size: 10px; font-weight: 800; letter-spacing: 0.4px; text-transform: "
     "uppercase; color: #fff; background: var(--att-neutral)"},
    {".att-doc .attachment-badge, .att-ics .attachment-badge, .att-aud .attachment-badge, .att-vid .attachment-badge",
     "background: var(--att-info)"},
    {".att-pdf .attachment-badge", "background: var(--att-danger)"},
    {".att-xls .attachment-badge, .att-csv .attachment-badge", "background: var(--att-success)"},
    {".att-ppt .attachment-badge, .att-zip .attachment-badge", "background: var(--att-warning)"},
    {".attachment-name",
     "font-size: 11.5px; font-weight: 600; line-height: 1.25; overflow-wrap: anywhere; word-break: break-word; "
     "display: -webkit-box; -webkit-line-clamp: 4; -webkit-box-orient: vertical; overflow: hidden"},
    {".attachment-size", "color: color-mix(in srgb, CanvasText 58%, transparent); font-size: 11px"},
};

// Writes each rule as an indented block with one declaration per line: "margin: 8px 0;
// padding-left: 12px" becomes two lines, each closed with its own semicolon.
QString buildStyleSheet()
{
    QString css;
    for (const Rule &rule : threadRules) {
        // Recognizes the block of badge colours by its first declaration, so the note lands above
        // that block only while an "--att-" variable stands first in it.
        if (QLatin1String(rule.declarations).startsWith(QLatin1String("--att-")))
            css += QStringLiteral("    /* Badge plates sit on the always-white page glyph: the same in light and dark, "
                                  "dark enough for white text. */\n");
        css += QStringLiteral("    ") + QLatin1String(rule.selector) + QStringLiteral(" {\n");
        // The whole selector is compared, so ".body" and its descendants do not match. The font
        // family is known only at run time and cannot stand in the constexpr table.
        if (QLatin1String(rule.selector) == QLatin1String("body"))
            css += QStringLiteral("      font-family: ") + EmailReadingTheme::pageFontFamily() + QStringLiteral(";\n");
        for (const QString &declaration : QString::fromLatin1(rule.declarations).split(QStringLiteral("; ")))
            css += QStringLiteral("      ") + declaration + QStringLiteral(";\n");
        css += QStringLiteral("    }\n");
    }
    return css;
}

QString trimmed(const QString &text)
{
    return text.trimmed();
}

QString plainTextParagraph(const QString &text)
{
    // Escaping has to come before the line breaks are put in, or the <br> tags would be escaped
    // themselves. "a < b", a newline and "c" give "<p>a &lt; b<br>c</p>".
    QString escaped = EmailThreadRenderDocument::escapeHTMLText(text);
    escaped.replace(u'\n', QStringLiteral("<br>"));
    return QStringLiteral("<p>") + escaped + QStringLiteral("</p>");
}

// Picks the best body there is: HTML with tags is sanitized, an HTML part without a single tag is
// shown as plain text, and a missing or blank one gives way to the plain text part. The sanitized
// route is the only one on which a message's own markup enters the page unescaped.
EmailDisplayHTML renderMessageBody(const EmailMessageContent &content)
{
    if (content.htmlBody) {
        const QString html = trimmed(*content.htmlBody);
        // An HTML part of nothing but white space counts as absent; otherwise the message would
        // look empty although it may have plain text.
        if (!html.isEmpty())
            return containsHTMLTag(html) ? sanitizedDisplayBody(html)
                                         : EmailDisplayHTML{plainTextParagraph(html), {}, {}};
    }
    // The two empty fields are the direction and language, which plain text does not state.
    return {plainTextParagraph(content.plainText), {}, {}};
}

// The direction and language the message gave its whole body, for the element that holds it.
QString bodyHolderAttributes(const EmailDisplayHTML &body)
{
    // Each attribute brings its own leading space, so the result can follow the class attribute
    // directly, as in ` dir="rtl" lang="ar"`, and adds nothing when both are empty.
    QString attributes;
    if (!body.direction.isEmpty())
        attributes += QStringLiteral(" dir=\"") + EmailThreadRenderDocument::escapeHTMLAttribute(body.direction) + u'"';
    if (!body.language.isEmpty())
        attributes += QStringLiteral(" lang=\"") + EmailThreadRenderDocument::escapeHTMLAttribute(body.language) + u'"';
    return attributes;
}

// The whole card is one link whose address is made from both the message's and the attachment's
// id. The file name is used twice, escaped as an attribute for the tooltip and as text for the
// label, because the label is cut after four lines.
QString renderAttachmentCard(const EmailAttachmentProjection &attachment, const QString &messageID)
{
    const QString link = attachmentLinkURL(messageID, attachment.id);
    const EmailAttachmentFileType kind = EmailAttachmentFileType::resolve(attachment.fileName, attachment.contentType);
    QString size;
    // A size below 1 is taken as not known, and the card then has no size line at all.
    if (attachment.size >= 1)
        size = QStringLiteral("<span class=\"attachment-size\">")
            + EmailThreadRenderDocument::escapeHTMLText(EmailAttachmentFormatting::fileSizeLabel(attachment.size))
            + QStringLiteral("</span>");
    return QStringLiteral("<a class=\"attachment-card\" href=\"") + EmailThreadRenderDocument::escapeHTMLAttribute(link)
        + QStringLiteral("\" data-attachment-id=\"") + EmailThreadRenderDocument::escapeHTMLAttribute(attachment.id)
        + QStringLiteral("\" title=\"") + EmailThreadRenderDocument::escapeHTMLAttribute(attachment.fileName)
        + QStringLiteral("\"><span class=\"attachment-page ") + kind.cssClass()
        + QStringLiteral("\"><span class=\"attachment-badge\">")
        + EmailThreadRenderDocument::escapeHTMLText(kind.badgeLabel())
        + QStringLiteral("</span></span><span class=\"attachment-name\">")
        + EmailThreadRenderDocument::escapeHTMLText(attachment.fileName) + QStringLiteral("</span>") + size
        + QStringLiteral("</a>");
}

// Inline attachments get no card. When they are all there is, the result is empty and the article
// has no attachments heading either.
QString renderAttachmentsSection(const QList<EmailAttachmentProjection> &attachments, const QString &messageID)
{
    // Points into `attachments` and copies nothing, so the list must stay alive and unchanged
    // until the cards are made.
    QList<const EmailAttachmentProjection *> shown;
    for (const EmailAttachmentProjection &attachment : attachments)
        if (!attachment.isInline)
            shown.append(&attachment);
    if (shown.isEmpty())
        return {};
    qint64 total = 0;
    for (const EmailAttachmentProjection *attachment : shown) {
        // One unknown size makes the total 0: sizes of 1000, 0 and 500 give 0, not 1500, which
        // would pass off part of the sum as the whole.
        if (attachment->size < 1) {
            total = 0;
            break;
        }
        total += attachment->size;
    }
    QStringList cards;
    for (const EmailAttachmentProjection *attachment : shown)
        cards.append(renderAttachmentCard(*attachment, messageID));
    return QStringLiteral(
               "<section class=\"attachments-section\">\n  <header class=\"attachments-header\">\n    "
               "<span class=\"attachments-title\">Attachments</span>\n    <span class=\"attachments-summary\">")
        + EmailThreadRenderDocument::escapeHTMLText(EmailAttachmentFormatting::summaryLabel(shown.size(), total))
        + QStringLiteral("</span>\n  </header>\n  <div class=\"attachment-grid\">") + cards.join(u'\n')
        + QStringLiteral("</div>\n</section>");
}

// `content` is null as long as the message's body has not been fetched; the article then shows a
// preview in its place and no attachments. `isLoading` matters only in that case.
QString renderMessageArticle(const EmailMessageProjection &message, const EmailMessageContent *content, bool isLoading)
{
    QString article = QStringLiteral("<article class=\"message");
    // Added while the class attribute is still open; the quote that closes it follows below.
    if (message.isUnread)
        article += QStringLiteral(" unread");
    // Each header line carries its whole text as its title: a line cut at the card's edge shows
    // whole in the tooltip.
    const auto headerLine = [](const QString &cssClass, const QString &text) -> QString {
        return QStringLiteral("<div class=\"") + cssClass + QStringLiteral("\" title=\"")
            + EmailThreadRenderDocument::escapeHTMLAttribute(text) + QStringLiteral("\">")
            + EmailThreadRenderDocument::escapeHTMLText(text) + QStringLiteral("</div>");
    };
    article += QStringLiteral("\">\n  <header class=\"meta\">\n    <div>\n      ");
    article += headerLine(QStringLiteral("sender"), message.sender);
    article += QStringLiteral("\n      ");
    if (!message.recipients.isEmpty())
        article += headerLine(QStringLiteral("recipients"),
                              QStringLiteral("To: ") + message.recipients.join(QStringLiteral(", ")));
    article += QStringLiteral("\n      ");
    if (!message.ccRecipients.isEmpty())
        article += headerLine(QStringLiteral("recipients"),
                              QStringLiteral("Cc: ") + message.ccRecipients.join(QStringLiteral(", ")));
    article += QStringLiteral("\n    </div>\n    <time class=\"date\">");
    article += EmailThreadRenderDocument::escapeHTMLText(EmailThreadRenderDocument::formattedDate(message.receivedAt));
    // The section's tag is left open so that the body's direction and language can still be added.
    // Both branches must therefore write the ">" themselves.
    article += QStringLiteral("</time>\n  </header>\n  <section class=\"body\"");
    if (content) {
        const EmailDisplayHTML body = renderMessageBody(*content);
        article += bodyHolderAttributes(body) + u'>' + body.html;
    } else {
        article += u'>';
        const QString bodyPreview = message.bodyPreview.toString();
        // The preview of the body is preferred; if it is absent or blank, the snippet stands in,
        // even when that is empty too.
        const QString preview =
            message.bodyPreview && !trimmed(bodyPreview).isEmpty() ? trimmed(bodyPreview) : message.snippet.toString();
        article += QStringLiteral("<p class=\"placeholder\">") + EmailThreadRenderDocument::escapeHTMLText(preview)
            + QStringLiteral("</p>\n");
        if (isLoading)
            article += QStringLiteral("<p class=\"placeholder\">Full body is still loading.</p>");
    }
    article += QStringLiteral("</section>\n  ");
    article +=
        renderAttachmentsSection(content ? content->attachments : QList<EmailAttachmentProjection>(), message.id);
    article += QStringLiteral("\n</article>");
    return article;
}

// Puts the style sheet, the subject as the label of the main element, and the articles into one
// self-contained page. A message absent from `contents` is rendered all the same, as a
// placeholder.
QString renderThreadDocumentHTML(const EmailThreadProjection &thread,
                                 const ChunkedList<EmailMessageProjection> &messages,
                                 const QHash<QString, EmailMessageContent> &contents, const QSet<QString> &loading)
{
    QString page =
        QStringLiteral("<!doctype html>\n<html>\n<head>\n  <meta name=\"viewport\" content=\"width=device-width, "
                       "initial-scale=1\">\n  <style>\n")
        + EmailThreadRenderDocument::threadStyleSheet()
        + QStringLiteral("  </style>\n</head>\n<body>\n  <main aria-label=\"");
    page += EmailThreadRenderDocument::escapeHTMLAttribute(thread.subject.toString());
    page += QStringLiteral("\">\n    ");
    QStringList articles;
    articles.reserve(messages.size());
    for (const EmailMessageProjection &message : messages) {
        // The pointer handed on refers to the entry inside the hash; that holds because nothing
        // changes `contents` during the loop.
        const auto it = contents.constFind(message.id);
        articles.append(
            renderMessageArticle(message, it == contents.constEnd() ? nullptr : &*it, loading.contains(message.id)));
    }
    page += articles.join(u'\n');
    page += QStringLiteral("\n  </main>\n</body>\n</html>");
    return page;
}

} // namespace

// The order of steps matters: the id needs both the finished HTML and the list of missing
// messages, so they are filled in first.
EmailThreadRenderDocument::EmailThreadRenderDocument(const EmailThreadProjection &thread,
                                                     const ChunkedList<EmailMessageProjection> &messages,
                                                     const QHash<QString, EmailMessageContent> &contents,
                                                     const QSet<QString> &loading)
{
    for (const EmailMessageProjection &message : messages) {
        // The two lists are independent. A message being fetched for the first time is in both,
        // while one that already has content and is being loaded again is only in the loading
        // list.
        if (!contents.contains(message.id))
            missingMessageIDs.append(message.id);
        if (loading.contains(message.id))
            loadingMessageIDs.append(message.id);
    }
    html = renderThreadDocumentHTML(thread, messages, contents, loading);
    // Qt picks its global seed per process, so the hash, and with it the id, can be compared
    // within one run but is not fit for storing. The cast can make the number negative.
    const qint64 hash = static_cast<qint64>(qHash(html, QHashSeed::globalSeed()));
    // With thread "t1", hash 42 and messages "m2" and "m3" missing, the id is "t1:42:m2,m3"; with
    // none missing it ends in the colon. Any change to the rendered page, such as a message
    // becoming read, changes the hash and so normally the id.
    id = thread.id + u':' + QString::number(hash) + u':' + missingMessageIDs.join(u',');
    for (const EmailMessageProjection &message : messages) {
        const auto it = contents.constFind(message.id);
        if (it == contents.constEnd())
            continue;
        // Skips inline attachments by the same test as renderAttachmentsSection, so the index
        // covers the attachments that have a card. Keep the two in step, or a card could lack its
        // entry. The message is stored along with the attachment, so a lookup needs no search of
        // the thread.
        for (const EmailAttachmentProjection &attachment : it->attachments)
            if (!attachment.isInline)
                attachmentLinksByKey.insert(attachmentLinkKey(message.id, attachment.id),
                                            EmailThreadAttachmentLink{attachment, message});
    }
    threadID = thread.id;
    renderedMessageCount = messages.size();
}

// The separator is a control character not expected in ids. Without it, message "a" with
// attachment "bc" and message "ab" with attachment "c" would share the key "abc".
QString EmailThreadRenderDocument::attachmentLinkKey(const QString &messageID, const QString &attachmentID)
{
    return messageID + QChar(0x1F) + attachmentID;
}

// Escapes in a single pass over the input, so the "&" of an entity just written is not escaped
// again: "a&<b" gives "a&amp;&lt;b". Text that already holds entities is taken literally, so
// "&amp;" becomes "&amp;amp;" and the reader sees what the sender typed.
QString EmailThreadRenderDocument::escapeHTMLText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        // Surrogates come here as well, and both halves are copied in order, so characters outside
        // the basic plane survive.
        default: out += c;
        }
    }
    return out;
}

// Adds the single quote to what escapeHTMLText covers, so the result fits an attribute in either
// kind of quotes. The replacement has to come second: done first, the "&" of "&#39;" would be
// turned into "&amp;".
QString EmailThreadRenderDocument::escapeHTMLAttribute(const QString &text)
{
    QString out = escapeHTMLText(text);
    out.replace(u'\'', QStringLiteral("&#39;"));
    return out;
}

QString EmailThreadRenderDocument::threadStyleSheet()
{
    // Built on the first call and kept for the life of the process, so the font family stays the
    // one that was in force at that moment.
    static const QString css = buildStyleSheet();
    return css;
}

// Shows the moment in the reader's own time zone. The month name and the clock style follow the
// default locale, while the order of the date's parts and the word "at" are fixed.
QString EmailThreadRenderDocument::formattedDate(Date date)
{
    const QDateTime local = date.toDateTime().toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ")
        + locale.toString(local.time(), QLocale::ShortFormat);
}

} // namespace halvic
