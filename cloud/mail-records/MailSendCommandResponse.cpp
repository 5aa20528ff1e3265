/*
 * Turns the send-command reply into records and back, and judges whether a decoded command is
 * consistent in itself. Decoding nests: the reply decodes its command, which in turn decodes the
 * receipt, the failure and the latest provider check. No decoder here runs the judgement, so a
 * caller that relies on the parts agreeing has to call `isValid` itself. The helpers in the
 * unnamed namespace test the parts of that judgement, and `permitsExplicitRetry` answers its own
 * question from the fields alone.
 */
#include "MailSendCommandResponse.h"

#include "MailCommandDigest.h"
#include "MailRecordJson.h"

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

using Command = MailSendCommandResponse::Command;

const QString draftDeletePrefix = u"draft_delete_"_s;

// Compares whole words with their case, so "Accepted" and an empty status are both unknown.
bool isKnownStatus(const QString &status)
{
    for (const auto word : {u"prepared", u"dispatching", u"accepted", u"failed", u"rejected", u"uncertain"}) {
        if (status == QStringView(word))
            return true;
    }
    return false;
}

// Gates both `canRetry` and `discardRequestedBy`. "uncertain" is not included, so a command with
// that status is invalid if it allows a retry or carries a discard.
bool isFailedOrRejected(const QString &status)
{
    return status == u"failed"_s || status == u"rejected"_s;
}

// An absent link passes. A present one must have the form of a digest and differ from the
// command's own id, as no operation retries itself; whether the linked command exists is not
// tested.
bool isValidLink(const std::optional<QString> &link, const QString &ownId)
{
    return !link || (*link != ownId && isMailCommandDigest(*link));
}

bool isDraftDeleteId(const QString &text)
{
    // The prefix has 13 characters, so an id has exactly 77; `mid` hands just the 64 after the
    // prefix to the hex test.
    return text.size() == draftDeletePrefix.size() + 64 && text.startsWith(draftDeletePrefix)
        && isLowerHex(QStringView(text).mid(draftDeletePrefix.size()));
}

// Receipt and "accepted" status go together in both directions: any other status must come without
// a receipt. The receipt must also name this very operation and account. An absent `acceptance` or
// `operationId` compares unequal to a string and fails, which is stricter than
// `MailSendReceipt::isAcceptedSend`, where `acceptance` may be absent.
bool receiptFits(const Command &command)
{
    if (command.status != u"accepted"_s)
        return !command.response;
    const std::optional<MailSendReceipt> &receipt = command.response;
    return receipt && receipt->ok && receipt->sent && receipt->acceptance == u"accepted"_s
        && receipt->operationId == command.id && receipt->accountId == command.accountId;
}

bool reconciliationFits(const Command &command)
{
    if (!command.reconciliation)
        return true;
    // Evidence that proves nothing fits any status, while a kind other than the two known words
    // fits none.
    const Command::Reconciliation::Evidence &evidence = command.reconciliation->evidence;
    if (evidence.kind == u"unproven"_s)
        return true;
    if (evidence.kind != u"accepted"_s)
        return false;
    if (command.status != u"accepted"_s || !evidence.providerMessageId || evidence.providerMessageId->isEmpty()
        || !command.response)
        return false;
    // The evidence id is present and not empty by now, so a receipt that yields no id never
    // matches. An Outlook receipt with only a `providerMessageId` therefore fails here.
    return command.response->acceptedMessageId() == evidence.providerMessageId;
}

} // namespace

bool Command::isValid() const
{
    if (schemaVersion != 1 || id.isEmpty() || accountId.isEmpty() || !isKnownStatus(status))
        return false;
    if (!isValidLink(retryOf, id) || !isValidLink(retriedBy, id))
        return false;
    // An absent `canRetry` and a stored false both skip this test. A "failed" command with
    // `canRetry` true and a `retriedBy` link is invalid; the same command with `canRetry` false
    // passes this line.
    if (canRetry == true && (retriedBy || discardRequestedBy || !isFailedOrRejected(status)))
        return false;
    if (discardRequestedBy && (!isDraftDeleteId(*discardRequestedBy) || retriedBy || !isFailedOrRejected(status)))
        return false;
    return receiptFits(*this) && reconciliationFits(*this);
}

