/*
 * Sends a mail draft at most once at a time and repairs drafts whose send was cut short. sendDraft
 * applies the local checks, runDraftSend registers the work as a shared task, and
 * performNativeSend talks to the journal, the store and the cloud. They share the two per-draft
 * maps of running sends and a session generation, which is compared after waits so that a result
 * of an ended session is dropped. The draft is stored as sending, then journalled, then sent;
 * recoverInterruptedSends relies on that order to tell sent drafts from unconfirmed ones.
 */
#include "EmailWorkspaceViewModel.h"

#include "WorkspaceLogging.h"
#include "cloud/context/HalvicCloudConfiguration.h"
#include "core/commands/EmailDraftSendEligibility.h"
#include "core/drafts/EmailDraftCoordinator.h"
#include "core/drafts/EmailDraftPersistenceQueue.h"
#include "core/drafts/EmailDraftService.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/session/EmailBackendHydrationCoordinator.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailProjectionStore.h"
#include "core/store/EmailStorageHelpers.h"
#include "foundation/Bundle.h"

#include <QtCore/QCoreApplication>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// The sign-in, offline and connect-source texts are stored on the draft through markDraftFailed.
// The approve, repeated and changed texts are only reported, so in those cases the draft keeps its
// status.
const QString signInBeforeSendingText = u"Sign in to Halvic Cloud before sending mail."_s;
const QString offlineSendText = u"Reconnect before sending. Your draft is saved on this device."_s;
const QString approveFirstText = u"Review and approve the current draft before sending."_s;
const QString connectSourceText = u"Connect the source account before sending this draft."_s;
const QString repeatedSendText =
    u"Check the previous send or prepare an eligible new attempt. This draft was not sent."_s;
const QString changedDraftText =
    u"Your draft changed while preparing the send. Review its current version before sending."_s;

// Falls back from the address to the name and then to the id, so the reconnect message can still
// point to an account that has no address.
QString sendingAccountText(const EmailBackendAccount &account)
{
    if (!account.email.isEmpty())
        return account.email;
    if (account.name)
        return *account.name;
    return account.id;
}

/// The cloud's acceptance of the draft's own send attempt when the journal already holds it.
std::optional<MailSendReceipt> journalledAcceptance(EmailProjectionStore &store, const EmailDraftWorkItem &draft,
                                                    const std::optional<EmailOverviewCacheSession> &session)
{
    // Without an owner session or an operation id there is nothing to match a journal entry
    // against, so no acceptance can be proved.
    if (!session || !draft.sendOperationID)
        return std::nullopt;
    std::optional<EmailMailCommandEntry> entry;
    try {
        // One indexed read per interrupted send, once at start-up or sign-in.
        entry = store.latestSendEntry(draft.id, *session);
    } catch (const std::exception &) {
        return std::nullopt; // unreadable: the draft stays unconfirmed, which sends nothing
    }
    // The latest entry counts only if it is this very attempt. If the draft carries operation A
    // and the latest entry is B, the result is empty and the draft becomes uncertain, even if B
    // was accepted. Entries tied to a related send or to a discard are ruled out in the same way.
    if (!entry || entry->id != *draft.sendOperationID || !entry->draft || entry->relatedSend || entry->discardIntent)
        return std::nullopt;
    // Only a receipt that passed the acceptance rule is ever stored on the entry.
    if (entry->acceptedSendReceipt)
        return entry->acceptedSendReceipt;
    // With no separately stored receipt, the response of the recorded send serves instead, but
    // only when its status is exactly "accepted".
    if (entry->send && entry->send->status == u"accepted"_s)
        return entry->send->response;
    return std::nullopt;
}

} // namespace

// Takes the draft by value, so the caller's item stays unchanged. Fields other than status,
// message and time are kept, including an operation id or upload ids from an earlier attempt.
void EmailWorkspaceViewModel::markDraftFailed(EmailDraftWorkItem draft, const QString &text)
{
    draft.status = EmailDraftStatus::failed;
    draft.errorMessage = text;
    draft.updatedAt = Date::now();
    upsertDraft(draft);
}

