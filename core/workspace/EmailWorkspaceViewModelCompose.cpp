#include "EmailWorkspaceViewModel.h"

#include "WorkspaceLogging.h"
#include "core/commands/EmailDraftSendEligibility.h"
#include "core/drafts/EmailDraftCoordinator.h"
#include "core/drafts/EmailDraftPersistenceQueue.h"
#include "core/drafts/EmailDraftService.h"
#include "core/drafts/EmailDraftServiceError.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailProjectionStore.h"
#include "core/store/EmailStorageHelpers.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

// --- Drafts of the snapshot and their persistence. ---

std::optional<EmailDraftWorkItem> EmailWorkspaceViewModel::draft(const QString &id) const
{
    const auto found = std::find_if(m_snapshot.drafts.cbegin(), m_snapshot.drafts.cend(),
                                    [&id](const EmailDraftWorkItem &draft) { return draft.id == id; });
    if (found == m_snapshot.drafts.cend())
        return std::nullopt;
    return *found;
}

std::optional<EmailDraftWorkItem> EmailWorkspaceViewModel::selectedDraft() const
{
    if (!m_selectedDraftID)
        return std::nullopt;
    return draft(*m_selectedDraftID);
}

void EmailWorkspaceViewModel::upsertDraft(const EmailDraftWorkItem &draft)
{
    if (!m_cloudSessionIsAuthorized)
        return;
    const QList<EmailDraftWorkItem> drafts{draft};
    upsertDraftsInSnapshot(drafts);
    persistDrafts(drafts, m_cloudSessionGeneration);
}

void EmailWorkspaceViewModel::upsertDraftsInSnapshot(const QList<EmailDraftWorkItem> &drafts)
{
    const std::optional<EmailOverviewCacheSession> session = activeOwnerSession();
    for (const EmailDraftWorkItem &draft : drafts) {
        m_draftsAheadOfStore.insert(draft.id, {draft, session});
        auto &stored = m_snapshot.drafts;
        const auto found = std::find_if(stored.begin(), stored.end(),
                                        [&draft](const EmailDraftWorkItem &d) { return d.id == draft.id; });
        if (found != stored.end())
            *found = draft;
        else
            stored.append(draft);
        // Each change is told on its own; the derived list restarts on every write and the
        // restarts fold into one derivation.
        Q_EMIT snapshotChanged();
        Q_EMIT snapshotWritten();
    }
    m_snapshot.updatedAt = Date::now();
    Q_EMIT snapshotChanged();
    Q_EMIT snapshotWritten();
    scheduleStorageUsageReload();
}

void EmailWorkspaceViewModel::persistDrafts(const QList<EmailDraftWorkItem> &drafts, quint64 cloudSessionGeneration)
{
    // The writer is bound now: a write scheduled for one owner never lands in another's database.
    std::function<void()> write;
    try {
        EmailProjectionStore::DraftWriter writer = m_store->makeDraftWriter();
        write = [writer = std::move(writer), drafts] { writer(drafts); };
    } catch (...) {
        // Reported in its turn, behind the writes handed over before it.
        write = [failure = std::current_exception()] { std::rethrow_exception(failure); };
    }
    // Handed to the queue at once (it keeps their order), so that a model or a process on its way
    // out can still carry out every write that was scheduled.
    QFuture<std::exception_ptr> written = m_draftCoordinator->persistenceQueue()->submit(std::move(write));
    const QPointer<EmailWorkspaceViewModel> self(this);
    m_draftPersistenceTail =
        WorkspaceTask<>::start([self, written, cloudSessionGeneration](CancellationToken) -> QCoro::Task<> {
            // The chain makes no cancellation checks: a write that was scheduled is carried out.
            return runDraftPersistence(self, written, cloudSessionGeneration);
        });
}

QCoro::Task<> EmailWorkspaceViewModel::runDraftPersistence(QPointer<EmailWorkspaceViewModel> self,
                                                           QFuture<std::exception_ptr> written, quint64 generation)
{
    // One write at a time in hand-over order: the end of this one stands for every earlier one.
    auto writing = self->m_backgroundWork->wait(written);
    const std::exception_ptr failure = co_await writing;
    if (!failure)
        co_return;
    if (!self || !self->isCurrentSession(generation)) {
        qCDebug(lcWorkspace, "a draft write of an earlier session failed; nothing is shown");
        co_return;
    }
    self->setLastErrorMessage(emailDisplayMessage(failure));
}

