// The one place where a cloud record becomes a local value: every message the sync passes
// receive and every body the workspace fetches goes through here.
#include "cloud/mail-records/MailMessageContent.h"
#include "cloud/mail-records/MailMessageDto.h"
#include "core/model/EmailMessageContent.h"
#include "core/model/EmailMessageProjection.h"
#include "core/model/MailProviderCloudName.h"

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Builds the stored label list: the record's own labels first, then up to two added ones, a
// default folder and the sent mode.
QStringList projectionLabels(const MailMessageDto &record)
{
    QStringList labels;
    if (record.labels) {
        // The two extra slots are for the "inbox" and "sent-mode:" labels that may be appended
        // below.
        labels.reserve(record.labels->size() + 2);
        // Lower-cased but not trimmed: the stored label keeps the provider's spacing, while
        // the rules below compare the normalised set.
        for (const QString &label : *record.labels)
            labels.append(label.toLower());
    }
    const QSet<QString> normalized = EmailMessageProjection::normalizedLabelSet(labels);
    const bool hasFolder = EmailMessageProjection::containsTrashLabel(normalized)
        || EmailMessageProjection::containsJunkLabel(normalized)
        || EmailMessageProjection::containsArchiveLabel(normalized)
        || EmailMessageProjection::containsSentLabel(normalized)
        || EmailMessageProjection::containsInboxLabel(normalized);
    // A message that matches no folder check is filed in the inbox: the single label "Work" ends
    // as "work", "inbox", and a record without labels as just "inbox".
    if (!hasFolder)
        labels.append(u"inbox"_s);
    // Added after the folder check, so the sent mode has no say in it; the value "Delayed" is
    // stored as "sent-mode:delayed".
    if (record.sentMode && !record.sentMode->isEmpty())
        labels.append(u"sent-mode:"_s + record.sentMode->toLower());
    return labels;
}

} // namespace

EmailMessageProjection EmailMessageProjection::fromCloudMessage(const MailMessageDto &record)
{
    EmailMessageProjection projection;
    projection.id = record.id;
    projection.provider = mailProviderForCloudName(record.provider);
    projection.accountId = record.accountId.value_or(QString());
    // Only an absent identifier falls back to the record's own id, here and for the thread below;
    // one that is present but empty is kept.
    projection.providerMessageId = record.providerMessageId.value_or(record.id);
    projection.inReplyToProviderMessageId = record.inReplyToProviderMessageId;
    projection.providerThreadId = record.threadId.value_or(record.id);
    projection.sender = record.from.value_or(QString());
    projection.recipients = record.to.value_or(QStringList());
    projection.ccRecipients = record.cc.value_or(QStringList());
    projection.subject = record.subject.value_or(QString());
    projection.snippet = record.preview.value_or(QString());
    // Stays optional, so a missing preview can still be told from an empty one, which `snippet`
    // above cannot do.
    projection.bodyPreview = record.preview;
    projection.receivedAt = Date::fromEpochMilliseconds(record.receivedAt);
    // A record that does not say whether it was read counts as unread.
    projection.isUnread = !record.isRead.value_or(false);
    projection.isFlagged = record.isFlagged.value_or(false);
    projection.labels = projectionLabels(record);
    // An explicit flag wins even over a list that disagrees with it. Without a flag the answer is
    // whether the list has entries; an absent list gives false.
    projection.hasAttachments = record.hasAttachments.value_or(record.attachments && !record.attachments->isEmpty());
    if (record.attachments) {
        for (const MailAttachmentDto &attachment : *record.attachments) {
            // Unnamed attachments are skipped, so there can be fewer hints than attachments and
            // their positions need not match.
            if (attachment.fileName)
                projection.attachmentHints.append(*attachment.fileName);
        }
    }
    return projection;
}

EmailMessageContent EmailMessageContent::fromCloudContent(const MailMessageContent &record, Date now)
{
    QList<EmailAttachmentProjection> attachments;
    attachments.reserve(record.attachments.size());
    for (const MailContentAttachment &entry : record.attachments) {
        EmailAttachmentProjection attachment;
        attachment.id = entry.id;
        // The entry's link to its message comes from the enclosing record, not from the entry.
        attachment.messageID = record.messageId;
        attachment.providerAttachmentId = entry.providerAttachmentId;
        attachment.fileName = entry.fileName.value_or(u"attachment"_s);
        attachment.contentType = entry.contentType.value_or(u"application/octet-stream"_s);
        attachment.size = entry.size.value_or(0);
        attachment.isInline = entry.isInline.value_or(false);
        attachments.append(std::move(attachment));
    }
    // A fetch time of zero or less counts as not recorded and `now` stands in for it; 1 is already
    // taken as a real time, one millisecond after the epoch.
    const Date fetchedAt = record.fetchedAt < 1 ? now : Date::fromEpochMilliseconds(record.fetchedAt);
    return make(record.messageId, record.plainText.value_or(QString()), record.htmlBody, std::move(attachments),
                fetchedAt);
}

} // namespace halvic
