/*
 * Converts a message body and its attachments between JSON and structs. The body's decoder runs
 * the attachment decoder on each element of the list, and encoding mirrors this. Only the
 * identifiers are read as plain required strings; the other fields are optional or have a default.
 */
#include "MailMessageContent.h"

#include "MailRecordJson.h"

using namespace Qt::StringLiterals;

namespace halvic {

MailContentAttachment MailContentAttachment::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailContentAttachment attachment;
    attachment.id = r.string(u"id"_s);
    attachment.providerAttachmentId = r.optionalString(u"providerAttachmentId"_s);
    attachment.fileName = r.optionalString(u"fileName"_s);
    attachment.contentType = r.optionalString(u"contentType"_s);
    attachment.size = r.optionalInt64(u"size"_s);
    attachment.isInline = r.optionalBoolean(u"isInline"_s);
    return attachment;
}

QJsonObject MailContentAttachment::toJson() const
{
    QJsonObject o{{u"id"_s, id}};
    json::insertOptional(o, u"providerAttachmentId"_s, providerAttachmentId);
    json::insertOptional(o, u"fileName"_s, fileName);
    json::insertOptional(o, u"contentType"_s, contentType);
    json::insertOptional(o, u"size"_s, size, json::fromInt64);
    json::insertOptional(o, u"isInline"_s, isInline, mailjson::fromBool);
    return o;
}

MailMessageContent MailMessageContent::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailMessageContent content;
    content.messageId = r.string(u"messageId"_s);
    content.plainText = r.optionalString(u"plainText"_s);
    content.htmlBody = r.optionalString(u"htmlBody"_s);
    // A missing list becomes an empty one, so a body without the key and a body with no
    // attachments look the same after decoding.
    content.attachments =
        r.withDefault(u"attachments"_s, mailjson::recordsOf<MailContentAttachment>(), QList<MailContentAttachment>());
    // toEpochMilliseconds is stricter than json::toInt64: it also refuses whole numbers outside
    // the supported time range. A missing time becomes 0, and toJson then writes that 0.
    content.fetchedAt = r.withDefault(u"fetchedAt"_s, mailjson::toEpochMilliseconds, qint64(0));
    return content;
}

QJsonObject MailMessageContent::toJson() const
{
    QJsonObject o{{u"messageId"_s, messageId},
                  {u"attachments"_s, mailjson::fromRecords(attachments)},
                  {u"fetchedAt"_s, fetchedAt}};
    json::insertOptional(o, u"plainText"_s, plainText);
    json::insertOptional(o, u"htmlBody"_s, htmlBody);
    return o;
}

} // namespace halvic
