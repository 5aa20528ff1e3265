/*
 * Stores the request to discard a provider draft as JSON and defines the methods of the send entry
 * that judge it. One decides whether a discard may be requested, one whether a command record from
 * the cloud answers that request, and one puts the outcome into words for the user. The first two
 * also guard saving: validateMailCommandRevision refuses a new intent that the stored entry does
 * not allow and a receipt that does not match.
 */
#include "EmailDraftDiscardIntent.h"

#include "core/commands/EmailMailCommandEntry.h"
#include "core/model/MailProviderCloudName.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

EmailDraftDiscardIntent EmailDraftDiscardIntent::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    EmailDraftDiscardIntent intent;
    intent.operationId = r.string(u"operationId"_s);
    intent.providerRevision = r.string(u"providerRevision"_s);
    intent.discardOf = r.string(u"discardOf"_s);
    intent.createdAt = r.date(u"createdAt"_s);
    // The origin is the one field read as optional, so an intent stored without it can still be
    // loaded.
    intent.origin = r.optional(u"origin"_s, &HalvicProductOperationOrigin::fromJson);
    return intent;
}

QJsonObject EmailDraftDiscardIntent::toJson() const
{
    QJsonObject object{
        {u"operationId"_s, operationId},
        {u"providerRevision"_s, providerRevision},
        {u"discardOf"_s, discardOf},
        {u"createdAt"_s, json::fromDate(createdAt)},
    };
    json::insertOptional(object, u"origin"_s, origin, [](const HalvicProductOperationOrigin &o) { return o.toJson(); });
    return object;
}

// The discard rules of a send entry live with the intent they judge.

bool EmailMailCommandEntry::allowsProviderDraftDiscard() const
{
    // Only Outlook leaves a provider copy that the cloud can delete safely; a discard intent,
    // once saved, closes the door for good, whatever its outcome.
    return action == u"send"_s && draft && draft->provider == MailProvider::outlook && draft->providerDraftID
        && !draft->providerDraftID->isEmpty() && send && send->permitsExplicitRetry() && !acceptedSendReceipt
        && !relatedSend && !discardIntent;
}

bool EmailMailCommandEntry::matchesDiscardCommand(const MailDraftDeleteCommand &command) const
{
    if (!discardIntent || !draft)
        return false;
    // The id is worked out again from the entry's owner and the operation id, so a record made for
    // another owner or operation does not match.
    const QString expectedId = MailDraftDeleteCommand::canonicalID(owner, discardIntent->operationId);
    // The cloud names providers in its own words ("icloud" for an IMAP mailbox).
    const bool sameProvider = cloudProviderNameMatches(command.provider, draft->provider);
    // The record must agree with both the intent and the draft, and its times must be in order:
    // created at 100 and updated at 99 is refused.
    return command.isValid() && command.id == expectedId && command.operationId == discardIntent->operationId
        && command.discardOf && *command.discardOf == discardIntent->discardOf && command.draftId == draft->id
        && command.accountId == draft->accountId && sameProvider
        && command.providerRevision == discardIntent->providerRevision && command.createdAt >= 0
        && command.updatedAt >= command.createdAt;
}

QString EmailMailCommandEntry::discardOutcomeMessage() const
{
    if (!discardReceipt)
        return u"Discard is unconfirmed. Check discard status to recover the outcome. Local edits remain saved."_s;
    const QString &status = discardReceipt->status;
    const QString &projection = discardReceipt->projection;
    // The projection is looked at only for a confirmed deletion, where it tells what became of the
    // local mailbox data.
    if (status == u"confirmed"_s) {
        if (projection == u"applied"_s)
            return u"Provider draft discarded. Local edits remain saved for export."_s;
        if (projection == u"preserved"_s)
            return u"Provider deletion was confirmed. Newer mailbox data was preserved. Local edits remain saved."_s;
        // Covers a pending projection and others not named above.
        return u"Provider deletion was confirmed; mailbox reconciliation is pending. Local edits remain saved."_s;
    }
    if (status == u"conflict"_s)
        return u"The provider draft changed and was preserved. Local edits remain saved."_s;
    if (status == u"unsupported"_s)
        return u"This provider cannot safely discard this draft through Halvic. Local edits remain saved."_s;
    if (status == u"pending"_s || status == u"executing"_s)
        return u"Provider discard is pending. Check status to recover its outcome. Local edits remain saved."_s;
    // Shows a status without its own wording as it came: "uncertain" reads "Provider discard
    // remains uncertain."
    return u"Provider discard remains "_s + status
        + u". Check status before taking another action. Local edits remain saved."_s;
}

} // namespace halvic
