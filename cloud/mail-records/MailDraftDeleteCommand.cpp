/*
 * Derives the identifier of a draft delete command, checks the consistency of the command and of
 * the reply around it, and converts both to and from JSON. Decoding keeps the words it reads
 * without judging them, so isValid has to be called afterwards. The reply's check builds on the
 * command's isValid and isApplied.
 */
#include "MailDraftDeleteCommand.h"

#include "MailCommandDigest.h"
#include "MailRecordJson.h"
#include "crypto/Crypto.h"
#include "foundation/IsOneOf.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

} // namespace

QString MailDraftDeleteCommand::canonicalID(const QString &tenantId, const QString &operationId)
{
    // QJsonObject keeps its keys sorted, so the order written here has no effect. The canonical
    // style must stay, since any change in the encoded bytes gives another hash and so another
    // identifier.
    const QJsonObject identity{{u"tenantId"_s, tenantId}, {u"operationId"_s, operationId}};
    return u"draft_delete_"_s + crypto::sha256Hex(json::encode(identity, json::JsonStyle::Canonical));
}

bool MailDraftDeleteCommand::isApplied() const
{
    // Both words are needed: a "confirmed" command whose projection is "pending" or "preserved"
    // does not count as applied.
    return status == u"confirmed"_s && projection == u"applied"_s;
}

bool MailDraftDeleteCommand::isValid() const
{
    // An absent discardOf passes, but a present one must be a full digest, so an empty string is
    // refused.
    if (discardOf && !isMailCommandDigest(*discardOf))
        return false;
    if (schemaVersion != 1)
        return false;
    // Provider, status and projection are not in this list because the word checks below already
    // refuse an empty one.
    for (const QString *text : {&id, &operationId, &draftId, &accountId, &providerRevision}) {
        if (text->isEmpty())
            return false;
    }
    // Zero is also the field's initial value, so a command whose revision was never set fails
    // here.
    if (revision <= 0)
        return false;
    if (!isOneOf(provider, {u"gmail", u"outlook", u"icloud"}))
        return false;
    if (!isOneOf(status,
                 {u"pending", u"executing", u"confirmed", u"conflict", u"unsupported", u"failed", u"uncertain"}))
        return false;
    if (!isOneOf(projection, {u"pending", u"applied", u"preserved"}))
        return false;
    // The rule runs one way: "applied" with "failed" is refused, while "confirmed" with "pending"
    // or "preserved" passes.
    return projection != u"applied"_s || status == u"confirmed"_s;
}

MailDraftDeleteCommand MailDraftDeleteCommand::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailDraftDeleteCommand command;
    command.schemaVersion = r.int64(u"schemaVersion"_s);
    command.id = r.string(u"id"_s);
    command.operationId = r.string(u"operationId"_s);
    command.discardOf = r.optionalString(u"discardOf"_s);
    command.draftId = r.string(u"draftId"_s);
    command.accountId = r.string(u"accountId"_s);
    command.provider = r.string(u"provider"_s);
    command.providerRevision = r.string(u"providerRevision"_s);
    command.status = r.string(u"status"_s);
    command.projection = r.string(u"projection"_s);
    command.reason = r.optionalString(u"reason"_s);
    command.revision = r.int64(u"revision"_s);
    command.createdAt = r.int64(u"createdAt"_s);
    command.updatedAt = r.int64(u"updatedAt"_s);
    return command;
}

QJsonObject MailDraftDeleteCommand::toJson() const
{
    QJsonObject o{{u"schemaVersion"_s, schemaVersion},
                  {u"id"_s, id},
                  {u"operationId"_s, operationId},
                  {u"draftId"_s, draftId},
                  {u"accountId"_s, accountId},
                  {u"provider"_s, provider},
                  {u"providerRevision"_s, providerRevision},
                  {u"status"_s, status},
                  {u"projection"_s, projection},
                  {u"revision"_s, revision},
                  {u"createdAt"_s, createdAt},
                  {u"updatedAt"_s, updatedAt}};
    json::insertOptional(o, u"discardOf"_s, discardOf);
    json::insertOptional(o, u"reason"_s, reason);
    return o;
}

bool MailDraftDeleteResponse::isValid() const
{
    if (!command.isValid())
        return false;
    const bool applied = command.isApplied();
    // Both flags must equal the applied state in either direction. For a command that is
    // "confirmed" and "preserved", deleted and ok must both be false; for one "confirmed" and
    // "applied", both must be true. The replayed flag plays no part.
    return deleted == applied && ok == applied;
}

MailDraftDeleteResponse MailDraftDeleteResponse::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailDraftDeleteResponse response;
    response.command = r.required(u"command"_s, &MailDraftDeleteCommand::fromJson);
    response.deleted = r.boolean(u"deleted"_s);
    response.ok = r.boolean(u"ok"_s);
    response.replayed = r.optionalBoolean(u"replayed"_s);
    return response;
}

QJsonObject MailDraftDeleteResponse::toJson() const
{
    QJsonObject o{{u"command"_s, command.toJson()}, {u"deleted"_s, deleted}, {u"ok"_s, ok}};
    json::insertOptional(o, u"replayed"_s, replayed, mailjson::fromBool);
    return o;
}

} // namespace halvic
