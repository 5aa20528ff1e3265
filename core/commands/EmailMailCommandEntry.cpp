/*
 * Reads, writes and judges journal entries for mail operations, and checks each new version of an
 * entry before it is saved. An entry has a fixed part, the request, and a part that grows as the
 * cloud answers: command records, receipts and local progress. The state methods read that second
 * part to tell whether to poll and whether anything is still open. validateMailCommandSave checks
 * an entry by itself, while validateMailCommandRevision compares it with the stored version; both
 * throw StorageError on refusal and change nothing.
 */
#include "EmailMailCommandEntry.h"

#include "cloud/mail-records/MailCommandDigest.h"
#include "core/model/StorageError.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

namespace key {
// Reading and writing share these names. Changing one would leave the field unread in entries that
// are already stored.
const QString schemaVersion = u"schemaVersion"_s;
const QString id = u"id"_s;
const QString owner = u"owner"_s;
const QString action = u"action"_s;
const QString createdAt = u"createdAt"_s;
const QString messages = u"messages"_s;
const QString draft = u"draft"_s;
const QString originalArchiveOperationId = u"originalArchiveOperationId"_s;
const QString followsOperationId = u"followsOperationId"_s;
const QString followsOperationIds = u"followsOperationIds"_s;
const QString readUpdates = u"readUpdates"_s;
const QString origin = u"origin"_s;
const QString revision = u"revision"_s;
const QString updatedAt = u"updatedAt"_s;
const QString dispatchedAt = u"dispatchedAt"_s;
const QString mailbox = u"mailbox"_s;
const QString undoAvailability = u"undoAvailability"_s;
const QString send = u"send"_s;
const QString acceptedSendReceipt = u"acceptedSendReceipt"_s;
const QString relatedSend = u"relatedSend"_s;
const QString discardIntent = u"discardIntent"_s;
const QString discardReceipt = u"discardReceipt"_s;
const QString reconciliationRequestedAt = u"reconciliationRequestedAt"_s;
const QString reconciliationBaseline = u"reconciliationBaseline"_s;
const QString localAppliedIds = u"localAppliedIds"_s;
const QString error = u"error"_s;
const QString refusedAt = u"refusedAt"_s;
const QString retriesByItself = u"retriesByItself"_s;
} // namespace key

// Other sources compare the action with the literal "send", so this value and theirs have to stay
// the same.
const QString sendAction = u"send"_s;
const QString setReadStateAction = u"set_read_state"_s;

[[noreturn]] void refuse(const QString &message)
{
    throw StorageError(message);
}

bool isMailboxInFlight(const QString &status)
{
    return status == u"pending"_s || status == u"executing"_s;
}

bool isSendInFlight(const QString &status)
{
    return status == u"prepared"_s || status == u"dispatching"_s;
}

// A confirmed deletion still counts as in flight while its projection is pending, because the
// mailbox data has yet to catch up.
bool isDiscardInFlight(const MailDraftDeleteCommand &receipt)
{
    return isMailboxInFlight(receipt.status)
        || (receipt.status == u"confirmed"_s && receipt.projection == u"pending"_s);
}

bool sameOrigin(const HalvicProductOperationOrigin &a, const HalvicProductOperationOrigin &b)
{
    return a.clientProtocol == b.clientProtocol && a.dataGeneration == b.dataGeneration
        && a.operationJournalGeneration == b.operationJournalGeneration;
}

// Repeated ids collapse into one, so equal sets do not prove equal lists; callers that care must
// compare sizes too.
template<typename List, typename F>
QSet<QString> idsOf(const List &list, F id)
{
    QSet<QString> ids;
    ids.reserve(list.size());
    for (const auto &item : list)
        ids.insert(id(item));
    return ids;
}

} // namespace