QCoro::Task<> EmailWorkspaceViewModel::writeOnDraftQueue(std::function<void()> write)
{
    QFuture<std::exception_ptr> written = m_draftCoordinator->persistenceQueue()->submit(std::move(write));
    auto writing = m_backgroundWork->wait(written);
    const std::exception_ptr failure = co_await writing;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> EmailWorkspaceViewModel::waitForDraftPersistenceTail()
{
    std::shared_ptr<WorkspaceTask<>> tail = m_draftPersistenceTail;
    if (tail)
        co_await tail->waitQuietly();
}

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
        found->attachments.append(staged);
        found->status = EmailDraftStatus::prepared;
        found->updatedAt = Date::now();
        if (m_cloudSessionIsAuthorized) {
            const QList<EmailDraftWorkItem> drafts{*found};
            upsertDraftsInSnapshot(drafts);
            persistDrafts(drafts, m_cloudSessionGeneration);
        }
        return;
    }
    std::optional<SignOutDraftRecovery> &kept = m_session->signOutDraftRecovery();
    if (!kept) {
        if (activeOwnerSession() != owner || !draft(draftID))
            return;
        SignOutDraftRecovery recovery;
        recovery.owner = owner;
        recovery.drafts = m_snapshot.drafts;
        recovery.write = [writer, writerFailure](const QList<EmailDraftWorkItem> &drafts) {
            if (writerFailure)
                std::rethrow_exception(writerFailure);
            writer(drafts);
        };
        kept = std::move(recovery);
    }
    if (kept->owner != owner)
        return;
    for (EmailDraftWorkItem &recovered : kept->drafts) {
        if (recovered.id == draftID) {
            recovered.attachments.append(staged);
            return;
        }
    }
}

// --- Editors and edits. ---

QUuid EmailWorkspaceViewModel::registerDraftEditor(std::function<void()> flush)
{
    const QUuid id = QUuid::createUuid();
    m_draftEditors.insert(id,
                          DraftEditorRegistration{activeOwnerSession(), m_cloudSessionGeneration, std::move(flush)});
    return id;
}

void EmailWorkspaceViewModel::unregisterDraftEditor(const QUuid &id)
{
    m_draftEditors.remove(id);
}

bool EmailWorkspaceViewModel::isDraftEditorCurrent(const std::optional<QUuid> &id) const
{
    return id && isDraftEditorCurrent(*id);
}

void EmailWorkspaceViewModel::updateDraft(const QString &id, const QStringList &to, const QStringList &cc,
                                          const QStringList &bcc, const QString &subject, const QString &plainText,
                                          const std::optional<QString> &htmlBody)
{
    std::optional<EmailDraftWorkItem> found = draft(id);
    if (!found || EmailDraftSendEligibility::isLocked(found->status))
        return;
    EmailDraftWorkItem changed = *found;
    if (changed.to != to || changed.cc != cc || changed.bcc != bcc || changed.subject != subject
        || changed.plainText != plainText || changed.htmlBody != htmlBody) {
        // What was approved, failed or rejected is not what the user now holds.
        changed.status = EmailDraftStatus::prepared;
        changed.errorMessage.reset();
    }
    changed.to = to;
    changed.cc = cc;
    changed.bcc = bcc;
    changed.subject = subject;
    changed.plainText = plainText;
    changed.htmlBody = htmlBody;
    changed.updatedAt = Date::now();
    upsertDraft(changed);
}

void EmailWorkspaceViewModel::approveDraft(const QString &id)
{
    std::optional<EmailDraftWorkItem> found = draft(id);
    if (!found || EmailDraftSendEligibility::isLocked(found->status))
        return;
    found->status = EmailDraftStatus::approved;
    found->errorMessage.reset();
    found->updatedAt = Date::now();
    upsertDraft(*found);
}

void EmailWorkspaceViewModel::rejectDraft(const QString &id)
{
    std::optional<EmailDraftWorkItem> found = draft(id);
    if (!found || EmailDraftSendEligibility::isLocked(found->status))
        return;
    found->status = EmailDraftStatus::rejected;
    found->updatedAt = Date::now();
    upsertDraft(*found);
}

void EmailWorkspaceViewModel::removeAttachment(const QString &draftID, const QString &attachmentID)
{
    std::optional<EmailDraftWorkItem> found = draft(draftID);
    if (!found || EmailDraftSendEligibility::isLocked(found->status))
        return;
    found->attachments.removeIf([&attachmentID](const EmailDraftAttachment &a) { return a.id == attachmentID; });
    found->status = EmailDraftStatus::prepared;
    found->updatedAt = Date::now();
    upsertDraft(*found);
}

bool EmailWorkspaceViewModel::updateDraftSendingAccount(const QString &id, const QString &accountId)
{
    std::optional<EmailDraftWorkItem> found = draft(id);
    if (!found)
        return false;
    const QList<EmailBackendAccount> accounts = sendCapableCompositionAccounts(found->accountId);
    const auto account = std::find_if(accounts.cbegin(), accounts.cend(),
                                      [&accountId](const EmailBackendAccount &a) { return a.id == accountId; });
    if (account == accounts.cend())
        return false;
    if (found->accountId == account->id && found->provider == account->provider)
        return true;
    // A draft that exists at the provider or has entered the send pipeline keeps its account.
    if (found->providerDraftID || found->sendOperationID || EmailDraftSendEligibility::isLocked(found->status))
        return false;
    found->status = EmailDraftStatus::prepared;
    found->provider = account->provider;
    found->accountId = account->id;
    found->updatedAt = Date::now();
    upsertDraft(*found);
    return true;
}