// Settles drafts still marked sending that no running task owns. It asks only the local journal
// and sends nothing; each such draft ends as sent or uncertain, and the rest are left alone.
void EmailWorkspaceViewModel::recoverInterruptedSends()
{
    if (!m_cloudSessionIsAuthorized)
        return;
    const std::optional<EmailOverviewCacheSession> session = activeOwnerSession();
    // The loop walks its own copy of the list, because upsertDraft changes the workspace's drafts
    // while it runs.
    const QList<EmailDraftWorkItem> drafts = m_snapshot.drafts;
    for (EmailDraftWorkItem draft : drafts) {
        // A draft with an entry in the task map is being sent right now by this process, and its
        // own run will set the outcome.
        if (draft.status != EmailDraftStatus::sending || m_draftSendTasksByDraftID.contains(draft.id))
            continue;
        // A process that ended after the cloud's acceptance was journalled, but before the draft
        // was saved as sent, left the proof in the journal: a send the cloud accepted is shown
        // as sent, never as unconfirmed.
        if (const std::optional<MailSendReceipt> receipt = journalledAcceptance(*m_store, draft, session)) {
            draft.status = EmailDraftStatus::sent;
            draft.sentProviderMessageID = EmailDraftService::sentMessageID(draft, *receipt);
            draft.errorMessage.reset();
        } else {
            // The request may have reached the provider before the process ended: never sent
            // again by itself, and shown as the unconfirmed send it is.
            draft.status = EmailDraftStatus::uncertain;
            draft.errorMessage = EmailDraftService::uncertainSendMessage();
        }
        draft.updatedAt = Date::now();
        upsertDraft(draft);
    }
}

// performNativeSend calls this as each stage ends, so a run that stops early announces no later
// stage. requestAnswered and acceptanceRecorded come from the acceptance handler instead. Without
// an observer the call does nothing.
void EmailWorkspaceViewModel::noteSendStep(SendStep step) const
{
    if (m_sendStepObserver)
        m_sendStepObserver(step);
}

// Returns true only when the run reports the draft as accepted. The checks go from cheap and local
// to account state and return false at the first failure; nothing is contacted until all of them
// pass.
QCoro::Task<bool> EmailWorkspaceViewModel::sendDraft(QString id)
{
    if (const std::shared_ptr<WorkspaceTask<bool>> running = m_draftSendTasksByDraftID.value(id)) {
        // A second Send of the same draft waits for the one that runs: one send per draft.
        const bool joined = co_await running->wait();
        co_return joined;
    }
    const std::optional<EmailDraftWorkItem> found = draft(id);
    if (!found)
        co_return false;
    // A locked status ends the call without a message and without touching the draft.
    if (EmailDraftSendEligibility::isLocked(found->status))
        co_return false;
    if (!m_cloudSessionIsAuthorized || !m_cloudClient) {
        markDraftFailed(*found, signInBeforeSendingText);
        co_return false;
    }
    // Taken before the send first suspends. Later stages compare it with the current generation,
    // so signing out or changing session in between stops the run.
    const quint64 generation = m_cloudSessionGeneration;
    if (m_isOffline) {
        markDraftFailed(*found, offlineSendText);
        co_return false;
    }
    // Approval is demanded only of drafts that require it; others go on from any status that is
    // not locked.
    if (found->status != EmailDraftStatus::approved && found->requiresApproval) {
        report(approveFirstText);
        co_return false;
    }
    // Both id and provider must match, so an account with the same id at another provider does not
    // count as the source.
    const auto account =
        std::find_if(m_cachedConnections.cbegin(), m_cachedConnections.cend(), [&found](const EmailBackendAccount &a) {
            return a.id == found->accountId && a.provider == found->provider;
        });
    if (account == m_cachedConnections.cend()) {
        markDraftFailed(*found, connectSourceText);
        co_return false;
    }
    // Case is ignored: "Connected" passes, while any other word stores a failure that names the
    // account.
    if (account->status.compare(u"connected"_s, Qt::CaseInsensitive) != 0) {
        markDraftFailed(*found, u"Reconnect "_s + sendingAccountText(*account) + u" before sending this draft."_s);
        co_return false;
    }

    // Copies are handed on because found and account point at data that may change while the send
    // is suspended; account is an iterator into the cached connections.
    const EmailDraftWorkItem given = *found;
    const EmailBackendAccount sender = *account;
    const HalvicMailCloudClient client = *m_cloudClient;
    const bool sent = co_await runDraftSend(id, given, sender, client, generation);
    co_return sent;
}

