/*
 * Polls the journal for the outcome of a draft's send, prepares a new attempt after a failed one,
 * and guards the discard of a draft. Each of these coroutines notes the session generation at its
 * start and stops at its checkpoints between awaits once the object is gone or the session has
 * changed. Drafts are read from the drafts room and entries from the journal, and pending draft
 * writes are settled before a draft is stored again. A discard takes two calls:
 * prepareDiscardReview yields the review that confirmDraftDiscard needs, and
 * isDiscardReviewCurrent is asked in both. Without an authorized session the status check and the
 * retry return quietly, while the discard calls throw.
 */
#include "EmailWorkspaceSending.h"

#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceDraftFiles.h"
#include "EmailWorkspaceDrafts.h"
#include "WorkspaceLogging.h"
#include "core/commands/EmailDraftSendEligibility.h"
#include "core/drafts/EmailDraftCoordinator.h"
#include "core/drafts/EmailDraftPersistenceQueue.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/store/EmailDraftExport.h"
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

// Wrapped as an exception pointer so that a step can hand it to `fail` without throwing.
std::exception_ptr invalidResponse()
{
    return std::make_exception_ptr(HalvicMailCloudError::invalidResponse());
}

/// A draft refusal with the fixed text of a discard that cannot go ahead.
std::exception_ptr unsavedDraftFailure()
{
    return std::make_exception_ptr(StorageError(EmailDraftExport::unsettledDraftsText));
}

} // namespace

// The id and the provider must both match the draft; the status is compared without regard to
// case, so "Connected" passes as well as "connected".
bool EmailWorkspaceSending::isConnectedAccount(const EmailBackendAccount &account, const EmailDraftWorkItem &draft)
{
    return account.id == draft.accountId && account.provider == draft.provider
        && account.status.compare(u"connected"_s, Qt::CaseInsensitive) == 0;
}

// Looks only at the cached connections and asks the cloud nothing; an empty cache gives false.
bool EmailWorkspaceSending::hasConnectedAccount(const EmailDraftWorkItem &draft) const
{
    const QList<EmailBackendAccount> &connections = m_context.cachedConnections();
    return std::any_of(connections.cbegin(), connections.cend(),
                       [&](const EmailBackendAccount &account) { return isConnectedAccount(account, draft); });
}

// An error that arrives after the session changed is dropped, so it never shows up as the last
// error of the next session.
void EmailWorkspaceSending::reportCurrent(quint64 generation, std::exception_ptr error)
{
    if (!m_context.isCurrentSession(generation))
        return;
    const QString text = emailDisplayMessage(error);
    m_context.setLastErrorMessage(text);
    m_context.report(text);
}

QCoro::Task<> EmailWorkspaceSending::refreshStatus(QString entryID, bool reconcilingSend) const
{
    // The callback is copied into the coroutine frame, so it outlives the suspension even if the
    // member is replaced or this object is destroyed meanwhile. Nothing of this object is touched
    // after the await.
    if (const StatusRefresh refresh = m_statusRefresh)
        co_await refresh(entryID, reconcilingSend);
}

QCoro::Task<> EmailWorkspaceSending::checkSendStatus(QString draftID)
{
    if (!m_context.cloudSessionIsAuthorized())
        co_return;
    const quint64 generation = m_context.cloudSessionGeneration();
    const Self self(this);
    // The pointer is tested before the context is reached through it, because this object may have
    // been destroyed during a suspension.
    const auto current = [&self, generation] { return self && self->m_context.isCurrentSession(generation); };

    co_await loadSendEntry(draftID);
    if (!current() || !m_context.mailCommands()->sendsByDraftID().contains(draftID))
        co_return;
    // The id is fixed here, so the polling follows this one entry even if the draft later gets
    // another send.
    const QString entryID = m_context.mailCommands()->sendsByDraftID().value(draftID).id;
    co_await refreshStatus(entryID, true);

    // Ends early once the entry needs no more polling, otherwise after `statusPollLimit` rounds.
    // With 10 rounds of 3000 ms that is 30 seconds of waiting, plus the time of the refreshes, and
    // 11 refreshes in all counting the reconciling one above.
    for (int polls = 0;;) {
        if (!current())
            co_return;
        // The journal is looked up afresh in each round, since a refresh may change its entries
        // and no iterator or reference may be kept across an await.
        const EmailMailCommandsViewModel *journal = m_context.mailCommands();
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
        // Needed between the sleep and the refresh: `refreshStatus` is a member call and reads the
        // callback from this object.
        if (!current())
            co_return;
        co_await refreshStatus(entryID, false);
        if (++polls >= statusPollLimit)
            co_return;
    }
}

