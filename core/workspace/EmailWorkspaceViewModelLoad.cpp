#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceActor.h"
#include "WorkspaceLogging.h"
#include "core/store/EmailFeedRuleStore.h"
#include "core/store/EmailProjectionStore.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QScopeGuard>
#include <QtCore/QTimeZone>
#include <QtCore/QTimer>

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
    m_initialDisplayConnections.clear();
    if (!keepsRows)
        dropFirstScreenRows();
}

void EmailWorkspaceViewModel::deriveFirstScreenRows()
{
    // The same derivation as the whole list's, over the first screen: the filters and the search
    // apply to it as they will to the whole workspace, whose rows then start with these. A first
    // screen is at most firstScreenThreadCount threads, derived in well under a millisecond: done
    // here, in the turn that brought it, its rows are on the list before the window's next frame
    // instead of one trip to the pool and one frame later.
    EmailAllMailDerivationInput input = makeAllMailDerivationInput();
    input.threads = m_initialDisplay->threads;
    input.messages = m_initialDisplay->messages;
    input.connections = m_initialDisplayConnections;
    m_firstScreenRows = EmailAllMailDerivationResult::derive(input, QTimeZone::systemTimeZone());
    m_threadRows->setResult(*m_firstScreenRows);
    Q_EMIT firstScreenRowsChanged();
}

void EmailWorkspaceViewModel::setWholeLoadWaitsForFirstScreen(std::chrono::milliseconds atMost)
{
    m_session->setWholeLoadWaitsForFirstScreen(atMost);
}

void EmailWorkspaceViewModel::firstScreenShown()
{
    Q_EMIT firstScreenWasShown();
}

void EmailWorkspaceViewModel::replaceFirstScreenRows()
{
    // Rows derived from the workspace itself are on the list now: the first screen's are done.
    dropFirstScreenRows();
}

void EmailWorkspaceViewModel::dropFirstScreenRows()
{
    if (!m_firstScreenRows)
        return;
    m_firstScreenRows.reset();
    // The loaded rows begin with the first screen's, so the list model announces only the rows
    // that join; an owner switch empties the list.
    if (!(m_threadRows->result() == m_allMailRows))
        m_threadRows->setResult(m_allMailRows);
    Q_EMIT firstScreenRowsChanged();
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
    m_initialDisplayConnections = connections;
    setInitialDisplay(display);
}

void EmailWorkspaceViewModel::applyStoredLoad(const EmailInitialLoadResult &result)
{
    waitForWholeListAgain();
    applyInitialLoad(result);
    // The screen has its lists now; whatever readies the first change runs after them.
    readyForChangesOnceListed();
}

void EmailWorkspaceViewModel::readyForChangesOnceListed()
{
    // The readying finds where every message of the mailbox stands. Run beside the derivation of
    // the loaded rows and their hand-over to the list, it took a core from both, and the whole
    // mailbox reached the list later; it waits for them instead.
    if (isDerivingAllMail()) {
        m_readiesForChangesAfterRows = true;
        return;
    }
    m_readiesForChangesAfterRows = false;
    // It also waits for the frame that shows them: run before, it took a core while the list was
    // handed to the screen.
    if (defersUntilWholeListShown()) {
        m_readiesAfterWholeListShown = true;
        awaitWholeListFrame();
        return;
    }
    m_workspaceActor->readyForChanges();
}

void EmailWorkspaceViewModel::waitForWholeListAgain()
{
    // Another owner's mailbox meets the same contention as the first one: its work waits for the
    // frame that shows its own rows. A frame awaited still for an earlier load (an owner switch
    // during the wait) no longer counts; the work held for it runs after this load's frame.
    m_wholeListWasShown = false;
    if (std::exchange(m_awaitsWholeListFrame, false))
        m_wholeListWaitTimer->stop();
}

void EmailWorkspaceViewModel::awaitWholeListFrame()
{
    if (m_awaitsWholeListFrame)
        return;
    m_awaitsWholeListFrame = true;
    // A window that never draws (hidden, or no window at all) holds the work only so long.
    if (!m_wholeListWaitTimer) {
        m_wholeListWaitTimer = new QTimer(this);
        m_wholeListWaitTimer->setSingleShot(true);
        connect(m_wholeListWaitTimer, &QTimer::timeout, this, &EmailWorkspaceViewModel::wholeListShown);
    }
    m_wholeListWaitTimer->start(m_wholeListWait);
}

