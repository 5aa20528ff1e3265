/*
 * Drives the hydration coordinator for background and manual mail refresh, and routes what it
 * delivers back into the model. Starting, resuming and account changes go through runWithHandlers,
 * which makes sure the delivery handlers of the current session generation are installed before
 * the coordinator is called; syncNow installs them itself and then awaits the sync. Coroutines
 * check the model and the generation again after waiting, since a session can end meanwhile. The
 * live sync status is updated along the way, and pending snapshot writes can be flushed in the
 * background or while the caller waits.
 */
#include "EmailWorkspaceViewModel.h"

#include "WorkspaceLogging.h"
#include "core/session/EmailBackendHydrationCoordinator.h"
#include "core/store/EmailProjectionStore.h"

#include <QtConcurrent/QtConcurrentRun>

namespace halvic {

namespace {

const QString liveRefreshRunningText = QStringLiteral("Live refresh will update mail in the background.");
const QString liveRefreshPausedText = QStringLiteral("Live refresh is paused while Halvic Email is inactive.");

/// One delivery of the hydration coordinator: nothing once the model is gone. The arguments live
/// in this frame, not in the handler's closure, which the coordinator may replace meanwhile.
template<typename Arg>
QCoro::Task<> deliver(QPointer<EmailWorkspaceViewModel> self, quint64 generation, Arg arg,
                      QCoro::Task<> (EmailWorkspaceViewModel::*operation)(Arg, quint64))
{
    // Only the model's existence is tested here. The generation is passed on, and comparing it is
    // up to the operation.
    if (self)
        co_await ((*self).*operation)(std::move(arg), generation);
}

} // namespace

void EmailWorkspaceViewModel::startLiveRefresh(const HalvicAppIdentity &identity)
{
    // Stored before the sign-in check, so the identity is current even when nothing is started.
    m_liveRefreshIdentity = identity;
    if (!m_cloudSessionIsAuthorized) {
        modifyLiveSyncStatus([](EmailLiveSyncStatus &status) {
            status.isActive = false;
            status.nextScheduledRefreshAt.reset();
            status.statusMessage = signInForLiveRefreshText;
        });
        return;
    }
    const quint64 generation = m_cloudSessionGeneration;
    // Read from the saved settings on each start. A resume does not read them and keeps the
    // interval already in the status.
    const double interval = static_cast<double>(EmailLiveSyncSettings::load(*m_defaults).pollIntervalSeconds);
    modifyLiveSyncStatus([&](EmailLiveSyncStatus &status) {
        status.isActive = true;
        status.pollInterval = interval;
        status.statusMessage = m_hydrationCoordinator ? liveRefreshRunningText : signInForLiveRefreshText;
    });
    if (!m_hydrationCoordinator)
        return;
    runWithHandlers(generation, [](EmailBackendHydrationCoordinator &coordinator) { return coordinator.start(); });
}

// Unlike startLiveRefresh, this leaves the interval and, when signed in, the status text as they
// are, and continues the coordinator instead of starting it.
void EmailWorkspaceViewModel::resumeLiveRefresh(const HalvicAppIdentity &identity)
{
    m_liveRefreshIdentity = identity;
    if (!m_cloudSessionIsAuthorized) {
        modifyLiveSyncStatus([](EmailLiveSyncStatus &status) {
            status.isActive = false;
            status.nextScheduledRefreshAt.reset();
            status.statusMessage = signInForLiveRefreshText;
        });
        return;
    }
    modifyLiveSyncStatus([](EmailLiveSyncStatus &status) { status.isActive = true; });
    if (m_hydrationCoordinator) {
        runWithHandlers(m_cloudSessionGeneration,
                        [](EmailBackendHydrationCoordinator &coordinator) { return coordinator.resume(); });
    }
}

void EmailWorkspaceViewModel::stopLiveRefresh()
{
    modifyLiveSyncStatus([](EmailLiveSyncStatus &status) {
        status.isActive = false;
        status.nextScheduledRefreshAt.reset();
        status.statusMessage = liveRefreshPausedText;
    });
    // The coordinator is suspended and not released, and its handlers stay installed, so a resume
    // in the same session need not configure it again.
    if (m_hydrationCoordinator)
        m_hydrationCoordinator->suspend();
}

void EmailWorkspaceViewModel::handleLiveConnectionChange(const HalvicAppIdentity &identity)
{
    m_liveRefreshIdentity = identity;
    if (m_cloudSessionIsAuthorized && m_hydrationCoordinator) {
        runWithHandlers(m_cloudSessionGeneration,
                        [](EmailBackendHydrationCoordinator &coordinator) { return coordinator.refreshAccounts(); });
    }
}

// Runs the work detached. A QCoro task starts at once and carries on after its handle is dropped,
// so the caller gets control back at the first suspension and learns nothing of the outcome.
void EmailWorkspaceViewModel::runWithHandlers(quint64 generation,
                                              std::function<QCoro::Task<>(EmailBackendHydrationCoordinator &)> work)
{
    const QPointer<EmailWorkspaceViewModel> self(this);
    [](QPointer<EmailWorkspaceViewModel> self, quint64 generation,
       std::function<QCoro::Task<>(EmailBackendHydrationCoordinator &)> work) -> QCoro::Task<> {
        if (!self || !self->isCurrentSession(generation))
            co_return;
        co_await self->installHydrationHandlers();
        // The coordinator is tested as well as the session, because either may have gone during
        // the await and the work takes it by reference.
        if (!self || !self->isCurrentSession(generation) || !self->m_hydrationCoordinator)
            co_return;
        co_await work(*self->m_hydrationCoordinator);
    }(self, generation, std::move(work));
}

QCoro::Task<> EmailWorkspaceViewModel::installHydrationHandlers()
{
    // Handlers are installed once per generation. The first start in generation 7 configures the
    // coordinator and records 7, a resume in 7 returns here, and the first call in generation 8
    // configures it again with handlers that carry 8.
    if (!m_cloudSessionIsAuthorized || !m_hydrationCoordinator
        || m_hydrationHandlersGeneration == m_cloudSessionGeneration)
        co_return;
    const quint64 generation = m_cloudSessionGeneration;
    // Recorded before configure runs, so a nested call made during the installation finds it done
    // and returns.
    m_hydrationHandlersGeneration = generation;
    m_hydrationCoordinator->configure(makeHydrationHandlers(generation));
    const QList<EmailBackendAccount> known = m_hydrationCoordinator->cachedAccounts();
    // An empty list is not applied, as it would wipe connections that are already shown.
    if (isCurrentSession(generation) && !known.isEmpty())
        setCachedConnections(known);
}

EmailBackendHydrationHandlers EmailWorkspaceViewModel::makeHydrationHandlers(quint64 generation)
{
    // Each handler holds the model weakly and carries the generation it was made for: a
    // delivery of an ended session finds the model gone or the generation stale and drops it.
    const QPointer<EmailWorkspaceViewModel> self(this);
    EmailBackendHydrationHandlers handlers;
    handlers.accountsChanged = [self, generation](QList<EmailBackendAccount> accounts) {
        return deliver(self, generation, std::move(accounts), &EmailWorkspaceViewModel::applyHydratedAccounts);
    };
    handlers.replaceMessages = [self, generation](ChunkedList<EmailMessageProjection> messages) {
        return deliver(self, generation, std::move(messages), &EmailWorkspaceViewModel::replaceHydratedMessages);
    };
    handlers.upsertMessages = [self, generation](ChunkedList<EmailMessageProjection> messages) {
        return deliver(self, generation, std::move(messages), &EmailWorkspaceViewModel::upsertHydratedMessages);
    };
    handlers.removeMessages = [self, generation](QStringList ids) {
        return deliver(self, generation, std::move(ids), &EmailWorkspaceViewModel::removeMessages);
    };
    handlers.activityChanged = [self, generation](EmailBackendSyncActivity activity) {
        return deliver(self, generation, std::move(activity), &EmailWorkspaceViewModel::applySyncActivity);
    };
    return handlers;
}

QCoro::Task<> EmailWorkspaceViewModel::syncNow(HalvicAppIdentity identity)
{
    m_liveRefreshIdentity = identity;
    // One sync at a time. No suspension lies between this test and setIsSyncing(true), so two
    // calls on the same thread cannot both pass.
    if (m_isSyncing)
        co_return;
    if (!m_cloudSessionIsAuthorized) {
        setStatusMessage(QStringLiteral("Sign in to Halvic Cloud to sync mail."));
        modifyLiveSyncStatus([](EmailLiveSyncStatus &status) { status.statusMessage = signInForLiveRefreshText; });
        co_return;
    }
    const quint64 generation = m_cloudSessionGeneration;
    // Until the stored snapshot has loaded, the call only reports that accounts are loading. It
    // does not queue a sync, so the caller has to ask again.
    if (!m_hasLoadedSnapshotFromStore) {
        setStatusMessage(QStringLiteral("Loading mail accounts..."));
        co_return;
    }
    if (!m_hydrationCoordinator) {
        setStatusMessage(QStringLiteral("Sign in to Halvic Cloud in Settings to sync mail."));
        m_selection->setDestination(EmailDestination::settings);
        co_return;
    }
    // Each return below that still has a model clears this flag. A new return must do the same, or
    // the test at the top would turn away later syncs.
    setIsSyncing(true);
    // The closing message is chosen by whether an error is set, so one left from earlier would
    // make a good sync read as finished with issues.
    setLastErrorMessage(std::nullopt);
    setStatusMessage(QStringLiteral("Refreshing mail from Halvic Cloud..."));
    modifyLiveSyncStatus([](EmailLiveSyncStatus &status) {
        status.isSyncing = true;
        status.statusMessage = QStringLiteral("Starting sync…");
        status.nextScheduledRefreshAt.reset();
    });
    const QPointer<EmailWorkspaceViewModel> self(this);
    // The local pointer keeps the task alive while it is awaited, even if the member is replaced
    // in the meantime.
    if (const std::shared_ptr<WorkspaceTask<>> adoption = m_actorAdoptionTask)
        co_await adoption->waitQuietly();
    if (!self)
        co_return;
    co_await self->installHydrationHandlers();
    if (!self)
        co_return;
    // For an ended session only the flag is reset; the messages and status now belong to the
    // session that followed.
    if (!self->isCurrentSession(generation)) {
        self->setIsSyncing(false);
        co_return;
    }
    EmailBackendHydrationCoordinator *coordinator = self->m_hydrationCoordinator.get();
    co_await coordinator->syncNow();
    if (!self)
        co_return;
    if (!self->isCurrentSession(generation)) {
        self->setIsSyncing(false);
        co_return;
    }
    self->rebuildContactSuggestions();
    self->scheduleContactSuggestionRefresh(contactSuggestionRefreshDelayMs);
    self->scheduleStorageUsageReload();
    // Focus is repaired after the sync may have removed threads, and before preloading, which
    // depends on what is selected.
    self->repairFocus(std::nullopt);
    self->preloadSelectedAndVisibleThreads();
    self->setStatusMessage(self->m_lastErrorMessage ? QStringLiteral("Sync finished with issues.")
                                                    : QStringLiteral("Mail is up to date."));
    self->modifyLiveSyncStatus([](EmailLiveSyncStatus &status) { status.lastCompletedAt = Date::now(); });
    self->postInboxProjectionShouldRefresh();
    self->setIsSyncing(false);
}

// Applies the interval to the status and to a running coordinator. Nothing is saved here, and
// startLiveRefresh reads the stored settings, so the caller must store them for the change to
// last.
void EmailWorkspaceViewModel::updateLiveSyncSettings(const EmailLiveSyncSettings &settings)
{
    modifyLiveSyncStatus(
        [&](EmailLiveSyncStatus &status) { status.pollInterval = static_cast<double>(settings.pollIntervalSeconds); });
    if (m_hydrationCoordinator)
        m_hydrationCoordinator->updatePollInterval(settings.pollIntervalSeconds);
}

void EmailWorkspaceViewModel::flushPendingSnapshotWrites()
{
    // Off the GUI thread: the writer may take a while to drain. The quit handler drains again
    // synchronously, so nothing queued is lost when the application ends.
    const std::shared_ptr<EmailProjectionStore> store = m_store;
    // The closure shares ownership of the store, so the flush can finish after the model is gone.
    // Dropping a QFuture does not wait for the work.
    QFuture<void> flushed = QtConcurrent::run([store] { store->flushPendingSharedWrites(); });
    Q_UNUSED(flushed)
}

// Blocks the calling thread until the store's flush returns, so it suits moments such as quitting,
// when a background flush might not get to finish.
void EmailWorkspaceViewModel::flushPendingSnapshotWritesAndWait()
{
    m_store->flushPendingSharedWrites();
}

} // namespace halvic
