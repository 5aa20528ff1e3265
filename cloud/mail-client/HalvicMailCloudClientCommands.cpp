// The mailbox command endpoints: every change carries the caller's operation id, and a reply
// is accepted only when it proves that it answers this very request.
#include "HalvicMailCloudClient.h"
#include "MailReplyDecoding.h"

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// The largest selection one archive, trash or junk call takes: 500 ids pass, 501 are refused. The
// refusal text in submitBatchAction spells the number out, so the two must change together.
constexpr qsizetype kBatchLimit = 500;
// The same kind of bound for setRead, which refuses a larger list and does not split it into
// several requests.
constexpr qsizetype kReadStateLimit = 100;

QSet<QString> setOf(const QStringList &list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

// Shared body of archive, trash and junk. Those three are plain functions that return this task,
// so the client comes in by value: the coroutine frame then owns its copy and can resume after the
// caller's client is gone. The path also decides which list of the receipt is meant.
QCoro::Task<MailBatchActionReceipt> submitBatchAction(HalvicMailCloudClient client, QString path, QStringList emailIds,
                                                      QString operationId)
{
    const bool isArchive = path == u"api/archive"_s;
    // Nothing selected counts as success without a request. The receipt still carries an empty
    // list for the action, `archived` for the archive path and `deleted` for trash and junk, so a
    // reader finds the field set.
    if (emailIds.isEmpty()) {
        MailBatchActionReceipt receipt;
        receipt.operationId = operationId;
        if (isArchive)
            receipt.details.archived = QStringList();
        else
            receipt.details.deleted = QStringList();
        co_return receipt;
    }
    // A set drops repeats, so comparing sizes finds duplicates: "a", "b", "a" is three ids but a
    // set of two, and is refused. The 400 is raised here, before anything is sent.
    if (emailIds.size() > kBatchLimit || setOf(emailIds).size() != emailIds.size())
        throw HalvicMailCloudError::httpStatus(400, u"Select at most 500 distinct messages for one mail operation."_s);
    MailRequest spec(path, u"POST"_s);
    spec.body =
        json::encode(QJsonObject{{u"emailIds"_s, json::fromStringList(emailIds)}, {u"operationId"_s, operationId}});
    const MailHttpResponse response = co_await client.perform(std::move(spec));
    MailBatchActionReceipt receipt = decodeMailReply(response.body, &MailBatchActionReceipt::fromJson);
    // A 2xx status alone is not proof; the receipt must also match the ids, the operation id and
    // the kind of action.
    if (!receipt.matches(emailIds, operationId, isArchive))
        throw HalvicMailCloudError::invalidResponse();
    co_return receipt;
}

// Compares the command's sources with the updates in both directions: the loop rejects a source
// that was not requested or has another read state, and the last line rejects a requested message
// that is absent.
bool sourcesMatch(const MailboxCommandRecord &command, const QList<MailReadUpdate> &updates,
                  const QHash<QString, QString> &expectedAccountIds)
{
    QHash<QString, bool> requested;
    for (const MailReadUpdate &update : updates)
        requested.insert(update.emailId, update.isRead);
    QSet<QString> seen;
    for (const auto &source : command.sources) {
        seen.insert(source.emailId);
        const auto wanted = requested.constFind(source.emailId);
        if (wanted == requested.cend() || !source.requestedIsRead || *source.requestedIsRead != wanted.value())
            return false;
        // The account is optional in a source: a missing one passes, a stated one must equal the
        // account the caller expected.
        if (source.accountId && *source.accountId != expectedAccountIds.value(source.emailId))
            return false;
    }
    // With updates for "a" and "b" and a single source "a", the loop finds no fault, but {a}
    // differs from {a, b} and the result is false. Order does not matter.
    return seen == QSet<QString>(requested.keyBegin(), requested.keyEnd());
}

} // namespace

QCoro::Task<MailBatchActionReceipt> HalvicMailCloudClient::archive(QStringList emailIds, QString operationId) const
{
    return submitBatchAction(*this, u"api/archive"_s, std::move(emailIds), std::move(operationId));
}

QCoro::Task<MailBatchActionReceipt> HalvicMailCloudClient::trash(QStringList emailIds, QString operationId) const
{
    // Any path other than api/archive is treated as a deletion, so trash and junk receipts are
    // matched with `isArchive` false.
    return submitBatchAction(*this, u"api/mail/messages/trash"_s, std::move(emailIds), std::move(operationId));
}