QCoro::Task<MailDraftItem> EmailWorkspaceViewModel::fetchPreparedDraft(QString id)
{
    if (!m_cloudSessionIsAuthorized || !m_cloudClient)
        throw HalvicMailCloudError::notConfigured();
    const quint64 generation = m_cloudSessionGeneration;
    const QPointer<EmailWorkspaceViewModel> self(this);
    const HalvicMailCloudClient client = *m_cloudClient;
    std::optional<MailDraftItem> item;
    std::exception_ptr failure;
    try {
        auto awaited = co_await client.getDraft(id);
        item = std::move(awaited);
    } catch (...) {
        failure = std::current_exception();
    }
    // A draft of an earlier sign-in never reaches this one, nor does its failure.
    if (!self || !self->isCurrentSession(generation))
        throw CancellationError();
    if (failure)
        std::rethrow_exception(failure);
    co_return *item;
}

// --- Compose entry points. ---

namespace {

const QString composeSignInText = u"Sign in to Halvic Cloud before writing mail."_s;

} // namespace

void EmailWorkspaceViewModel::composeNewMessage()
{
    // Drafts are kept only for a signed-in owner. Signed out, or in the trial mailbox, a window
    // would have nothing to keep its draft in or to send it through: the user is told why, as a
    // list action is, instead of nothing happening.
    if (!m_cloudSessionIsAuthorized) {
        report(composeSignInText);
        return;
    }
    const std::optional<EmailBackendAccount> account = defaultCompositionAccount();
    if (!account) {
        report(u"Connect Gmail or Outlook before composing."_s);
        if (m_selection->destination() != EmailDestination::settings)
            m_selection->setDestination(EmailDestination::settings);
        return;
    }
    const EmailDraftWorkItem created =
        m_draftCoordinator->service().newComposition(account->provider, account->id, Date::now());
    setSelectedDraftID(created.id);
    upsertDraft(created);
}

void EmailWorkspaceViewModel::compose(EmailCompositionKind kind, const EmailThreadProjection &thread)
{
    // As for a new message.
    if (!m_cloudSessionIsAuthorized) {
        report(composeSignInText);
        return;
    }
    // An unsent draft of this kind for the thread is opened, never replaced: composing again
    // must not overwrite unsent text or the open outcome of an uncertain send.
    if (const std::optional<EmailDraftWorkItem> existing =
            EmailDraftService::reopenableComposition(kind, thread.id, m_snapshot.drafts)) {
        setSelectedDraftID(existing->id);
        return;
    }
    QHash<QString, const EmailMessageProjection *> byID;
    for (const EmailMessageProjection &message : std::as_const(m_snapshot.messages))
        byID.insert(message.id, &message);
    ChunkedList<EmailMessageProjection> messages;
    for (const QString &id : thread.messageIDs) {
        if (const EmailMessageProjection *message = byID.value(id))
            messages.append(*message);
    }
    QHash<QString, EmailMessageContent> contents;
    if (m_contentStore && !messages.isEmpty()) {
        QStringList ids;
        for (const EmailMessageProjection &message : std::as_const(messages))
            ids.append(message.id);
        contents = m_contentStore->messageContents(ids);
    }
    std::optional<QString> address;
    for (const EmailBackendAccount &account : std::as_const(m_cachedConnections)) {
        if (account.provider == thread.provider && account.id == thread.accountId) {
            address = accountLabel(account);
            break;
        }
    }
    const EmailDraftWorkItem created =
        m_draftCoordinator->service().composition(kind, thread, messages, contents, address, Date::now());
    setSelectedDraftID(created.id);
    upsertDraft(created);
}

void EmailWorkspaceViewModel::openPreparedDraft(const MailDraftItem &item)
{
    std::optional<EmailBackendAccount> account;
    if (item.accountId) {
        for (const EmailBackendAccount &candidate : std::as_const(m_cachedConnections)) {
            if (candidate.id == *item.accountId) {
                account = candidate;
                break;
            }
        }
    }
    if (!account)
        throw EmailDraftServiceError(EmailDraftServiceError::Kind::sourceAccountRequired);
    if (!draft(item.id)) {
        const EmailDraftWorkItem prepared = m_draftCoordinator->service().preparedDraft(item, account->provider);
        upsertDraft(prepared);
    }
    setSelectedDraftID(item.id);
}

} // namespace halvic
