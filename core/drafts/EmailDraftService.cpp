/*
 * Builds draft work items from three sources: nothing but an account, a mail thread, or a draft
 * item already prepared elsewhere. For a thread, composition sorts the messages newest first,
 * derives recipients and subject from the newest one, and writes the quoted text twice, as plain
 * text and as HTML. The helpers above it pick the best available body for each message, falling
 * back from fetched content to preview to snippet. Recipient comparison goes through addressKey,
 * so differing spellings of one address count as the same. The service code here keeps no state
 * beyond its compiled expressions.
 */
#include "EmailDraftService.h"

#include "cloud/mail-records/MailDraftItem.h"
#include "core/text/EmailHTMLSanitizer.h"
#include "core/text/EmailPlainText.h"
#include "foundation/Uuid.h"

#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Every expression is compiled once per process; one that cannot be built is null and the step
// that uses it is left out.
const QRegularExpression *compiled(const QRegularExpression &expression)
{
    // The returned pointer outlives the call because the callers pass function-local statics.
    return expression.isValid() ? &expression : nullptr;
}

// The dot has to match line breaks too, since a body or head element normally spans many lines.
constexpr auto documentOptions =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;

const QRegularExpression *bodyRegex()
{
    // The lazy group ends at the first closing tag and holds only what stands between the tags.
    static const QRegularExpression expression(u"<body[^>]*>(.*?)</body>"_s, documentOptions);
    return compiled(expression);
}

const QRegularExpression *doctypeRegex()
{
    static const QRegularExpression expression(u"<!doctype[^>]*>"_s, QRegularExpression::CaseInsensitiveOption);
    return compiled(expression);
}

const QRegularExpression *headRegex()
{
    static const QRegularExpression expression(u"<head[^>]*>.*?</head>"_s, documentOptions);
    return compiled(expression);
}

const QRegularExpression *documentTagRegex()
{
    // Matches the tags alone, opening or closing, so removing them keeps the content between them.
    static const QRegularExpression expression(u"</?(?:html|body)[^>]*>"_s, QRegularExpression::CaseInsensitiveOption);
    return compiled(expression);
}

QString escaped(const QString &text)
{
    // The ampersand goes first. Replaced last, it would also hit the entities just written: "<"
    // would become "&lt;" and then "&amp;lt;".
    QString result = text;
    result.replace(u'&', u"&amp;"_s);
    result.replace(u'<', u"&lt;"_s);
    result.replace(u'>', u"&gt;"_s);
    result.replace(u'"', u"&quot;"_s);
    return result;
}

QString escapedWithLineBreaks(const QString &text)
{
    // Escaping comes before the line breaks are turned into tags; the other way round the tags
    // themselves would be escaped and shown as text.
    return escaped(text).replace(u'\n', u"<br>"_s);
}

// The date of a quote header: the locale's long date without its weekday and with abbreviated
// month names, then its short time, in the user's time zone.
QString quoteDateText(Date date)
{
    const QLocale locale;
    const QDateTime local = date.toDateTime().toLocalTime();
    // Four d's are the full weekday name, removed together with the punctuation and spaces after
    // it, while the shorter day-of-month field stays. "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy"
    // and then "MMM d, yyyy". The later trim covers formats that put the weekday last.
    static const QRegularExpression weekday(u"d{4}[,.\\s]*"_s);
    QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    dateFormat.remove(weekday);
    dateFormat.replace(u"MMMM"_s, u"MMM"_s);
    return locale.toString(local.date(), dateFormat.trimmed()) + u", "_s
        + locale.toString(local.time(), QLocale::ShortFormat);
}

// The body fragment of an HTML document, sanitised for display. The body is found before
// sanitising: the sanitiser drops the html, head and body tags but keeps what the head holds
// (a title), which a quote has no use for.
QString bodyFragment(const QString &html)
{
    QString fragment = html;
    if (const QRegularExpression *body = bodyRegex()) {
        const QRegularExpressionMatch match = body->match(fragment);
        // Without a body element the whole input goes on, and strippedDocumentHTML still removes a
        // doctype, a head and stray document tags.
        if (match.hasMatch() && match.lastCapturedIndex() >= 1)
            fragment = match.captured(1);
    }
    return sanitizedDisplayHTML(EmailDraftService::strippedDocumentHTML(fragment)).trimmed();
}

QString plainTextOf(const QString &html)
{
    return plainText(html).trimmed();
}