EmailMailCommandEntry EmailMailCommandEntry::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    EmailMailCommandEntry entry;
    entry.schemaVersion = r.int64(key::schemaVersion);
    entry.id = r.string(key::id);
    entry.owner = r.string(key::owner);
    entry.action = r.string(key::action);
    entry.createdAt = r.date(key::createdAt);
    entry.messages = r.required(key::messages, json::listOf(&EmailMessageProjection::fromJson));
    entry.draft = r.optional(key::draft, &EmailDraftWorkItem::fromJson);
    entry.originalArchiveOperationId = r.optionalString(key::originalArchiveOperationId);
    // The list is written beside the one id an earlier build reads; an entry stored by that build
    // carries the id alone.
    if (const std::optional<QStringList> ids = r.optionalStringList(key::followsOperationIds))
        entry.followsOperationIds = *ids;
    else if (const std::optional<QString> id = r.optionalString(key::followsOperationId))
        entry.followsOperationIds = {*id};
    entry.readUpdates = r.optional(key::readUpdates, json::listOf(&MailReadUpdate::fromJson));
    entry.origin = r.optional(key::origin, &HalvicProductOperationOrigin::fromJson);
    entry.revision = r.int64(key::revision);
    entry.updatedAt = r.date(key::updatedAt);
    entry.dispatchedAt = r.optionalDate(key::dispatchedAt);
    entry.mailbox = r.optional(key::mailbox, &MailboxCommandRecord::fromJson);
    entry.undoAvailability = r.optional(key::undoAvailability, &MailboxUndoAvailability::fromJson);
    entry.send = r.optional(key::send, &MailSendCommandResponse::Command::fromJson);
    entry.acceptedSendReceipt = r.optional(key::acceptedSendReceipt, &MailSendReceipt::fromJson);
    entry.relatedSend = r.optional(key::relatedSend, &MailSendCommandResponse::Command::fromJson);
    entry.discardIntent = r.optional(key::discardIntent, &EmailDraftDiscardIntent::fromJson);
    entry.discardReceipt = r.optional(key::discardReceipt, &MailDraftDeleteCommand::fromJson);
    entry.reconciliationRequestedAt = r.optionalDate(key::reconciliationRequestedAt);
    entry.reconciliationBaseline = r.optionalInt64(key::reconciliationBaseline);
    entry.localAppliedIds = r.stringList(key::localAppliedIds);
    entry.error = r.optionalString(key::error);
    entry.refusedAt = r.optionalDate(key::refusedAt);
    // Entries written before the field said so only in their text, which is worded otherwise now.
    static const QString earlierRetryingText = u"The cloud did not take this operation yet. Halvic sends it again "
                                               u"under the same id when the cloud answers."_s;
    // Needs the error text read above. Either the stored flag or that exact earlier text sets the
    // value, and an entry without an error matches no text.
    entry.retriesByItself =
        r.optionalBoolean(key::retriesByItself).value_or(false) || entry.error == earlierRetryingText;
    return entry;
}