bool EmailWorkspaceSending::isSendBlockedByJournal(const EmailDraftWorkItem &draft) const
{
    std::optional<EmailMailCommandEntry> entry;
    const QHash<QString, EmailMailCommandEntry> &sends = m_context.mailCommands()->sendsByDraftID();
    const auto found = sends.constFind(draft.id);
    // An entry filed under the draft's id counts only if it is a send of this very draft;
    // otherwise the rule is asked with no entry.
    if (found != sends.cend() && EmailDraftSendEligibility::isSendEntryOfDraft(draft, *found))
        entry = *found;
    return EmailDraftSendEligibility::isSendBlockedByJournal(draft, entry);
}

/// One new attempt of a send whose failure permits it: the journal's entry of the draft read and
/// refreshed, the draft writes settled, the draft checked against the entry, then stored as a
/// prepared draft under a new operation id. Each step is true while the attempt goes on; a step
/// that ends it has reported why (while the session is still the one it started in).
class EmailWorkspaceSending::SendRetry
{
public:
    SendRetry(EmailWorkspaceSending &sending, QString draftID, quint64 generation)
        : m_self(&sending)
        , m_draftID(std::move(draftID))
        , m_generation(generation)
    {
    }

    QCoro::Task<> run();

private:
    // Asked after a suspension, before the context or the drafts are used again.
    bool current() const { return m_self && m_self->m_context.isCurrentSession(m_generation); }
    /// Only after a check that `m_self` is still there.
    EmailWorkspaceContext &context() const { return m_self->m_context; }
    EmailWorkspaceDrafts &drafts() const { return m_self->m_drafts; }
    void fail(std::exception_ptr error) const
    {
        if (m_self)
            m_self->reportCurrent(m_generation, error);
    }
    /// The draft's entry, refreshed from the cloud, whose send permits another attempt.
    QCoro::Task<bool> loadEligibleEntry();
    /// Once the draft writes handed over are done, the entry is still the draft's latest.
    QCoro::Task<bool> confirmEntryAfterWrites();
    /// The draft as the entry recorded it, from a connected account, neither sending nor sent,
    /// and not prepared for this attempt already.
    bool bindDraft();
    QCoro::Task<> storePreparedDraft();

    Self m_self;
    QString m_draftID;
    quint64 m_generation;
    EmailMailCommandsViewModel *m_journal = nullptr;
    // The entry as the journal held it before the refresh; its id and recorded draft are what
    // later steps compare against.
    std::optional<EmailMailCommandEntry> m_noted;
    // The same entry after the cloud's answer; it decides whether a retry is permitted and
    // supplies the id of the send being retried.
    std::optional<EmailMailCommandEntry> m_refreshed;
    std::optional<EmailDraftWorkItem> m_found;
};

QCoro::Task<> EmailWorkspaceSending::SendRetry::run()
{
    const bool eligible = co_await loadEligibleEntry();
    if (!eligible)
        co_return;
    const bool unchanged = co_await confirmEntryAfterWrites();
    if (!unchanged || !bindDraft())
        co_return;
    co_await storePreparedDraft();
}

