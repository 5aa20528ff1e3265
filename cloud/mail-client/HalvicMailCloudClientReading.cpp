// The read-side endpoints of the mail client.
#include "HalvicMailCloudClient.h"
#include "MailReplyDecoding.h"

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Absent and empty differ: no value leaves the parameter out, while a present empty string is
// still appended under its name.
void addIfPresent(QList<MailQueryItem> &items, const QString &name, const std::optional<QString> &value)
{
    if (value)
        items.append({name, *value});
}

// Zero is a value too: a limit of 0 is sent as "0", and leaving the parameter out takes an empty
// optional.
void addIfPresent(QList<MailQueryItem> &items, const QString &name, const std::optional<qint64> &value)
{
    if (value)
        items.append({name, QString::number(*value)});
}

// Builds a GET below one message. The id and the tail stay separate segments instead of being
// pasted into the path, so a "/" inside an id is not taken for a separator here. For "m1" and a
// tail of "content" the segments are "m1", "content".
MailRequest messageSpec(const QString &emailId, QStringList tail)
{
    MailRequest spec(u"api/mail/messages"_s, u"GET"_s);
    spec.pathSegments = QStringList{emailId} + tail;
    return spec;
}

} // namespace

QCoro::Task<QList<MailAccountDto>> HalvicMailCloudClient::listAccounts() const
{
    // As in the other endpoints here, the coroutine keeps its own copy of the client, because
    // `this` may be gone when the reply arrives. The parameters are taken by value for the same
    // reason.
    const HalvicMailCloudClient self = *this;
    const MailHttpResponse response = co_await self.perform(MailRequest(u"api/mail/accounts"_s, u"GET"_s));
    // The list is not the top-level value of the reply: it sits under "items", which is read as a
    // required key.
    co_return decodeMailReply(response.body, [](const QJsonValue &value) {
        return json::ObjectReader(value).required(u"items"_s, json::listOf(&MailAccountDto::fromJson));
    });
}

QCoro::Task<> HalvicMailCloudClient::disconnectAccount(QString id) const
{
    const HalvicMailCloudClient self = *this;
    MailRequest spec(u"api/mail/accounts"_s, u"DELETE"_s);
    spec.pathSegments = {id};
    // The reply body is ignored. Success is simply that perform did not throw, which it does for
    // any status outside 2xx.
    co_await self.perform(std::move(spec));
}

QCoro::Task<MailMessageListResponse>
HalvicMailCloudClient::listEmails(std::optional<QString> cursor, std::optional<qint64> limit,
                                  std::optional<QString> accountId, std::optional<QString> state, bool unreadOnly) const
{
    const HalvicMailCloudClient self = *this;
    MailRequest spec(u"api/mail/messages"_s, u"GET"_s);
    addIfPresent(spec.queryItems, u"state"_s, state);
    addIfPresent(spec.queryItems, u"accountId"_s, accountId);
    // The flag is sent when true and left out otherwise. False therefore means read and unread
    // alike, not a request for read messages.
    if (unreadOnly)
        spec.queryItems.append({u"unread"_s, u"true"_s});
    addIfPresent(spec.queryItems, u"limit"_s, limit);
    addIfPresent(spec.queryItems, u"cursor"_s, cursor);
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    co_return decodeMailReply(response.body, &MailMessageListResponse::fromJson);
}

QCoro::Task<MailDeltaResponse> HalvicMailCloudClient::changedSince(qint64 since, std::optional<qint64> limit,
                                                                   std::optional<QString> cursor) const
{
    const HalvicMailCloudClient self = *this;
    MailRequest spec(u"api/mail/messages/delta"_s, u"GET"_s);
    // The starting point is a plain number, so it is sent even when it is 0; the limit and cursor
    // are left out when absent.
    spec.queryItems.append({u"since"_s, QString::number(since)});
    addIfPresent(spec.queryItems, u"limit"_s, limit);
    addIfPresent(spec.queryItems, u"cursor"_s, cursor);
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    co_return decodeMailReply(response.body, &MailDeltaResponse::fromJson);
}

QCoro::Task<MailBatchGetResponse> HalvicMailCloudClient::emails(QStringList ids) const
{
    const HalvicMailCloudClient self = *this;
    // An empty id list gives a default-constructed response and costs no request.
    if (ids.isEmpty())
        co_return MailBatchGetResponse{};
    // A POST although it only reads: the ids travel as a JSON array in the body, not in the URL,
    // where a long list would make the address long.
    MailRequest spec(u"api/mail/messages/batch-get"_s, u"POST"_s);
    spec.body = json::encode(QJsonObject{{u"ids"_s, json::fromStringList(ids)}});
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    co_return decodeMailReply(response.body, &MailBatchGetResponse::fromJson);
}

QCoro::Task<MailMessageContent> HalvicMailCloudClient::emailContent(QString emailId) const
{
    const HalvicMailCloudClient self = *this;
    MailRequest spec = messageSpec(emailId, QStringList{u"content"_s});
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    MailMessageContent content = decodeMailReply(response.body, &MailMessageContent::fromJson);
    // The id is set from the argument after decoding and replaces whatever the decoder left there,
    // so the content is always filed under the id the caller asked for.
    content.messageId = emailId;
    co_return content;
}