QCoro::Task<bool> EmailWorkspaceViewModel::runDraftSend(QString id, EmailDraftWorkItem given,
                                                        EmailBackendAccount sender, HalvicMailCloudClient client,
                                                        quint64 generation)
{
    // Identifies this run in the maps only. It is separate from the draft's sendOperationID, which
    // the journal and the cloud see and which can outlive a run.
    const QUuid runID = QUuid::createUuid();
    const QPointer<EmailWorkspaceViewModel> self(this);
    std::shared_ptr<WorkspaceTask<bool>> task =
        WorkspaceTask<bool>::start([self, given, sender, client, generation](CancellationToken) -> QCoro::Task<bool> {
            // The inner lambda captures nothing and takes everything as parameters, which a
            // coroutine copies into its own frame. Captures would live in the closure object and
            // could be gone when the coroutine resumes.
            return [](QPointer<EmailWorkspaceViewModel> model, EmailDraftWorkItem draft, EmailBackendAccount account,
                      HalvicMailCloudClient cloud, quint64 sendGeneration) -> QCoro::Task<bool> {
                if (!model)
                    co_return false;
                const bool sent = co_await model->performNativeSend(draft, account, cloud, sendGeneration);
                co_return sent;
            }(self, given, sender, client, generation);
        });
    // Both maps are filled together and cleared together by finishDraftSend. The first lets a
    // second sendDraft join this task, the second tells which run owns the entry.
    m_draftSendTasksByDraftID.insert(id, task);
    m_draftSendOperationIDsByDraftID.insert(id, runID);
    Q_EMIT composeActivityChanged();
    const bool sent = co_await task->wait();
    // The model may have been destroyed during the wait, so the clean-up goes through the guarded
    // pointer; the result itself is a local value.
    if (self)
        self->finishDraftSend(id, runID);
    co_return sent;
}

void EmailWorkspaceViewModel::finishDraftSend(const QString &draftID, const QUuid &operationID)
{
    const auto stored = m_draftSendOperationIDsByDraftID.constFind(draftID);
    // If a newer run has replaced the entry, its id differs and this call leaves it alone.
    // Otherwise a late finish would remove the running task and allow a parallel send.
    if (stored == m_draftSendOperationIDsByDraftID.cend() || *stored != operationID)
        return;
    m_draftSendTasksByDraftID.remove(draftID);
    m_draftSendOperationIDsByDraftID.remove(draftID);
    Q_EMIT composeActivityChanged();
}

// Refreshes the journal for all cached accounts before it loads the draft's entry. A failure of
// the second step is shown only while the model exists and the session is unchanged.
QCoro::Task<> EmailWorkspaceViewModel::loadSendEntry(QString draftID)
{
    if (!m_cloudSessionIsAuthorized)
        co_return;
    const quint64 generation = m_cloudSessionGeneration;
    const QPointer<EmailWorkspaceViewModel> self(this);
    QSet<QString> accountIds;
    for (const EmailBackendAccount &connection : std::as_const(m_cachedConnections))
        accountIds.insert(connection.id);
    EmailMailCommandsViewModel *journal = m_mailCommands;
    co_await journal->loadEntries(accountIds, false);
    if (!self || !self->isCurrentSession(generation))
        co_return;
    try {
        co_await self->m_mailCommands->loadSendEntry(draftID);
    } catch (...) {
        if (self && self->isCurrentSession(generation))
            self->setLastErrorMessage(emailDisplayMessage(std::current_exception()));
    }
}

