/*
 * Converts one inbox work event between JSON and a typed record, and answers what a user may do
 * with it. fromJson passes the id through withIdentityRule before filling the other fields, and
 * toJson writes the record back under the current key names. The approval path runs from
 * allowsUserApproval to hasCurrentApprovalRequest, which recomputes the request's payload hash and
 * then compares the hashed effect with the event itself. Both permission tests need a stable event
 * id, so a record whose id was drawn locally can be shown but not approved or canceled. The
 * remaining methods derive display text and equality from the same fields and change nothing.
 */
#include "InboxWorkEventRecord.h"

#include "InboxRecordSupport.h"
#include "foundation/RawCase.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

// The returned spellings are the JSON form and can differ from the enumerator names, as with
// "needs_approval" and "cancel_requested". The switch has no default, so a compiler that checks
// enum switches can point out a state added without a spelling; until then such a state falls
// through to "unknown".
QString toRaw(InboxWorkState value)
{
    switch (value) {
    case InboxWorkState::queued: return u"queued"_s;
    case InboxWorkState::claimed: return u"claimed"_s;
    case InboxWorkState::delegated: return u"delegated"_s;
    case InboxWorkState::needsApproval: return u"needs_approval"_s;
    case InboxWorkState::completed: return u"completed"_s;
    case InboxWorkState::failed: return u"failed"_s;
    case InboxWorkState::uncertain: return u"uncertain"_s;
    case InboxWorkState::cancelRequested: return u"cancel_requested"_s;
    case InboxWorkState::canceled: return u"canceled"_s;
    case InboxWorkState::unknown: break;
    }
    return u"unknown"_s;
}

template<>
std::optional<InboxWorkState> fromRaw<InboxWorkState>(const QString &raw)
{
    // rawCase is offered just the states listed here, so a new state has to be added to this list
    // as well as to toRaw to be readable from text.
    return rawCase(raw,
                   {InboxWorkState::queued, InboxWorkState::claimed, InboxWorkState::delegated,
                    InboxWorkState::needsApproval, InboxWorkState::completed, InboxWorkState::failed,
                    InboxWorkState::uncertain, InboxWorkState::cancelRequested, InboxWorkState::canceled,
                    InboxWorkState::unknown});
}

InboxWorkAvailableActions InboxWorkAvailableActions::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxWorkAvailableActions actions;
    actions.approve = reader.boolean(u"approve"_s);
    actions.cancel = reader.boolean(u"cancel"_s);
    return actions;
}

QJsonObject InboxWorkAvailableActions::toJson() const
{
    return QJsonObject{{u"approve"_s, approve}, {u"cancel"_s, cancel}};
}

namespace {

// Older services name some fields differently; the older key counts only when the current one is
// missing or null, and a current key of the wrong type fails without consulting the older one.
template<typename F>
auto readEither(const json::ObjectReader &reader, const QString &key, const QString &olderKey, F convert)
{
    // With {"status": null, "state": "queued"} the older key is read and gives "queued"; with
    // {"status": "failed", "state": "queued"} the result is "failed". When neither key holds a
    // value the result is an empty optional, and callers add their own default.
    return reader.has(key) ? reader.optional(key, convert) : reader.optional(olderKey, convert);
}

// A SHA-256 digest is 32 bytes, hence 64 hex digits. Upper-case digits are refused because the
// digest is later compared as plain text, where "AB" and "ab" differ.
bool isLowerHexDigest(const QString &text)
{
    return text.size() == 64 && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

// A headline from the words of an unknown event type: each word's first character upper case, the
// rest lower case; runs of spaces are kept as they are.
QString headlineCapitalized(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool atWordStart = true;
    // The loop header has no increment: the body advances by one unit for a space and by one or
    // two for any other character.
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        if (c == u' ') {
            result.append(c);
            atWordStart = true;
            ++i;
            continue;
        }
        // Characters outside the 16-bit range occupy two QChars. Both halves are taken together,
        // since neither half has a case mapping by itself; an unpaired surrogate is copied as a
        // single unit.
        const qsizetype length = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        const QString character = text.mid(i, length);
        // The conversion works on a string rather than a QChar because upper-casing can lengthen
        // the text: "ß" becomes "SS". The size reserved above is therefore a starting capacity,
        // not a limit.
        result.append(atWordStart ? character.toUpper() : character.toLower());
        atWordStart = false;
        i += length;
    }
    return result;
}

} // namespace