QCoro::Task<MailBatchActionReceipt> HalvicMailCloudClient::junk(QStringList emailIds, QString operationId) const
{
    return submitBatchAction(*this, u"api/mail/messages/junk"_s, std::move(emailIds), std::move(operationId));
}

QCoro::Task<MailboxCommandResponse> HalvicMailCloudClient::mailboxCommand(QString operationId) const
{
    // The copy lives in the coroutine frame, so the request can finish after the client it was
    // called on is destroyed.
    const HalvicMailCloudClient self = *this;
    MailRequest spec(u"api/mail/commands"_s, u"GET"_s);
    spec.queryItems.append({u"operationId"_s, operationId});
    // A status read is answered by the journal's own polling; one request per call keeps its
    // timing honest.
    spec.retriesOnTransientFailure = false;
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    MailboxCommandResponse reply = decodeMailReply(response.body, &MailboxCommandResponse::fromJson);
    if (!reply.command.isValid() || reply.command.operationId != operationId)
        throw HalvicMailCloudError::invalidResponse();
    co_return reply;
}

QCoro::Task<MailboxCommandRecord> HalvicMailCloudClient::undoArchive(QString operationId) const
{
    const HalvicMailCloudClient self = *this;
    MailRequest spec(u"api/archive/undo"_s, u"POST"_s);
    spec.body = json::encode(QJsonObject{{u"operationId"_s, operationId}});
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    const auto [command, echoedOperationId] = decodeMailReply(response.body, [](const QJsonValue &value) {
        const json::ObjectReader r(value);
        return std::pair(r.required(u"command"_s, &MailboxCommandRecord::fromJson), r.string(u"operationId"_s));
    });
    // Undoing operation "42" must echo "42" beside the command, while the command itself is a new
    // operation named "undo:42" with the action "unarchive".
    if (echoedOperationId != operationId || !command.isValid() || command.operationId != u"undo:"_s + operationId
        || command.action != u"unarchive"_s)
        throw HalvicMailCloudError::invalidResponse();
    co_return command;
}

QCoro::Task<MailboxCommandRecord> HalvicMailCloudClient::setRead(QList<MailReadUpdate> updates,
                                                                 QHash<QString, QString> expectedAccountIds,
                                                                 QString operationId) const
{
    const HalvicMailCloudClient self = *this;
    QStringList ids;
    for (const MailReadUpdate &update : updates)
        ids.append(update.emailId);
    const QSet<QString> idSet = setOf(ids);
    const bool accountsComplete = std::all_of(expectedAccountIds.cbegin(), expectedAccountIds.cend(),
                                              [](const QString &account) { return !account.isEmpty(); });
    // Here an empty list is an error, unlike in the batch actions. The account map must have
    // exactly the updated ids as keys, each with a non-empty account: updates for m1 and m2 with
    // an account for m1 alone are refused. This lets the lookups below rely on finding an entry.
    if (operationId.isEmpty() || updates.isEmpty() || updates.size() > kReadStateLimit || idSet.size() != ids.size()
        || idSet != QSet<QString>(expectedAccountIds.keyBegin(), expectedAccountIds.keyEnd()) || !accountsComplete)
        throw HalvicMailCloudError::invalidResponse();

    QJsonArray targets;
    for (const MailReadUpdate &update : updates) {
        targets.append(QJsonObject{{u"emailId"_s, update.emailId},
                                   {u"isRead"_s, update.isRead},
                                   {u"accountId"_s, expectedAccountIds.value(update.emailId)}});
    }
    MailRequest spec(u"api/mail/messages/read"_s, u"POST"_s);
    spec.body = json::encode(QJsonObject{{u"updates"_s, targets}, {u"operationId"_s, operationId}});
    const MailHttpResponse response = co_await self.perform(std::move(spec));
    const MailboxCommandResponse reply = decodeMailReply(response.body, &MailboxCommandResponse::fromJson);
    const MailboxCommandRecord &command = reply.command;
    // sourcesMatch comes last and ties the record to the individual messages; the checks before it
    // tie it to the action and the operation id.
    if (!command.isValid() || command.action != u"set_read_state"_s || command.operationId != operationId
        || !sourcesMatch(command, updates, expectedAccountIds))
        throw HalvicMailCloudError::invalidResponse();
    co_return command;
}

} // namespace halvic
