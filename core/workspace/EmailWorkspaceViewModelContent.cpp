#include "EmailWorkspaceViewModel.h"

namespace halvic {

void EmailWorkspaceViewModel::initReading()
{
    using Bodies = EmailWorkspaceMessageBodies;
    connect(m_messageBodies.get(), &Bodies::messageContentsChanged, this,
            &EmailWorkspaceViewModel::messageContentsChanged);
    connect(m_messageBodies.get(), &Bodies::contentCacheStatusesChanged, this,
            &EmailWorkspaceViewModel::contentCacheStatusesChanged);
    connect(m_messageBodies.get(), &Bodies::messageContentRevisionChanged, this,
            &EmailWorkspaceViewModel::messageContentRevisionChanged);
    connect(m_messageBodies.get(), &Bodies::loadingContentMessageIDsChanged, this,
            &EmailWorkspaceViewModel::loadingContentMessageIDsChanged);
    m_providerSearchDebounce = new QTimer(this);
    m_providerSearchDebounce->setSingleShot(true);
    connect(m_providerSearchDebounce, &QTimer::timeout, this, &EmailWorkspaceViewModel::startProviderSearchTask);
    connect(this, &EmailWorkspaceViewModel::cloudSessionAuthorizationChanged, this, [this] {
        if (!m_cloudSessionIsAuthorized)
            resetReadingForSignOut();
    });
    initContentForDisplay();
}

void EmailWorkspaceViewModel::cancelReadingTasks()
{
    if (m_providerSearchTask)
        m_providerSearchTask->cancel();
    if (m_providerSearchDebounce)
        m_providerSearchDebounce->stop();
    m_messageBodies->cancelTasks();
    cancelContentForDisplayTasks();
}

void EmailWorkspaceViewModel::resetReadingForSignOut()
{
    ++m_providerSearchGeneration;
    m_providerSearchDebounce->stop();
    if (m_providerSearchTask) {
        m_providerSearchTask->cancel();
        m_providerSearchTask.reset();
    }
    setProviderSearch(EmailProviderSearchState::empty());
    m_attachmentsAwaitingConfirmation.clear();
    m_messageBodies->dropForSignOut();
    // Documents hold the previous owner's mail as HTML: they go with the bodies, and builds
    // still running are dropped.
    cancelContentForDisplayTasks();
    setSelectedThreadRenderDocument(std::nullopt);
    setThreadPreloadRenderDocuments({});
}

void EmailWorkspaceViewModel::preloadInboxContent()
{
    QSet<QString> ids;
    for (const auto &thread : std::as_const(m_snapshot.threads))
        if (thread.isInboxThread)
            for (const auto &id : thread.messageIDs)
                ids.insert(id);
    ChunkedList<EmailMessageProjection> messages;
    for (const auto &message : std::as_const(m_snapshot.messages))
        if (ids.contains(message.id))
            messages.append(message);
    startContentWarmup(EmailContentPreloadRequest::Source::inbox, messages, true, false);
}

} // namespace halvic