std::optional<QUrl> EmailWorkspaceViewModel::backendIntegrationsURL()
{
    const HalvicCloudConfiguration configuration = HalvicCloudConfiguration::load(
        Bundle::main(), HalvicCloudEnvironmentOverrides::processGatedEnvironment(), QCoreApplication::arguments());
    if (!configuration.baseURL)
        return std::nullopt;
    QUrl base = *configuration.baseURL;
    // Resolving a relative URL replaces whatever follows the last slash. A base path of "/app"
    // would lose "app"; as "/app/" it gives "/app/settings/integrations".
    if (!base.path().endsWith(u'/'))
        base.setPath(base.path() + u'/');
    return base.resolved(QUrl(u"settings/integrations"_s));
}

// Always returns false, so callers can return its result directly. A cancelled run or an ended
// session leaves no trace on the draft or in the error message.
bool EmailWorkspaceViewModel::failNativeSend(std::exception_ptr error, const EmailDraftWorkItem &reference,
                                             quint64 generation, bool cancelled)
{
    if (cancelled || !isCurrentSession(generation))
        return false;
    const QString text = emailDisplayMessage(error);
    const std::optional<EmailDraftWorkItem> current = draft(reference.id);
    // The failure is written to the draft only if it still asks for the same send. If it was
    // edited or removed meanwhile, the text goes to the general error message and the newer
    // version is not overwritten.
    if (current && hasSameSendIntent(*current, reference)) {
        // Built from the reference, not the current draft: once the reference is the sending
        // version, the operation id and upload ids stay on the failed draft and the next attempt
        // reuses them.
        EmailDraftWorkItem failed = reference;
        failed.status = EmailDraftStatus::failed;
        failed.errorMessage = text;
        failed.updatedAt = Date::now();
        upsertDraft(failed);
    } else {
        setLastErrorMessage(text);
    }
    return false;
}