// One quoted message, ready for both output forms. htmlBody is set only when something is left of
// the HTML after sanitising; otherwise quoteBlockHTML builds its markup from plainTextBody.
struct QuotedThreadSource
{
    QString sender;
    QString dateText;
    QString plainTextBody;
    std::optional<QString> htmlBody;
};

ChunkedList<EmailMessageProjection> newestFirst(ChunkedList<EmailMessageProjection> messages)
{
    messages.stableSort([](const auto &a, const auto &b) {
        // Messages received at the same time are ordered by id, so the choice of the newest
        // message and the order of the quotes do not depend on the input order.
        if (a.receivedAt != b.receivedAt)
            return a.receivedAt > b.receivedAt;
        return a.id < b.id;
    });
    return messages;
}

// Null means no content is held for the message. The pointer refers into the hash, so it is valid
// only while the hash exists unchanged.
const EmailMessageContent *contentOf(const EmailMessageProjection &message,
                                     const QHash<QString, EmailMessageContent> &contents)
{
    const auto found = contents.constFind(message.id);
    return found == contents.cend() ? nullptr : &found.value();
}

QList<QuotedThreadSource> quotedThreadSources(const EmailThreadProjection &thread,
                                              const ChunkedList<EmailMessageProjection> &sortedMessages,
                                              const QHash<QString, EmailMessageContent> &contents)
{
    QList<QuotedThreadSource> sources;
    for (const EmailMessageProjection &message : sortedMessages) {
        const EmailMessageContent *content = contentOf(message, contents);
        // The first source that yields text wins: fetched plain text, text taken from the fetched
        // HTML, the preview, then the snippet. A message whose plain text is only spaces and whose
        // HTML reads "Hello" is quoted as "Hello".
        QString body;
        if (content) {
            body = content->plainText.trimmed();
            if (body.isEmpty() && content->htmlBody)
                body = plainTextOf(*content->htmlBody);
        }
        if (body.isEmpty() && message.bodyPreview)
            body = plainTextOf(message.bodyPreview.toString());
        if (body.isEmpty())
            body = message.snippet.toString().trimmed();
        // A message without any text is left out rather than quoted as an empty block.
        if (body.isEmpty())
            continue;

        QuotedThreadSource source;
        source.sender = message.sender.trimmed();
        if (source.sender.isEmpty())
            source.sender = thread.sender;
        source.dateText = quoteDateText(message.receivedAt);
        source.plainTextBody = body;
        // Only fetched HTML is used for the rich quote; a body that came from the preview or
        // snippet is rendered from its plain text.
        if (content && content->htmlBody && !content->htmlBody->trimmed().isEmpty()) {
            const QString fragment = bodyFragment(*content->htmlBody).trimmed();
            if (!fragment.isEmpty())
                source.htmlBody = fragment;
        }
        sources.append(source);
    }
    // Keeps the list from ever being empty: with no quotable message, the thread's own sender,
    // date and snippet form a single quote.
    if (sources.isEmpty())
        sources.append({thread.sender, quoteDateText(thread.newestMessageAt), thread.snippet.toString(), std::nullopt});
    return sources;
}

QString quoteHeader(const QuotedThreadSource &source)
{
    return u"On "_s + source.dateText + u", "_s + source.sender + u" wrote:"_s;
}

QString quoteBlockHTML(const QuotedThreadSource &source)
{
    // The fragment in htmlBody is markup already and goes in as it is, whereas plain text must be
    // escaped first.
    const QString inner =
        source.htmlBody ? *source.htmlBody : u"<p>"_s + escapedWithLineBreaks(source.plainTextBody) + u"</p>"_s;
    return u"<blockquote>\n<p>"_s + escaped(quoteHeader(source)) + u"</p>\n"_s + inner + u"\n</blockquote>"_s;
}

// Follows the same order of fallbacks as the reply quotes, but for one message and ending at the
// thread's snippet. Both pointers may be null: without a message the snippet is returned at once.
QString forwardPlainText(const EmailThreadProjection &thread, const EmailMessageProjection *message,
                         const EmailMessageContent *content)
{
    if (message) {
        if (content) {
            const QString plain = content->plainText.trimmed();
            if (!plain.isEmpty())
                return plain;
            if (content->htmlBody && !content->htmlBody->trimmed().isEmpty()) {
                const QString text = plainTextOf(*content->htmlBody);
                if (!text.isEmpty())
                    return text;
            }
        }
        const QString preview = message->bodyPreview.toString();
        if (message->bodyPreview && !preview.trimmed().isEmpty()) {
            const QString text = plainTextOf(preview);
            if (!text.isEmpty())
                return text;
        }
        const QString snippet = message->snippet.toString().trimmed();
        if (!snippet.isEmpty())
            return snippet;
    }
    return thread.snippet.toString();
}

