/*
 * Turns fetched message bodies and their attachment records into JSON and back, and tells whether
 * an attachment is a calendar invitation. Decoding a body passes each entry of its attachment list
 * to the attachment decoder, and encoding a body calls the attachment encoder in the same way. The
 * two directions share nothing but the key names, so a key changed in one must change in the
 * other.
 */
#include "EmailMessageContent.h"

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

// The file name decides first: "Invite.ICS" counts whatever its content type says. Without that
// ending, the lowercased type has to equal one of four names in full.
bool EmailAttachmentProjection::isCalendarInvite() const
{
    if (fileName.toLower().endsWith(u".ics"_s))
        return true;
    // Parameters are deliberately not stripped: "text/calendar; method=REQUEST" alone is not taken
    // as an invitation.
    const QString type = contentType.toLower();
    return type == u"text/calendar"_s || type == u"application/ics"_s || type == u"application/calendar"_s
        || type == u"text/x-vcalendar"_s;
}

EmailAttachmentProjection EmailAttachmentProjection::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    EmailAttachmentProjection attachment;
    attachment.id = reader.string(u"id"_s);
    attachment.messageID = reader.string(u"messageID"_s);
    // Read as optional to match insertOptional in toJson, so an attachment can be decoded without
    // a provider id.
    attachment.providerAttachmentId = reader.optionalString(u"providerAttachmentId"_s);
    attachment.fileName = reader.string(u"fileName"_s);
    attachment.contentType = reader.string(u"contentType"_s);
    attachment.size = reader.int64(u"size"_s);
    attachment.isInline = reader.boolean(u"isInline"_s);
    return attachment;
}

QJsonObject EmailAttachmentProjection::toJson() const
{
    QJsonObject object;
    object.insert(u"id"_s, id);
    object.insert(u"messageID"_s, messageID);
    json::insertOptional(object, u"providerAttachmentId"_s, providerAttachmentId);
    object.insert(u"fileName"_s, fileName);
    object.insert(u"contentType"_s, contentType);
    object.insert(u"size"_s, size);
    object.insert(u"isInline"_s, isInline);
    return object;
}

EmailMessageContent EmailMessageContent::make(QString messageID, QString plainText, std::optional<QString> htmlBody,
                                              QList<EmailAttachmentProjection> attachments, Date fetchedAt)
{
    EmailMessageContent content;
    // Copied before the next line moves messageID away; in the other order id would be built from
    // a moved-from string.
    content.id = messageID;
    content.messageID = std::move(messageID);
    content.plainText = std::move(plainText);
    content.htmlBody = std::move(htmlBody);
    content.attachments = std::move(attachments);
    content.fetchedAt = fetchedAt;
    return content;
}

EmailMessageContent EmailMessageContent::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    EmailMessageContent content;
    content.id = reader.string(u"id"_s);
    content.messageID = reader.string(u"messageID"_s);
    content.plainText = reader.string(u"plainText"_s);
    content.htmlBody = reader.optionalString(u"htmlBody"_s);
    content.attachments = reader.required(u"attachments"_s, json::listOf(&EmailAttachmentProjection::fromJson));
    content.fetchedAt = reader.date(u"fetchedAt"_s);
    return content;
}

QJsonObject EmailMessageContent::toJson() const
{
    QJsonObject object;
    object.insert(u"id"_s, id);
    object.insert(u"messageID"_s, messageID);
    object.insert(u"plainText"_s, plainText);
    json::insertOptional(object, u"htmlBody"_s, htmlBody);
    // Inserted even when the list is empty, because fromJson reads this key as required.
    object.insert(u"attachments"_s,
                  json::fromList(attachments, [](const EmailAttachmentProjection &a) { return a.toJson(); }));
    object.insert(u"fetchedAt"_s, json::fromDate(fetchedAt));
    return object;
}

} // namespace halvic