// Call this once, on an id as it was received. A second pass over a record with a locally drawn id
// would find that id nonblank and mark it stable, which would let mutationEventId hand it out.
InboxWorkEventRecord InboxWorkEventRecord::withIdentityRule(InboxWorkEventRecord record)
{
    // Trimming serves the test alone. An id of "  " counts as blank and is replaced, while " a1 "
    // is stable and keeps its spaces. Whatever flag the caller had set is overwritten.
    record.hasStableEventId = !record.eventId.trimmed().isEmpty();
    if (!record.hasStableEventId)
        record.eventId = inbox::freshRecordId();
    return record;
}

std::optional<QString> InboxWorkEventRecord::mutationEventId() const
{
    return hasStableEventId ? std::optional<QString>(eventId) : std::nullopt;
}

// Gives the first of possibly several message ids. fromJson stores an older single "emailId" as a
// list of one, so both forms of input are answered from messageIds.
std::optional<QString> InboxWorkEventRecord::emailId() const
{
    return messageIds.isEmpty() ? std::nullopt : std::optional<QString>(messageIds.first());
}

// Picks the first text that is present, in the order note, instruction, error. Presence decides,
// not content: an empty note still hides an instruction. With none of the three the result is an
// empty string.
QString InboxWorkEventRecord::summary() const
{
    if (note)
        return *note;
    if (instruction)
        return *instruction;
    return error.value_or(QString());
}

QString InboxWorkEventRecord::headline() const
{
    // Built on the first call and shared afterwards. These titles replace the wording that the
    // general rule below would produce: "mail.batch_ready" would otherwise read "Mail Batch
    // Ready". The comparison is exact, including case.
    static const QList<std::pair<QString, QString>> knownTypes{
        {u"bot.setup_requested"_s, u"Bot setup"_s},
        {u"cancel.requested"_s, u"Cancellation requested"_s},
        {u"configuration.changed"_s, u"Configuration updated"_s},
        {u"focus.matched"_s, u"Focus matched"_s},
        {u"obligation.responded"_s, u"Answer sent to Router"_s},
        {u"mail.batch_ready"_s, u"Mail ready"_s},
    };
    for (const auto &[knownType, title] : knownTypes) {
        if (type == knownType)
            return title;
    }
    // A type outside the table is turned into words: "draft.send_failed" becomes "draft send
    // failed" and then "Draft Send Failed". The copy matters because replace edits in place and
    // type must stay as received.
    QString words = type;
    words.replace(u'.', u' ').replace(u'_', u' ');
    return headlineCapitalized(words);
}