QCoro::Task<bool> EmailWorkspaceSending::SendRetry::loadEligibleEntry()
{
    co_await m_self->loadSendEntry(m_draftID);
    if (!current())
        co_return false;
    m_journal = context().mailCommands();
    try {
        auto awaited = co_await m_journal->loadSendEntry(m_draftID);
        m_noted = std::move(awaited);
    } catch (...) {
        fail(std::current_exception());
        co_return false;
    }
    if (!m_noted) {
        fail(invalidResponse());
        co_return false;
    }
    try {
        auto awaited = co_await m_journal->refreshStatus(m_noted->id, false);
        m_refreshed = std::move(awaited);
    } catch (...) {
        fail(std::current_exception());
        co_return false;
    }
    if (!current())
        co_return false;
    // The missing send is ruled out before it is dereferenced. Once this passes,
    // `m_refreshed->send` is set, which `bindDraft` and `storePreparedDraft` rely on.
    if (m_refreshed->relatedSend || m_refreshed->discardIntent || !m_refreshed->send
        || !m_refreshed->send->permitsExplicitRetry()) {
        fail(std::make_exception_ptr(StorageError(notEligibleText)));
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> EmailWorkspaceSending::SendRetry::confirmEntryAfterWrites()
{
    co_await drafts().waitForPersistenceTail();
    if (!current())
        co_return false;
    try {
        const std::optional<EmailMailCommandEntry> again = co_await m_journal->loadSendEntry(m_draftID);
        // Another id means that a newer send was journalled while the writes settled, so this
        // attempt must not build on the older one.
        if (!again || again->id != m_noted->id)
            throw CancellationError();
    } catch (...) {
        fail(std::current_exception());
        co_return false;
    }
    // Loading the entry suspended again, hence the second check; from here to the snapshot update
    // nothing suspends, so the draft that is bound is the one that gets changed.
    co_return current();
}

bool EmailWorkspaceSending::SendRetry::bindDraft()
{
    m_found = drafts().draft(m_draftID);
    const std::optional<EmailDraftWorkItem> &recorded = m_noted->draft;
    const bool bound = m_found && recorded && recorded->accountId == m_found->accountId
        && recorded->provider == m_found->provider && recorded->providerDraftID == m_found->providerDraftID
        && m_self->hasConnectedAccount(*m_found) && m_found->status != EmailDraftStatus::sending
        && m_found->status != EmailDraftStatus::sent;
    if (!bound) {
        fail(invalidResponse());
        return false;
    }
    // Keeps a repeated call from preparing the same attempt twice. Say entry A failed with send
    // S1: the draft has no `sendRetryOf` yet, so the first call goes on and stores S1 with a new
    // operation id B. A second call finds S1 already there and B unequal to A, and ends without a
    // message.
    return m_found->sendRetryOf != m_refreshed->send->id
        || (m_found->sendOperationID && *m_found->sendOperationID == m_noted->id);
}

QCoro::Task<> EmailWorkspaceSending::SendRetry::storePreparedDraft()
{
    m_found->sendRetryOf = m_refreshed->send->id;
    // A fresh id sets this attempt apart from the failed one: the prefix of 12 characters and an
    // upper-case UUID of 36, 48 in all.
    m_found->sendOperationID = u"native-send-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_found->status = EmailDraftStatus::prepared;
    m_found->errorMessage.reset();
    m_found->updatedAt = Date::now();
    const QList<EmailDraftWorkItem> prepared{*m_found};
    // The snapshot is updated before the first suspension, so the window shows the prepared draft
    // while the write is still queued.
    drafts().upsertDraftsInSnapshot(prepared);
    try {
        const EmailProjectionStore::DraftWriter writer = context().store()->makeDraftWriter();
        // Writer and draft are captured by value, so the queued write does not depend on this
        // object.
        std::function<void()> write = [writer, prepared] { writer(prepared); };
        co_await drafts().writeOnQueue(write);
    } catch (...) {
        fail(std::current_exception());
        co_return;
    }
    if (current())
        context().report(retryPreparedText);
}

QCoro::Task<> EmailWorkspaceSending::prepareSendRetry(QString draftID)
{
    if (!m_context.cloudSessionIsAuthorized())
        co_return;
    // The retry lives in this coroutine's frame until `run` has finished, which keeps its members
    // valid across the awaits inside.
    SendRetry retry(*this, std::move(draftID), m_context.cloudSessionGeneration());
    co_await retry.run();
}

QCoro::Task<EmailDraftDiscardReview> EmailWorkspaceSending::prepareDiscardReview(QString draftID)
{
    if (!m_context.cloudSessionIsAuthorized())
        throw HalvicMailCloudError::notConfigured();
    const quint64 generation = m_context.cloudSessionGeneration();
    const Self self(this);
    co_await loadSendEntry(draftID);
    if (!self || !self->m_context.isCurrentSession(generation))
        throw CancellationError();
    EmailMailCommandsViewModel *journal = m_context.mailCommands();
    EmailDraftDiscardReview review = co_await journal->prepareDiscardReview(draftID);
    // The draft may have changed while the journal prepared the review, so a review that is
    // already outdated is never returned.
    if (!self || !self->m_context.isCurrentSession(generation) || !self->isDiscardReviewCurrent(review))
        throw CancellationError();
    co_return review;
}

// Compares session, account, provider, provider draft id and status, but not the draft's text: an
// edit that leaves these alone keeps the review current. A draft that is gone, or an entry without
// a recorded draft, makes it outdated.
bool EmailWorkspaceSending::isDiscardReviewCurrent(const EmailDraftDiscardReview &review) const
{
    const std::optional<EmailOverviewCacheSession> session = m_context.activeOwnerSession();
    if (!session || *session != review.session)
        return false;
    const std::optional<EmailDraftWorkItem> found = m_drafts.draft(review.item.id);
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

// Takes the review by value, so it stays in the coroutine frame for the repeated checks. Each
// refusal made here throws the same unsaved-draft error, and a failure of the write or of the
// journal goes on to the caller.
QCoro::Task<> EmailWorkspaceSending::confirmDraftDiscard(EmailDraftDiscardReview review)
{
    if (!m_context.cloudSessionIsAuthorized() || !isDiscardReviewCurrent(review)
        || m_draftFiles.hasPendingAttachmentStaging())
        std::rethrow_exception(unsavedDraftFailure());
    const quint64 generation = m_context.cloudSessionGeneration();
    const Self self(this);
    // Repeated after each of the two waits below, because an attachment staging, a send or a
    // session change may have begun in the meantime.
    const auto stillCurrent = [&self, generation, &review] {
        return self && self->m_context.isCurrentSession(generation) && self->isDiscardReviewCurrent(review)
            && !self->m_draftFiles.hasPendingAttachmentStaging();
    };
    co_await m_drafts.waitForPersistenceTail();
    if (!stillCurrent())
        std::rethrow_exception(unsavedDraftFailure());
    // Read only after the earlier writes are done, so that changes made during the wait are
    // included in what is stored.
    const std::optional<EmailDraftWorkItem> found = m_drafts.draft(review.item.id);
    if (!found)
        std::rethrow_exception(unsavedDraftFailure());
    // The draft's latest content is on disk before the journal records the discard.
    const EmailProjectionStore::DraftWriter writer = m_context.store()->makeDraftWriter();
    const QList<EmailDraftWorkItem> stored{*found};
    std::function<void()> write = [writer, stored] { writer(stored); };
    co_await m_drafts.writeOnQueue(write);
    if (!stillCurrent())
        std::rethrow_exception(unsavedDraftFailure());
    // Created only after the last check, so a refused discard leaves no operation in the journal.
    const QString operationID = u"native-discard-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    EmailMailCommandsViewModel *journal = m_context.mailCommands();
    co_await journal->discardDraft(review, operationID);
}

} // namespace halvic
