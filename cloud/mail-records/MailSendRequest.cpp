/*
 * Decodes and encodes the body of a send, with recipients and attachments as nested records that
 * pass through the coders of their own types. `to` is a plain list, while `cc`, `bcc` and
 * `attachments` are optional lists, so an absent list and an empty one are different states and
 * compare unequal. No check is made here of the mode, the addresses or how the fields fit
 * together.
 */
#include "MailSendRequest.h"

#include "MailRecordJson.h"

using namespace Qt::StringLiterals;

namespace halvic {

MailAddress MailAddress::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailAddress address;
    address.identifier = r.string(u"identifier"_s);
    address.displayName = r.optionalString(u"displayName"_s);
    return address;
}

QJsonObject MailAddress::toJson() const
{
    QJsonObject o{{u"identifier"_s, identifier}};
    json::insertOptional(o, u"displayName"_s, displayName);
    return o;
}

MailSendAttachmentRef MailSendAttachmentRef::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    return MailSendAttachmentRef{r.string(u"uploadId"_s)};
}

QJsonObject MailSendAttachmentRef::toJson() const
{
    return QJsonObject{{u"uploadId"_s, uploadId}};
}

MailSendRequest MailSendRequest::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailSendRequest request;
    request.accountId = r.string(u"accountId"_s);
    request.mode = r.string(u"mode"_s);
    request.replyToEmailId = r.optionalString(u"replyToEmailId"_s);
    request.to = r.required(u"to"_s, mailjson::recordsOf<MailAddress>());
    request.cc = r.optional(u"cc"_s, mailjson::recordsOf<MailAddress>());
    request.bcc = r.optional(u"bcc"_s, mailjson::recordsOf<MailAddress>());
    request.subject = r.string(u"subject"_s);
    // The two bodies are read independently of each other, so a request may hold both, one or
    // neither.
    request.bodyText = r.optionalString(u"bodyText"_s);
    request.bodyHtml = r.optionalString(u"bodyHtml"_s);
    request.attachments = r.optional(u"attachments"_s, mailjson::recordsOf<MailSendAttachmentRef>());
    request.draftId = r.optionalString(u"draftId"_s);
    request.providerRevision = r.optionalString(u"providerRevision"_s);
    request.retryOf = r.optionalString(u"retryOf"_s);
    return request;
}

QJsonObject MailSendRequest::toJson() const
{
    // These four members are written whatever they hold, so an empty `to` list or subject still
    // appears in the JSON. A new optional field belongs below with `insertOptional`, or it would
    // enlarge the smallest request.
    QJsonObject o{
        {u"accountId"_s, accountId}, {u"mode"_s, mode}, {u"to"_s, mailjson::fromRecords(to)}, {u"subject"_s, subject}};
    json::insertOptional(o, u"replyToEmailId"_s, replyToEmailId);
    json::insertOptional(o, u"cc"_s, cc, mailjson::fromRecords<MailAddress>);
    json::insertOptional(o, u"bcc"_s, bcc, mailjson::fromRecords<MailAddress>);
    json::insertOptional(o, u"bodyText"_s, bodyText);
    json::insertOptional(o, u"bodyHtml"_s, bodyHtml);
    json::insertOptional(o, u"attachments"_s, attachments, mailjson::fromRecords<MailSendAttachmentRef>);
    json::insertOptional(o, u"draftId"_s, draftId);
    json::insertOptional(o, u"providerRevision"_s, providerRevision);
    json::insertOptional(o, u"retryOf"_s, retryOf);
    return o;
}

} // namespace halvic
