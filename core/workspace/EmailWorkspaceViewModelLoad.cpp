#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceActor.h"
#include "EmailWorkspaceAdoption.h"
#include "EmailWorkspaceContactSuggestions.h"
#include "EmailWorkspaceLiveRefresh.h"
#include "EmailWorkspaceSession.h"
#include "EmailWorkspaceStorage.h"
#include "EmailWorkspaceThreadList.h"
#include "WorkspaceLogging.h"
#include "core/store/EmailFeedRuleStore.h"
#include "core/store/EmailProjectionStore.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QScopeGuard>

#include <algorithm>

namespace halvic {

void EmailWorkspaceViewModel::setInitialDisplay(const std::optional<EmailWorkspaceFirstScreen> &display, bool keepsRows)
{
    const bool changed = setIfChanged(m_initialDisplay, display, &EmailWorkspaceViewModel::initialDisplayChanged);
    if (m_initialDisplay) {
        if (changed)
            scheduleAllMailDerivation(0);
        return;
    }
    // Also when the display had gone already: rows kept for a load that an owner switch then
    // overtook must not outlive it.
    m_threadList->clearFirstScreenConnections();
    if (!keepsRows)
        m_threadList->dropFirstScreenRows();
}

void EmailWorkspaceViewModel::setWholeLoadWaitsForFirstScreen(std::chrono::milliseconds atMost)
{
    m_session->setWholeLoadWaitsForFirstScreen(atMost);
}

void EmailWorkspaceViewModel::setReadsListImage(bool reads)
{
    m_session->setReadsListImage(reads);
}

QCoro::Task<> EmailWorkspaceViewModel::loadForInitialDisplay(HalvicAppIdentity identity)
{
    if (m_hasLoadedSnapshotFromStore)
        co_return;
    m_liveRefresh->setIdentity(identity);
    const std::shared_ptr<WorkspaceTask<>> loading = startStoredLoad();
    co_await loading->waitQuietly();
}

void EmailWorkspaceViewModel::showInitialDisplay(const EmailWorkspaceFirstScreen &display,
                                                 const QList<EmailBackendAccount> &connections)
{
    m_threadList->setFirstScreenConnections(connections);
    setInitialDisplay(display);
}

void EmailWorkspaceViewModel::applyStoredLoad(const EmailInitialLoadResult &result)
{
    m_threadList->waitForWholeListAgain();
    applyInitialLoad(result);
    // The screen has its lists now; whatever readies the first change runs after them.
    m_threadList->readyForChangesOnceListed();
}

void EmailWorkspaceViewModel::applyInitialLoad(const EmailInitialLoadResult &result)
{
    // The whole workspace replaces the first screen; its rows stay on the list until the
    // workspace's own are derived, so the list never empties in between.
    {
        m_threadList->holdAllMailDerivation();
        const auto released = qScopeGuard([this] { m_threadList->releaseAllMailDerivation(); });
        setInitialDisplay(std::nullopt, true);
        setCustomFeedRules(result.customFeedRules);
        setCachedConnections(result.connections);
        setSnapshot(result.snapshot);
        m_threadList->setSnapshotStoreRevision(result.revision);
    }
    setStorageUsage(result.storageUsage);
    setHasLoadedSnapshotFromStore(true);
    if (runsStartupMaintenance()) {
        scheduleStorageUsageReload();
        scheduleContactSuggestionRefresh(EmailWorkspaceContactSuggestions::refreshDelayMs);
    }
    std::optional<QString> inboxThread;
    const auto inbox = std::find_if(snapshot().threads.cbegin(), snapshot().threads.cend(),
                                    [](const EmailThreadProjection &thread) { return thread.isInboxThread; });
    if (inbox != snapshot().threads.cend())
        inboxThread = inbox->id;
    repairFocus(inboxThread);
    // The first visible threads are the loaded rows' first ones: while those are derived, finding
    // them here would filter and index the whole mailbox on this thread once more.
    m_threadList->preloadOnceListed();
    setLastErrorMessage(result.latestFailedRun ? result.latestFailedRun->errorMessage : std::nullopt);
    setStatusMessage(result.connections.isEmpty() ? connectAccountText : readyToSyncText);
    if (runsStartupMaintenance())
        m_storage->refreshStatus();
    m_session->schedulePurgeOfDisconnectedAccounts(false);
}

void EmailWorkspaceViewModel::load(const HalvicAppIdentity &identity)
{
    m_liveRefresh->setIdentity(identity);
    // Loaded here and now: a load still reading has nothing left to show.
    m_session->dropPendingLoad();
    m_session->invalidateLoads();
    {
        m_threadList->holdAllMailDerivation();
        const auto released = qScopeGuard([this] { m_threadList->releaseAllMailDerivation(); });
        setInitialDisplay(std::nullopt, true);
        const EmailWorkspaceSnapshot loaded = store()->loadSnapshot(false);
        EmailWorkspaceActor *actor = workspaceActor();
        m_adoption->startActorAdoption(loaded);
        setSnapshot(loaded);
        setCachedConnections(accountColorStore().applyingColors(accountStore().load()));
        actor->readyForChanges();
    }
    // Readied already; a row metadata build asked for meanwhile still waits for the frame.
    if (m_threadList->defersUntilWholeListShown())
        m_threadList->awaitWholeListFrame();
    setHasLoadedSnapshotFromStore(true);
    scheduleStorageUsageReload();
    rebuildContactSuggestions();
    scheduleContactSuggestionRefresh(EmailWorkspaceContactSuggestions::refreshDelayMs);
    repairFocus(std::nullopt);
    preloadSelectedAndVisibleThreads();
    setLastErrorMessage(std::nullopt);
    setStatusMessage(cachedConnections().isEmpty() ? connectAccountText : readyToSyncText);
    m_storage->refreshStatus();
    m_session->schedulePurgeOfDisconnectedAccounts(false);
}

void EmailWorkspaceViewModel::setHasLoadedSnapshotFromStore(bool loaded)
{
    setIfChanged(m_hasLoadedSnapshotFromStore, loaded, &EmailWorkspaceViewModel::hasLoadedSnapshotFromStoreChanged);
}

void EmailWorkspaceViewModel::setCustomFeedRules(const QList<EmailFeedGroupRule> &rules)
{
    setIfChanged(m_customFeedRules, rules, &EmailWorkspaceViewModel::customFeedRulesChanged);
}

} // namespace halvic
