#include "core/reading/EmailProviderThreadPresentation.h"

#include "core/model/MailProviderCloudName.h"

#include <QtCore/QSet>

#include <algorithm>

namespace halvic {

namespace {

EmailMessageProjection providerMessageProjection(const MailThreadResponse &response, const MailThreadMessage &message,
                                                 const QString &id, MailProvider provider)
{
    EmailMessageProjection projection;
    projection.id = id;
    projection.provider = provider;
    projection.accountId = response.accountId;
    projection.providerMessageId = message.providerMessageId;
    // A missing conversation id becomes empty text, which providerThreadIdentifier takes as a sign
    // to look at the other messages.
    projection.providerThreadId = message.threadId.value_or(QString());
    projection.sender = message.from;
    projection.recipients = message.to;
    projection.ccRecipients = message.cc;
    projection.subject = message.subject;
    // The preview is preferred here and the plain text is the fallback; the message content built
    // below prefers them the other way round.
    projection.snippet = message.preview ? *message.preview : message.plainText.value_or(QString());
    projection.bodyPreview = message.preview;
    // A message without a time gets the distant past, so it does not displace a dated one in the
    // search for the newest.
    projection.receivedAt = message.receivedAt ? Date::fromEpochMilliseconds(*message.receivedAt) : Date::distantPast();
    projection.hasAttachments = !message.attachments.isEmpty();
    // Attachments without a file name give no hint, so there can be fewer hints than attachments.
    for (const MailContentAttachment &attachment : message.attachments)
        if (attachment.fileName)
            projection.attachmentHints.append(*attachment.fileName);
    return projection;
}

QList<EmailAttachmentProjection> providerAttachmentProjections(const MailThreadMessage &message, const QString &id)
{
    QList<EmailAttachmentProjection> attachments;
    for (const MailContentAttachment &attachment : message.attachments) {
        EmailAttachmentProjection a;
        a.id = attachment.id;
        a.messageID = id;
        // Falls back to the attachment's own id, so a later download request has a key to send.
        a.providerAttachmentId = attachment.providerAttachmentId.value_or(attachment.id);
        a.fileName = attachment.fileName.value_or(QStringLiteral("attachment"));
        a.contentType = attachment.contentType.value_or(QStringLiteral("application/octet-stream"));
        a.size = attachment.size.value_or(0);
        a.isInline = attachment.isInline.value_or(false);
        attachments.append(a);
    }
    return attachments;
}

// The newest message's conversation, else the first one any message names.
QString providerThreadIdentifier(const EmailMessageProjection *newest, const QList<const MailThreadMessage *> &sources)
{
    // An id of nothing but spaces counts as missing, and the one returned is trimmed.
    if (newest && !newest->providerThreadId.trimmed().isEmpty())
        return newest->providerThreadId.trimmed();
    for (const MailThreadMessage *message : sources) {
        if (message->threadId)
            return *message->threadId;
    }
    return QStringLiteral("provider-thread");
}

QStringList providerThreadParticipants(const ChunkedList<EmailMessageProjection> &messages)
{
    QSet<QString> participantSet;
    for (const EmailMessageProjection &message : messages) {
        participantSet.insert(message.sender);
        for (const QString &r : message.recipients)
            participantSet.insert(r);
        for (const QString &r : message.ccRecipients)
            participantSet.insert(r);
    }
    // A set has no fixed order, so the names are sorted to give equal replies equal participant
    // lists.
    QStringList participants(participantSet.begin(), participantSet.end());
    std::sort(participants.begin(), participants.end());
    return participants;
}

} // namespace

EmailProviderThreadPresentation buildProviderThreadPresentation(const MailThreadResponse &response)
{
    const MailProvider provider = mailProviderForCloudName(response.provider);
    const Date fetchedAt = Date::fromEpochMilliseconds(response.fetchedAt);
    EmailProviderThreadPresentation presentation;
    QList<const MailThreadMessage *> sources;
    QSet<QString> seen;
    qint64 attachmentCount = 0;

    for (const MailThreadMessage &message : response.messages) {
        // Account a1 and message m7 of provider p give "provider:p:a1:m7". This id is also the key
        // of contents and the messageID of the attachments.
        const QString id = QStringLiteral("provider:") + response.provider + u':' + response.accountId + u':'
            + message.providerMessageId;
        if (seen.contains(id))
            continue;
        seen.insert(id);
        // Points into the reply, which the caller keeps alive for the whole call; the pointers are
        // not kept beyond it.
        sources.append(&message);
        const QList<EmailAttachmentProjection> attachments = providerAttachmentProjections(message, id);
        attachmentCount += attachments.size();
        const QString plainText = message.plainText ? *message.plainText : message.preview.value_or(QString());
        presentation.contents.insert(
            id, EmailMessageContent::make(id, plainText, message.htmlBody, attachments, fetchedAt));
        presentation.messages.append(providerMessageProjection(response, message, id, provider));
    }

    const EmailMessageProjection *newest = nullptr;
    // The comparison is strict, so on equal times the earlier entry stays: times 5, 9, 9 pick the
    // second message. The pointer leads into presentation.messages, which must not change while it
    // is in use.
    for (const EmailMessageProjection &message : presentation.messages)
        if (!newest || message.receivedAt > newest->receivedAt)
            newest = &message;
    const QString providerThreadId = providerThreadIdentifier(newest, sources);
    QStringList messageIDs;
    for (const EmailMessageProjection &message : presentation.messages)
        messageIDs.append(message.id);

    // With no messages, newest is null and the placeholder texts, an empty snippet and the distant
    // past are used. Unlike a message id, the thread id leaves out the provider's name: account a1
    // and conversation t3 give "provider:a1:t3".
    presentation.thread = EmailThreadProjection::make(
        QStringLiteral("provider:") + response.accountId + u':' + providerThreadId, provider, response.accountId,
        providerThreadId, newest ? newest->subject : QStringLiteral("(No subject)"),
        newest ? newest->sender : QStringLiteral("Unknown sender"), providerThreadParticipants(presentation.messages),
        newest ? newest->snippet : EmailUtf8Text(), messageIDs, newest ? newest->receivedAt : Date::distantPast(),
        false, false, {}, false);
    // Counts the attachments of the kept messages, inline ones included; those of a dropped repeat
    // are not in it.
    presentation.thread.attachmentCount = attachmentCount;
    return presentation;
}

} // namespace halvic
