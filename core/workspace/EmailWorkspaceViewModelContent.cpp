#include "EmailWorkspaceViewModel.h"

#include "WorkspaceLogging.h"
#include "cloud/mail-client/HalvicMailCloudError.h"
#include "concurrency/PoolTask.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailStorageHelpers.h"

#include <QtCore/QThreadPool>

#include <vector>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

/// The session and owner a body load started for: bodies read or fetched for an earlier sign-in
/// or another owner never reach the screen or this owner's store.
struct ContentOwner
{
    quint64 generation;
    std::optional<EmailOverviewCacheSession> owner;

    bool isCurrent(const QPointer<EmailWorkspaceViewModel> &model) const
    {
        return model && model->cloudSessionGeneration() == generation && model->activeOwnerSession() == owner;
    }
};

/// One lane of the fetch window: takes the next missing message until none is left.
QCoro::Task<> runFetchLane(QPointer<EmailWorkspaceViewModel> self, ChunkedList<EmailMessageProjection> messages,
                           std::shared_ptr<qsizetype> next, bool userInitiated, CancellationToken token)
{
    while (*next < messages.size() && !token.isCancelled()) {
        const EmailMessageProjection message = messages.at((*next)++);
        if (!self)
            co_return;
        const auto fetch = self->contentFetchTask(message, userInitiated);
        if (fetch)
            co_await fetch->waitQuietly();
    }
}

} // namespace

void EmailWorkspaceViewModel::initReading()
{
    m_preloadCoordinator = std::make_unique<EmailContentPreloadCoordinator>();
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
    if (m_preloadCoordinator) {
        m_preloadCoordinator->cancelWarmup();
        m_preloadCoordinator->cancelAllFetches();
    }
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
    // Bodies of the session that ended stay neither in memory nor in flight; fetches still
    // running find their session gone and keep nothing.
    m_preloadCoordinator->cancelWarmup();
    m_preloadCoordinator->cancelAllFetches();
    m_messageContents.clear();
    m_contentCacheStatuses.clear();
    Q_EMIT messageContentsChanged();
    Q_EMIT contentCacheStatusesChanged();
    // Documents hold the previous owner's mail as HTML: they go with the bodies, and builds
    // still running are dropped.
    cancelContentForDisplayTasks();
    setSelectedThreadRenderDocument(std::nullopt);
    setThreadPreloadRenderDocuments({});
}

void EmailWorkspaceViewModel::setContentCacheStatus(const QString &messageID, const EmailContentCacheStatus &status)
{
    m_contentCacheStatuses.insert(messageID, status);
    Q_EMIT contentCacheStatusesChanged();
}

void EmailWorkspaceViewModel::applyMessageContent(const EmailMessageContent &content,
                                                  const EmailContentCacheStatus &status)
{
    const auto previous = m_messageContents.constFind(content.messageID);
    const bool changed = previous == m_messageContents.constEnd() || !(*previous == content);
    m_messageContents.insert(content.messageID, content);
    m_contentCacheStatuses.insert(content.messageID, status);
    Q_EMIT messageContentsChanged();
    Q_EMIT contentCacheStatusesChanged();
    if (changed) {
        ++m_messageContentRevision;
        Q_EMIT messageContentRevisionChanged();
    }
}

bool EmailWorkspaceViewModel::messageNeedsContent(const EmailMessageProjection &message)
{
    if (!m_messageContents.contains(message.id))
        return true;
    setContentCacheStatus(message.id, EmailContentCacheStatus::memoryCached());
    return false;
}

void EmailWorkspaceViewModel::finishContentFetch(const QString &messageID)
{
    QSet<QString> loading = m_loadingContentMessageIDs;
    loading.remove(messageID);
    setLoadingContentMessageIDs(loading);
    m_preloadCoordinator->clearFetchTask(messageID);
}

