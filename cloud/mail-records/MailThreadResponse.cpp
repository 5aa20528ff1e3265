/*
 * Decodes and encodes a mail thread with its messages as nested records. The message decoder
 * supplies defaults for the lists, headers, sender and subject, while the bodies, preview, time
 * and thread id stay optional so that their absence remains visible. A default is an ordinary
 * field value once decoded, so `toJson` writes it out like any text or list the cloud sent.
 */
#include "MailThreadResponse.h"

#include "MailRecordJson.h"

using namespace Qt::StringLiterals;

namespace halvic {

MailThreadMessage MailThreadMessage::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailThreadMessage message;
    message.attachments =
        r.withDefault(u"attachments"_s, mailjson::recordsOf<MailContentAttachment>(), QList<MailContentAttachment>());
    message.cc = r.withDefault(u"cc"_s, json::toStringList, QStringList());
    // The fallback is stored in the field itself, so later code cannot tell a message without a
    // sender from one whose sender reads "Unknown sender". The subject below works the same way.
    message.from = r.withDefault(u"from"_s, json::toString, u"Unknown sender"_s);
    message.headers = r.withDefault(u"headers"_s, mailjson::toStringMap, QMap<QString, QString>());
    message.htmlBody = r.optionalString(u"htmlBody"_s);
    message.plainText = r.optionalString(u"plainText"_s);
    message.preview = r.optionalString(u"preview"_s);
    message.providerMessageId = r.string(u"providerMessageId"_s);
    message.receivedAt = r.optional(u"receivedAt"_s, mailjson::toEpochMilliseconds);
    message.subject = r.withDefault(u"subject"_s, json::toString, u"(No subject)"_s);
    message.threadId = r.optionalString(u"threadId"_s);
    message.to = r.withDefault(u"to"_s, json::toStringList, QStringList());
    return message;
}

QJsonObject MailThreadMessage::toJson() const
{
    QJsonObject o{{u"attachments"_s, mailjson::fromRecords(attachments)},
                  {u"cc"_s, json::fromStringList(cc)},
                  {u"from"_s, from},
                  {u"headers"_s, mailjson::fromStringMap(headers)},
                  {u"providerMessageId"_s, providerMessageId},
                  {u"subject"_s, subject},
                  {u"to"_s, json::fromStringList(to)}};
    json::insertOptional(o, u"htmlBody"_s, htmlBody);
    json::insertOptional(o, u"plainText"_s, plainText);
    json::insertOptional(o, u"preview"_s, preview);
    json::insertOptional(o, u"receivedAt"_s, receivedAt, json::fromInt64);
    json::insertOptional(o, u"threadId"_s, threadId);
    return o;
}

MailThreadResponse MailThreadResponse::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailThreadResponse thread;
    thread.accountId = r.string(u"accountId"_s);
    thread.complete = r.boolean(u"complete"_s);
    // Unlike `receivedAt` of a message, this time is not optional; both go through the same range
    // check.
    thread.fetchedAt = r.required(u"fetchedAt"_s, mailjson::toEpochMilliseconds);
    thread.messages = r.required(u"messages"_s, mailjson::recordsOf<MailThreadMessage>());
    thread.provider = r.string(u"provider"_s);
    return thread;
}

QJsonObject MailThreadResponse::toJson() const
{
    return QJsonObject{{u"accountId"_s, accountId},
                       {u"complete"_s, complete},
                       {u"fetchedAt"_s, fetchedAt},
                       {u"messages"_s, mailjson::fromRecords(messages)},
                       {u"provider"_s, provider}};
}

} // namespace halvic