QString forwardHTML(const EmailMessageContent *content, const QString &plainBody)
{
    // The fragment is tested again after sanitising, because HTML that held only removed markup
    // leaves nothing; the plain body then takes its place.
    if (content && content->htmlBody && !content->htmlBody->trimmed().isEmpty()) {
        const QString fragment = bodyFragment(*content->htmlBody).trimmed();
        if (!fragment.isEmpty())
            return fragment;
    }
    return u"<p>"_s + escapedWithLineBreaks(plainBody) + u"</p>"_s;
}

// The form in which recipients are compared: the bare address in lower case, so a display name or
// different capitals do not make a second recipient.
QString addressKey(const QString &text)
{
    return EmailDraftService::recipientAddress(text).toLower();
}

} // namespace

const QRegularExpression *EmailDraftService::emailAddressRegex()
{
    // The pattern is not anchored, so it finds an address inside a longer text such as a display
    // name followed by the address in angle brackets.
    static const QRegularExpression expression(u"[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}"_s,
                                               QRegularExpression::CaseInsensitiveOption);
    return compiled(expression);
}

QString EmailDraftService::recipientAddress(const QString &text)
{
    const QRegularExpression *pattern = emailAddressRegex();
    if (pattern && text.contains(u'@')) {
        const QRegularExpressionMatch match = pattern->match(text);
        if (match.hasMatch()) {
            QString address = match.captured(0);
            const auto isEdge = [](QChar c) { return c == u'<' || c == u'>' || c == u' '; };
            qsizetype start = 0;
            qsizetype end = address.size();
            while (start < end && isEdge(address.at(start)))
                ++start;
            while (end > start && isEdge(address.at(end - 1)))
                --end;
            address = address.mid(start, end - start).trimmed();
            if (!address.isEmpty())
                return address;
        }
    }
    // Text in which no address is found is returned trimmed, so such recipients can still be
    // compared with each other.
    return text.trimmed();
}

// The id follows from kind and thread alone, which gives each thread one composition per kind and
// lets reopenableComposition find it again without a stored link.
QString EmailDraftService::compositionID(EmailCompositionKind kind, const QString &threadID)
{
    return u"draft:"_s + toRaw(kind) + u':' + threadID;
}

std::optional<EmailDraftWorkItem> EmailDraftService::reopenableComposition(EmailCompositionKind kind,
                                                                           const QString &threadID,
                                                                           const QList<EmailDraftWorkItem> &drafts)
{
    const QString id = compositionID(kind, threadID);
    const auto found = std::find_if(drafts.cbegin(), drafts.cend(), [&](const auto &draft) { return draft.id == id; });
    // A sent draft counts as none, so the caller does not get a finished message back for editing.
    if (found == drafts.cend() || found->status == EmailDraftStatus::sent)
        return std::nullopt;
    return *found;
}

QString EmailDraftService::compositionSubject(const QString &subject, EmailCompositionKind kind)
{
    // A prefix is added only when the subject does not already start with it: "Plan" becomes "Re:
    // Plan" and stays so on the next reply, while forwarding "Re: Plan" gives "Fwd: Re: Plan". The
    // comparison is case-sensitive.
    switch (kind) {
    case EmailCompositionKind::newMessage: return subject;
    case EmailCompositionKind::forward: return subject.startsWith(u"Fwd:"_s) ? subject : u"Fwd: "_s + subject;
    case EmailCompositionKind::reply:
    case EmailCompositionKind::replyAll:
    case EmailCompositionKind::preparedReply: return subject.startsWith(u"Re:"_s) ? subject : u"Re: "_s + subject;
    }
    Q_UNREACHABLE();
    return subject;
}

QStringList EmailDraftService::uniqueRecipients(const QStringList &candidates, const QStringList &excluding)
{
    // Seeding the set with the exclusions lets one lookup reject both excluded addresses and
    // duplicates. Candidates A, B, a with B excluded leave just A, in its first spelling and
    // original position.
    QSet<QString> seen;
    for (const QString &excluded : excluding)
        seen.insert(addressKey(excluded));
    QStringList result;
    for (const QString &candidate : candidates) {
        const QString trimmed = candidate.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QString key = addressKey(trimmed);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result.append(trimmed);
    }
    return result;
}