bool Command::permitsExplicitRetry() const
{
    // In a valid command a true `canRetry` already implies the other three conditions; testing
    // them again keeps the answer right for a record that `isValid` has not seen.
    return canRetry == true && !retriedBy && !discardRequestedBy && isFailedOrRejected(status);
}

Command::Reconciliation::Evidence Command::Reconciliation::Evidence::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    Evidence evidence;
    evidence.kind = r.string(u"kind"_s);
    evidence.providerMessageId = r.optionalString(u"providerMessageId"_s);
    evidence.threadId = r.optionalString(u"threadId"_s);
    evidence.reason = r.optionalString(u"reason"_s);
    return evidence;
}

QJsonObject Command::Reconciliation::Evidence::toJson() const
{
    QJsonObject o{{u"kind"_s, kind}};
    json::insertOptional(o, u"providerMessageId"_s, providerMessageId);
    json::insertOptional(o, u"threadId"_s, threadId);
    json::insertOptional(o, u"reason"_s, reason);
    return o;
}

Command::Reconciliation Command::Reconciliation::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    Reconciliation reconciliation;
    reconciliation.checkedAt = r.int64(u"checkedAt"_s);
    reconciliation.evidence = r.required(u"evidence"_s, &Evidence::fromJson);
    return reconciliation;
}

QJsonObject Command::Reconciliation::toJson() const
{
    return QJsonObject{{u"checkedAt"_s, checkedAt}, {u"evidence"_s, evidence.toJson()}};
}

Command::Failure Command::Failure::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    Failure failure;
    failure.status = r.optionalInt64(u"status"_s);
    failure.code = r.optionalString(u"code"_s);
    failure.message = r.optionalString(u"message"_s);
    return failure;
}

QJsonObject Command::Failure::toJson() const
{
    QJsonObject o;
    json::insertOptional(o, u"status"_s, status, json::fromInt64);
    json::insertOptional(o, u"code"_s, code);
    json::insertOptional(o, u"message"_s, message);
    return o;
}

Command Command::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    Command command;
    command.schemaVersion = r.int64(u"schemaVersion"_s);
    command.id = r.string(u"id"_s);
    command.accountId = r.string(u"accountId"_s);
    // Read as plain integers, without the date range check of `mailjson::toEpochMilliseconds`.
    command.createdAt = r.int64(u"createdAt"_s);
    command.updatedAt = r.int64(u"updatedAt"_s);
    command.status = r.string(u"status"_s);
    command.reconciliation = r.optional(u"reconciliation"_s, &Reconciliation::fromJson);
    command.response = r.optional(u"response"_s, &MailSendReceipt::fromJson);
    command.failure = r.optional(u"failure"_s, &Failure::fromJson);
    command.canRetry = r.optionalBoolean(u"canRetry"_s);
    command.retryOf = r.optionalString(u"retryOf"_s);
    command.retriedBy = r.optionalString(u"retriedBy"_s);
    command.discardRequestedBy = r.optionalString(u"discardRequestedBy"_s);
    return command;
}

QJsonObject Command::toJson() const
{
    QJsonObject o{{u"schemaVersion"_s, schemaVersion}, {u"id"_s, id},
                  {u"accountId"_s, accountId},         {u"createdAt"_s, createdAt},
                  {u"updatedAt"_s, updatedAt},         {u"status"_s, status}};
    json::insertOptional(o, u"reconciliation"_s, reconciliation, mailjson::fromRecord<Reconciliation>);
    json::insertOptional(o, u"response"_s, response, mailjson::fromRecord<MailSendReceipt>);
    json::insertOptional(o, u"failure"_s, failure, mailjson::fromRecord<Failure>);
    json::insertOptional(o, u"canRetry"_s, canRetry, mailjson::fromBool);
    json::insertOptional(o, u"retryOf"_s, retryOf);
    json::insertOptional(o, u"retriedBy"_s, retriedBy);
    json::insertOptional(o, u"discardRequestedBy"_s, discardRequestedBy);
    return o;
}

MailSendCommandResponse MailSendCommandResponse::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    return MailSendCommandResponse{r.required(u"command"_s, &Command::fromJson)};
}

QJsonObject MailSendCommandResponse::toJson() const
{
    return QJsonObject{{u"command"_s, command.toJson()}};
}

} // namespace halvic
