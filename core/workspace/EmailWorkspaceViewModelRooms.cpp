#include "EmailWorkspaceViewModel.h"

// The members the screens and the other rooms call, handed to the room that holds them.

namespace halvic {

void EmailWorkspaceViewModel::scheduleContactSuggestionRefresh(int delayMilliseconds)
{
    m_contactSuggestions->scheduleRefresh(m_snapshot.messages, delayMilliseconds);
}

const QHash<QString, qint64> &EmailWorkspaceViewModel::actionCommitGenerationsByAccountID() const
{
    return m_mailActions->actionCommitGenerationsByAccountID();
}

const QHash<QString, std::shared_ptr<WorkspaceTask<>>> &EmailWorkspaceViewModel::actionCommitTasksByAccountID() const
{
    return m_mailActions->actionCommitTasksByAccountID();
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

} // namespace halvic