QCoro::Task<> EmailWorkspaceViewModel::loadStoredMessageContents(EmailContentPreloadRequest request,
                                                                 ChunkedList<EmailMessageProjection> candidates,
                                                                 CancellationToken token)
{
    const QPointer<EmailWorkspaceViewModel> self(this);
    ChunkedList<EmailMessageProjection> kept;
    QSet<QString> keptIDs;
    for (const auto &message : std::as_const(candidates)) {
        if (messageNeedsContent(message)) {
            kept.append(message);
            keptIDs.insert(message.id);
        }
    }
    if (kept.isEmpty())
        co_return;
    const ContentOwner started{m_cloudSessionGeneration, activeOwnerSession()};
    const std::shared_ptr<EmailContentStore> store = m_contentStore;
    QStringList ids;
    // A message named twice keeps one legacy entry: the first one's provider id.
    QList<QPair<QString, QString>> legacy;
    QSet<QString> legacySeen;
    for (const auto &message : std::as_const(kept)) {
        ids.append(message.id);
        if (!message.providerMessageId.equals(message.id) && !legacySeen.contains(message.id)) {
            legacySeen.insert(message.id);
            legacy.append({message.id, message.providerMessageId.toString()});
        }
    }
    auto read = [store, ids, legacy] {
        QHash<QString, EmailMessageContent> found = store->messageContents(ids);
        QList<QPair<QString, QString>> missing;
        for (const auto &pair : legacy)
            if (!found.contains(pair.first))
                missing.append(pair);
        if (!missing.isEmpty())
            found.insert(store->migrateLegacyMessageContents(missing));
        return found;
    };
    QHash<QString, EmailMessageContent> stored;
    try {
        auto awaited = co_await runOnPool(QThreadPool::globalInstance(), std::move(read));
        stored = std::move(awaited);
    } catch (const std::exception &error) {
        // Unreadable bodies count as absent: they are fetched again.
        qCWarning(lcWorkspace) << "stored message bodies could not be read:" << typeid(error).name();
    }
    if (token.isCancelled() || !started.isCurrent(self))
        co_return;
    ChunkedList<EmailMessageProjection> toFetch;
    for (const auto &message : std::as_const(kept)) {
        const auto body = stored.constFind(message.id);
        if (body != stored.constEnd()) {
            self->applyMessageContent(*body, EmailContentCacheStatus::diskCached());
        } else {
            self->setContentCacheStatus(message.id, EmailContentCacheStatus::missing());
            toFetch.append(message);
        }
    }
    if (!request.allowProviderFetch || toFetch.isEmpty())
        co_return;
    const qsizetype window = std::min<qsizetype>(contentFetchWindow, toFetch.size());
    const auto next = std::make_shared<qsizetype>(0);
    std::vector<QCoro::Task<>> lanes;
    for (qsizetype lane = 0; lane < window; ++lane)
        lanes.push_back(runFetchLane(self, toFetch, next, request.reportsErrors, token));
    for (auto &lane : lanes)
        co_await lane;
}

std::shared_ptr<WorkspaceTask<std::optional<EmailMessageContent>>>
EmailWorkspaceViewModel::contentFetchTask(const EmailMessageProjection &message, bool userInitiated)
{
    using FetchTask = EmailContentPreloadCoordinator::FetchTask;
    const auto cached = m_messageContents.constFind(message.id);
    if (cached != m_messageContents.constEnd()) {
        setContentCacheStatus(message.id, EmailContentCacheStatus::memoryCached());
        const EmailMessageContent body = *cached;
        return FetchTask::start(
            [body](CancellationToken) -> QCoro::Task<std::optional<EmailMessageContent>> { co_return body; });
    }
    if (auto running = m_preloadCoordinator->existingFetchTask(message.id))
        return running;
    if (!m_cloudSessionIsAuthorized || !m_cloudClient) {
        setContentCacheStatus(message.id, EmailContentCacheStatus::missing());
        return nullptr;
    }
    QSet<QString> loading = m_loadingContentMessageIDs;
    loading.insert(message.id);
    setLoadingContentMessageIDs(loading);
    setContentCacheStatus(message.id, EmailContentCacheStatus::loading());
    const QPointer<EmailWorkspaceViewModel> self(this);
    const HalvicMailCloudClient client = *m_cloudClient;
    auto task = FetchTask::start([self, message, client, userInitiated](CancellationToken) {
        return fetchMessageContent(self, message, client, userInitiated);
    });
    // A fetch that ended before its first suspension has already cleared itself.
    if (!task->isFinished())
        m_preloadCoordinator->registerFetchTask(task, message.id);
    return task;
}