QString EmailDraftService::strippedDocumentHTML(const QString &html)
{
    QString result = html;
    // The head is removed with its content, the html and body elements lose only their tags. An
    // expression that is null is skipped and the others still apply.
    for (const QRegularExpression *expression : {doctypeRegex(), headRegex(), documentTagRegex()}) {
        if (expression)
            result.remove(*expression);
    }
    return result.trimmed();
}

EmailDraftWorkItem EmailDraftService::newComposition(MailProvider provider, const QString &accountId, Date now) const
{
    EmailDraftWorkItem draft;
    draft.id = u"draft:new:"_s + newUuidString();
    // No thread exists yet, so a generated id stands in for it, separate from the draft's own id.
    draft.sourceThreadID = u"new:"_s + newUuidString();
    draft.kind = EmailCompositionKind::newMessage;
    draft.provider = provider;
    draft.accountId = accountId;
    draft.htmlBody = u"<p></p>"_s;
    draft.contextSummary = u"New user-authored message."_s;
    draft.status = EmailDraftStatus::prepared;
    draft.updatedAt = now;
    return draft;
}

EmailDraftWorkItem EmailDraftService::composition(EmailCompositionKind kind, const EmailThreadProjection &thread,
                                                  const ChunkedList<EmailMessageProjection> &messages,
                                                  const QHash<QString, EmailMessageContent> &contents,
                                                  const std::optional<QString> &accountAddress, Date now) const
{
    // The sorted copy has to stay alive for the whole method, because newest points into it.
    const ChunkedList<EmailMessageProjection> sorted = newestFirst(messages);
    const EmailMessageProjection *newest = sorted.isEmpty() ? nullptr : &sorted.first();
    const EmailMessageContent *newestContent = newest ? contentOf(*newest, contents) : nullptr;

    EmailDraftWorkItem draft;
    draft.id = compositionID(kind, thread.id);
    draft.sourceThreadID = thread.id;
    // A thread without messages leaves both source message ids unset; sender, recipients and quote
    // then come from the thread itself.
    if (newest) {
        draft.sourceMessageID = newest->id;
        draft.sourceProviderMessageID = newest->providerMessageId.toString();
    }
    draft.sourceProviderThreadID = thread.providerThreadId;
    draft.kind = kind;
    draft.provider = thread.provider;
    draft.accountId = thread.accountId;
    draft.subject = compositionSubject(thread.subject.toString(), kind);
    draft.contextSummary = u"User-authored "_s + label(kind).toLower() + u" for "_s + thread.subject.toString() + u'.';
    draft.status = EmailDraftStatus::prepared;
    draft.updatedAt = now;

    QString sender = newest ? newest->sender.trimmed() : QString();
    if (sender.isEmpty())
        sender = thread.sender;
    // The account's own address is kept out of the recipients. When it is not known, nothing is
    // excluded.
    const QStringList exclusions = accountAddress ? QStringList{*accountAddress} : QStringList{};

    switch (kind) {
    case EmailCompositionKind::reply:
    case EmailCompositionKind::preparedReply: draft.to = uniqueRecipients({sender}, exclusions); break;
    case EmailCompositionKind::replyAll: {
        const QStringList recipients = newest ? newest->recipients : thread.participants;
        draft.to = uniqueRecipients(QStringList{sender} + recipients, exclusions);
        // With only the account itself in the conversation, the exclusions empty the list; the
        // sender is put back so that the reply has a recipient.
        if (draft.to.isEmpty())
            draft.to = {sender};
        const QStringList copies = newest ? newest->ccRecipients : QStringList{};
        // Excluding To as well keeps an address from appearing in both lists. For account A and a
        // message from B to A and C with copies to D and C, To becomes B, C and Cc becomes D.
        draft.cc = uniqueRecipients(copies, exclusions + draft.to);
        break;
    }
    case EmailCompositionKind::forward:
    case EmailCompositionKind::newMessage: break;
    }

    switch (kind) {
    case EmailCompositionKind::newMessage: draft.htmlBody = u"<p></p>"_s; break;
    case EmailCompositionKind::reply:
    case EmailCompositionKind::replyAll:
    case EmailCompositionKind::preparedReply: {
        // Replies quote every message that has text, newest first, and both bodies are built from
        // the same sources so that they match.
        const QList<QuotedThreadSource> sources = quotedThreadSources(thread, sorted, contents);
        QStringList plainQuotes;
        QStringList htmlQuotes;
        for (const QuotedThreadSource &source : sources) {
            plainQuotes.append(quoteHeader(source) + u'\n' + source.plainTextBody);
            htmlQuotes.append(quoteBlockHTML(source));
        }
        // The leading blank lines, like the empty paragraph in the HTML, leave room above the
        // quotes for the user's own text.
        draft.plainText = u"\n\n"_s + plainQuotes.join(u"\n\n"_s);
        draft.htmlBody = u"<p></p>\n"_s + htmlQuotes.join(u'\n');
        break;
    }
    case EmailCompositionKind::forward: {
        // A forward carries only the newest message, and its plain body doubles as the fallback
        // for the HTML form.
        const QString plainBody = forwardPlainText(thread, newest, newestContent);
        draft.plainText = u"\n\nForwarded message:\nFrom: "_s + sender + u"\nSubject: "_s + thread.subject.toString()
            + u"\n\n"_s + plainBody;
        // Sender and subject are plain text and need escaping here; forwardHTML already returns
        // markup.
        draft.htmlBody = u"<p></p>\n<hr>\n<p><strong>Forwarded message</strong><br>From: "_s + escaped(sender)
            + u"<br>Subject: "_s + escaped(thread.subject.toString()) + u"</p>\n<blockquote>"_s
            + forwardHTML(newestContent, plainBody) + u"</blockquote>"_s;
        break;
    }
    }
    return draft;
}

