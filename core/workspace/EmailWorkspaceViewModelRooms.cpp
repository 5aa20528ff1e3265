#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceMessageBodies.h"
#include "EmailWorkspaceRecordedOperations.h"
#include "EmailWorkspaceSnapshotWrites.h"
#include "EmailWorkspaceStorage.h"

// The model's longer forwarders to the rooms that keep no state of theirs on the model: the
// snapshot writes, the storage, the message bodies, the suggestions, the mail actions, sending,
// the draft files, the drafts and the recorded operations. The others sit beside what the model keeps for them
// (EmailWorkspaceViewModel<Topic>.cpp).

namespace halvic {

void EmailWorkspaceViewModel::scheduleContactSuggestionRefresh(int delayMilliseconds)
{
    m_contactSuggestions->scheduleRefresh(snapshot().messages, delayMilliseconds);
}

void EmailWorkspaceViewModel::enqueueSnapshotPersistence(SnapshotWrite write)
{
    m_snapshotWrites->enqueue(std::move(write));
}

const std::shared_ptr<WorkspaceTask<>> &EmailWorkspaceViewModel::snapshotPersistenceTail() const
{
    return m_snapshotWrites->tail();
}

QCoro::Task<> EmailWorkspaceViewModel::waitForSnapshotPersistenceTail()
{
    return m_snapshotWrites->waitForTail();
}

const EmailStorageUsage &EmailWorkspaceViewModel::storageUsage() const
{
    return m_storage->storageUsage();
}

void EmailWorkspaceViewModel::setStorageUsage(const EmailStorageUsage &usage)
{
    m_storage->setStorageUsage(usage);
}

const EmailLocalStorageReport &EmailWorkspaceViewModel::localStorageReport() const
{
    return m_storage->localStorageReport();
}

void EmailWorkspaceViewModel::setLocalStorageReport(const EmailLocalStorageReport &report)
{
    m_storage->setLocalStorageReport(report);
}

void EmailWorkspaceViewModel::scheduleStorageUsageReload()
{
    m_storage->scheduleUsageReload();
}

const std::shared_ptr<WorkspaceTask<>> &EmailWorkspaceViewModel::storageUsageReloadTask() const
{
    return m_storage->usageReloadTask();
}

std::shared_ptr<WorkspaceTask<>> EmailWorkspaceViewModel::pruneStorage(int olderThanMonths)
{
    return m_storage->prune(olderThanMonths);
}

const QSet<QString> &EmailWorkspaceViewModel::loadingContentMessageIDs() const
{
    return m_messageBodies->loadingContentMessageIDs();
}

const QHash<QString, EmailMessageContent> &EmailWorkspaceViewModel::messageContents() const
{
    return m_messageBodies->messageContents();
}

int EmailWorkspaceViewModel::messageContentRevision() const
{
    return m_messageBodies->messageContentRevision();
}

EmailContentPreloadCoordinator &EmailWorkspaceViewModel::preloadCoordinator()
{
    return m_messageBodies->preloadCoordinator();
}

const QHash<QString, EmailContentCacheStatus> &EmailWorkspaceViewModel::contentCacheStatuses() const
{
    return m_messageBodies->contentCacheStatuses();
}

void EmailWorkspaceViewModel::applyMessageContent(const EmailMessageContent &content,
                                                  const EmailContentCacheStatus &status)
{
    m_messageBodies->applyMessageContent(content, status);
}

bool EmailWorkspaceViewModel::messageNeedsContent(const EmailMessageProjection &message)
{
    return m_messageBodies->messageNeedsContent(message);
}

QCoro::Task<> EmailWorkspaceViewModel::loadStoredMessageContents(EmailContentPreloadRequest request,
                                                                 ChunkedList<EmailMessageProjection> candidates,
                                                                 CancellationToken token)
{
    return m_messageBodies->loadStoredMessageContents(std::move(request), std::move(candidates), std::move(token));
}

std::shared_ptr<WorkspaceTask<std::optional<EmailMessageContent>>>
EmailWorkspaceViewModel::contentFetchTask(const EmailMessageProjection &message, bool userInitiated)
{
    return m_messageBodies->contentFetchTask(message, userInitiated);
}

void EmailWorkspaceViewModel::refreshMessageContents(const ChunkedList<EmailMessageProjection> &messages)
{
    m_messageBodies->refreshMessageContents(messages);
}

void EmailWorkspaceViewModel::startContentWarmup(EmailContentPreloadRequest::Source source,
                                                 const ChunkedList<EmailMessageProjection> &messages,
                                                 bool allowProviderFetch, bool reportsErrors)
{
    m_messageBodies->startContentWarmup(source, messages, allowProviderFetch, reportsErrors);
}

QList<EmailContactSuggestion> EmailWorkspaceViewModel::contactSuggestions(const QString &text, qsizetype limit) const
{
    return m_contactSuggestions->index().suggestions(text, limit);
}

void EmailWorkspaceViewModel::setSendStepObserver(std::function<void(SendStep)> observer)
{
    m_sending->setSendStepObserver(std::move(observer));
}

bool EmailWorkspaceViewModel::isSendBlockedByJournal(const EmailDraftWorkItem &draft) const
{
    return m_sending->isSendBlockedByJournal(draft);
}

QCoro::Task<EmailDraftDiscardReview> EmailWorkspaceViewModel::prepareDiscardReview(QString draftID)
{
    return m_sending->prepareDiscardReview(std::move(draftID));
}

bool EmailWorkspaceViewModel::isDiscardReviewCurrent(const EmailDraftDiscardReview &review) const
{
    return m_sending->isDiscardReviewCurrent(review);
}

QCoro::Task<> EmailWorkspaceViewModel::confirmDraftDiscard(EmailDraftDiscardReview review)
{
    return m_sending->confirmDraftDiscard(std::move(review));
}

QCoro::Task<EmailDraftExportDocument> EmailWorkspaceViewModel::prepareDraftExport(bool includesAttachments)
{
    return m_draftFiles->prepareDraftExport(includesAttachments);
}

QCoro::Task<EmailWorkspaceViewModel::DraftRestoreResult> EmailWorkspaceViewModel::restoreDraftBackup(QUrl url)
{
    return m_draftFiles->restoreDraftBackup(std::move(url));
}

QCoro::Task<> EmailWorkspaceViewModel::refreshMailCommandStatus(QString id, bool reconcilingSend)
{
    return m_recordedOperations->refreshStatus(std::move(id), reconcilingSend);
}

void EmailWorkspaceViewModel::openBackendIntegrationsPage()
{
    m_recordedOperations->openIntegrationsPage();
}

QCoro::Task<> EmailWorkspaceViewModel::refreshMailCommands(bool resettingPaging)
{
    return m_recordedOperations->reload(resettingPaging);
}

QCoro::Task<> EmailWorkspaceViewModel::undoArchiveCommand(QString id)
{
    return m_recordedOperations->undoArchive(std::move(id));
}

std::shared_ptr<WorkspaceTask<>> EmailWorkspaceViewModel::recordedOperationsTask() const
{
    return m_recordedOperations->resumeTask();
}

void EmailWorkspaceViewModel::retryTurnedAwayOperationsSoon()
{
    m_recordedOperations->retrySoon();
}

void EmailWorkspaceViewModel::setOperationRetryBaseDelay(std::chrono::milliseconds delay)
{
    m_recordedOperations->setRetryBaseDelay(delay);
}

std::shared_ptr<WorkspaceTask<>> EmailWorkspaceViewModel::operationRetryTask() const
{
    return m_recordedOperations->retryTask();
}

bool EmailWorkspaceViewModel::flushDraftsForExit(std::chrono::milliseconds timeout)
{
    return m_drafts->flushForExit(timeout);
}

void EmailWorkspaceViewModel::updateDraft(const QString &id, const QStringList &to, const QStringList &cc,
                                          const QStringList &bcc, const QString &subject, const QString &plainText,
                                          const std::optional<QString> &htmlBody)
{
    m_drafts->updateDraft(id, to, cc, bcc, subject, plainText, htmlBody);
}

void EmailWorkspaceViewModel::removeAttachment(const QString &draftID, const QString &attachmentID)
{
    m_drafts->removeAttachment(draftID, attachmentID);
}

bool EmailWorkspaceViewModel::updateDraftSendingAccount(const QString &id, const QString &accountId)
{
    return m_drafts->updateSendingAccount(id, accountId);
}

} // namespace halvic
