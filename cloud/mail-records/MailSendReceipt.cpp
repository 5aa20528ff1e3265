/*
 * Decodes and encodes the cloud's answer to a send, and draws two conclusions from it: which
 * message id the send has, and whether the provider took it. Both are worked out from the fields
 * on each call. `acceptedMessageId` does not look at `ok` or `sent`, so a caller that wants an id
 * only for a send that went through has to test `isAcceptedSend` too.
 */
#include "cloud/mail-records/MailSendReceipt.h"

#include "cloud/mail-records/MailProviderWord.h"

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

std::optional<QString> MailSendReceipt::acceptedMessageId() const
{
    if (sentMessageId && !sentMessageId->isEmpty())
        return sentMessageId;
    // An Outlook provider id names the draft that was sent, never the sent message.
    if (provider && mailProviderWordKind(*provider) == MailProviderWordKind::outlook)
        return std::nullopt;
    // With an empty `sentMessageId` and a `providerMessageId` of "d1", provider "gmail" or no
    // provider gives "d1", while "msft" has already returned none.
    if (providerMessageId && !providerMessageId->isEmpty())
        return providerMessageId;
    return std::nullopt;
}

MailSendReceipt MailSendReceipt::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailSendReceipt receipt;
    receipt.ok = r.boolean(u"ok"_s);
    receipt.sent = r.boolean(u"sent"_s);
    receipt.accountId = r.string(u"accountId"_s);
    receipt.provider = r.optionalString(u"provider"_s);
    receipt.acceptance = r.optionalString(u"acceptance"_s);
    receipt.operationId = r.optionalString(u"operationId"_s);
    receipt.providerMessageId = r.optionalString(u"providerMessageId"_s);
    receipt.sentMessageId = r.optionalString(u"sentMessageId"_s);
    receipt.sentEmailId = r.optionalString(u"sentEmailId"_s);
    receipt.threadId = r.optionalString(u"threadId"_s);
    return receipt;
}

QJsonObject MailSendReceipt::toJson() const
{
    QJsonObject o{{u"ok"_s, ok}, {u"sent"_s, sent}, {u"accountId"_s, accountId}};
    json::insertOptional(o, u"provider"_s, provider);
    json::insertOptional(o, u"acceptance"_s, acceptance);
    json::insertOptional(o, u"operationId"_s, operationId);
    json::insertOptional(o, u"providerMessageId"_s, providerMessageId);
    json::insertOptional(o, u"sentMessageId"_s, sentMessageId);
    json::insertOptional(o, u"sentEmailId"_s, sentEmailId);
    json::insertOptional(o, u"threadId"_s, threadId);
    return o;
}

bool MailSendReceipt::isAcceptedSend() const
{
    // Only an absent `acceptance` is excused; an empty string counts as a refusal.
    return ok && sent && (!acceptance || *acceptance == u"accepted"_s);
}

} // namespace halvic
