#include "EmailWorkspaceSending.h"

#include "EmailWorkspaceAccounts.h"
#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceDrafts.h"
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

const QString signInBeforeSendingText = u"Sign in to Halvic Cloud before sending mail."_s;
const QString offlineSendText = u"Reconnect before sending. Your draft is saved on this device."_s;
const QString approveFirstText = u"Review and approve the current draft before sending."_s;
const QString connectSourceText = u"Connect the source account before sending this draft."_s;
const QString repeatedSendText =
    u"Check the previous send or prepare an eligible new attempt. This draft was not sent."_s;
const QString changedDraftText =
    u"Your draft changed while preparing the send. Review its current version before sending."_s;

/// The cloud's acceptance of the draft's own send attempt when the journal already holds it.
std::optional<MailSendReceipt> journalledAcceptance(EmailProjectionStore &store, const EmailDraftWorkItem &draft,
                                                    const std::optional<EmailOverviewCacheSession> &session)
{
    if (!session || !draft.sendOperationID)
        return std::nullopt;
    std::optional<EmailMailCommandEntry> entry;
    try {
        // One indexed read per interrupted send, once at start-up or sign-in.
        entry = store.latestSendEntry(draft.id, *session);
    } catch (const std::exception &) {
        return std::nullopt; // unreadable: the draft stays unconfirmed, which sends nothing
    }
    if (!entry || entry->id != *draft.sendOperationID || !entry->draft || entry->relatedSend || entry->discardIntent)
        return std::nullopt;
    // Only a receipt that passed the acceptance rule is ever stored on the entry.
    if (entry->acceptedSendReceipt)
        return entry->acceptedSendReceipt;
    if (entry->send && entry->send->status == u"accepted"_s)
        return entry->send->response;
    return std::nullopt;
}

} // namespace

EmailWorkspaceSending::EmailWorkspaceSending(EmailWorkspaceContext &context, EmailWorkspaceDrafts &drafts,
                                             const EmailWorkspaceDraftFiles &draftFiles)
    : m_context(context)
    , m_drafts(drafts)
    , m_draftFiles(draftFiles)
{
}

EmailWorkspaceSending::~EmailWorkspaceSending() = default;

void EmailWorkspaceSending::markDraftFailed(EmailDraftWorkItem draft, const QString &text)
{
    draft.status = EmailDraftStatus::failed;
    draft.errorMessage = text;
    draft.updatedAt = Date::now();
    m_drafts.upsertDraft(draft);
}