// Two links are proved in turn: that payloadHash belongs to the effect inside the request, and
// that this effect describes the event as it stands. Either alone would not do, because a
// correctly hashed effect may describe an earlier state of the event. Format and revision tests
// run first so that most mismatches cost no hashing.
bool InboxWorkEventRecord::hasCurrentApprovalRequest() const
{
    if (!approvalRequest)
        return false;
    const WorkApprovalRequest &request = *approvalRequest;
    // Only schema version 1 is accepted. The event may be newer than the proposal but not older:
    // with proposalRevision 4, an event at revision 5 goes on to the next test and one at revision
    // 3 is refused.
    if (request.schemaVersion != 1 || request.proposalRevision < 1 || revision < request.proposalRevision)
        return false;
    if (!isLowerHexDigest(request.payloadHash))
        return false;
    QString hash;
    // An effect that cannot be hashed counts as not current. Catching here keeps a standard
    // exception from reaching callers that merely ask whether approval is possible.
    try {
        hash = request.effect.canonicalPayloadHash();
    } catch (const std::exception &) {
        return false;
    }
    if (hash != request.payloadHash)
        return false;

    // The hash binds the exact bytes the user approves, so the plain fields must match exactly,
    // not merely as canonically equivalent text.
    const WorkApprovalEffect &effect = request.effect;
    // An event without a tenant cannot match. Testing tenantId before dereferencing it is
    // required, as reading an empty optional is undefined behavior.
    if (effect.eventId != eventId || !tenantId || effect.tenantId != *tenantId || effect.type != type)
        return false;
    // Lists must agree in order as well as content, and an absent optional differs from one that
    // holds an empty string. A field added to the effect needs a line here too, or a change to it
    // on the event would go unnoticed.
    const bool matches = effect.accountId == accountId && effect.inputHash == inputHash
        && effect.instruction == instruction && effect.obligationResponse == obligationResponse
        && effect.messageIds == messageIds && effect.providerMessageIds == providerMessageIds
        && effect.provider == provider && effect.providerDraftId == providerDraftId
        && effect.providerThreadId == providerThreadId && effect.draftId == draftId
        && effect.configurationRevision == configurationRevision && effect.policyRevision == policyRevision
        && effect.focusExternalKey == focusExternalKey && effect.focusRevision == focusRevision
        && effect.sourceRevision == sourceRevision && effect.threadRevision == threadRevision
        && effect.targetBotLabel == targetBotLabel && effect.proposal == proposal;
    if (!matches)
        return false;
    // Once the work has moved past approval the cloud rewrites the note with progress text.
    return status != InboxWorkState::needsApproval || effect.note == note;
}

// All conditions must hold together: a stable id, a positive revision, no draft id, no
// invalidation time, a current approval request, a current proposal where one is needed, the right
// state, and the cloud's own permission.
bool InboxWorkEventRecord::allowsUserApproval(Date now) const
{
    // The cheap field tests come first: the approval-request check costs a hash.
    if (!hasStableEventId || revision < 1 || draftId || proposalInvalidatedAt)
        return false;
    if (!hasCurrentApprovalRequest())
        return false;
    // Bot setup events are exempt from the proposal test but have already passed the
    // approval-request check. For other types a missing proposal refuses just like one that is not
    // current at `now`.
    if (type != u"bot.setup_requested" && !(proposal && proposal->isCurrent(now)))
        return false;
    // Missing availableActions means no permission, so an event that says nothing about actions
    // cannot be approved.
    return status == InboxWorkState::needsApproval && availableActions && availableActions->approve;
}

bool InboxWorkEventRecord::allowsUserCancellation() const
{
    if (!hasStableEventId || revision <= 0 || !availableActions || !availableActions->cancel)
        return false;
    // The cloud's cancel flag is not enough by itself: a queued or claimed event is refused even
    // when the flag is set. Unlike approval, no proposal or approval request is consulted.
    return status == InboxWorkState::delegated || status == InboxWorkState::needsApproval
        || status == InboxWorkState::uncertain;
}

// Free text goes through inbox::sameText, while ids, hashes and revisions use plain equality.
// hasCurrentApprovalRequest compares note and instruction exactly, so equality here must not stand
// in for that check. Two readings of the same JSON without an event id are unequal, because each
// draws its own id.
bool InboxWorkEventRecord::operator==(const InboxWorkEventRecord &other) const
{
    return eventId == other.eventId && revision == other.revision && tenantId == other.tenantId
        && provider == other.provider && providerDraftId == other.providerDraftId
        && hasStableEventId == other.hasStableEventId && type == other.type && status == other.status
        && accountId == other.accountId && approval == other.approval && approvalRequest == other.approvalRequest
        && proposal == other.proposal && proposalInvalidatedAt == other.proposalInvalidatedAt
        && inbox::sameText(proposalInvalidationReason, other.proposalInvalidationReason)
        && approvalReceipt == other.approvalReceipt && availableActions == other.availableActions
        && configurationRevision == other.configurationRevision && draftId == other.draftId
        && inbox::sameText(explanation, other.explanation) && messageIds == other.messageIds
        && inbox::sameText(note, other.note) && obligationResponse == other.obligationResponse
        && originalType == other.originalType && inbox::sameText(error, other.error)
        && focusExternalKey == other.focusExternalKey && focusRevision == other.focusRevision
        && inputHash == other.inputHash && inbox::sameText(instruction, other.instruction)
        && policyRevision == other.policyRevision && providerMessageIds == other.providerMessageIds
        && providerThreadId == other.providerThreadId && sourceRevision == other.sourceRevision
        && targetBotLabel == other.targetBotLabel && threadRevision == other.threadRevision
        && externalLinks == other.externalLinks && availableAt == other.availableAt && createdAt == other.createdAt
        && updatedAt == other.updatedAt;
}