QCoro::Task<std::optional<EmailMessageContent>>
EmailWorkspaceViewModel::fetchMessageContent(QPointer<EmailWorkspaceViewModel> self, EmailMessageProjection message,
                                             HalvicMailCloudClient client, bool userInitiated)
{
    if (!self)
        co_return std::nullopt;
    const ContentOwner started{self->m_cloudSessionGeneration, self->activeOwnerSession()};
    const std::shared_ptr<EmailContentStore> store = self->m_contentStore;
    const QString id = message.id;
    auto readStored = [store, id] { return store->messageContent(id); };
    std::optional<EmailMessageContent> stored;
    try {
        auto awaited = co_await runOnPool(QThreadPool::globalInstance(), std::move(readStored));
        stored = std::move(awaited);
    } catch (const std::exception &) {
        stored.reset();
    }
    // A sign-out or another owner meanwhile: nothing of this fetch is shown or stored.
    if (!started.isCurrent(self)) {
        if (self)
            self->finishContentFetch(id);
        co_return std::nullopt;
    }
    if (stored) {
        self->applyMessageContent(*stored, EmailContentCacheStatus::diskCached());
        self->finishContentFetch(id);
        co_return stored;
    }
    std::exception_ptr failure;
    try {
        const MailMessageContent record = co_await client.emailContent(id);
        if (!started.isCurrent(self)) {
            if (self)
                self->finishContentFetch(id);
            co_return std::nullopt;
        }
        const EmailMessageContent content = EmailMessageContent::fromCloudContent(record);
        auto save = [store, content] { store->saveMessageContent(content); };
        try {
            co_await runOnPool(QThreadPool::globalInstance(), std::move(save));
        } catch (const std::exception &) {
            // A body that cannot be kept on disk is still shown.
            qCWarning(lcWorkspace) << "a fetched message body could not be stored";
        }
        if (!started.isCurrent(self)) {
            if (self)
                self->finishContentFetch(id);
            co_return std::nullopt;
        }
        self->applyMessageContent(content, EmailContentCacheStatus::memoryCached());
        self->scheduleStorageUsageReload();
        self->finishContentFetch(id);
        co_return content;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!started.isCurrent(self)) {
        if (self)
            self->finishContentFetch(id);
        co_return std::nullopt;
    }
    bool gone = false;
    try {
        std::rethrow_exception(failure);
    } catch (const HalvicMailCloudError &error) {
        gone = error.kind() == HalvicMailCloudError::Kind::httpStatus && error.status() == 410;
    } catch (...) {
    }
    if (gone) {
        self->setContentCacheStatus(id, EmailContentCacheStatus::failed(messageGoneText));
        if (self->m_cloudSessionIsAuthorized) {
            const QStringList removed{id};
            const quint64 generation = self->m_cloudSessionGeneration;
            try {
                co_await self->removeMessages(removed, generation);
            } catch (const std::exception &) {
                qCWarning(lcWorkspace) << "a message the cloud no longer has could not be removed";
            }
        }
        if (self)
            self->finishContentFetch(id);
        co_return std::nullopt;
    }
    const QString text = emailDisplayMessage(failure);
    self->setContentCacheStatus(id, EmailContentCacheStatus::failed(text));
    if (userInitiated)
        self->setLastErrorMessage(text);
    self->finishContentFetch(id);
    co_return std::nullopt;
}

void EmailWorkspaceViewModel::refreshMessageContents(const ChunkedList<EmailMessageProjection> &messages)
{
    for (const auto &message : messages) {
        if (m_messageContents.contains(message.id))
            continue;
        setContentCacheStatus(message.id, m_contentCacheStatuses.value(message.id, EmailContentCacheStatus::missing()));
    }
}

void EmailWorkspaceViewModel::startContentWarmup(EmailContentPreloadRequest::Source source,
                                                 const ChunkedList<EmailMessageProjection> &messages,
                                                 bool allowProviderFetch, bool reportsErrors)
{
    ChunkedList<EmailMessageProjection> kept;
    QSet<QString> seen;
    for (const auto &message : messages) {
        if (kept.size() >= contentWarmupMessageLimit)
            break;
        if (seen.contains(message.id))
            continue;
        seen.insert(message.id);
        kept.append(message);
    }
    if (kept.isEmpty())
        return;
    const EmailContentPreloadRequest request{source, messages, allowProviderFetch, reportsErrors};
    const QPointer<EmailWorkspaceViewModel> self(this);
    auto task = WorkspaceTask<>::start([self, request, kept](CancellationToken token) -> QCoro::Task<> {
        if (!self)
            co_return;
        co_await self->loadStoredMessageContents(request, kept, token);
    });
    m_preloadCoordinator->setWarmupTask(std::move(task), source == EmailContentPreloadRequest::Source::focusedThread);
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
