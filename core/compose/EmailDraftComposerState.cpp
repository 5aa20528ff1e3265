// What the composer shows of its draft and its send: every property here is read from the draft
// as stored and its journal entry, so the window follows the workspace without copies to keep.
#include "EmailDraftComposer.h"

#include "core/commands/EmailDraftSendEligibility.h"
#include "core/drafts/EmailDraftServiceError.h"
#include "core/drafts/EmailMailCommandRowText.h"
#include "core/store/EmailStorageHelpers.h"

namespace halvic {

EmailDraftWorkItem EmailDraftComposer::currentDraft() const
{
    if (m_workspace) {
        // Looked up on each call by the id of the composer's own copy. That copy answers when
        // there is no workspace or the workspace does not hold the draft, so callers get a draft
        // in either case.
        if (std::optional<EmailDraftWorkItem> stored = m_workspace->draft(m_draft.id))
            return *stored;
    }
    return m_draft;
}

std::optional<EmailMailCommandEntry> EmailDraftComposer::sendEntry() const
{
    // No workspace and no entry look the same to callers: both give an empty optional, which each
    // of them must test before reading.
    return m_workspace ? m_workspace->sendEntry(m_draft.id) : std::nullopt;
}

bool EmailDraftComposer::hasUnsavedChanges(const EmailDraftWorkItem &draft) const
{
    // The caller passes the draft in, so one that has already fetched it judges the edits against
    // that same copy.
    return EmailDraftComposerRules::hasUnsavedChanges(m_fields, draft);
}

bool EmailDraftComposer::locked() const
{
    // Goes by the stored status, so the lock follows a send's progress without the composer being
    // told.
    return EmailDraftSendEligibility::isLocked(currentDraft().status);
}

bool EmailDraftComposer::editorAutofocus() const
{
    // Reads the composer's own copy, not the stored draft. Replies begin in the body; a new
    // message or a forward does so only if it already has a recipient, since otherwise the address
    // comes first. A prepared reply does not take the focus.
    switch (m_draft.kind) {
    case EmailCompositionKind::reply:
    case EmailCompositionKind::replyAll: return true;
    case EmailCompositionKind::preparedReply: return false;
    case EmailCompositionKind::newMessage:
    case EmailCompositionKind::forward: return !m_draft.to.isEmpty();
    }
    return false;
}

bool EmailDraftComposer::sendDisabled() const
{
    // Without a workspace neither the last attempt nor the accounts can be asked about, so sending
    // stays off.
    if (!m_workspace)
        return true;
    // Fetched once, so that the block, the account and the unsaved edits are all judged on one
    // copy of the draft.
    const EmailDraftWorkItem draft = currentDraft();
    return EmailDraftComposerRules::isSendDisabled(draft, m_workspace->isSendBlockedByLastAttempt(draft),
                                                   m_workspace->sendCapableCompositionAccounts(draft.accountId),
                                                   hasUnsavedChanges(draft));
}

QString EmailDraftComposer::sendToolTip() const
{
    return EmailDraftComposerRules::sendToolTip(currentDraft());
}

bool EmailDraftComposer::showsApprovalButtons() const
{
    const EmailDraftWorkItem draft = currentDraft();
    // The draft is held in a local because it is used twice; a second lookup could not be relied
    // on to give the same content.
    return EmailDraftComposerRules::showsApprovalButtons(draft, sendEntry(), hasUnsavedChanges(draft));
}

bool EmailDraftComposer::showsApprovalBanner() const
{
    return EmailDraftComposerRules::showsApprovalBanner(currentDraft(), sendEntry());
}

QString EmailDraftComposer::approvalMessage() const
{
    return EmailDraftComposerRules::approvalStatusMessage(currentDraft().status);
}

QString EmailDraftComposer::approvalSymbol() const
{
    return EmailDraftComposerRules::approvalStatusSymbol(currentDraft().status);
}

QString EmailDraftComposer::approvalTone() const
{
    // Handed out as a name instead of the enum. Whatever is not success reads as "watch".
    return EmailDraftComposerRules::approvalStatusTone(currentDraft().status)
            == EmailDraftComposerRules::BannerTone::success
        ? QStringLiteral("success")
        : QStringLiteral("watch");
}

QString EmailDraftComposer::contextSummary() const
{
    return currentDraft().contextSummary;
}

QStringList EmailDraftComposer::evidencePaths() const
{
    return currentDraft().evidencePaths;
}

bool EmailDraftComposer::showsErrorLine() const
{
    return EmailDraftComposerRules::showsErrorLine(currentDraft(), sendEntry());
}

QString EmailDraftComposer::errorMessage() const
{
    // An absent message becomes an empty string, so showsErrorLine, not this text, tells whether
    // there is an error.
    return currentDraft().errorMessage.value_or(QString());
}

QString EmailDraftComposer::compactStatus() const
{
    using C = EmailDraftComposerRules::CompactSendStatus;
    // The returned names are identifiers, not sentences for the user, so they are not translated
    // here. No status gives an empty string.
    switch (EmailDraftComposerRules::compactSendStatus(currentDraft(), sendEntry())) {
    case C::none: return {};
    case C::savedLocally: return QStringLiteral("savedLocally");
    case C::sending: return QStringLiteral("sending");
    case C::unconfirmed: return QStringLiteral("unconfirmed");
    case C::accepted: return QStringLiteral("accepted");
    case C::failed: return QStringLiteral("failed");
    }
    return {};
}

bool EmailDraftComposer::hasSendEntry() const
{
    return sendEntry().has_value();
}

bool EmailDraftComposer::sendEntryBusy() const
{
    const std::optional<EmailMailCommandEntry> entry = sendEntry();
    // Busy is asked by the entry's id, not the draft's. The entry is tested first because that id
    // is read from it.
    return entry && m_workspace && m_workspace->isMailCommandBusy(entry->id);
}

bool EmailDraftComposer::showsEntrylessStatusCheck() const
{
    return EmailDraftComposerRules::showsEntrylessStatusCheck(currentDraft(), sendEntry());
}

bool EmailDraftComposer::showsStatusCheck() const
{
    // Whatever became of the draft's send once it has an entry: a sent or failed one is checked too.
    return sendEntry().has_value();
}

bool EmailDraftComposer::discardRecorded() const
{
    const std::optional<EmailMailCommandEntry> entry = sendEntry();
    // False both without an entry and with one whose discard is not recorded.
    return entry && entry->discardIntent;
}

QString EmailDraftComposer::discardOutcome() const
{
    const std::optional<EmailMailCommandEntry> entry = sendEntry();
    // The outcome is asked for only once a discard is recorded; until then the text is empty.
    return entry && entry->discardIntent ? entry->discardOutcomeMessage() : QString();
}

bool EmailDraftComposer::allowsDiscardReview() const
{
    const std::optional<EmailMailCommandEntry> entry = sendEntry();
    // Closed as soon as a discard is recorded, so for one entry this and discardRecorded are not
    // true together.
    return entry && !entry->discardIntent && entry->allowsProviderDraftDiscard();
}

QString EmailDraftComposer::relatedSendText() const
{
    const std::optional<EmailMailCommandEntry> entry = sendEntry();
    // Empty in two cases: there is no entry, or the entry names no related send.
    return entry ? EmailDraftComposerRules::relatedSendText(*entry) : QString();
}

bool EmailDraftComposer::showsPrepareRetry() const
{
    const std::optional<EmailMailCommandEntry> entry = sendEntry();
    // The rule takes the entry by reference, so its presence has to be settled first.
    return entry && EmailDraftComposerRules::showsPrepareRetry(currentDraft(), *entry);
}

bool EmailDraftComposer::showsRetryReady() const
{
    const EmailDraftWorkItem draft = currentDraft();
    // The workspace is tested before it is asked about the block; without one no retry is called
    // ready.
    return m_workspace
        && EmailDraftComposerRules::showsRetryReady(draft, m_workspace->isSendBlockedByLastAttempt(draft));
}

bool EmailDraftComposer::accountPickerEnabled() const
{
    const EmailDraftWorkItem draft = currentDraft();
    // The account can be changed only while the draft has neither a provider draft nor a send
    // operation; either one alone closes the picker.
    return !draft.providerDraftID && !draft.sendOperationID;
}

} // namespace halvic