void EmailWorkspaceSending::recoverInterruptedSends()
{
    if (!m_context.cloudSessionIsAuthorized())
        return;
    const std::optional<EmailOverviewCacheSession> session = m_context.activeOwnerSession();
    const QList<EmailDraftWorkItem> drafts = m_context.snapshot().drafts;
    for (EmailDraftWorkItem draft : drafts) {
        if (draft.status != EmailDraftStatus::sending || m_draftSendTasksByDraftID.contains(draft.id))
            continue;
        // A process that ended after the cloud's acceptance was journalled, but before the draft
        // was saved as sent, left the proof in the journal: a send the cloud accepted is shown
        // as sent, never as unconfirmed.
        if (const std::optional<MailSendReceipt> receipt = journalledAcceptance(*m_context.store(), draft, session)) {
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
        m_drafts.upsertDraft(draft);
    }
}

void EmailWorkspaceSending::noteSendStep(SendStep step) const
{
    if (m_sendStepObserver)
        m_sendStepObserver(step);
}

QCoro::Task<bool> EmailWorkspaceSending::sendDraft(QString id)
{
    if (const std::shared_ptr<WorkspaceTask<bool>> running = m_draftSendTasksByDraftID.value(id)) {
        // A second Send of the same draft waits for the one that runs: one send per draft.
        const bool joined = co_await running->wait();
        co_return joined;
    }
    const std::optional<EmailDraftWorkItem> found = m_drafts.draft(id);
    if (!found)
        co_return false;
    if (EmailDraftSendEligibility::isLocked(found->status))
        co_return false;
    if (!m_context.cloudSessionIsAuthorized() || !m_context.cloudClient()) {
        markDraftFailed(*found, signInBeforeSendingText);
        co_return false;
    }
    const quint64 generation = m_context.cloudSessionGeneration();
    if (m_context.isOffline()) {
        markDraftFailed(*found, offlineSendText);
        co_return false;
    }
    if (found->status != EmailDraftStatus::approved && found->requiresApproval) {
        m_context.report(approveFirstText);
        co_return false;
    }
    // A message with nowhere to go is refused here, before anything is journalled or sent.
    if (!EmailDraftService::hasRecipient(*found)) {
        markDraftFailed(*found, EmailDraftServiceError::noRecipients().displayMessage());
        co_return false;
    }
    const QList<EmailBackendAccount> &connections = m_context.cachedConnections();
    const auto account = std::find_if(connections.cbegin(), connections.cend(), [&found](const EmailBackendAccount &a) {
        return a.id == found->accountId && a.provider == found->provider;
    });
    if (account == connections.cend()) {
        markDraftFailed(*found, connectSourceText);
        co_return false;
    }
    if (account->status.compare(u"connected"_s, Qt::CaseInsensitive) != 0) {
        markDraftFailed(*found,
                        u"Reconnect "_s + EmailWorkspaceAccounts::accountLabel(*account)
                            + u" before sending this draft."_s);
        co_return false;
    }

    const EmailDraftWorkItem given = *found;
    const EmailBackendAccount sender = *account;
    const HalvicMailCloudClient client = *m_context.cloudClient();
    const bool sent = co_await runDraftSend(id, given, sender, client, generation);
    co_return sent;
}

QCoro::Task<bool> EmailWorkspaceSending::runDraftSend(QString id, EmailDraftWorkItem given, EmailBackendAccount sender,
                                                      HalvicMailCloudClient client, quint64 generation)
{
    const QUuid runID = QUuid::createUuid();
    const Self self(this);
    std::shared_ptr<WorkspaceTask<bool>> task =
        WorkspaceTask<bool>::start([self, given, sender, client, generation](CancellationToken) -> QCoro::Task<bool> {
            return [](Self sending, EmailDraftWorkItem draft, EmailBackendAccount account, HalvicMailCloudClient cloud,
                      quint64 sendGeneration) -> QCoro::Task<bool> {
                if (!sending)
                    co_return false;
                const bool sent = co_await sending->performNativeSend(draft, account, cloud, sendGeneration);
                co_return sent;
            }(self, given, sender, client, generation);
        });
    m_draftSendTasksByDraftID.insert(id, task);
    m_draftSendOperationIDsByDraftID.insert(id, runID);
    Q_EMIT sendsChanged();
    const bool sent = co_await task->wait();
    if (self)
        self->finishDraftSend(id, runID);
    co_return sent;
}

void EmailWorkspaceSending::finishDraftSend(const QString &draftID, const QUuid &operationID)
{
    const auto stored = m_draftSendOperationIDsByDraftID.constFind(draftID);
    if (stored == m_draftSendOperationIDsByDraftID.cend() || *stored != operationID)
        return;
    m_draftSendTasksByDraftID.remove(draftID);
    m_draftSendOperationIDsByDraftID.remove(draftID);
    Q_EMIT sendsChanged();
}

QCoro::Task<> EmailWorkspaceSending::loadSendEntry(QString draftID)
{
    if (!m_context.cloudSessionIsAuthorized())
        co_return;
    const quint64 generation = m_context.cloudSessionGeneration();
    const Self self(this);
    QSet<QString> accountIds;
    for (const EmailBackendAccount &connection : m_context.cachedConnections())
        accountIds.insert(connection.id);
    EmailMailCommandsViewModel *journal = m_context.mailCommands();
    co_await journal->loadEntries(accountIds, false);
    if (!self || !self->m_context.isCurrentSession(generation))
        co_return;
    try {
        co_await self->m_context.mailCommands()->loadSendEntry(draftID);
    } catch (...) {
        if (self && self->m_context.isCurrentSession(generation))
            self->m_context.setLastErrorMessage(emailDisplayMessage(std::current_exception()));
    }
}

std::optional<QUrl> EmailWorkspaceSending::backendIntegrationsURL()
{
    const HalvicCloudConfiguration configuration = HalvicCloudConfiguration::load(
        Bundle::main(), HalvicCloudEnvironmentOverrides::processGatedEnvironment(), QCoreApplication::arguments());
    if (!configuration.baseURL)
        return std::nullopt;
    QUrl base = *configuration.baseURL;
    if (!base.path().endsWith(u'/'))
        base.setPath(base.path() + u'/');
    return base.resolved(QUrl(u"settings/integrations"_s));
}

bool EmailWorkspaceSending::failNativeSend(std::exception_ptr error, const EmailDraftWorkItem &reference,
                                           quint64 generation, bool cancelled)
{
    if (cancelled || !m_context.isCurrentSession(generation))
        return false;
    const QString text = emailDisplayMessage(error);
    const std::optional<EmailDraftWorkItem> current = m_drafts.draft(reference.id);
    if (current && hasSameSendIntent(*current, reference)) {
        EmailDraftWorkItem failed = reference;
        failed.status = EmailDraftStatus::failed;
        failed.errorMessage = text;
        failed.updatedAt = Date::now();
        m_drafts.upsertDraft(failed);
    } else {
        m_context.setLastErrorMessage(text);
    }
    return false;
}

/// One run of performNativeSend, its steps in the order they go: each step is true while the
/// send goes on, and false once it ended (failed, refused or cut off by the session).
///
/// Every resumption checks the sending side still exists (the send's cancellation) and the
/// session is the one the send started in; the model is used only after that check.
class EmailWorkspaceSending::NativeSend
{
public:
    NativeSend(EmailWorkspaceSending &sending, EmailDraftWorkItem draft, EmailBackendAccount account,
               HalvicMailCloudClient client, quint64 generation)
        : m_self(&sending)
        , m_generation(generation)
        , m_draft(std::move(draft))
        , m_account(std::move(account))
        , m_client(std::move(client))
        , m_reference(m_draft)
        , m_journal(sending.m_context.mailCommands())
    {
    }

    QCoro::Task<bool> run();

private:
    bool current() const { return m_self && m_self->m_context.isCurrentSession(m_generation); }
    /// Only after a check that `m_self` is still there.
    EmailWorkspaceContext &context() const { return m_self->m_context; }
    EmailWorkspaceDrafts &drafts() const { return m_self->m_drafts; }
    bool fail(std::exception_ptr error) const
    {
        return m_self && m_self->failNativeSend(error, m_reference, m_generation, false);
    }
    QCoro::Task<bool> pinToken();
    QCoro::Task<bool> loadSendEntry();
    /// The draft's own attempt that no answer of the cloud ever reached (refused with a 429, 401
    /// or 400, or cut off by the end of a process): when the cloud has no record of its id, it
    /// goes out again under that id, which the cloud keys its idempotency on. Any record the
    /// cloud has is settled by the status refresh instead, which never sends.
    QCoro::Task<bool> settleEarlierAttempt();
    QCoro::Task<bool> uploadAttachments();
    /// The sending version is stored before anything leaves this device, so a crash after this
    /// point finds the draft locked rather than ready to go out a second time.
    QCoro::Task<bool> storeSendingVersion();
    QCoro::Task<bool> journalSend();
    /// The cloud's answer, saved on the draft while it is still this send; none once the send ended.
    QCoro::Task<std::optional<bool>> sendApproved();
    QCoro::Task<bool> pullAfterAcceptance();
    /// A send the cloud refused is looked up at once, so that its entry says what became of it: as
    /// the cloud recorded it (a provider's rejection, with its reason and whether another attempt
    /// is allowed), or refused with the cloud's reason when it kept no record. Sends nothing.
    QCoro::Task<> settleRefusal();

    Self m_self;
    quint64 m_generation;
    EmailDraftWorkItem m_draft;
    EmailBackendAccount m_account;
    HalvicMailCloudClient m_client;
    /// The version a failure is written onto: the given draft, then the sending one.
    EmailDraftWorkItem m_reference;
    EmailMailCommandsViewModel *m_journal;
    std::optional<HalvicMailCloudClient> m_pinned;
    QSet<QString> m_accountIds;
    std::optional<EmailMailCommandEntry> m_entry;
    bool m_resending = false;
    /// The draft's earlier key was settled unsent: this attempt goes out under a new one.
    bool m_newKey = false;
    QList<MailSendAttachmentRef> m_uploads;
    QString m_operationID;
    EmailDraftWorkItem m_working;
    EmailDraftWorkItem m_sending;
    /// The draft's state once the cloud answered, and the reason it gave for a refusal.
    EmailDraftStatus m_outcome = EmailDraftStatus::sending;
    QString m_refusal;
};

QCoro::Task<bool> EmailWorkspaceSending::NativeSend::run()
{
    if (!current())
        co_return false;
    using Step = QCoro::Task<bool> (NativeSend::*)();
    const Step steps[] = {
        &NativeSend::pinToken,          &NativeSend::loadSendEntry,       &NativeSend::settleEarlierAttempt,
        &NativeSend::uploadAttachments, &NativeSend::storeSendingVersion, &NativeSend::journalSend};
    for (const Step step : steps) {
        const bool goesOn = co_await (this->*step)();
        if (!goesOn)
            co_return false;
    }
    const std::optional<bool> accepted = co_await sendApproved();
    if (!accepted)
        co_return false;
    if (!*accepted && m_outcome == EmailDraftStatus::failed) {
        co_await settleRefusal();
        co_return false;
    }
    if (!*accepted || !context().hydrationCoordinator())
        co_return *accepted;
    const bool pulled = co_await pullAfterAcceptance();
    co_return pulled;
}

QCoro::Task<bool> EmailWorkspaceSending::NativeSend::pinToken()
{
    try {
        auto awaited = co_await m_client.pinningCurrentToken();
        m_pinned = std::move(awaited);
    } catch (...) {
        co_return fail(std::current_exception());
    }
    if (!current())
        co_return false;
    m_self->noteSendStep(SendStep::tokenPinned);
    co_return true;
}

QCoro::Task<bool> EmailWorkspaceSending::NativeSend::loadSendEntry()
{
    for (const EmailBackendAccount &connection : context().cachedConnections())
        m_accountIds.insert(connection.id);
    co_await m_journal->loadEntries(m_accountIds, false);
    if (!current())
        co_return false;
    m_self->noteSendStep(SendStep::journalReloaded);
    try {
        auto awaited = co_await m_journal->loadSendEntry(m_draft.id);
        m_entry = std::move(awaited);
    } catch (...) {
        co_return fail(std::current_exception());
    }
    if (!m_self)
        co_return false;
    m_self->noteSendStep(SendStep::sendEntryLoaded);
    if (m_entry && !EmailDraftSendEligibility::isSendEntryOfDraft(m_draft, *m_entry))
        m_entry.reset();
    co_return true;
}

QCoro::Task<bool> EmailWorkspaceSending::NativeSend::settleEarlierAttempt()
{
    if (m_entry && EmailDraftSendEligibility::isUnansweredAttemptOf(m_draft, *m_entry)) {
        std::exception_ptr lookupError;
        try {
            const MailSendCommandResponse found =
                co_await m_pinned->sendCommandByOperation(m_entry->id, m_draft.accountId);
            Q_UNUSED(found)
        } catch (...) {
            lookupError = std::current_exception();
        }
        if (!current())
            co_return false;
        if (lookupError && !EmailMailCommandsViewModel::isNoCloudRecord(lookupError))
            co_return fail(lookupError);
        m_resending = lookupError != nullptr;
        // The cloud keeps its answer by key: the same key may only carry the same request again.
        // A draft changed since its refused attempt is a new attempt, under a new key.
        if (m_resending && m_entry->draft && !hasSameSendIntent(*m_entry->draft, m_draft)) {
            try {
                co_await m_journal->settleSupersededSend(m_entry->id);
            } catch (...) {
                co_return fail(std::current_exception());
            }
            if (!current())
                co_return false;
            m_resending = false;
            m_entry.reset();
            m_newKey = true;
        }
    }
    if (!m_entry || m_resending)
        co_return true;
    std::optional<EmailMailCommandEntry> refreshed;
    try {
        auto awaited = co_await m_journal->refreshStatus(m_entry->id, false);
        refreshed = std::move(awaited);
    } catch (...) {
        co_return fail(std::current_exception());
    }
    if (!current() || !EmailDraftSendEligibility::allowsNewAttempt(m_draft, *m_entry, *refreshed)) {
        if (m_self)
            context().report(repeatedSendText);
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> EmailWorkspaceSending::NativeSend::uploadAttachments()
{
    for (const EmailDraftAttachment &attachment : std::as_const(m_draft.attachments)) {
        if (!current())
            co_return false;
        if (attachment.uploadId) {
            m_uploads.append(MailSendAttachmentRef{*attachment.uploadId});
            continue;
        }
        try {
            const QByteArray data = context().contentStore()->attachmentData(attachment);
            const MailAttachmentUpload upload =
                co_await m_pinned->uploadAttachment(data, attachment.fileName, attachment.contentType);
            if (!current())
                co_return false;
            m_uploads.append(MailSendAttachmentRef{upload.uploadId});
        } catch (...) {
            co_return fail(std::current_exception());
        }
    }
    m_self->noteSendStep(SendStep::attachmentsUploaded);
    co_return true;
}

QCoro::Task<bool> EmailWorkspaceSending::NativeSend::storeSendingVersion()
{
    const std::optional<QString> earlierKey = m_newKey ? std::nullopt : m_draft.sendOperationID;
    m_operationID =
        earlierKey.value_or(u"native-send-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    m_working = m_draft;
    m_working.sendOperationID = m_operationID;
    for (qsizetype i = 0; i < m_working.attachments.size() && i < m_uploads.size(); ++i)
        m_working.attachments[i].uploadId = m_uploads.at(i).uploadId;
    m_sending = m_working;
    m_sending.status = EmailDraftStatus::sending;

    co_await drafts().waitForPersistenceTail();
    if (!current())
        co_return false;
    m_self->noteSendStep(SendStep::persistenceSettled);

    const std::optional<EmailDraftWorkItem> inWorkspace = drafts().draft(m_draft.id);
    if (!inWorkspace || !hasSameSendIntent(*inWorkspace, m_draft)) {
        context().report(changedDraftText);
        co_return false;
    }
    m_reference = m_sending;
    drafts().upsertDraftsInSnapshot({m_sending});
    try {
        const EmailProjectionStore::DraftWriter writer = context().store()->makeDraftWriter();
        const QList<EmailDraftWorkItem> stored{m_sending};
        std::function<void()> write = [writer, stored] { writer(stored); };
        std::shared_ptr<EmailDraftPersistenceQueue> queue = context().draftCoordinator().persistenceQueue();
        co_await queue->run(write);
    } catch (...) {
        co_return fail(std::current_exception());
    }
    if (!current())
        co_return false;
    m_self->noteSendStep(SendStep::sendingStored);
    co_return true;
}

QCoro::Task<bool> EmailWorkspaceSending::NativeSend::journalSend()
{
    drafts().upsertDraftsInSnapshot({m_sending});
    co_await m_journal->loadEntries(m_accountIds, false);
    try {
        if (!current())
            throw CancellationError();
        const QString action = u"send"_s;
        const ChunkedList<EmailMessageProjection> noMessages;
        const std::optional<EmailDraftWorkItem> recorded = m_sending;
        const std::optional<QList<MailReadUpdate>> noReadUpdates;
        // An attempt sent again is journalled already, under the same operation id; what its entry
        // said of the earlier attempt gives way.
        if (!m_resending)
            co_await m_journal->prepareCommand(action, noMessages, recorded, m_operationID, noReadUpdates);
        else
            co_await m_journal->reopenUnansweredSend(m_operationID);
        if (!current())
            throw CancellationError();
    } catch (...) {
        co_return fail(std::current_exception());
    }
    m_self->noteSendStep(SendStep::sendJournalled);
    co_return true;
}

QCoro::Task<std::optional<bool>> EmailWorkspaceSending::NativeSend::sendApproved()
{
    const Date now = Date::now();
    // The step runs as a coroutine of its own whose frame holds copies of what it needs: the
    // handler object that starts it may be gone before it resumes.
    EmailDraftService::AcceptanceHandler onAcceptance = [self = m_self, journal = m_journal,
                                                         operationID = m_operationID](MailSendReceipt receipt) {
        return [](Self sending, QPointer<EmailMailCommandsViewModel> commands, QString id,
                  MailSendReceipt accepted) -> QCoro::Task<void> {
            if (!sending || !commands)
                throw CancellationError();
            sending->noteSendStep(SendStep::requestAnswered);
            co_await commands->recordSendReceipt(accepted, id);
            if (sending)
                sending->noteSendStep(SendStep::acceptanceRecorded);
        }(self, journal, operationID, std::move(receipt));
    };
    EmailDraftWorkItem result;
    try {
        const EmailDraftService &service = context().draftCoordinator().service();
        const QString accountID = m_account.id;
        auto awaited =
            co_await service.sendApprovedDraft(m_working, accountID, m_uploads, *m_pinned, onAcceptance, now);
        result = std::move(awaited);
    } catch (...) {
        fail(std::current_exception());
        co_return std::nullopt;
    }
    if (!current())
        co_return std::nullopt;
    const bool accepted = result.status == EmailDraftStatus::sent;
    m_outcome = result.status;
    m_refusal = result.errorMessage.value_or(QString());
    const std::optional<EmailDraftWorkItem> latest = drafts().draft(m_draft.id);
    if (latest && hasSameSendIntent(*latest, m_sending))
        drafts().upsertDraft(result);
    m_self->noteSendStep(SendStep::outcomeSaved);
    const std::optional<bool> outcome = accepted;
    co_return outcome;
}

QCoro::Task<> EmailWorkspaceSending::NativeSend::settleRefusal()
{
    std::exception_ptr lookupError;
    try {
        co_await m_journal->refreshStatus(m_operationID, false);
    } catch (...) {
        lookupError = std::current_exception();
    }
    if (!lookupError || !current() || !EmailMailCommandsViewModel::isNoCloudRecord(lookupError))
        co_return;
    try {
        co_await m_journal->settleRefusedSend(m_operationID, EmailMailCommandsViewModel::sendRefusalText(m_refusal));
    } catch (...) {
        // The entry keeps the lookup's text; the draft shows the refusal all the same.
        if (m_self)
            qCWarning(lcWorkspace) << "a refused send could not be settled:"
                                   << emailDisplayMessage(std::current_exception());
    }
}

QCoro::Task<bool> EmailWorkspaceSending::NativeSend::pullAfterAcceptance()
{
    EmailBackendHydrationCoordinator *hydration = context().hydrationCoordinator();
    if (const std::function<QCoro::Task<>()> prepare = m_self->m_pullPreparation)
        co_await prepare();
    if (!current())
        co_return false;
    co_await hydration->pull(hydration->sessionGeneration());
    if (!current())
        co_return false;
    co_return true;
}

QCoro::Task<bool> EmailWorkspaceSending::performNativeSend(EmailDraftWorkItem draft, EmailBackendAccount account,
                                                           HalvicMailCloudClient client, quint64 cloudSessionGeneration)
{
    NativeSend send(*this, std::move(draft), std::move(account), std::move(client), cloudSessionGeneration);
    const bool sent = co_await send.run();
    co_return sent;
}

} // namespace halvic