InboxWorkEventRecord InboxWorkEventRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxWorkEventRecord record;
    // A blank "eventId" ends the search: "id" is only an older spelling of the same key.
    record.eventId = readEither(reader, u"eventId"_s, u"id"_s, json::toString).value_or(QString());
    // Runs while the id is the only field filled in, so the flag and the id are settled together
    // before anything else is read.
    record = withIdentityRule(std::move(record));
    record.revision = reader.int64(u"revision"_s);
    record.tenantId = reader.optionalString(u"tenantId"_s);
    record.provider = reader.optionalString(u"provider"_s);
    record.providerDraftId = reader.optionalString(u"providerDraftId"_s);
    // An event without a type becomes "work", which headline shows as "Work".
    record.type = reader.withDefault(u"type"_s, json::toString, u"work"_s);
    record.status = readEither(reader, u"status"_s, u"state"_s, inbox::enumOrUnknown<InboxWorkState>)
                        .value_or(InboxWorkState::unknown);
    record.accountId = reader.optionalString(u"accountId"_s);
    record.approval = reader.optionalString(u"approval"_s);
    record.approvalRequest = reader.optional(u"approvalRequest"_s, &WorkApprovalRequest::fromJson);
    record.proposal = reader.optional(u"proposal"_s, &WorkActionProposal::fromJson);
    record.proposalInvalidatedAt = reader.optionalInt64(u"proposalInvalidatedAt"_s);
    record.proposalInvalidationReason = reader.optionalString(u"proposalInvalidationReason"_s);
    record.approvalReceipt = reader.optional(u"approvalReceipt"_s, &WorkApprovalReceipt::fromJson);
    record.availableActions = reader.optional(u"availableActions"_s, &InboxWorkAvailableActions::fromJson);
    record.configurationRevision = reader.optionalInt64(u"configurationRevision"_s);
    record.draftId = reader.optionalString(u"draftId"_s);
    record.explanation = reader.optionalString(u"explanation"_s);
    // A "messageIds" list that is present wins even when empty; the record then has no message,
    // and "emailId" is not consulted.
    if (reader.has(u"messageIds"_s)) {
        record.messageIds = reader.stringList(u"messageIds"_s);
    } else if (const std::optional<QString> emailId = reader.optionalString(u"emailId"_s)) {
        record.messageIds = QStringList{*emailId};
    }
    record.note = readEither(reader, u"note"_s, u"message"_s, json::toString);
    record.obligationResponse = reader.optional(u"obligationResponse"_s, &MailObligationResponse::fromJson);
    record.originalType = reader.optionalString(u"originalType"_s);
    record.error = reader.optionalString(u"error"_s);
    record.focusExternalKey = reader.optionalString(u"focusExternalKey"_s);
    record.focusRevision = reader.optionalInt64(u"focusRevision"_s);
    record.inputHash = reader.withDefault(u"inputHash"_s, json::toString, QString());
    record.instruction = reader.optionalString(u"instruction"_s);
    record.policyRevision = reader.optionalInt64(u"policyRevision"_s);
    record.providerMessageIds = reader.withDefault(u"providerMessageIds"_s, json::toStringList, QStringList());
    record.providerThreadId = reader.optionalString(u"providerThreadId"_s);
    record.sourceRevision = reader.optionalString(u"sourceRevision"_s);
    record.targetBotLabel = reader.optionalString(u"targetBotLabel"_s);
    record.threadRevision = reader.optionalString(u"threadRevision"_s);
    record.externalLinks =
        readEither(reader, u"externalLinks"_s, u"resultLinks"_s, json::toStringList).value_or(QStringList());
    record.availableAt = reader.withDefault(u"availableAt"_s, json::toInt64, qint64(0));
    record.createdAt = reader.withDefault(u"createdAt"_s, json::toInt64, qint64(0));
    record.updatedAt = reader.withDefault(u"updatedAt"_s, json::toInt64, qint64(0));
    return record;
}

