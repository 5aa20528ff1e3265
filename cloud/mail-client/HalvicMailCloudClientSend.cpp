// Send, attachment upload and draft endpoints. Every reply that reports a server-side command
// must prove that it belongs to the request, or it is refused.
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "cloud/mail-client/MailReplyDecoding.h"
#include "cloud/mail-records/MailCommandDigest.h"

#include "foundation/Uuid.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

const QString kSendPath = u"api/mail/send"_s;

// Inside a quoted name only a line break could end the header; the cloud stores the name as sent,
// so nothing beyond that is touched.
QString sanitisedFileName(QString name)
{
    // A double quote would close the quoted name early, so it becomes an apostrophe: a"b.txt is
    // sent as a'b.txt. Each CR and LF turns into one space, so a CRLF pair leaves two.
    name.replace(u'"', u'\'');
    name.replace(u'\r', u' ');
    name.replace(u'\n', u' ');
    return name;
}

// True when a UTF-16 unit is in Unicode category Cc, which covers CR, LF and NUL but also tab. An
// empty text passes.
bool holdsControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Decodes a send command and refuses it unless it is valid and names the expected account. A given
// id must match too; std::nullopt skips that comparison, for the caller that knows only an
// operation id.
MailSendCommandResponse acceptedCommand(const QByteArray &body, const std::optional<QString> &id,
                                        const QString &accountId)
{
    MailSendCommandResponse reply = decodeMailReply(body, &MailSendCommandResponse::fromJson);
    if (!reply.command.isValid() || (id && reply.command.id != *id) || reply.command.accountId != accountId)
        throw HalvicMailCloudError::invalidResponse();
    return reply;
}

MailDraftItem draftItem(const QByteArray &body)
{
    return decodeMailReply(body, [](const QJsonValue &value) {
        return json::ObjectReader(value).required(u"item"_s, &MailDraftItem::fromJson);
    });
}

} // namespace