void EmailWorkspaceViewModel::setWebViewsWaitForWholeList(std::chrono::milliseconds atMost)
{
    if (atMost.count() <= 0) {
        letWebViewsStart();
        return;
    }
    if (!m_webViewsWaitTimer) {
        m_webViewsWaitTimer = new QTimer(this);
        m_webViewsWaitTimer->setSingleShot(true);
        connect(m_webViewsWaitTimer, &QTimer::timeout, this, &EmailWorkspaceViewModel::letWebViewsStart);
    }
    // A start that never shows a whole list (nothing stored, a sign-in first) holds them only so long.
    m_webViewsWaitTimer->start(atMost);
    if (!std::exchange(m_holdsWebViews, true))
        Q_EMIT webViewsHoldChanged();
}

void EmailWorkspaceViewModel::letWebViewsStart()
{
    if (m_webViewsWaitTimer)
        m_webViewsWaitTimer->stop();
    if (std::exchange(m_holdsWebViews, false))
        Q_EMIT webViewsHoldChanged();
}

void EmailWorkspaceViewModel::wholeListShown()
{
    if (!m_awaitsWholeListFrame)
        return;
    m_awaitsWholeListFrame = false;
    m_wholeListWasShown = true;
    m_wholeListWaitTimer->stop();
    Q_EMIT wholeListWasDrawn();
    if (std::exchange(m_readiesAfterWholeListShown, false))
        m_workspaceActor->readyForChanges();
    if (std::exchange(m_buildsRowMetadataAfterWholeListShown, false)) {
        // For the snapshot shown now: the one asked for may have been replaced meanwhile.
        const AllMailRowMetadataCacheKey key = allMailRowMetadataCacheKey();
        if (!(m_allMailRowMetadataCache && m_allMailRowMetadataCache->key == key)
            && !(m_rowMetadataBuildKey && *m_rowMetadataBuildKey == key)) {
            finishRowMetadataBuild();
            if (!(m_allMailRowMetadataCache && m_allMailRowMetadataCache->key == key))
                startRowMetadataBuild(key);
        }
    }
    Q_EMIT deferredWorkStarted();
    // In a later turn: making the first web view loads the engine's library, and whatever else
    // follows this frame (its other observers) runs first.
    QMetaObject::invokeMethod(this, &EmailWorkspaceViewModel::letWebViewsStart, Qt::QueuedConnection);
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

void EmailWorkspaceViewModel::applyInitialLoad(const EmailInitialLoadResult &result)
{
    // The whole workspace replaces the first screen; its rows stay on the list until the
    // workspace's own are derived, so the list never empties in between.
    {
        holdAllMailDerivation();
        const auto released = qScopeGuard([this] { releaseAllMailDerivation(); });
        setInitialDisplay(std::nullopt, true);
        setCustomFeedRules(result.customFeedRules);
        setCachedConnections(result.connections);
        setSnapshot(result.snapshot);
    }
    setStorageUsage(result.storageUsage);
    setHasLoadedSnapshotFromStore(true);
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
    // The first visible threads are the loaded rows' first ones: while those are derived, finding
    // them here would filter and index the whole mailbox on this thread once more.
    if (isDerivingAllMail())
        m_preloadsAfterRows = true;
    else
        preloadSelectedAndVisibleThreads();
    setLastErrorMessage(result.latestFailedRun ? result.latestFailedRun->errorMessage : std::nullopt);
    setStatusMessage(result.connections.isEmpty() ? connectAccountText : readyToSyncText);
    if (m_runsStartupMaintenance)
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
        holdAllMailDerivation();
        const auto released = qScopeGuard([this] { releaseAllMailDerivation(); });
        setInitialDisplay(std::nullopt, true);
        const EmailWorkspaceSnapshot loaded = m_store->loadSnapshot(false);
        EmailWorkspaceActor *actor = m_workspaceActor.get();
        m_adoption->startActorAdoption(loaded);
        setSnapshot(loaded);
        setCachedConnections(m_accountColorStore.applyingColors(m_accountStore.load()));
        actor->readyForChanges();
    }
    // Readied already; a row metadata build asked for meanwhile still waits for the frame.
    if (defersUntilWholeListShown())
        awaitWholeListFrame();
    setHasLoadedSnapshotFromStore(true);
    scheduleStorageUsageReload();
    rebuildContactSuggestions();
    scheduleContactSuggestionRefresh(contactSuggestionRefreshDelayMs);
    repairFocus(std::nullopt);
    preloadSelectedAndVisibleThreads();
    setLastErrorMessage(std::nullopt);
    setStatusMessage(m_cachedConnections.isEmpty() ? connectAccountText : readyToSyncText);
    m_storage->refreshStatus();
    m_session->schedulePurgeOfDisconnectedAccounts(false);
}

} // namespace halvic
