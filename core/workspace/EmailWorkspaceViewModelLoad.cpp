#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceActor.h"
#include "WorkspaceLogging.h"
#include "core/store/EmailFeedRuleStore.h"
#include "core/store/EmailProjectionStore.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>

namespace halvic {

void EmailWorkspaceViewModel::setInitialDisplay(const std::optional<EmailWorkspaceFirstScreen> &display)
{
    setIfChanged(m_initialDisplay, display, &EmailWorkspaceViewModel::initialDisplayChanged);
}

QCoro::Task<> EmailWorkspaceViewModel::loadForInitialDisplay(HalvicAppIdentity identity)
{
    if (m_hasLoadedSnapshotFromStore)
        co_return;
    m_liveRefreshIdentity = identity;
    const QPointer<EmailWorkspaceViewModel> self(this);
    // What the result belongs to: an owner switch, a sign-in change or a later load makes it stale.
    const quint64 load = ++m_initialLoadGeneration;
    const bool authorized = m_cloudSessionIsAuthorized;
    const quint64 generation = m_cloudSessionGeneration;
    const std::optional<EmailOverviewCacheSession> owner = activeOwnerSession();
    // An owner whose data a sign-out cleanup is removing is never shown again.
    const auto isStale = [&] {
        return !self || self->m_initialLoadGeneration != load || self->m_cloudSessionIsAuthorized != authorized
            || self->m_cloudSessionGeneration != generation || self->activeOwnerSession() != owner
            || (self->m_cloudSignOutCleanupTask && !self->m_cloudSignOutCleanupTask->isFinished());
    };

    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (isStale())
        co_return;

    const std::shared_ptr<EmailProjectionStore> store = m_store;
    const std::shared_ptr<EmailFeedRuleStore> ruleStore = m_ruleStore;
    const EmailBackendAccountStore accountStore = m_accountStore;
    const EmailAccountColorStore accountColorStore = m_accountColorStore;

    // The newest threads first, for display only, while the whole workspace is read.
    QFuture<std::optional<EmailWorkspaceFirstScreen>> firstScreen =
        QtConcurrent::run([store] { return store->loadFirstScreen(firstScreenThreadCount); });
    std::optional<EmailWorkspaceFirstScreen> display = co_await firstScreen;
    if (isStale())
        co_return;
    // An empty first screen would only flash an empty list before the whole load.
    if (display && !display->threads.isEmpty() && !self->m_hasLoadedSnapshotFromStore)
        self->setInitialDisplay(display);

    QFuture<EmailInitialLoadResult> whole = QtConcurrent::run([store, ruleStore, accountStore, accountColorStore] {
        return loadInitialResult(*store, *ruleStore, accountStore, accountColorStore);
    });
    EmailInitialLoadResult result = co_await whole;
    if (isStale())
        co_return;
    EmailWorkspaceActor *actor = self->m_workspaceActor.get();
    const EmailWorkspaceSnapshot loaded = result.snapshot;
    co_await actor->adoptSnapshot(loaded);
    if (isStale())
        co_return;
    self->applyInitialLoad(result);
}

EmailInitialLoadResult EmailWorkspaceViewModel::loadInitialResult(EmailProjectionStore &store,
                                                                  EmailFeedRuleStore &ruleStore,
                                                                  const EmailBackendAccountStore &accountStore,
                                                                  const EmailAccountColorStore &accountColorStore)
{
    EmailInitialLoadResult result;
    result.customFeedRules = ruleStore.loadCustomRules();
    result.snapshot = store.loadSnapshot(false);
    result.connections = accountColorStore.applyingColors(accountStore.load());
    QList<EmailSyncRun> runs = result.snapshot.syncRuns;
    std::stable_sort(runs.begin(), runs.end(),
                     [](const EmailSyncRun &a, const EmailSyncRun &b) { return a.startedAt > b.startedAt; });
    const auto failed = std::find_if(runs.cbegin(), runs.cend(),
                                     [](const EmailSyncRun &run) { return run.status == EmailSyncStatus::failed; });
    if (failed != runs.cend())
        result.latestFailedRun = *failed;
    result.storageUsage.snapshotBytes = store.snapshotDataSize(false);
    result.storageUsage.messageCount = result.snapshot.messages.size();
    result.storageUsage.threadCount = result.snapshot.threads.size();
    result.storageUsage.draftCount = result.snapshot.drafts.size();
    return result;
}

void EmailWorkspaceViewModel::repairFocus(const std::optional<QString> &fallback)
{
    std::optional<QString> focus = m_selection->selectedThreadID();
    if (!focus)
        focus = fallback;
    if (!focus && !m_snapshot.threads.isEmpty())
        focus = m_snapshot.threads.first().id;
    m_selection->setSelectedThreadID(focus);
}

void EmailWorkspaceViewModel::applyInitialLoad(const EmailInitialLoadResult &result)
{
    setCustomFeedRules(result.customFeedRules);
    setCachedConnections(result.connections);
    setSnapshot(result.snapshot);
    setStorageUsage(result.storageUsage);
    setHasLoadedSnapshotFromStore(true);
    // The whole workspace replaces the first screen.
    setInitialDisplay(std::nullopt);
    if (m_runsStartupMaintenance) {
        scheduleStorageUsageReload();
        scheduleContactSuggestionRefresh(contactSuggestionRefreshDelayMs);
    }
    std::optional<QString> inboxThread;
    const auto inbox = std::find_if(m_snapshot.threads.cbegin(), m_snapshot.threads.cend(),
                                    [](const EmailThreadProjection &thread) { return thread.isInboxThread; });
    if (inbox != m_snapshot.threads.cend())
        inboxThread = inbox->id;
    repairFocus(inboxThread);
    preloadSelectedAndVisibleThreads();
    setLastErrorMessage(result.latestFailedRun ? result.latestFailedRun->errorMessage : std::nullopt);
    setStatusMessage(result.connections.isEmpty() ? connectAccountText : readyToSyncText);
    if (m_runsStartupMaintenance)
        refreshLocalStorageStatus();
    schedulePurgeOfDisconnectedAccounts(false);
}

void EmailWorkspaceViewModel::load(const HalvicAppIdentity &identity)
{
    m_liveRefreshIdentity = identity;
    ++m_initialLoadGeneration;
    const EmailWorkspaceSnapshot loaded = m_store->loadSnapshot(false);
    EmailWorkspaceActor *actor = m_workspaceActor.get();
    m_actorAdoptionTask =
        WorkspaceTask<>::start([actor, loaded](CancellationToken) { return actor->adoptSnapshot(loaded); });
    setSnapshot(loaded);
    setCachedConnections(m_accountColorStore.applyingColors(m_accountStore.load()));
    setHasLoadedSnapshotFromStore(true);
    setInitialDisplay(std::nullopt);
    scheduleStorageUsageReload();
    rebuildContactSuggestions();
    scheduleContactSuggestionRefresh(contactSuggestionRefreshDelayMs);
    repairFocus(std::nullopt);
    preloadSelectedAndVisibleThreads();
    setLastErrorMessage(std::nullopt);
    setStatusMessage(m_cachedConnections.isEmpty() ? connectAccountText : readyToSyncText);
    refreshLocalStorageStatus();
    schedulePurgeOfDisconnectedAccounts(false);
}

void EmailWorkspaceViewModel::schedulePurgeOfDisconnectedAccounts(bool allowPurgeToEmpty)
{
    if (!m_cloudSessionIsAuthorized)
        return;
    const quint64 generation = m_cloudSessionGeneration;
    const std::shared_ptr<WorkspaceTask<>> predecessor = m_accountPurgeTask;
    const QPointer<EmailWorkspaceViewModel> self(this);
    m_accountPurgeTask =
        WorkspaceTask<>::start([self, predecessor, generation, allowPurgeToEmpty](CancellationToken token) {
            return runScheduledPurge(self, predecessor, generation, allowPurgeToEmpty, token);
        });
}

QCoro::Task<> EmailWorkspaceViewModel::runScheduledPurge(QPointer<EmailWorkspaceViewModel> self,
                                                         std::shared_ptr<WorkspaceTask<>> predecessor,
                                                         quint64 generation, bool allowPurgeToEmpty,
                                                         CancellationToken token)
{
    if (predecessor)
        co_await predecessor->waitQuietly();
    if (!self || token.isCancelled())
        co_return;
    const bool purged = co_await self->purgeDataForDisconnectedAccounts(allowPurgeToEmpty, generation);
    Q_UNUSED(purged)
}

} // namespace halvic