// Builds a form body with exactly one part. The boundary comes without its leading dashes: for
// boundary b the body opens with --b and closes with --b--. Only the file name is cleaned; name
// and contentType go into the part's headers as given, so the caller must keep line breaks out of
// them.
QByteArray HalvicMailCloudClient::makeMultipartBody(const QByteArray &boundary, const QString &name,
                                                    const QString &fileName, const QString &contentType,
                                                    const QByteArray &data)
{
    QByteArray body;
    body.reserve(data.size() + 256);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"; filename=\""
        + sanitisedFileName(fileName).toUtf8() + "\"\r\n";
    body += "Content-Type: " + contentType.toUtf8() + "\r\n\r\n";
    body += data;
    // The CRLF before the closing boundary belongs to the delimiter, so the receiver gets the
    // file's bytes without an added line break.
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

QCoro::Task<MailSendReceipt> HalvicMailCloudClient::send(MailSendRequest request, QString idempotencyKey) const
{
    // The client this was called on may be gone while the coroutine is suspended. A copy in the
    // coroutine's own frame, taken before the first co_await, avoids using it afterwards; the
    // parameters are taken by value for the same reason.
    const HalvicMailCloudClient self = *this;
    MailRequest spec(kSendPath, u"POST"_s);
    spec.headers = {{"idempotency-key"_ba, idempotencyKey.toUtf8()}};
    spec.body = json::encode(request.toJson());
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    MailSendReceipt receipt = decodeMailReply(response.body, &MailSendReceipt::fromJson);
    // This check runs after the server has answered, so invalidResponse here does not tell the
    // caller that nothing was sent.
    if (!receipt.isAcceptedSend() || receipt.accountId != request.accountId)
        throw HalvicMailCloudError::invalidResponse();
    co_return receipt;
}

// Finds a send command by the operation id given in the query. accountId is not sent; it serves
// only to check the reply, as in sendCommand and reconcileSend.
QCoro::Task<MailSendCommandResponse> HalvicMailCloudClient::sendCommandByOperation(QString operationId,
                                                                                   QString accountId) const
{
    const HalvicMailCloudClient self = *this;
    MailRequest spec(kSendPath, u"GET"_s);
    spec.queryItems.append({u"operationId"_s, operationId});
    // The lookups of recorded commands switch this flag off; the calls that send, store or delete
    // leave it at its default.
    spec.retriesOnTransientFailure = false;
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    co_return acceptedCommand(response.body, std::nullopt, accountId);
}

QCoro::Task<MailSendCommandResponse> HalvicMailCloudClient::sendCommand(QString id, QString accountId) const
{
    const HalvicMailCloudClient self = *this;
    // The id becomes part of the path, so anything but a digest is refused before a request is
    // made. As this is a coroutine, the exception reaches the caller when the task is awaited, not
    // at the call.
    if (!isMailCommandDigest(id))
        throw HalvicMailCloudError::invalidResponse();
    MailRequest spec(kSendPath, u"GET"_s);
    spec.pathSuffix = id;
    spec.retriesOnTransientFailure = false;
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    co_return acceptedCommand(response.body, id, accountId);
}

QCoro::Task<MailSendCommandResponse> HalvicMailCloudClient::reconcileSend(QString commandId, QString accountId) const
{
    const HalvicMailCloudClient self = *this;
    if (!isMailCommandDigest(commandId))
        throw HalvicMailCloudError::invalidResponse();
    // The digest is checked above, so it can stand in the path as it is; and this path must not
    // be "api/mail/send", whose 409 rule does not apply to a reconcile.
    MailRequest spec(kSendPath + u'/' + commandId + u"/reconcile"_s, u"POST"_s);
    spec.body = "{}"_ba;
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    co_return acceptedCommand(response.body, commandId, accountId);
}

QCoro::Task<MailAttachmentUpload> HalvicMailCloudClient::uploadAttachment(QByteArray data, QString fileName,
                                                                          QString contentType) const
{
    const HalvicMailCloudClient self = *this;
    // The content type is written into a part header unchanged, where a line break would start
    // another header. It is refused, while a line break in the file name is replaced.
    if (holdsControlCharacter(contentType))
        throw HalvicMailCloudError::invalidResponse();
    // The file's bytes are not searched for the boundary; a new UUID for each upload makes a clash
    // with them improbable. The header and the body below must carry this same value.
    const QByteArray boundary = "halvic-mail-" + newUuidString().toLatin1();
    MailRequest spec(u"api/mail/attachments"_s, u"POST"_s);
    spec.headers = {{"Content-Type"_ba, "multipart/form-data; boundary=" + boundary}};
    spec.body = makeMultipartBody(boundary, u"file"_s, fileName, contentType, data);
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    co_return decodeMailReply(response.body, &MailAttachmentUpload::fromJson);
}

QCoro::Task<QList<MailDraftItem>> HalvicMailCloudClient::listDrafts() const
{
    const HalvicMailCloudClient self = *this;
    const MailHttpResponse response = co_await self.perform(MailRequest(u"api/mail/drafts"_s, u"GET"_s));
    co_return decodeMailReply(response.body, [](const QJsonValue &value) {
        return json::ObjectReader(value).required(u"items"_s, json::listOf(&MailDraftItem::fromJson));
    });
}

QCoro::Task<MailDraftItem> HalvicMailCloudClient::getDraft(QString id) const
{
    const HalvicMailCloudClient self = *this;
    MailRequest spec(u"api/mail/drafts"_s, u"GET"_s);
    spec.pathSuffix = id;
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    co_return draftItem(response.body);
}

// Stores the draft under its own id and returns the item decoded from the reply, not the one
// passed in, so the caller sees what the cloud reports.
QCoro::Task<MailDraftItem> HalvicMailCloudClient::putDraft(MailDraftItem draft, QString idempotencyKey) const
{
    const HalvicMailCloudClient self = *this;
    MailRequest spec(u"api/mail/drafts"_s, u"PUT"_s);
    spec.pathSuffix = draft.id;
    spec.headers = {{"idempotency-key"_ba, idempotencyKey.toUtf8()}};
    spec.body = json::encode(draft.toJson());
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    co_return draftItem(response.body);
}

// The idempotency key doubles as the operation id: the reply must name it as such, and
// draftDeleteCommand can ask for the command by it later.
QCoro::Task<MailDraftDeleteResponse> HalvicMailCloudClient::deleteDraft(QString id, QString accountId,
                                                                        QString providerRevision,
                                                                        QString idempotencyKey,
                                                                        std::optional<QString> discardOf) const
{
    const HalvicMailCloudClient self = *this;
    if (id.isEmpty() || accountId.isEmpty() || providerRevision.isEmpty() || idempotencyKey.isEmpty()
        || (discardOf && !isMailCommandDigest(*discardOf)))
        throw HalvicMailCloudError::invalidResponse();
    QJsonObject body{{u"accountId"_s, accountId}, {u"providerRevision"_s, providerRevision}};
    json::insertOptional(body, u"discardOf"_s, discardOf);
    MailRequest spec(u"api/mail/drafts"_s, u"DELETE"_s);
    spec.pathSuffix = id;
    spec.headers = {{"idempotency-key"_ba, idempotencyKey.toUtf8()}};
    spec.body = json::encode(body);
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    MailDraftDeleteResponse reply = decodeMailReply(response.body, &MailDraftDeleteResponse::fromJson);
    const MailDraftDeleteCommand &command = reply.command;
    // The reply must repeat each value of the request. That includes discardOf: when none was
    // passed, a reply that names one is refused.
    if (!reply.isValid() || command.draftId != id || command.accountId != accountId
        || command.providerRevision != providerRevision || command.operationId != idempotencyKey
        || command.discardOf != discardOf)
        throw HalvicMailCloudError::invalidResponse();
    co_return reply;
}

// Reads back the command of an earlier delete. Only the operation id is sent; the other values are
// there to check the reply. discardOf is required here, so a delete made without one cannot be
// looked up this way.
QCoro::Task<MailDraftDeleteResponse> HalvicMailCloudClient::draftDeleteCommand(QString operationId, QString draftId,
                                                                               QString accountId,
                                                                               QString providerRevision,
                                                                               QString discardOf) const
{
    const HalvicMailCloudClient self = *this;
    if (operationId.isEmpty() || draftId.isEmpty() || accountId.isEmpty() || providerRevision.isEmpty()
        || !isMailCommandDigest(discardOf))
        throw HalvicMailCloudError::invalidResponse();
    MailRequest spec(u"api/mail/draft-commands"_s, u"GET"_s);
    spec.queryItems.append({u"operationId"_s, operationId});
    spec.retriesOnTransientFailure = false;
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    MailDraftDeleteResponse reply = decodeMailReply(response.body, &MailDraftDeleteResponse::fromJson);
    const MailDraftDeleteCommand &command = reply.command;
    if (!reply.isValid() || command.operationId != operationId || command.draftId != draftId
        || command.accountId != accountId || command.providerRevision != providerRevision
        || command.discardOf != discardOf)
        throw HalvicMailCloudError::invalidResponse();
    co_return reply;
}

} // namespace halvic
