/*
 * Decides from a draft and its journalled send whether that draft may be sent or sent again. The
 * tests compare two ids on the draft: sendRetryOf names the send being retried, and
 * sendOperationID names the draft's own attempt. All functions work on their arguments alone and
 * keep no state.
 */
#include "EmailDraftSendEligibility.h"

namespace halvic {

bool EmailDraftSendEligibility::isLocked(EmailDraftStatus status)
{
    return status == EmailDraftStatus::sending || status == EmailDraftStatus::uncertain
        || status == EmailDraftStatus::sent;
}

bool EmailDraftSendEligibility::isSendEntryOfDraft(const EmailDraftWorkItem &draft, const EmailMailCommandEntry &entry)
{
    // A discard intent is enough by itself, so an entry that carries one is never taken for the
    // send of some earlier draft.
    return draft.sendOperationID || draft.sendRetryOf || entry.discardIntent;
}

bool EmailDraftSendEligibility::isPreparedAttemptOf(const EmailDraftWorkItem &draft, const EmailMailCommandEntry &entry)
{
    // With entry A holding send S, a draft that retries S under operation B is prepared; under
    // operation A it still stands for the old attempt.
    return entry.send && draft.sendRetryOf && *draft.sendRetryOf == entry.send->id
        && (!draft.sendOperationID || *draft.sendOperationID != entry.id);
}

bool EmailDraftSendEligibility::isUnansweredAttemptOf(const EmailDraftWorkItem &draft,
                                                      const EmailMailCommandEntry &entry)
{
    return entry.action == u"send" && draft.sendOperationID && *draft.sendOperationID == entry.id && entry.draft
        && entry.draft->id == draft.id && entry.draft->accountId == draft.accountId
        && entry.draft->provider == draft.provider && entry.draft->providerDraftID == draft.providerDraftID
        && !entry.send && !entry.acceptedSendReceipt && !entry.relatedSend && !entry.discardIntent
        && !entry.discardReceipt;
}

bool EmailDraftSendEligibility::isSendBlockedByJournal(const EmailDraftWorkItem &draft,
                                                       const std::optional<EmailMailCommandEntry> &entry)
{
    if (!entry)
        return isLocked(draft.status);
    if (entry->discardIntent)
        return true;
    // Must come before the next test: an unanswered attempt has no send command and would
    // otherwise be held back there.
    if (isUnansweredAttemptOf(draft, *entry))
        return isLocked(draft.status);
    if (!entry->send || !entry->send->permitsExplicitRetry())
        return true;
    if (!draft.sendRetryOf || *draft.sendRetryOf != entry->send->id)
        return true;
    if (draft.sendOperationID && *draft.sendOperationID == entry->id)
        return true;
    if (entry->relatedSend)
        return true;
    return false;
}

bool EmailDraftSendEligibility::allowsNewAttempt(const EmailDraftWorkItem &draft, const EmailMailCommandEntry &loaded,
                                                 const EmailMailCommandEntry &refreshed)
{
    if (refreshed.relatedSend || refreshed.discardIntent || !refreshed.send || !refreshed.send->permitsExplicitRetry())
        return false;
    if (!draft.sendRetryOf || *draft.sendRetryOf != refreshed.send->id)
        return false;
    // The draft still carries the old attempt's id, so a new operation id is needed first.
    if (draft.sendOperationID && *draft.sendOperationID == loaded.id)
        return false;
    return loaded.draft && loaded.draft->accountId == draft.accountId
        && loaded.draft->providerDraftID == draft.providerDraftID;
}

} // namespace halvic
