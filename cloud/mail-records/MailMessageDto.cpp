/*
 * Converts message summaries and their attachment entries between JSON and structs. Most fields
 * are optionals, so a key the cloud left out stays distinct from false, empty text or an empty
 * list. Three fields take a default instead: the two times and the state. The page decoders in
 * MailMessageListResponse.cpp call the message decoder once for each element they keep.
 */
#include "MailMessageDto.h"

#include "MailRecordJson.h"

using namespace Qt::StringLiterals;

namespace halvic {

MailAttachmentDto MailAttachmentDto::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailAttachmentDto attachment;
    attachment.id = r.string(u"id"_s);
    attachment.fileName = r.optionalString(u"fileName"_s);
    attachment.contentType = r.optionalString(u"contentType"_s);
    attachment.size = r.optionalInt64(u"size"_s);
    attachment.isInline = r.optionalBoolean(u"isInline"_s);
    return attachment;
}

QJsonObject MailAttachmentDto::toJson() const
{
    QJsonObject o{{u"id"_s, id}};
    json::insertOptional(o, u"fileName"_s, fileName);
    json::insertOptional(o, u"contentType"_s, contentType);
    json::insertOptional(o, u"size"_s, size, json::fromInt64);
    json::insertOptional(o, u"isInline"_s, isInline, mailjson::fromBool);
    return o;
}

MailMessageDto MailMessageDto::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailMessageDto message;
    message.id = r.string(u"id"_s);
    message.accountId = r.optionalString(u"accountId"_s);
    message.provider = r.optionalString(u"provider"_s);
    message.providerMessageId = r.optionalString(u"providerMessageId"_s);
    message.inReplyToProviderMessageId = r.optionalString(u"inReplyToProviderMessageId"_s);
    message.threadId = r.optionalString(u"threadId"_s);
    message.from = r.optionalString(u"from"_s);
    message.to = r.optionalStringList(u"to"_s);
    message.cc = r.optionalStringList(u"cc"_s);
    message.bcc = r.optionalStringList(u"bcc"_s);
    message.subject = r.optionalString(u"subject"_s);
    message.preview = r.optionalString(u"preview"_s);
    // A time outside the supported range makes this conversion throw. The page decoders look at
    // receivedAt beforehand and leave such a message out, so the error reaches only those who
    // decode a message directly.
    message.receivedAt = r.withDefault(u"receivedAt"_s, mailjson::toEpochMilliseconds, qint64(0));
    // This time is read as a plain integer, without the range check applied to receivedAt.
    message.updatedAt = r.withDefault(u"updatedAt"_s, json::toInt64, qint64(0));
    // No default is given for the flags: turning an absent one into false would state that the
    // message is unread or unflagged when the cloud did not say.
    message.isRead = r.optionalBoolean(u"isRead"_s);
    message.isFlagged = r.optionalBoolean(u"isFlagged"_s);
    message.hasAttachments = r.optionalBoolean(u"hasAttachments"_s);
    // Unlike the list in MailMessageContent, this one stays absent when the key is missing, so
    // "not told" differs from "no attachments".
    message.attachments = r.optional(u"attachments"_s, mailjson::recordsOf<MailAttachmentDto>());
    message.labels = r.optionalStringList(u"labels"_s);
    message.sentMode = r.optionalString(u"sentMode"_s);
    // The decoder alone supplies "active"; a summary built in code has an empty state until one is
    // set.
    message.state = r.withDefault(u"state"_s, json::toString, u"active"_s);
    return message;
}

QJsonObject MailMessageDto::toJson() const
{
    // These four keys are written every time, so a summary decoded without times is written with 0
    // for both.
    QJsonObject o{{u"id"_s, id}, {u"receivedAt"_s, receivedAt}, {u"updatedAt"_s, updatedAt}, {u"state"_s, state}};
    json::insertOptional(o, u"accountId"_s, accountId);
    json::insertOptional(o, u"provider"_s, provider);
    json::insertOptional(o, u"providerMessageId"_s, providerMessageId);
    json::insertOptional(o, u"inReplyToProviderMessageId"_s, inReplyToProviderMessageId);
    json::insertOptional(o, u"threadId"_s, threadId);
    json::insertOptional(o, u"from"_s, from);
    json::insertOptional(o, u"to"_s, to, json::fromStringList);
    json::insertOptional(o, u"cc"_s, cc, json::fromStringList);
    json::insertOptional(o, u"bcc"_s, bcc, json::fromStringList);
    json::insertOptional(o, u"subject"_s, subject);
    json::insertOptional(o, u"preview"_s, preview);
    json::insertOptional(o, u"isRead"_s, isRead, mailjson::fromBool);
    json::insertOptional(o, u"isFlagged"_s, isFlagged, mailjson::fromBool);
    json::insertOptional(o, u"hasAttachments"_s, hasAttachments, mailjson::fromBool);
    // The element type is spelled out because a function template passed as an argument has no
    // call from which to deduce it.
    json::insertOptional(o, u"attachments"_s, attachments, mailjson::fromRecords<MailAttachmentDto>);
    json::insertOptional(o, u"labels"_s, labels, json::fromStringList);
    json::insertOptional(o, u"sentMode"_s, sentMode);
    return o;
}

} // namespace halvic