EmailDraftWorkItem EmailDraftService::preparedDraft(const MailDraftItem &item, MailProvider provider) const
{
    // An item is accepted only with a non-empty account id, fetched content, the status "draft"
    // and a provider revision. Missing any one of them raises the same error, and the code below
    // relies on the account id being present.
    if (!item.accountId || item.accountId->isEmpty() || !item.contentFetched || item.status != u"draft"_s
        || !item.providerRevision)
        throw EmailDraftServiceError::sourceAccountRequired();

    EmailDraftWorkItem draft;
    draft.id = item.id;
    // An item that answers no message uses its own id as the thread id, so the field is filled
    // either way.
    draft.sourceThreadID = item.replyToEmailId.value_or(item.id);
    draft.sourceMessageID = item.replyToEmailId;
    // Any kind other than these three, including one not known here, is treated as a prepared
    // reply.
    if (item.kind == u"new"_s)
        draft.kind = EmailCompositionKind::newMessage;
    else if (item.kind == u"replyAll"_s)
        draft.kind = EmailCompositionKind::replyAll;
    else if (item.kind == u"forward"_s)
        draft.kind = EmailCompositionKind::forward;
    else
        draft.kind = EmailCompositionKind::preparedReply;
    draft.provider = provider;
    draft.accountId = *item.accountId;
    draft.to = item.to;
    draft.cc = item.cc;
    draft.bcc = item.bcc;
    draft.subject = item.subject;
    // The given text takes precedence and is derived from the HTML only when absent; with neither,
    // the plain text keeps its default.
    if (item.bodyText)
        draft.plainText = *item.bodyText;
    else if (item.bodyHtml)
        draft.plainText = plainText(*item.bodyHtml);
    draft.htmlBody = item.bodyHtml;
    for (const MailAttachmentUpload &upload : item.attachments) {
        EmailDraftAttachment attachment;
        // The upload id serves as the attachment's identity as well as the reference to the
        // uploaded file.
        attachment.id = upload.uploadId;
        attachment.fileName = upload.fileName;
        attachment.contentType = upload.contentType;
        attachment.size = upload.size;
        attachment.uploadId = upload.uploadId;
        draft.attachments.append(attachment);
    }
    draft.providerDraftID = item.id;
    draft.providerRevision = item.providerRevision;
    draft.contextSummary = u"Prepared by Zovo. Review the recipients, message, and attachments before sending."_s;
    draft.status = EmailDraftStatus::prepared;
    // Set only on this path; the other two builders leave the flag at its default.
    draft.requiresApproval = true;
    // The timestamp is in milliseconds and is converted to double before dividing, which keeps the
    // fraction: 1500 becomes 1.5 seconds.
    draft.updatedAt = Date::fromSecondsSince1970(static_cast<double>(item.updatedAt) / 1000.0);
    return draft;
}

} // namespace halvic