QJsonObject EmailMailCommandEntry::toJson() const
{
    const auto record = [](const auto &value) { return QJsonValue(value.toJson()); };
    QJsonObject object;
    object.insert(key::schemaVersion, json::fromInt64(schemaVersion));
    object.insert(key::id, id);
    object.insert(key::owner, owner);
    object.insert(key::action, action);
    object.insert(key::createdAt, json::fromDate(createdAt));
    object.insert(key::messages, json::fromList(messages, record));
    json::insertOptional(object, key::draft, draft, record);
    json::insertOptional(object, key::originalArchiveOperationId, originalArchiveOperationId);
    if (!followsOperationIds.isEmpty()) {
        // An earlier build follows the one id it reads: the latest, which is the one it would
        // have named itself.
        object.insert(key::followsOperationId, followsOperationIds.constLast());
        // With ids A and B the single key holds B and the list holds both; with A alone the list
        // is left out and fromJson rebuilds it from the single key.
        if (followsOperationIds.size() > 1)
            object.insert(key::followsOperationIds, json::fromStringList(followsOperationIds));
    }
    json::insertOptional(object, key::readUpdates, readUpdates,
                         [&](const QList<MailReadUpdate> &updates) { return json::fromList(updates, record); });
    json::insertOptional(object, key::origin, origin, record);
    object.insert(key::revision, json::fromInt64(revision));
    object.insert(key::updatedAt, json::fromDate(updatedAt));
    json::insertOptional(object, key::dispatchedAt, dispatchedAt, json::fromDate);
    json::insertOptional(object, key::mailbox, mailbox, record);
    json::insertOptional(object, key::undoAvailability, undoAvailability, record);
    json::insertOptional(object, key::send, send, record);
    json::insertOptional(object, key::acceptedSendReceipt, acceptedSendReceipt, record);
    json::insertOptional(object, key::relatedSend, relatedSend, record);
    json::insertOptional(object, key::discardIntent, discardIntent, record);
    json::insertOptional(object, key::discardReceipt, discardReceipt, record);
    json::insertOptional(object, key::reconciliationRequestedAt, reconciliationRequestedAt, json::fromDate);
    json::insertOptional(object, key::reconciliationBaseline, reconciliationBaseline, json::fromInt64);
    object.insert(key::localAppliedIds, json::fromStringList(localAppliedIds));
    json::insertOptional(object, key::error, error);
    json::insertOptional(object, key::refusedAt, refusedAt, json::fromDate);
    // Written only when true; fromJson takes a missing key as false.
    if (retriesByItself)
        object.insert(key::retriesByItself, true);
    return object;
}

// A set, so an account shared by several messages appears once. The draft's account is added even
// if none of the messages belongs to it.
QSet<QString> EmailMailCommandEntry::accountIds() const
{
    QSet<QString> ids = idsOf(messages, [](const EmailMessageProjection &message) { return message.accountId; });
    if (draft)
        ids.insert(draft->accountId);
    return ids;
}

// Checks the schema version, then each origin stamp that is present, then how the stamps of a send
// fit together. It judges the entry alone, without the stored version.
bool EmailMailCommandEntry::isValid() const
{
    if (schemaVersion != 1 && schemaVersion != 2)
        return false;

    // Copied into optionals of one type, so that the loop can treat a missing draft or intent like
    // a missing stamp.
    const std::optional<HalvicProductOperationOrigin> draftOrigin =
        draft ? draft->sendOrigin : std::optional<HalvicProductOperationOrigin>();
    const std::optional<HalvicProductOperationOrigin> discardOrigin =
        discardIntent ? discardIntent->origin : std::optional<HalvicProductOperationOrigin>();
    bool anyStamp = false;
    for (const auto *stamp : {&origin, &draftOrigin, &discardOrigin}) {
        if (!*stamp)
            continue;
        if (!(*stamp)->isValid())
            return false;
        anyStamp = true;
    }
    // The earlier format predates protocol stamps: one found there was not written by this system.
    if (schemaVersion == 1 && anyStamp)
        return false;

    // Other actions need no agreement between entry and draft; their stamps were checked above.
    if (action != sendAction)
        return true;
    // A send without either stamp is accepted, but one stamp without the other is not.
    if (!origin && !draftOrigin)
        return true;
    if (!origin || !draftOrigin)
        return false;
    // The draft can be read without a test here, because its stamp could only have come from an
    // existing draft. Its operation id must also name this very entry.
    return sameOrigin(*origin, *draftOrigin) && draft->sendOperationID && *draft->sendOperationID == id;
}

// Tells whether the cloud should be asked again by itself. This is narrower than isUnresolved: an
// uncertain send is unresolved but gives no reason to poll.
bool EmailMailCommandEntry::needsStatusPolling(Date now) const
{
    // Once a discard is requested, the state of the old send no longer matters. Without a receipt
    // the answer is false, although isUnresolved calls the same entry open.
    if (discardIntent)
        return discardReceipt && isDiscardInFlight(*discardReceipt);
    if (mailbox && isMailboxInFlight(mailbox->status))
        return true;
    if (send && isSendInFlight(send->status))
        return true;
    // The window runs from the request; a request time in the future also counts as inside it.
    return reconciliationRequestedAt && now.secondsSince(*reconciliationRequestedAt) < reconciliationWindowSeconds;
}