QJsonObject InboxWorkEventRecord::toJson() const
{
    // Lists and timestamps are written even when empty or zero, so a default filled in by fromJson
    // becomes an explicit value. The status is written from the enum, so a state held as unknown
    // goes out as "unknown".
    QJsonObject object{
        {u"revision"_s, revision},
        {u"type"_s, type},
        {u"status"_s, toRaw(status)},
        {u"messageIds"_s, json::fromStringList(messageIds)},
        {u"inputHash"_s, inputHash},
        {u"providerMessageIds"_s, json::fromStringList(providerMessageIds)},
        {u"externalLinks"_s, json::fromStringList(externalLinks)},
        {u"availableAt"_s, availableAt},
        {u"createdAt"_s, createdAt},
        {u"updatedAt"_s, updatedAt},
    };
    // A locally drawn id stays out of the JSON, since reading it back would make it look stable.
    // Such a record therefore gets a different id after being written and read again.
    if (hasStableEventId)
        object.insert(u"eventId"_s, eventId);
    // Optional fields go through insertOptional, separate from the fixed keys above, so that
    // absence can survive a round trip. The approval check depends on that difference between
    // absent and empty.
    json::insertOptional(object, u"tenantId"_s, tenantId);
    json::insertOptional(object, u"provider"_s, provider);
    json::insertOptional(object, u"providerDraftId"_s, providerDraftId);
    json::insertOptional(object, u"accountId"_s, accountId);
    json::insertOptional(object, u"approval"_s, approval);
    json::insertOptional(object, u"approvalRequest"_s, approvalRequest,
                         [](const WorkApprovalRequest &request) { return request.toJson(); });
    json::insertOptional(object, u"proposal"_s, proposal, [](const WorkActionProposal &p) { return p.toJson(); });
    json::insertOptional(object, u"proposalInvalidatedAt"_s, proposalInvalidatedAt, json::fromInt64);
    json::insertOptional(object, u"proposalInvalidationReason"_s, proposalInvalidationReason);
    json::insertOptional(object, u"approvalReceipt"_s, approvalReceipt,
                         [](const WorkApprovalReceipt &receipt) { return receipt.toJson(); });
    json::insertOptional(object, u"availableActions"_s, availableActions,
                         [](const InboxWorkAvailableActions &actions) { return actions.toJson(); });
    json::insertOptional(object, u"configurationRevision"_s, configurationRevision, json::fromInt64);
    json::insertOptional(object, u"draftId"_s, draftId);
    json::insertOptional(object, u"explanation"_s, explanation);
    json::insertOptional(object, u"note"_s, note);
    json::insertOptional(object, u"obligationResponse"_s, obligationResponse,
                         [](const MailObligationResponse &response) { return response.toJson(); });
    json::insertOptional(object, u"originalType"_s, originalType);
    json::insertOptional(object, u"error"_s, error);
    json::insertOptional(object, u"focusExternalKey"_s, focusExternalKey);
    json::insertOptional(object, u"focusRevision"_s, focusRevision, json::fromInt64);
    json::insertOptional(object, u"instruction"_s, instruction);
    json::insertOptional(object, u"policyRevision"_s, policyRevision, json::fromInt64);
    json::insertOptional(object, u"providerThreadId"_s, providerThreadId);
    json::insertOptional(object, u"sourceRevision"_s, sourceRevision);
    json::insertOptional(object, u"targetBotLabel"_s, targetBotLabel);
    json::insertOptional(object, u"threadRevision"_s, threadRevision);
    return object;
}

} // namespace halvic
