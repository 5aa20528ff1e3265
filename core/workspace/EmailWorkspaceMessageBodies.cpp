/*
 * Brings message bodies into memory by message id, trying the loaded bodies first, then the
 * content store on a pool thread, then the mail cloud, and keeps a cache status beside them. A
 * warmup reads a batch from disk and passes what is absent to a few parallel lanes; these use the
 * same entry point as a single fetch, so one message has one running fetch that callers share.
 * Work captures the current owner before its first wait and compares it after waiting, so a result
 * that arrives after a sign-out is dropped. A fetch must end through finishContentFetch, which
 * clears both the loading mark and the registered task.
 */
#include "EmailWorkspaceMessageBodies.h"

#include "EmailWorkspaceAdoption.h"
#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceStorage.h"
#include "WorkspaceLogging.h"
#include "cloud/mail-client/HalvicMailCloudError.h"
#include "concurrency/PoolTask.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailStorageHelpers.h"

#include <QtCore/QThreadPool>

#include <vector>

namespace halvic {

EmailWorkspaceMessageBodies::EmailWorkspaceMessageBodies(EmailWorkspaceContext &context, EmailWorkspaceStorage &storage,
                                                         EmailWorkspaceAdoption &adoption)
    : m_context(context)
    , m_storage(storage)
    , m_adoption(adoption)
{
}

EmailWorkspaceMessageBodies::~EmailWorkspaceMessageBodies() = default;

// The session generation and the owner session are captured together as one value. Coroutines take
// it before they first suspend and hand it to isCurrent after each wait, before they show or store
// anything.
EmailWorkspaceMessageBodies::Owner EmailWorkspaceMessageBodies::currentOwner() const
{
    return Owner{m_context.cloudSessionGeneration(), m_context.activeOwnerSession()};
}

void EmailWorkspaceMessageBodies::setLoadingContentMessageIDs(const QSet<QString> &ids)
{
    // An equal set is silent, so callers can pass a recomputed set without checking whether it
    // differs.
    if (m_loadingContentMessageIDs == ids)
        return;
    m_loadingContentMessageIDs = ids;
    Q_EMIT loadingContentMessageIDsChanged();
}

void EmailWorkspaceMessageBodies::cancelTasks()
{
    m_preloadCoordinator.cancelWarmup();
    m_preloadCoordinator.cancelAllFetches();
}

void EmailWorkspaceMessageBodies::dropForSignOut()
{
    // Fetches still running find their session gone and keep nothing.
    cancelTasks();
    m_messageContents.clear();
    m_contentCacheStatuses.clear();
    Q_EMIT messageContentsChanged();
    Q_EMIT contentCacheStatusesChanged();
}

// Notifies even when the status is the same as before.
void EmailWorkspaceMessageBodies::setContentCacheStatus(const QString &messageID, const EmailContentCacheStatus &status)
{
    m_contentCacheStatuses.insert(messageID, status);
    Q_EMIT contentCacheStatusesChanged();
}

void EmailWorkspaceMessageBodies::applyMessageContent(const EmailMessageContent &content,
                                                      const EmailContentCacheStatus &status)
{
    // The comparison has to come before the insert, which overwrites the old body and may
    // invalidate the iterator. The revision therefore counts real changes: loading an identical
    // body again emits the two map signals but leaves the revision as it was.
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

// More than a query: when the body is already in memory, it also sets the message's status to
// memory cached.
bool EmailWorkspaceMessageBodies::messageNeedsContent(const EmailMessageProjection &message)
{
    if (!m_messageContents.contains(message.id))
        return true;
    setContentCacheStatus(message.id, EmailContentCacheStatus::memoryCached());
    return false;
}

// Safe to call twice for one id, since removing an absent id leaves the set equal and the setter
// silent. Until the task is cleared here, contentFetchTask keeps handing it to new callers.
void EmailWorkspaceMessageBodies::finishContentFetch(const QString &messageID)
{
    QSet<QString> loading = m_loadingContentMessageIDs;
    loading.remove(messageID);
    setLoadingContentMessageIDs(loading);
    m_preloadCoordinator.clearFetchTask(messageID);
}

// Ends a fetch whose owner has changed. The loading mark and the task are still cleared if this
// object lives, or the id would stay marked as loading; the empty result tells waiters that there
// is no body.
std::optional<EmailMessageContent> EmailWorkspaceMessageBodies::dropStaleFetch(const Self &self, const QString &id)
{
    if (self)
        self->finishContentFetch(id);
    return std::nullopt;
}

// Shows the bodies found on disk and returns the other messages in their original order. Those are
// marked missing at once, so their status is right even when no cloud fetch follows.
ChunkedList<EmailMessageProjection>
EmailWorkspaceMessageBodies::applyStoredBodies(const ChunkedList<EmailMessageProjection> &kept,
                                               const QHash<QString, EmailMessageContent> &stored)
{
    ChunkedList<EmailMessageProjection> toFetch;
    for (const auto &message : kept) {
        const auto body = stored.constFind(message.id);
        if (body != stored.constEnd()) {
            applyMessageContent(*body, EmailContentCacheStatus::diskCached());
        } else {
            setContentCacheStatus(message.id, EmailContentCacheStatus::missing());
            toFetch.append(message);
        }
    }
    return toFetch;
}

// Runs in two stages: one disk read for the whole batch, then cloud fetches for what the disk did
// not have. The arguments are taken by value because the coroutine goes on after its caller has
// returned.
QCoro::Task<> EmailWorkspaceMessageBodies::loadStoredMessageContents(EmailContentPreloadRequest request,
                                                                     ChunkedList<EmailMessageProjection> candidates,
                                                                     CancellationToken token)
{
    const Self self(this);
    ChunkedList<EmailMessageProjection> kept;
    for (const auto &message : std::as_const(candidates))
        if (messageNeedsContent(message))
            kept.append(message);
    if (kept.isEmpty())
        co_return;
    const Owner started = currentOwner();
    const std::shared_ptr<EmailContentStore> store = m_context.contentStore();
    QStringList ids;
    // A message named twice keeps one legacy entry: the first one's provider id.
    QList<QPair<QString, QString>> legacy;
    QSet<QString> legacySeen;
    for (const auto &message : std::as_const(kept)) {
        ids.append(message.id);
        // Only a message whose provider id differs from its own id can have a body filed under the
        // older key. A message "m1" with provider id "p9" gives the pair (m1, p9), which is used
        // only if the store has nothing under m1.
        if (!message.providerMessageId.equals(message.id) && !legacySeen.contains(message.id)) {
            legacySeen.insert(message.id);
            legacy.append({message.id, message.providerMessageId.toString()});
        }
    }
    // Runs on a pool thread, so it captures copies and the shared store and touches no member of
    // this object.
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
    // Must come before any use of self: the object may have gone or the session changed during the
    // read.
    if (token.isCancelled() || !isCurrent(self, started))
        co_return;
    const ChunkedList<EmailMessageProjection> toFetch = self->applyStoredBodies(kept, stored);
    // Without leave to fetch, the pass ends with the stored bodies shown and the rest marked
    // missing.
    if (!request.allowProviderFetch || toFetch.isEmpty())
        co_return;
    const qsizetype window = std::min<qsizetype>(fetchWindow, toFetch.size());
    // The lanes share this index, so a lane that finishes early takes the next message instead of
    // being bound to a fixed share. With five messages and two lanes, the lanes start on 0 and 1,
    // and whichever ends first takes 2.
    const auto next = std::make_shared<qsizetype>(0);
    std::vector<QCoro::Task<>> lanes;
    for (qsizetype lane = 0; lane < window; ++lane)
        lanes.push_back(runFetchLane(self, toFetch, next, request.reportsErrors, token));
    // The lanes have been running since they were created, so awaiting them in turn does not
    // serialize them; it only keeps this task alive until the last one ends.
    for (auto &lane : lanes)
        co_await lane;
}

QCoro::Task<> EmailWorkspaceMessageBodies::runFetchLane(Self self, ChunkedList<EmailMessageProjection> messages,
                                                        std::shared_ptr<qsizetype> next, bool userInitiated,
                                                        CancellationToken token)
{
    // Cancellation is looked at between messages: a cancelled lane takes no further message, but
    // the fetch it is waiting for is not stopped from here.
    while (*next < messages.size() && !token.isCancelled()) {
        // The index moves on before the lane can suspend, so no two lanes take the same message.
        const EmailMessageProjection message = messages.at((*next)++);
        if (!self)
            co_return;
        const auto fetch = self->contentFetchTask(message, userInitiated);
        // There is no task when the session is not authorized or has no client; the lane then goes
        // on to the next message, which is marked missing in the same way.
        if (fetch)
            co_await fetch->waitQuietly();
    }
}

std::shared_ptr<WorkspaceTask<std::optional<EmailMessageContent>>>
EmailWorkspaceMessageBodies::contentFetchTask(const EmailMessageProjection &message, bool userInitiated)
{
    using FetchTask = EmailContentPreloadCoordinator::FetchTask;
    // A body in memory is wrapped in a task that returns it, so callers handle a cached body and a
    // running fetch alike.
    const auto cached = m_messageContents.constFind(message.id);
    if (cached != m_messageContents.constEnd()) {
        setContentCacheStatus(message.id, EmailContentCacheStatus::memoryCached());
        const EmailMessageContent body = *cached;
        return FetchTask::start(
            [body](CancellationToken) -> QCoro::Task<std::optional<EmailMessageContent>> { co_return body; });
    }
    // Joining the running fetch avoids a second download. The first caller's userInitiated stays
    // in force for it.
    if (auto running = m_preloadCoordinator.existingFetchTask(message.id))
        return running;
    if (!m_context.cloudSessionIsAuthorized() || !m_context.cloudClient()) {
        setContentCacheStatus(message.id, EmailContentCacheStatus::missing());
        return nullptr;
    }
    // The loading mark is set before the task starts because the fetch may end before start
    // returns; marking it afterwards would leave the id loading for good.
    QSet<QString> loading = m_loadingContentMessageIDs;
    loading.insert(message.id);
    setLoadingContentMessageIDs(loading);
    setContentCacheStatus(message.id, EmailContentCacheStatus::loading());
    const Self self(this);
    const HalvicMailCloudClient client = *m_context.cloudClient();
    auto task = FetchTask::start([self, message, client, userInitiated](CancellationToken) {
        return fetchMessageContent(self, message, client, userInitiated);
    });
    // A fetch that ended before its first suspension has already cleared itself.
    if (!task->isFinished())
        m_preloadCoordinator.registerFetchTask(task, message.id);
    return task;
}

// Looks on disk once more before asking the cloud, since a fetch can be requested without a batch
// read before it. An unreadable store counts as having no body.
QCoro::Task<std::optional<EmailMessageContent>>
EmailWorkspaceMessageBodies::fetchMessageContent(Self self, EmailMessageProjection message,
                                                 HalvicMailCloudClient client, bool userInitiated)
{
    if (!self)
        co_return std::nullopt;
    const Owner started = self->currentOwner();
    const std::shared_ptr<EmailContentStore> store = self->m_context.contentStore();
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
    if (!isCurrent(self, started))
        co_return dropStaleFetch(self, id);
    if (stored) {
        self->applyMessageContent(*stored, EmailContentCacheStatus::diskCached());
        self->finishContentFetch(id);
        co_return stored;
    }
    auto fetched = co_await fetchFromCloud(self, id, client, started, userInitiated);
    co_return fetched;
}

QCoro::Task<std::optional<EmailMessageContent>>
EmailWorkspaceMessageBodies::fetchFromCloud(Self self, QString id, HalvicMailCloudClient client, Owner started,
                                            bool userInitiated)
{
    // The store is taken before the network wait, so the body is saved to the store of the session
    // that asked for it.
    const std::shared_ptr<EmailContentStore> store = self->m_context.contentStore();
    std::exception_ptr failure;
    try {
        const MailMessageContent record = co_await client.emailContent(id);
        // Checked before the save, so a body that arrives after a sign-out is not written; the
        // check after the save keeps one from being shown if the session ended during the write.
        if (!isCurrent(self, started))
            co_return dropStaleFetch(self, id);
        const EmailMessageContent content = EmailMessageContent::fromCloudContent(record);
        auto save = [store, content] { store->saveMessageContent(content); };
        try {
            co_await runOnPool(QThreadPool::globalInstance(), std::move(save));
        } catch (const std::exception &) {
            // A body that cannot be kept on disk is still shown.
            qCWarning(lcWorkspace) << "a fetched message body could not be stored";
        }
        if (!isCurrent(self, started))
            co_return dropStaleFetch(self, id);
        self->applyMessageContent(content, EmailContentCacheStatus::memoryCached());
        self->m_storage.scheduleUsageReload();
        self->finishContentFetch(id);
        co_return content;
    } catch (...) {
        // A catch block cannot contain co_await, so the exception is kept and settled after the
        // block.
        failure = std::current_exception();
    }
    if (!isCurrent(self, started))
        co_return dropStaleFetch(self, id);
    co_await settleFailedFetch(self, id, failure, userInitiated);
    co_return std::nullopt;
}

QCoro::Task<> EmailWorkspaceMessageBodies::settleFailedFetch(Self self, QString id, std::exception_ptr failure,
                                                             bool userInitiated)
{
    bool gone = false;
    try {
        std::rethrow_exception(failure);
    } catch (const HalvicMailCloudError &error) {
        // HTTP 410 means the message is gone for good, and only that leads to its removal from the
        // workspace. A 404, a 500 or a network error leaves the message in place with a failed
        // status.
        gone = error.kind() == HalvicMailCloudError::Kind::httpStatus && error.status() == 410;
    } catch (...) {
    }
    if (!gone) {
        const QString text = emailDisplayMessage(failure);
        self->setContentCacheStatus(id, EmailContentCacheStatus::failed(text));
        // A failed background fetch shows only in the message's own status; one the user asked for
        // also sets the workspace's last error.
        if (userInitiated)
            self->m_context.setLastErrorMessage(text);
        self->finishContentFetch(id);
        co_return;
    }
    self->setContentCacheStatus(id, EmailContentCacheStatus::failed(messageGoneText));
    if (self->m_context.cloudSessionIsAuthorized()) {
        const QStringList removed{id};
        const quint64 generation = self->m_context.cloudSessionGeneration();
        try {
            co_await self->m_adoption.removeMessages(removed, generation);
        } catch (const std::exception &) {
            qCWarning(lcWorkspace) << "a message the cloud no longer has could not be removed";
        }
    }
    // The removal suspends, and this object may have been destroyed meanwhile, so self is tested
    // again.
    if (self)
        self->finishContentFetch(id);
}

void EmailWorkspaceMessageBodies::refreshMessageContents(const ChunkedList<EmailMessageProjection> &messages)
{
    for (const auto &message : messages) {
        if (m_messageContents.contains(message.id))
            continue;
        // Keeps a status already recorded, such as a failure, and gives messages without one the
        // missing status.
        setContentCacheStatus(message.id, m_contentCacheStatuses.value(message.id, EmailContentCacheStatus::missing()));
    }
}

void EmailWorkspaceMessageBodies::startContentWarmup(EmailContentPreloadRequest::Source source,
                                                     const ChunkedList<EmailMessageProjection> &messages,
                                                     bool allowProviderFetch, bool reportsErrors)
{
    ChunkedList<EmailMessageProjection> kept;
    QSet<QString> seen;
    for (const auto &message : messages) {
        // The limit counts distinct messages, since duplicates are skipped before they are added:
        // a, a, b takes two places.
        if (kept.size() >= warmupMessageLimit)
            break;
        if (seen.contains(message.id))
            continue;
        seen.insert(message.id);
        kept.append(message);
    }
    // With nothing to load, the warmup already set is left alone.
    if (kept.isEmpty())
        return;
    const EmailContentPreloadRequest request{source, messages, allowProviderFetch, reportsErrors};
    const Self self(this);
    auto task = WorkspaceTask<>::start([self, request, kept](CancellationToken token) -> QCoro::Task<> {
        if (!self)
            co_return;
        co_await self->loadStoredMessageContents(request, kept, token);
    });
    m_preloadCoordinator.setWarmupTask(std::move(task), source == EmailContentPreloadRequest::Source::focusedThread);
}

} // namespace halvic