QCoro::Task<QByteArray> HalvicMailCloudClient::attachmentData(QString emailId, QString attachmentId) const
{
    const HalvicMailCloudClient self = *this;
    MailRequest spec = messageSpec(emailId, QStringList{u"attachments"_s, attachmentId});
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    // The body is handed back as raw bytes, without decoding. Since perform throws for non-2xx
    // replies, the body of an error reply cannot end up here as attachment data.
    co_return response.body;
}

QCoro::Task<MailThreadResponse> HalvicMailCloudClient::thread(QString emailId) const
{
    const HalvicMailCloudClient self = *this;
    MailRequest spec = messageSpec(emailId, QStringList{u"thread"_s});
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    co_return decodeMailReply(response.body, &MailThreadResponse::fromJson);
}

QCoro::Task<QByteArray> HalvicMailCloudClient::threadAttachmentData(QString emailId, QString providerMessageId,
                                                                    QString attachmentId) const
{
    const HalvicMailCloudClient self = *this;
    // The segment order matters: the provider's message id comes before the attachment id. For
    // "m1", "p7" and "a2" the segments are m1, thread, attachments, p7, a2.
    MailRequest spec =
        messageSpec(emailId, QStringList{u"thread"_s, u"attachments"_s, providerMessageId, attachmentId});
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    co_return response.body;
}

QCoro::Task<MailThreadResponse> HalvicMailCloudClient::providerThread(QString accountId, QString providerMessageId,
                                                                      std::optional<QString> subject,
                                                                      std::optional<QString> threadId) const
{
    const HalvicMailCloudClient self = *this;
    MailRequest spec(u"api/mail/provider-thread"_s, u"GET"_s);
    // The message is named by account and provider id in the query, so no `emailId` is needed as
    // it is in thread(). Both calls decode the same response type.
    spec.queryItems.append({u"accountId"_s, accountId});
    spec.queryItems.append({u"messageId"_s, providerMessageId});
    // Subject and thread id are extras: each is sent when the caller has it, and the request is
    // valid to build without them.
    addIfPresent(spec.queryItems, u"subject"_s, subject);
    addIfPresent(spec.queryItems, u"threadId"_s, threadId);
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    co_return decodeMailReply(response.body, &MailThreadResponse::fromJson);
}

QCoro::Task<QByteArray> HalvicMailCloudClient::providerAttachmentData(QString accountId, QString providerMessageId,
                                                                      QString attachmentId) const
{
    const HalvicMailCloudClient self = *this;
    // This endpoint lies under api/actions, not api/mail, and takes its three ids as query items.
    // As with the other attachment reads, the result is the undecoded body.
    MailRequest spec(u"api/actions/email-attachment"_s, u"GET"_s);
    spec.queryItems.append({u"accountId"_s, accountId});
    spec.queryItems.append({u"messageId"_s, providerMessageId});
    spec.queryItems.append({u"attachmentId"_s, attachmentId});
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    co_return response.body;
}

QCoro::Task<MailSearchPage> HalvicMailCloudClient::search(QString term, std::optional<qint64> limit,
                                                          std::optional<QString> cursor, QStringList accountIds,
                                                          std::optional<qint64> after,
                                                          std::optional<qint64> before) const
{
    const HalvicMailCloudClient self = *this;
    MailRequest spec(u"api/mail/search"_s, u"GET"_s);
    // The term is sent as given, even when empty; it is neither trimmed nor checked here.
    spec.queryItems.append({u"q"_s, term});
    addIfPresent(spec.queryItems, u"limit"_s, limit);
    addIfPresent(spec.queryItems, u"cursor"_s, cursor);
    // Several accounts share one parameter: "a1" and "a2" become "a1,a2", so an id must not
    // contain a comma itself. An empty list leaves the parameter out, and the request then names
    // no account.
    if (!accountIds.isEmpty())
        spec.queryItems.append({u"accountIds"_s, accountIds.join(u',')});
    // The two bounds are independent: either can be given alone, and they are not compared with
    // each other.
    addIfPresent(spec.queryItems, u"after"_s, after);
    addIfPresent(spec.queryItems, u"before"_s, before);
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    co_return decodeMailReply(response.body, &MailSearchPage::fromJson);
}

QCoro::Task<MailSyncTrigger> HalvicMailCloudClient::triggerSync() const
{
    const HalvicMailCloudClient self = *this;
    // The request carries neither body nor query; the POST itself is the trigger.
    const MailHttpResponse response = co_await self.perform(MailRequest(u"api/mail/sync"_s, u"POST"_s));
    co_return decodeMailReply(response.body, &MailSyncTrigger::fromJson);
}

QCoro::Task<MailSyncTrigger> HalvicMailCloudClient::triggerSelfHealSync() const
{
    const HalvicMailCloudClient self = *this;
    MailRequest spec(u"api/mail/sync"_s, u"POST"_s);
    // The reason parameter is the one difference from triggerSync; the path, method and decoded
    // type are the same.
    spec.queryItems.append({u"reason"_s, u"self_heal"_s});
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    co_return decodeMailReply(response.body, &MailSyncTrigger::fromJson);
}

QCoro::Task<MailSyncRunStatus> HalvicMailCloudClient::syncStatus(QString runId) const
{
    const HalvicMailCloudClient self = *this;
    // The path is the one the triggers post to. Here GET makes it a status read, and `runId` picks
    // the run.
    MailRequest spec(u"api/mail/sync"_s, u"GET"_s);
    spec.queryItems.append({u"runId"_s, runId});
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    co_return decodeMailReply(response.body, &MailSyncRunStatus::fromJson);
}

} // namespace halvic
