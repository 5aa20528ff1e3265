#include "EmailWorkspaceSending.h"

#include "EmailWorkspaceViewModel.h"

#include "WorkspaceLogging.h"
#include "core/commands/EmailDraftSendEligibility.h"
#include "core/drafts/EmailDraftCoordinator.h"
#include "core/drafts/EmailDraftPersistenceQueue.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/store/EmailProjectionStore.h"
#include "core/store/EmailStorageHelpers.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

const QString notEligibleText =
    u"This send is not eligible for another attempt. Check its current status; your draft is preserved."_s;
const QString retryPreparedText = u"New send attempt prepared. Review this draft and send it when ready."_s;
const QString unsavedDraftText = u"Some draft edits are not saved yet or changed during export. No file was created. "
                                 u"Wait for attachments and draft saving to finish, then try again."_s;

std::exception_ptr invalidResponse()
{
    return std::make_exception_ptr(HalvicMailCloudError::invalidResponse());
}

/// A draft refusal with the fixed text of a discard that cannot go ahead.
std::exception_ptr unsavedDraftFailure()
{
    return std::make_exception_ptr(StorageError(unsavedDraftText));
}

} // namespace

bool EmailWorkspaceSending::isConnectedAccount(const EmailBackendAccount &account, const EmailDraftWorkItem &draft)
{
    return account.id == draft.accountId && account.provider == draft.provider
        && account.status.compare(u"connected"_s, Qt::CaseInsensitive) == 0;
}

bool EmailWorkspaceSending::hasConnectedAccount(const EmailDraftWorkItem &draft) const
{
    const QList<EmailBackendAccount> &connections = m_model.cachedConnections();
    return std::any_of(connections.cbegin(), connections.cend(),
                       [&](const EmailBackendAccount &account) { return isConnectedAccount(account, draft); });
}

void EmailWorkspaceSending::reportCurrent(quint64 generation, std::exception_ptr error)
{
    if (!m_model.isCurrentSession(generation))
        return;
    const QString text = emailDisplayMessage(error);
    m_model.setLastErrorMessage(text);
    m_model.report(text);
}

QCoro::Task<> EmailWorkspaceSending::checkSendStatus(QString draftID)
{
    if (!m_model.cloudSessionIsAuthorized())
        co_return;
    const quint64 generation = m_model.cloudSessionGeneration();
    const Self self(this);
    const auto current = [&self, generation] { return self && self->m_model.isCurrentSession(generation); };

    co_await loadSendEntry(draftID);
    if (!current() || !m_model.mailCommands()->sendsByDraftID().contains(draftID))
        co_return;
    const QString entryID = m_model.mailCommands()->sendsByDraftID().value(draftID).id;
    co_await m_model.refreshMailCommandStatus(entryID, true);

    for (int polls = 0;;) {
        if (!current())
            co_return;
        const EmailMailCommandsViewModel *journal = m_model.mailCommands();
        const auto send = journal->sendsByDraftID().constFind(draftID);
        if (send == journal->sendsByDraftID().cend() || send->id != entryID)
            co_return;
        const QList<EmailMailCommandEntry> &entries = journal->entries();
        const auto entry = std::find_if(entries.cbegin(), entries.cend(),
                                        [&entryID](const EmailMailCommandEntry &e) { return e.id == entryID; });
        if (entry == entries.cend() || !entry->needsStatusPolling())
            co_return;
        const int interval = m_statusPollIntervalMs;
        co_await QCoro::sleepFor(std::chrono::milliseconds(interval));
        if (!current())
            co_return;
        co_await m_model.refreshMailCommandStatus(entryID, false);
        if (++polls >= statusPollLimit)
            co_return;
    }
}

bool EmailWorkspaceSending::isSendBlockedByJournal(const EmailDraftWorkItem &draft) const
{
    std::optional<EmailMailCommandEntry> entry;
    const QHash<QString, EmailMailCommandEntry> &sends = m_model.mailCommands()->sendsByDraftID();
    const auto found = sends.constFind(draft.id);
    if (found != sends.cend() && EmailDraftSendEligibility::isSendEntryOfDraft(draft, *found))
        entry = *found;
    return EmailDraftSendEligibility::isSendBlockedByJournal(draft, entry);
}