QCoro::Task<bool> EmailWorkspaceViewModel::performNativeSend(EmailDraftWorkItem draft, EmailBackendAccount account,
                                                             HalvicMailCloudClient client,
                                                             quint64 cloudSessionGeneration)
{
    // Every resumption checks the model still exists (the send's cancellation) and the session
    // is the one the send started in; `this` is used only after that check.
    const QPointer<EmailWorkspaceViewModel> self(this);
    const quint64 generation = cloudSessionGeneration;
    const auto current = [&self, generation] { return self && self->isCurrentSession(generation); };
    // Yields false in every case, also when the model is gone. CancellationError needs no special
    // handling, since it is thrown below when the session is no longer current, and failNativeSend
    // then stays silent.
    const auto fail = [&self, generation](std::exception_ptr error, const EmailDraftWorkItem &reference) {
        return self && self->failNativeSend(error, reference, generation, false);
    };

    // The version that a failure is compared with and stored as. It is the draft as given until
    // the sending version takes its place just before the store write.
    EmailDraftWorkItem reference = draft;
    if (!current())
        co_return false;

    // The lookup, the uploads and the send itself all go through this one pinned client.
    std::optional<HalvicMailCloudClient> pinned;
    try {
        auto awaited = co_await client.pinningCurrentToken();
        pinned = std::move(awaited);
    } catch (...) {
        co_return fail(std::current_exception(), reference);
    }
    if (!current())
        co_return false;
    noteSendStep(SendStep::tokenPinned);

    QSet<QString> accountIds;
    for (const EmailBackendAccount &connection : std::as_const(m_cachedConnections))
        accountIds.insert(connection.id);
    EmailMailCommandsViewModel *journal = m_mailCommands;
    co_await journal->loadEntries(accountIds, false);
    if (!current())
        co_return false;
    noteSendStep(SendStep::journalReloaded);

    std::optional<EmailMailCommandEntry> entry;
    try {
        auto awaited = co_await journal->loadSendEntry(draft.id);
        entry = std::move(awaited);
    } catch (...) {
        co_return fail(std::current_exception(), reference);
    }
    if (!self)
        co_return false;
    noteSendStep(SendStep::sendEntryLoaded);
    // An entry that does not belong to this draft's send must neither block it nor be refreshed,
    // so it is treated as if there were none.
    if (entry && !EmailDraftSendEligibility::isSendEntryOfDraft(draft, *entry))
        entry.reset();

    // The draft's own attempt that no answer of the cloud ever reached (refused with a 429, 401
    // or 400, or cut off by the end of a process): when the cloud has no record of its id, it
    // goes out again under that id, which the cloud keys its idempotency on. Any record the cloud
    // has is settled by the status refresh below instead, which never sends.
    bool resending = false;
    if (entry && EmailDraftSendEligibility::isUnansweredAttemptOf(draft, *entry)) {
        // The error is kept because it can be the expected answer. Lookup succeeds: a record
        // exists and the status refresh follows. Lookup fails with "no cloud record": the attempt
        // goes out again. Any other error fails the draft.
        std::exception_ptr lookupError;
        try {
            const MailSendCommandResponse found = co_await pinned->sendCommandByOperation(entry->id, draft.accountId);
            Q_UNUSED(found)
        } catch (...) {
            lookupError = std::current_exception();
        }
        if (!current())
            co_return false;
        if (lookupError && !EmailMailCommandsViewModel::isNoCloudRecord(lookupError))
            co_return fail(lookupError, reference);
        // Other errors have already returned, so an error still held here can only mean that the
        // cloud has no record.
        resending = lookupError != nullptr;
    }

    // An earlier attempt that is not being sent again must be settled first. Its refreshed status
    // decides whether a new attempt is allowed; if not, the user is told and the draft keeps its
    // status.
    if (entry && !resending) {
        std::optional<EmailMailCommandEntry> refreshed;
        try {
            auto awaited = co_await journal->refreshStatus(entry->id, false);
            refreshed = std::move(awaited);
        } catch (...) {
            co_return fail(std::current_exception(), reference);
        }
        if (!current() || !EmailDraftSendEligibility::allowsNewAttempt(draft, *entry, *refreshed)) {
            if (self)
                self->report(repeatedSendText);
            co_return false;
        }
    }

    // Holds one reference per attachment in the same order, because each pass appends exactly one
    // or leaves the method. With a first file already uploaded and a second new, it becomes the
    // stored id followed by the new one; the index loop below depends on this.
    QList<MailSendAttachmentRef> uploads;
    for (const EmailDraftAttachment &attachment : std::as_const(draft.attachments)) {
        if (!current())
            co_return false;
        if (attachment.uploadId) {
            uploads.append(MailSendAttachmentRef{*attachment.uploadId});
            continue;
        }
        try {
            const QByteArray data = m_contentStore->attachmentData(attachment);
            const MailAttachmentUpload upload =
                co_await pinned->uploadAttachment(data, attachment.fileName, attachment.contentType);
            if (!current())
                co_return false;
            uploads.append(MailSendAttachmentRef{upload.uploadId});
        } catch (...) {
            co_return fail(std::current_exception(), reference);
        }
    }
    noteSendStep(SendStep::attachmentsUploaded);

    // An existing id is kept, which is what makes a resend the same operation for the cloud. A
    // draft without one gets "native-send-" plus an upper-case UUID, 12 + 36 = 48 characters.
    const QString operationID = draft.sendOperationID.value_or(
        u"native-send-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    EmailDraftWorkItem working = draft;
    working.sendOperationID = operationID;
    for (qsizetype i = 0; i < working.attachments.size() && i < uploads.size(); ++i)
        working.attachments[i].uploadId = uploads.at(i).uploadId;
    // Two versions with the same id and uploads: the service receives working with its earlier
    // status, while the snapshot, store and journal receive sending.
    EmailDraftWorkItem sending = working;
    sending.status = EmailDraftStatus::sending;

    co_await waitForDraftPersistenceTail();
    if (!current())
        co_return false;
    noteSendStep(SendStep::persistenceSettled);

    // The draft is read again because it could be edited during the waits above. A removed draft
    // or a changed send intent stops the run before anything is stored as sending.
    const std::optional<EmailDraftWorkItem> inWorkspace = this->draft(draft.id);
    if (!inWorkspace || !hasSameSendIntent(*inWorkspace, draft)) {
        report(changedDraftText);
        co_return false;
    }

    // The sending version is stored before anything leaves this device, so a crash after this
    // point finds the draft locked rather than ready to go out a second time.
    reference = sending;
    upsertDraftsInSnapshot({sending});
    try {
        const EmailProjectionStore::DraftWriter writer = m_store->makeDraftWriter();
        const QList<EmailDraftWorkItem> stored{sending};
        std::function<void()> write = [writer, stored] { writer(stored); };
        // The local shared pointer keeps the queue alive while the write is awaited, and the write
        // closure holds its own copies of the writer and the draft.
        std::shared_ptr<EmailDraftPersistenceQueue> queue = m_draftCoordinator->persistenceQueue();
        co_await queue->run(write);
    } catch (...) {
        co_return fail(std::current_exception(), reference);
    }
    if (!current())
        co_return false;
    noteSendStep(SendStep::sendingStored);

    upsertDraftsInSnapshot({sending});
    co_await journal->loadEntries(accountIds, false);
    try {
        // Thrown rather than returned so that both session checks and a journal error leave
        // through the same handler.
        if (!current())
            throw CancellationError();
        const QString action = u"send"_s;
        const ChunkedList<EmailMessageProjection> noMessages;
        const std::optional<EmailDraftWorkItem> recorded = sending;
        const std::optional<QList<MailReadUpdate>> noReadUpdates;
        // An attempt sent again is journalled already, under the same operation id.
        if (!resending)
            co_await journal->prepareCommand(action, noMessages, recorded, operationID, noReadUpdates);
        if (!current())
            throw CancellationError();
    } catch (...) {
        co_return fail(std::current_exception(), reference);
    }
    noteSendStep(SendStep::sendJournalled);

    const Date now = Date::now();
    // The step runs as a coroutine of its own whose frame holds copies of what it needs: the
    // handler object that starts it may be gone before it resumes.
    EmailDraftService::AcceptanceHandler onAcceptance = [self, journal, operationID](MailSendReceipt receipt) {
        return [](QPointer<EmailWorkspaceViewModel> model, QPointer<EmailMailCommandsViewModel> commands, QString id,
                  MailSendReceipt accepted) -> QCoro::Task<void> {
            if (!model || !commands)
                throw CancellationError();
            model->noteSendStep(SendStep::requestAnswered);
            // Puts the acceptance into the journal before the sent draft is saved. If the process
            // ends in between, journalledAcceptance finds the receipt at the next recovery and the
            // draft is shown as sent.
            co_await commands->recordSendReceipt(accepted, id);
            if (model)
                model->noteSendStep(SendStep::acceptanceRecorded);
        }(self, journal, operationID, std::move(receipt));
    };
    EmailDraftWorkItem result;
    try {
        const EmailDraftService &service = m_draftCoordinator->service();
        const QString accountID = account.id;
        auto awaited = co_await service.sendApprovedDraft(working, accountID, uploads, *pinned, onAcceptance, now);
        result = std::move(awaited);
    } catch (...) {
        co_return fail(std::current_exception(), reference);
    }
    if (!current())
        co_return false;
    // A send that ends without an exception is not yet an accepted one; only the returned status
    // decides.
    const bool accepted = result.status == EmailDraftStatus::sent;
    const std::optional<EmailDraftWorkItem> latest = this->draft(draft.id);
    // The outcome is compared with the sending version, so a draft that was changed or removed
    // during the request is not overwritten.
    if (latest && hasSameSendIntent(*latest, sending))
        upsertDraft(result);
    noteSendStep(SendStep::outcomeSaved);

    EmailBackendHydrationCoordinator *hydration = m_hydrationCoordinator.get();
    // Only an accepted send is followed by a pull from the backend. Without a hydration
    // coordinator the result is returned at once.
    if (!accepted || !hydration)
        co_return accepted;
    co_await installHydrationHandlers();
    if (!current())
        co_return false;
    co_await hydration->pull(hydration->sessionGeneration());
    // False here means that the session ended during the pull; the outcome of the send was already
    // handled above.
    if (!current())
        co_return false;
    co_return true;
}

} // namespace halvic
