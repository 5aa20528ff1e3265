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
    /// recorded. Otherwise the draft carries a prepared new attempt and may be sent. An attempt
    /// the cloud never answered does not hold back a draft that is not locked.
    static bool isSendBlockedByJournal(const EmailDraftWorkItem &draft,
                                       const std::optional<EmailMailCommandEntry> &entry);

    /// The send pipeline's own test before it repeats a journalled send: `loaded` as the journal
    /// held it and `refreshed` after the cloud's status, both of the same entry.
    static bool allowsNewAttempt(const EmailDraftWorkItem &draft, const EmailMailCommandEntry &loaded,
                                 const EmailMailCommandEntry &refreshed);

    /// Whether the entry is the draft's own attempt under its current operation id (same
    /// account, provider and provider draft) and no answer of the cloud was ever stored on it:
    /// no send command, no accepted receipt, no other attempt, no discard. Such an attempt was
    /// refused before the cloud recorded it, or cut off; the cloud's lookup by its id decides
    /// whether it goes out again under that id.
    static bool isUnansweredAttemptOf(const EmailDraftWorkItem &draft, const EmailMailCommandEntry &entry);

    /// Whether the draft is already the prepared new attempt of the entry's send.
    static bool isPreparedAttemptOf(const EmailDraftWorkItem &draft, const EmailMailCommandEntry &entry);
};

} // namespace halvic
