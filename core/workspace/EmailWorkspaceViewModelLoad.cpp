#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceActor.h"
#include "WorkspaceLogging.h"
#include "concurrency/SignalLatch.h"
#include "core/store/EmailFeedRuleStore.h"
#include "core/store/EmailProjectionStore.h"

#include <qcoro/qcorotask.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QScopeGuard>
#include <QtCore/QTimeZone>
#include <QtCore/QTimer>

#include <algorithm>

namespace halvic {

namespace {

struct FirstScreenRead
{
    std::optional<EmailWorkspaceFirstScreen> display;
    QList<EmailBackendAccount> connections;
};

} // namespace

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
    m_liveRefreshIdentity = identity;
    const std::shared_ptr<WorkspaceTask<>> loading = startStoredLoad();
    co_await loading->waitQuietly();
}

std::shared_ptr<WorkspaceTask<>> EmailWorkspaceViewModel::startStoredLoad()
{
    m_storedLoadPending = true;
    if (m_storedLoadTask && !m_storedLoadTask->isFinished()) {
        // The running one reads again, for whoever is the owner by then.
        ++m_initialLoadGeneration;
        return m_storedLoadTask;
    }
    const QPointer<EmailWorkspaceViewModel> self(this);
    m_storedLoadTask = WorkspaceTask<>::start([self](CancellationToken token) { return runStoredLoad(self, token); });
    return m_storedLoadTask;
}

QCoro::Task<> EmailWorkspaceViewModel::runStoredLoad(QPointer<EmailWorkspaceViewModel> self, CancellationToken token)
{
    // A pass whose owner or session changed under it shows nothing and reads again: a sign-in or
    // an owner switch during the read must not leave the window without the mail it has stored.
    // It ends when a pass applies, when another load applied meanwhile, or with the model.
    while (self && !token.isCancelled() && self->m_storedLoadPending) {
        if (const std::shared_ptr<WorkspaceTask<bool>> cleanup = self->m_cloudSignOutCleanupTask;
            cleanup && !cleanup->isFinished()) {
            // An owner whose data is being removed is never shown again; a failed cleanup keeps
            // the screen as its own failure path leaves it.
            bool cleared = false;
            try {
                auto awaited = co_await cleanup->wait();
                cleared = std::move(awaited);
            } catch (...) {
            }
            if (!cleared && self)
                self->m_storedLoadPending = false;
            continue;
        }
        // What the result belongs to: an owner switch, a sign-in change or a later load makes it stale.
        const quint64 load = ++self->m_initialLoadGeneration;
        const bool authorized = self->m_cloudSessionIsAuthorized;
        const quint64 generation = self->m_cloudSessionGeneration;
        const std::optional<EmailOverviewCacheSession> owner = self->activeOwnerSession();
        const auto isStale = [&] {
            return !self || token.isCancelled() || !self->m_storedLoadPending || self->m_initialLoadGeneration != load
                || self->m_cloudSessionIsAuthorized != authorized || self->m_cloudSessionGeneration != generation
                || self->activeOwnerSession() != owner
                || (self->m_cloudSignOutCleanupTask && !self->m_cloudSignOutCleanupTask->isFinished());
        };

        const std::shared_ptr<EmailProjectionStore> store = self->m_store;
        const std::shared_ptr<EmailFeedRuleStore> ruleStore = self->m_ruleStore;
        const EmailBackendAccountStore accountStore = self->m_accountStore;
        const EmailAccountColorStore accountColorStore = self->m_accountColorStore;

        // The newest threads first, for display only, while the whole workspace is read. Both
        // reads run on the pool: the GUI thread goes on meanwhile. The accounts come along so
        // the first rows carry the labels the whole list will show.
        QFuture<FirstScreenRead> firstScreen = QtConcurrent::run([store, accountStore, accountColorStore] {
            return FirstScreenRead{store->loadFirstScreen(firstScreenThreadCount),
                                   accountColorStore.applyingColors(accountStore.load())};
        });
        auto readingFirstScreen = self->m_backgroundWork->wait(firstScreen);
        const FirstScreenRead read = co_await readingFirstScreen;
        if (isStale())
            continue;
        // An empty first screen would only flash an empty list before the whole load; an owner
        // shown already stays until the whole workspace replaces it.
        if (read.display && !read.display->threads.isEmpty() && !self->m_hasLoadedSnapshotFromStore) {
            self->m_initialDisplayConnections = read.connections;
            self->setInitialDisplay(read.display);
            if (self->m_firstScreenWait.count() > 0 && self->showsFirstScreenRows()) {
                // The first rows are drawn before the whole read takes every core. A window
                // reports every frame it swaps, from its render thread: only the first counts.
                SignalLatch::Awaiter shown(SignalLatch::wait(
                    self.get(), self.get(), &EmailWorkspaceViewModel::firstScreenWasShown, self->m_firstScreenWait));
                co_await shown;
                if (isStale())
                    continue;
            }
        }

        QFuture<EmailInitialLoadResult> whole = QtConcurrent::run([store, ruleStore, accountStore, accountColorStore] {
            return loadInitialResult(*store, *ruleStore, accountStore, accountColorStore);
        });
        auto readingWhole = self->m_backgroundWork->wait(whole);
        const EmailInitialLoadResult result = co_await readingWhole;
        if (isStale())
            continue;
        EmailWorkspaceActor *actor = self->m_workspaceActor.get();
        const EmailWorkspaceSnapshot loaded = result.snapshot;
        co_await actor->adoptSnapshot(loaded);
        if (isStale())
            continue;
        self->m_storedLoadPending = false;
        self->waitForWholeListAgain();
        self->applyInitialLoad(result);
        // The screen has its lists now; whatever readies the first change runs after them.
        self->readyForChangesOnceListed();
    }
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
        refreshLocalStorageStatus();
    schedulePurgeOfDisconnectedAccounts(false);
}

void EmailWorkspaceViewModel::load(const HalvicAppIdentity &identity)
{
    m_liveRefreshIdentity = identity;
    // Loaded here and now: a load still reading has nothing left to show.
    m_storedLoadPending = false;
    ++m_initialLoadGeneration;
    {
        holdAllMailDerivation();
        const auto released = qScopeGuard([this] { releaseAllMailDerivation(); });
        setInitialDisplay(std::nullopt, true);
        const EmailWorkspaceSnapshot loaded = m_store->loadSnapshot(false);
        EmailWorkspaceActor *actor = m_workspaceActor.get();
        m_actorAdoptionTask =
            WorkspaceTask<>::start([actor, loaded](CancellationToken) { return actor->adoptSnapshot(loaded); });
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