QCoro::Task<> EmailWorkspaceSending::prepareSendRetry(QString draftID)
{
    if (!m_model.cloudSessionIsAuthorized())
        co_return;
    const quint64 generation = m_model.cloudSessionGeneration();
    const Self self(this);
    const auto current = [&self, generation] { return self && self->m_model.isCurrentSession(generation); };
    const auto fail = [&self, generation](std::exception_ptr error) {
        if (self)
            self->reportCurrent(generation, error);
    };

    co_await loadSendEntry(draftID);
    if (!current())
        co_return;
    EmailMailCommandsViewModel *journal = m_model.mailCommands();
    std::optional<EmailMailCommandEntry> noted;
    try {
        auto awaited = co_await journal->loadSendEntry(draftID);
        noted = std::move(awaited);
    } catch (...) {
        fail(std::current_exception());
        co_return;
    }
    if (!noted) {
        fail(invalidResponse());
        co_return;
    }
    std::optional<EmailMailCommandEntry> refreshed;
    try {
        auto awaited = co_await journal->refreshStatus(noted->id, false);
        refreshed = std::move(awaited);
    } catch (...) {
        fail(std::current_exception());
        co_return;
    }
    if (!current())
        co_return;
    if (refreshed->relatedSend || refreshed->discardIntent || !refreshed->send
        || !refreshed->send->permitsExplicitRetry()) {
        fail(std::make_exception_ptr(StorageError(notEligibleText)));
        co_return;
    }
    co_await m_model.waitForDraftPersistenceTail();
    if (!current())
        co_return;
    try {
        const std::optional<EmailMailCommandEntry> again = co_await journal->loadSendEntry(draftID);
        if (!again || again->id != noted->id)
            throw CancellationError();
    } catch (...) {
        fail(std::current_exception());
        co_return;
    }
    if (!current())
        co_return;

    std::optional<EmailDraftWorkItem> found = m_model.draft(draftID);
    const std::optional<EmailDraftWorkItem> &recorded = noted->draft;
    const bool bound = found && recorded && recorded->accountId == found->accountId
        && recorded->provider == found->provider && recorded->providerDraftID == found->providerDraftID
        && hasConnectedAccount(*found) && found->status != EmailDraftStatus::sending
        && found->status != EmailDraftStatus::sent;
    if (!bound) {
        fail(invalidResponse());
        co_return;
    }
    if (found->sendRetryOf == refreshed->send->id && (!found->sendOperationID || *found->sendOperationID != noted->id))
        co_return;

    found->sendRetryOf = refreshed->send->id;
    found->sendOperationID = u"native-send-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    found->status = EmailDraftStatus::prepared;
    found->errorMessage.reset();
    found->updatedAt = Date::now();
    const QList<EmailDraftWorkItem> prepared{*found};
    m_model.upsertDraftsInSnapshot(prepared);
    try {
        const EmailProjectionStore::DraftWriter writer = m_model.store()->makeDraftWriter();
        std::function<void()> write = [writer, prepared] { writer(prepared); };
        co_await m_model.writeOnDraftQueue(write);
    } catch (...) {
        fail(std::current_exception());
        co_return;
    }
    if (current())
        m_model.report(retryPreparedText);
}

QCoro::Task<EmailDraftDiscardReview> EmailWorkspaceSending::prepareDiscardReview(QString draftID)
{
    if (!m_model.cloudSessionIsAuthorized())
        throw HalvicMailCloudError::notConfigured();
    const quint64 generation = m_model.cloudSessionGeneration();
    const Self self(this);
    co_await loadSendEntry(draftID);
    if (!self || !self->m_model.isCurrentSession(generation))
        throw CancellationError();
    EmailMailCommandsViewModel *journal = m_model.mailCommands();
    EmailDraftDiscardReview review = co_await journal->prepareDiscardReview(draftID);
    if (!self || !self->m_model.isCurrentSession(generation) || !self->isDiscardReviewCurrent(review))
        throw CancellationError();
    co_return review;
}

bool EmailWorkspaceSending::isDiscardReviewCurrent(const EmailDraftDiscardReview &review) const
{
    const std::optional<EmailOverviewCacheSession> session = m_model.activeOwnerSession();
    if (!session || *session != review.session)
        return false;
    const std::optional<EmailDraftWorkItem> found = m_model.draft(review.item.id);
    if (!found)
        return false;
    const std::optional<EmailDraftWorkItem> &recorded = review.entry.draft;
    if (!recorded)
        return false;
    if (recorded->accountId != found->accountId || recorded->provider != found->provider
        || recorded->providerDraftID != found->providerDraftID)
        return false;
    if (found->status == EmailDraftStatus::sending || found->status == EmailDraftStatus::sent)
        return false;
    return hasConnectedAccount(*found);
}

QCoro::Task<> EmailWorkspaceSending::confirmDraftDiscard(EmailDraftDiscardReview review)
{
    if (!m_model.cloudSessionIsAuthorized() || !isDiscardReviewCurrent(review) || m_model.hasPendingAttachmentStaging())
        std::rethrow_exception(unsavedDraftFailure());
    const quint64 generation = m_model.cloudSessionGeneration();
    const Self self(this);
    const auto stillCurrent = [&self, generation, &review] {
        return self && self->m_model.isCurrentSession(generation) && self->isDiscardReviewCurrent(review)
            && !self->m_model.hasPendingAttachmentStaging();
    };
    co_await m_model.waitForDraftPersistenceTail();
    if (!stillCurrent())
        std::rethrow_exception(unsavedDraftFailure());
    const std::optional<EmailDraftWorkItem> found = m_model.draft(review.item.id);
    if (!found)
        std::rethrow_exception(unsavedDraftFailure());
    // The draft's latest content is on disk before the journal records the discard.
    const EmailProjectionStore::DraftWriter writer = m_model.store()->makeDraftWriter();
    const QList<EmailDraftWorkItem> stored{*found};
    std::function<void()> write = [writer, stored] { writer(stored); };
    co_await m_model.writeOnDraftQueue(write);
    if (!stillCurrent())
        std::rethrow_exception(unsavedDraftFailure());
    const QString operationID = u"native-discard-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    EmailMailCommandsViewModel *journal = m_model.mailCommands();
    co_await journal->discardDraft(review, operationID);
}

} // namespace halvic