// Takes the cases in order of precedence: a discard, a final refusal, a send, then a mailbox
// action. An earlier case hides the later ones.
bool EmailMailCommandEntry::isUnresolved() const
{
    if (discardIntent) {
        if (!discardReceipt)
            return true;
        return isDiscardInFlight(*discardReceipt) || discardReceipt->status == u"uncertain"_s;
    }
    // Refused for good: nothing is left to learn of it, and nothing more is sent.
    if (refusedAt && !mailbox)
        return false;
    if (action == sendAction) {
        // An accepted receipt or another recorded attempt closes this entry, whatever its own send
        // status says.
        if (relatedSend || acceptedSendReceipt)
            return false;
        if (!send)
            return true;
        // Uncertain counts as open because the outcome is still unknown, though nothing is in
        // flight.
        return isSendInFlight(send->status) || send->status == u"uncertain"_s;
    }
    if (!mailbox || isMailboxInFlight(mailbox->status))
        return true;
    // The command as a whole may be finished while single messages are not, so each source is
    // looked at.
    for (const MailboxCommandRecord::Source &source : mailbox->sources) {
        if (source.status == u"uncertain"_s || (source.status == u"confirmed"_s && source.projection == u"pending"_s))
            return true;
    }
    const QSet<QString> applied(localAppliedIds.cbegin(), localAppliedIds.cend());
    // Changes the cloud has applied must also be applied locally: with m1 and m2 applied there and
    // only m1 in localAppliedIds, the entry stays open until m2 is added.
    for (const QString &emailId : mailbox->appliedEmailIds()) {
        if (!applied.contains(emailId))
            return true;
    }
    return false;
}

// Answers for one message what isUnresolved answers for the whole entry, so one message can be
// settled while others in the same command are still waiting.
bool EmailMailCommandEntry::isUnsettled(const QString &emailId) const
{
    // Before a record exists the message waits on the cloud, unless the operation was refused.
    if (!mailbox)
        return !refusedAt;
    const auto &sources = mailbox->sources;
    const auto source = std::find_if(sources.cbegin(), sources.cend(),
                                     [&](const MailboxCommandRecord::Source &s) { return s.emailId == emailId; });
    // A record that does not list the message gives no outcome for it, so it stays unsettled.
    if (source == sources.cend())
        return true;
    if (source->status == u"pending"_s || source->status == u"uncertain"_s)
        return true;
    if (source->status != u"confirmed"_s)
        return false;
    if (source->projection == u"pending"_s)
        return true;
    // A confirmed change whose projection is neither pending nor applied leaves nothing to apply
    // locally.
    if (source->projection != u"applied"_s)
        return false;
    // The last step is local: the message is settled once its id is in localAppliedIds.
    return !localAppliedIds.contains(emailId);
}

