// The review and deletion of the provider's copy of a draft whose Outlook send failed: the
// intent is journalled first, and exactly the reviewed version is deleted once.
#include "BusyClaim.h"
#include "EmailMailCommandJournal.h"
#include "EmailMailCommandsViewModel.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>

namespace halvic {

namespace {

// Absent text, any length but 64 and upper-case digits all fail. The comparison by range also
// turns away digits of other scripts, which QChar::isDigit would accept.
bool isLowerHex64(const std::optional<QString> &text)
{
    if (!text || text->size() != 64)
        return false;
    return std::all_of(text->cbegin(), text->cend(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// Each attachment needs an upload id, a file name and a size of zero or more, and no upload id may
// occur twice. A draft without attachments passes.
bool attachmentsAreSound(const MailDraftItem &item)
{
    QSet<QString> uploads;
    for (const MailAttachmentUpload &a : item.attachments) {
        if (a.uploadId.isEmpty() || a.fileName.isEmpty() || a.size < 0 || uploads.contains(a.uploadId))
            return false;
        uploads.insert(a.uploadId);
    }
    return true;
}

} // namespace

// Gathers what the user must see before the provider's copy is deleted: the send entry with its
// status freshly fetched, and the draft as the provider holds it now. It deletes nothing. The
// result carries the session, so that discardDraft can tell whether it still belongs to the
// workspace that is open.
QCoro::Task<EmailDraftDiscardReview> EmailMailCommandsViewModel::prepareDiscardReview(QString draftID)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    if (!m_session)
        throw HalvicMailCloudError::invalidResponse();
    const EmailOverviewCacheSession session = *m_session;
    // `held` is tested first, so `m_client` is read only while this object is known to be usable
    // after the suspension.
    if (const bool held = co_await sessionHolds(self, session); !held || !m_client)
        throw HalvicMailCloudError::invalidResponse();
    const std::optional<EmailMailCommandEntry> latest = co_await loadSendEntry(draftID);
    if (!latest || !latest->allowsProviderDraftDiscard())
        throw HalvicMailCloudError::invalidResponse();
    const EmailMailCommandEntry entry = co_await refreshStatus(latest->id, false);
    // The refresh may have changed the entry, so its permission is tested again. The busy test and
    // the claim below have no suspension between them, so no other coroutine on this thread can
    // claim the entry in that gap.
    if (const bool held = co_await sessionHolds(self, session);
        !held || !entry.allowsProviderDraftDiscard() || !scopeHolds(entry) || m_busyIds.contains(entry.id) || !m_client)
        throw HalvicMailCloudError::invalidResponse();

    BusyClaim claim(this, entry.id);
    const HalvicMailCloudClient pinned = co_await m_client->pinningCurrentToken();
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw CancellationError();
    const MailDraftItem item = co_await pinned.getDraft(draftID);
    if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(entry))
        throw HalvicMailCloudError::invalidResponse();
    // The fetched item must be the very draft of the entry, still unsent and with its content
    // loaded, or the user would judge something other than what is deleted. Its provider revision
    // is what later ties the deletion to this content.
    if (item.id != draftID || !entry.draft || item.accountId != entry.draft->accountId || item.status != u"draft"
        || !item.contentFetched || !attachmentsAreSound(item) || !isLowerHex64(item.providerRevision))
        throw HalvicMailCloudError::invalidResponse();
    // Reads the journal again because the entry may have moved on during the fetch: reviewed at
    // revision 4 and stored at 5, the review is refused.
    const std::optional<EmailMailCommandEntry> stored = co_await journal->entry(entry.id, session);
    if (!stored || stored->revision != entry.revision)
        throw HalvicMailCloudError::invalidResponse();
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw CancellationError();
    co_return EmailDraftDiscardReview{entry, session, item};
}

// Runs in three steps: journal the intent, delete once, journal the outcome. With a reviewed entry
// at revision 3, the intent is saved as 4, and either the receipt or the unconfirmed error as 5.
QCoro::Task<EmailMailCommandEntry> EmailMailCommandsViewModel::discardDraft(EmailDraftDiscardReview review,
                                                                            QString operationId)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    const EmailOverviewCacheSession session = review.session;
    // These references point into `review`, a by-value parameter that lives in the coroutine
    // frame, so they stay valid across each co_await.
    const EmailMailCommandEntry &entry = review.entry;
    const MailDraftItem &item = review.item;
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw HalvicMailCloudError::invalidResponse();
    // Time has passed since the review was prepared, so its conditions are tested again.
    // `entry.send` is required because its id goes into both the intent and the delete call.
    if (!m_client || !entry.allowsProviderDraftDiscard() || m_busyIds.contains(entry.id) || !scopeHolds(entry)
        || !entry.draft || item.id != entry.draft->id || item.accountId != entry.draft->accountId
        || !item.contentFetched || item.status != u"draft" || !item.providerRevision || !entry.send)
        throw HalvicMailCloudError::invalidResponse();

    BusyClaim claim(this, entry.id);
    const HalvicMailCloudClient pinned = co_await m_client->pinningCurrentToken();
    if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(entry))
        throw CancellationError();
    EmailMailCommandEntry requested = entry;
    requested.discardIntent =
        EmailDraftDiscardIntent{operationId, *item.providerRevision, entry.send->id, Date::now(), std::nullopt};
    requested.error.reset();
    requested.revision = entry.revision + 1;
    requested.updatedAt = requested.discardIntent->createdAt;
    // Saved before the cloud is called: if the app stops during the deletion, the journal still
    // shows that one was requested. If this save throws, nothing has been deleted.
    co_await journal->save(requested, entry.revision, session);
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw CancellationError();
    upsert(requested);

    // C++ allows no co_await inside a catch block, so the exception is kept here and the failure
    // is recorded after the block.
    std::exception_ptr failure;
    try {
        if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(requested))
            throw CancellationError();
        const MailDraftDeleteResponse response = co_await pinned.deleteDraft(
            requested.draft->id, requested.draft->accountId, *item.providerRevision, operationId, entry.send->id);
        // A receipt that does not match the journalled intent is not stored; the entry then ends
        // as unconfirmed.
        if (!requested.matchesDiscardCommand(response.command))
            throw HalvicMailCloudError::invalidResponse();
        if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(requested))
            throw CancellationError();
        EmailMailCommandEntry settled = requested;
        settled.discardReceipt = response.command;
        settled.error.reset();
        settled.revision = requested.revision + 1;
        settled.updatedAt = Date::now();
        co_return co_await writeRevision(std::move(settled), requested.revision, session);
    } catch (...) {
        failure = std::current_exception();
    }
    // Built from `requested`, so the intent stays on the entry and the card keeps showing a
    // discard.
    EmailMailCommandEntry unconfirmed = requested;
    unconfirmed.error = discardUnconfirmedText;
    unconfirmed.revision = requested.revision + 1;
    unconfirmed.updatedAt = Date::now();
    if (self)
        co_await recordFailure(std::move(unconfirmed), requested.revision, session);
    // The caller gets the first error, whether or not the failure could be recorded.
    std::rethrow_exception(failure);
}

} // namespace halvic
