#pragma once

#include "core/commands/EmailMailCommandEntry.h"
#include "core/model/EmailDraftWorkItem.h"

#include <optional>

namespace halvic {

/// Whether a draft may be sent, judged by the send of it that the journal recorded last. A
/// draft is sent once; only an explicit new attempt of a send that the cloud marked as
/// retryable may go out again, and an unconfirmed send never does. Pure.
struct EmailDraftSendEligibility
{
    /// A draft that is sending, unconfirmed or sent.
    static bool isLocked(EmailDraftStatus status);

    /// Whether the journal's latest send entry under the draft's id is a send of this draft. A
    /// draft that never entered the send pipeline (no operation id, no prepared retry) is a new
    /// composition under the id of one that was sent: the earlier send's entry says nothing
    /// about it, and reading it as its own would hold the new draft back from Send for good.
    static bool isSendEntryOfDraft(const EmailDraftWorkItem &draft, const EmailMailCommandEntry &entry);

    /// Whether the journal still holds the draft back from Send, first rule that applies:
    /// no entry: locked drafts only; a discard intent; no retryable send command; a draft that
    /// is no prepared retry of exactly that command; an attempt not yet renewed; another attempt
    /// recorded. Otherwise the draft carries a prepared new attempt and may be sent.
    static bool isSendBlockedByJournal(const EmailDraftWorkItem &draft,
                                       const std::optional<EmailMailCommandEntry> &entry);

    /// The send pipeline's own test before it repeats a journalled send: `loaded` as the journal
    /// held it and `refreshed` after the cloud's status, both of the same entry.
    static bool allowsNewAttempt(const EmailDraftWorkItem &draft, const EmailMailCommandEntry &loaded,
                                 const EmailMailCommandEntry &refreshed);

    /// Whether the draft is already the prepared new attempt of the entry's send.
    static bool isPreparedAttemptOf(const EmailDraftWorkItem &draft, const EmailMailCommandEntry &entry);
};

} // namespace halvic