// Decides whether a command record from the cloud belongs to this entry: same operation and
// action, the same messages, and no contradiction in their accounts, provider ids or requested
// read states.
bool EmailMailCommandEntry::accepts(const MailboxCommandRecord &record) const
{
    if (!record.isValid() || record.operationId != id || record.action != action)
        return false;

    const QSet<QString> messageIds = idsOf(messages, [](const EmailMessageProjection &m) { return m.id; });
    const QSet<QString> sourceIds =
        idsOf(record.sources, [](const MailboxCommandRecord::Source &s) { return s.emailId; });

    if (action == setReadStateAction) {
        // The size is compared as well as the ids: for messages m1 and m2, updates for m1, m1 and
        // m2 give equal sets but 3 is not 2.
        if (!readUpdates || readUpdates->size() != messages.size())
            return false;
        if (idsOf(*readUpdates, [](const MailReadUpdate &u) { return u.emailId; }) != messageIds)
            return false;
        for (const MailboxCommandRecord::Source &source : record.sources) {
            const auto update = std::find_if(readUpdates->cbegin(), readUpdates->cend(),
                                             [&](const MailReadUpdate &u) { return u.emailId == source.emailId; });
            // The updates cover exactly the entry's messages, so a source without one names a
            // foreign message. The set comparison below refuses it even if it requests no read
            // state.
            if (update == readUpdates->cend()) {
                if (source.requestedIsRead)
                    return false;
            } else if (source.requestedIsRead != update->isRead) {
                return false;
            }
        }
    }

    // The record must cover the whole request: a missing message is refused just like an extra
    // one.
    if (sourceIds != messageIds)
        return false;
    for (const MailboxCommandRecord::Source &source : record.sources) {
        const auto message = std::find_if(messages.cbegin(), messages.cend(),
                                          [&](const EmailMessageProjection &m) { return m.id == source.emailId; });
        if (message == messages.cend())
            return false;
        // Account and provider id are compared only where the source gives them, so a record that
        // leaves them out can still be accepted.
        if (source.accountId && *source.accountId != message->accountId)
            return false;
        if (source.providerMessageId && !message->providerMessageId.equals(*source.providerMessageId))
            return false;
    }
    return true;
}

// Compares the part of an entry that must stay fixed after its first save. Revision, update time,
// cloud records, receipts, local progress and error are left out because later saves change them,
// and the schema version is judged separately in validateMailCommandRevision.
bool EmailMailCommandEntry::hasSameRequest(const EmailMailCommandEntry &other) const
{
    return id == other.id && owner == other.owner && action == other.action && messages == other.messages
        && origin == other.origin && readUpdates == other.readUpdates && draft == other.draft
        && originalArchiveOperationId == other.originalArchiveOperationId
        && followsOperationIds == other.followsOperationIds && createdAt == other.createdAt;
}

// Requires the database's own owner, a valid entry and a revision exactly one above the previous:
// after 4 comes 5, and a first save goes from 0 to 1. Skipped or repeated revisions are refused.
void validateMailCommandSave(const EmailMailCommandEntry &entry, qint64 previousRevision, const QString &databaseOwner)
{
    // A previous revision at the top of the range cannot be continued; refusing it keeps the
    // arithmetic below from overflowing.
    const bool continues = previousRevision >= 0 && previousRevision < std::numeric_limits<qint64>::max()
        && entry.revision == previousRevision + 1;
    if (entry.owner != databaseOwner || !entry.isValid() || !continues)
        refuse(u"The saved mail operation changed. Refresh its status before continuing."_s);
}

namespace {

// Guards the two discard fields against the stored entry: the intent can be added once and then
// stays, and the receipt can be replaced only by a newer one.
void validateDiscardChange(const EmailMailCommandEntry &entry, const EmailMailCommandEntry &stored,
                           const EmailLatestSendEntryLookup &latestSendEntry)
{
    if (stored.discardIntent) {
        // An emptied intent differs from the stored one too, so this refuses removal as well as
        // change.
        if (entry.discardIntent != stored.discardIntent)
            refuse(u"The original discard request must be preserved."_s);
    } else if (entry.discardIntent) {
        const EmailDraftDiscardIntent &intent = *entry.discardIntent;
        // A discard may only extend the failed send it names, and only while that send is still
        // the draft's latest: a later attempt may already have reached the provider draft.
        bool extendsLatestSend = stored.allowsProviderDraftDiscard() && stored.send
            && stored.send->id == intent.discardOf && !intent.operationId.isEmpty() && intent.operationId.size() <= 200
            && isMailCommandDigest(intent.providerRevision) && stored.draft;
        // The journal is asked last, once the entry's own tests have passed; they also make sure
        // that the draft whose id is used here exists.
        if (extendsLatestSend) {
            const std::optional<EmailMailCommandEntry> latest = latestSendEntry(stored.draft->id);
            extendsLatestSend = latest && latest->id == stored.id;
        }
        if (!extendsLatestSend)
            refuse(u"This draft's send or discard request changed. Review its current state."_s);
    }
    if (stored.discardReceipt) {
        const auto &kept = *stored.discardReceipt;
        // With revision 3 stored, revision 4 or an identical 3 passes, while revision 2, an
        // altered 3 or a missing receipt is refused. The identical case lets other fields be saved
        // while the receipt stays.
        const bool newer = entry.discardReceipt
            && (entry.discardReceipt->revision > kept.revision
                || (entry.discardReceipt->revision == kept.revision && *entry.discardReceipt == kept));
        if (!newer)
            refuse(u"The newer discard receipt must be preserved."_s);
    }
}

} // namespace

