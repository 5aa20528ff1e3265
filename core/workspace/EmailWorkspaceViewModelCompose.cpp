/*
 * Adds attachments that have finished staging to the draft they were staged for. While the session
 * they started in is current, the draft is marked prepared and saved, unless it is gone or locked.
 * After that session they go into the sign-out recovery copy of the same owner's drafts, which is
 * created here if there is none yet.
 */
#include "EmailWorkspaceViewModel.h"

#include "core/commands/EmailDraftSendEligibility.h"

namespace halvic {

// --- Attachment staging. ---

void EmailWorkspaceViewModel::adoptStagedAttachments(
    const QString &draftID, const QList<EmailDraftAttachment> &staged, quint64 generation,
    const std::optional<EmailOverviewCacheSession> &owner,
    const std::function<void(const QList<EmailDraftWorkItem> &)> &writer, std::exception_ptr writerFailure)
{
    if (isCurrentSession(generation)) {
        std::optional<EmailDraftWorkItem> found = draft(draftID);
        if (!found || EmailDraftSendEligibility::isLocked(found->status))
            return;
        // This is a local copy of the draft: without the upsert below, the changes are lost on
        // return.
        found->attachments.append(staged);
        found->status = EmailDraftStatus::prepared;
        found->updatedAt = Date::now();
        if (cloudSessionIsAuthorized()) {
            const QList<EmailDraftWorkItem> drafts{*found};
            upsertDraftsInSnapshot(drafts);
            m_drafts->persistDrafts(drafts, cloudSessionGeneration());
        }
        return;
    }
    std::optional<SignOutDraftRecovery> &kept = m_session->signOutDraftRecovery();
    if (!kept) {
        if (activeOwnerSession() != owner || !draft(draftID))
            return;
        SignOutDraftRecovery recovery;
        recovery.owner = owner;
        recovery.drafts = snapshot().drafts;
        // A failure to obtain the writer is kept and surfaces only when the recovered drafts are
        // written.
        recovery.write = [writer, writerFailure](const QList<EmailDraftWorkItem> &drafts) {
            if (writerFailure)
                std::rethrow_exception(writerFailure);
            writer(drafts);
        };
        kept = std::move(recovery);
    }
    // Recovery kept for another owner must not receive these attachments.
    if (kept->owner != owner)
        return;
    for (EmailDraftWorkItem &recovered : kept->drafts) {
        if (recovered.id == draftID) {
            recovered.attachments.append(staged);
            return;
        }
    }
}

} // namespace halvic