// Compares an entry with the version in the journal, or with its absence, so that a save based on
// an outdated copy cannot overwrite newer state.
void validateMailCommandRevision(const EmailMailCommandEntry &entry, qint64 previousRevision,
                                 const std::optional<EmailMailCommandEntry> &stored,
                                 const EmailLatestSendEntryLookup &latestSendEntry)
{
    if (stored) {
        // The schema version may rise with a save but not fall: from 1 to 2 passes, from 2 to 1
        // does not.
        if (stored->revision != previousRevision || !stored->hasSameRequest(entry)
            || entry.schemaVersion < stored->schemaVersion)
            refuse(u"The saved mail operation changed. Its original request was preserved."_s);
        validateDiscardChange(entry, *stored, latestSendEntry);
    } else {
        // A first save starts from revision 0. Another number means the caller worked from an
        // entry that the journal does not hold.
        if (previousRevision != 0)
            refuse(u"The saved mail operation is unavailable."_s);
        // The discard rules need a stored send to judge against, so a discard cannot arrive with
        // the first save.
        if (entry.discardIntent || entry.discardReceipt)
            refuse(u"A discard must extend its saved rejected send."_s);
    }
    // Applies to each save that carries a receipt, also when it is unchanged. A receipt without an
    // intent fails too, since matchesDiscardCommand needs one.
    if (entry.discardReceipt && !entry.matchesDiscardCommand(*entry.discardReceipt))
        refuse(u"The discard receipt does not match its original request."_s);
}

// Compares the addressees, the content, the provider draft with its revision, and the ids and
// stamp of the attempt. The draft's status is not part of it, so moving from one status to another
// keeps the intent the same.
bool hasSameSendIntent(const EmailDraftWorkItem &a, const EmailDraftWorkItem &b)
{
    return a.id == b.id && a.accountId == b.accountId && a.provider == b.provider && a.kind == b.kind && a.to == b.to
        && a.cc == b.cc && a.bcc == b.bcc && a.subject == b.subject && a.plainText == b.plainText
        && a.htmlBody == b.htmlBody && a.attachments == b.attachments && a.providerDraftID == b.providerDraftID
        && a.providerRevision == b.providerRevision && a.sendOperationID == b.sendOperationID
        && a.sendRetryOf == b.sendRetryOf && a.sendOrigin == b.sendOrigin;
}

// Compares in lower case but keeps the original spelling: "Unread" is dropped, while "Work" is
// returned as "Work".
QSet<QString> labelsExcludingMailboxState(const EmailMessageProjection &message)
{
    static const QSet<QString> mailboxState{u"unread"_s, u"read"_s, u"starred"_s, u"flagged"_s, u"important"_s};
    QSet<QString> labels;
    for (const QString &label : message.labels) {
        if (!mailboxState.contains(label.toLower()))
            labels.insert(label);
    }
    return labels;
}

// Works on a copy: the message passed in keeps its id, and the result differs from it in that one
// field.
EmailMessageProjection replacingProviderMessageId(const EmailMessageProjection &message,
                                                  const QString &providerMessageId)
{
    EmailMessageProjection copy = message;
    copy.providerMessageId = providerMessageId;
    return copy;
}

} // namespace halvic
