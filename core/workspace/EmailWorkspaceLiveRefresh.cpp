/*
 * Runs background refresh and manual sync through the hydration coordinator that the context
 * holds, and mirrors their state in the live-sync status. Starting, resuming and account refreshes
 * go through one path that installs the coordinator's handlers before the work runs. A manual sync
 * first passes its checks, waits for a running adoption, installs the same handlers, pulls, and
 * then updates the parts that depend on new mail. The coroutines carry a guarded pointer and the
 * session generation they began under, because the object or the session can end while they are
 * suspended.
 */
#include "EmailWorkspaceLiveRefresh.h"

#include "EmailWorkspaceAdoption.h"
#include "EmailWorkspaceContactSuggestions.h"
#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceFocus.h"
#include "EmailWorkspaceStorage.h"

#include "EmailSelectionCoordinator.h"
#include "core/session/EmailBackendHydrationCoordinator.h"
#include "core/store/EmailProjectionStore.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"

#include <QtConcurrent/QtConcurrentRun>

namespace halvic {

namespace {

const QString liveRefreshRunningText = QStringLiteral("Live refresh will update mail in the background.");
const QString liveRefreshPausedText = QStringLiteral("Live refresh is paused while Halvic Email is inactive.");

} // namespace

// The collaborators are kept as references, so they must outlive this object. The context must
// already be able to give its defaults, which the body reads.
EmailWorkspaceLiveRefresh::EmailWorkspaceLiveRefresh(EmailWorkspaceContext &context,
                                                     EmailWorkspaceContactSuggestions &contactSuggestions,
                                                     EmailWorkspaceStorage &storage, EmailWorkspaceFocus &focus,
                                                     EmailWorkspaceAdoption &adoption)
    : m_context(context)
    , m_contactSuggestions(contactSuggestions)
    , m_storage(storage)
    , m_focus(focus)
    , m_adoption(adoption)
{
    m_liveSyncStatus.statusMessage = initialStatusMessage;
    m_liveSyncStatus.pollInterval =
        static_cast<double>(EmailLiveSyncSettings::load(*m_context.defaults()).pollIntervalSeconds);
}

EmailWorkspaceLiveRefresh::~EmailWorkspaceLiveRefresh() = default;

void EmailWorkspaceLiveRefresh::setIsSyncing(bool syncing)
{
    if (m_isSyncing == syncing)
        return;
    m_isSyncing = syncing;
    Q_EMIT isSyncingChanged();
}

void EmailWorkspaceLiveRefresh::showSyncActivity(const EmailBackendSyncActivity &activity)
{
    // All fields change inside one call, so observers get a single notification per report. This
    // sets the status's own isSyncing, not m_isSyncing, which is the flag that refuses a second
    // manual sync.
    modifyLiveSyncStatus([&activity](EmailLiveSyncStatus &status) {
        status.isSyncing = activity.isSyncing;
        status.statusMessage = activity.message;
        status.lastPulledAt = activity.lastPulledAt;
        // While a sync is still running, the time and summary of the previous completed one stay
        // in place.
        if (!activity.isSyncing) {
            status.lastCompletedAt = Date::now();
            status.lastCompletedSummary = activity.message;
        }
    });
}

void EmailWorkspaceLiveRefresh::postInboxProjectionShouldRefresh()
{
    NotificationCenter::defaultCenter().post(inboxProjectionShouldRefreshNotification);
}

bool EmailWorkspaceLiveRefresh::isAuthorized()
{
    if (m_context.cloudSessionIsAuthorized())
        return true;
    // The scheduled time is dropped with the active flag, so the status does not go on announcing
    // a refresh that will not come.
    modifyLiveSyncStatus([](EmailLiveSyncStatus &status) {
        status.isActive = false;
        status.nextScheduledRefreshAt.reset();
        status.statusMessage = signInForLiveRefreshText;
    });
    return false;
}

void EmailWorkspaceLiveRefresh::start(const HalvicAppIdentity &identity)
{
    // Kept before the authorization check, so the identity is remembered even when nothing starts.
    m_identity = identity;
    if (!isAuthorized())
        return;
    const quint64 generation = m_context.cloudSessionGeneration();
    // Read again instead of reusing the constructor's value, since the saved setting may have
    // changed since then.
    const double interval = static_cast<double>(EmailLiveSyncSettings::load(*m_context.defaults()).pollIntervalSeconds);
    modifyLiveSyncStatus([&](EmailLiveSyncStatus &status) {
        status.isActive = true;
        status.pollInterval = interval;
        // An authorized session may still have no coordinator. The message then asks for sign-in,
        // and the check below ends the start.
        status.statusMessage = m_context.hydrationCoordinator() ? liveRefreshRunningText : signInForLiveRefreshText;
    });
    if (!m_context.hydrationCoordinator())
        return;
    runWithHandlers(generation, [](EmailBackendHydrationCoordinator &coordinator) { return coordinator.start(); });
}

void EmailWorkspaceLiveRefresh::resume(const HalvicAppIdentity &identity)
{
    m_identity = identity;
    if (!isAuthorized())
        return;
    // Unlike start, this neither rereads the poll interval nor sets a message.
    modifyLiveSyncStatus([](EmailLiveSyncStatus &status) { status.isActive = true; });
    if (m_context.hydrationCoordinator()) {
        runWithHandlers(m_context.cloudSessionGeneration(),
                        [](EmailBackendHydrationCoordinator &coordinator) { return coordinator.resume(); });
    }
}

void EmailWorkspaceLiveRefresh::stop()
{
    // The status changes even without a coordinator to suspend. The handlers' generation is left
    // alone, so a resume in the same session does not install them again.
    modifyLiveSyncStatus([](EmailLiveSyncStatus &status) {
        status.isActive = false;
        status.nextScheduledRefreshAt.reset();
        status.statusMessage = liveRefreshPausedText;
    });
    if (EmailBackendHydrationCoordinator *coordinator = m_context.hydrationCoordinator())
        coordinator->suspend();
}

void EmailWorkspaceLiveRefresh::refreshAccounts(const HalvicAppIdentity &identity)
{
    m_identity = identity;
    // Tests the session directly instead of through isAuthorized, which would rewrite the
    // live-sync status when signed out.
    if (m_context.cloudSessionIsAuthorized() && m_context.hydrationCoordinator()) {
        runWithHandlers(m_context.cloudSessionGeneration(),
                        [](EmailBackendHydrationCoordinator &coordinator) { return coordinator.refreshAccounts(); });
    }
}

void EmailWorkspaceLiveRefresh::runWithHandlers(quint64 generation, CoordinatorWork work)
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. Callers therefore learn nothing of when the work ends.
    installThenRun(Self(this), generation, std::move(work));
}

// Static, with its arguments by value, so the coroutine frame owns the guarded pointer and the
// work for as long as it is suspended.
QCoro::Task<> EmailWorkspaceLiveRefresh::installThenRun(Self self, quint64 generation, CoordinatorWork work)
{
    if (!self || !self->m_context.isCurrentSession(generation))
        co_return;
    co_await self->installHydrationHandlers();
    // The pointer is tested first, as the other two tests go through it. The coordinator is looked
    // up again because it may have gone during the wait.
    if (!self || !self->m_context.isCurrentSession(generation) || !self->m_context.hydrationCoordinator())
        co_return;
    co_await work(*self->m_context.hydrationCoordinator());
}

// Has no co_await of its own, so it can use its members directly where runSync needs a guarded
// pointer.
QCoro::Task<> EmailWorkspaceLiveRefresh::installHydrationHandlers()
{
    EmailBackendHydrationCoordinator *coordinator = m_context.hydrationCoordinator();
    // With handlers installed for generation 3, another call in generation 3 returns here, and one
    // in generation 4 installs new ones. Before the first install the stored generation is empty
    // and equals no number.
    if (!m_context.cloudSessionIsAuthorized() || !coordinator
        || m_hydrationHandlersGeneration == m_context.cloudSessionGeneration())
        co_return;
    const quint64 generation = m_context.cloudSessionGeneration();
    // Recorded before configuring, so a call arriving during that step finds the work taken and
    // returns.
    m_hydrationHandlersGeneration = generation;
    coordinator->configure(m_adoption.makeHydrationHandlers(generation));
    const QList<EmailBackendAccount> known = coordinator->cachedAccounts();
    // An empty cache is not passed on, so it cannot replace connections the context already has.
    if (m_context.isCurrentSession(generation) && !known.isEmpty())
        m_context.setCachedConnections(known);
}

QCoro::Task<> EmailWorkspaceLiveRefresh::syncNow(HalvicAppIdentity identity)
{
    return runSync(Self(this), std::move(identity));
}

QCoro::Task<> EmailWorkspaceLiveRefresh::runSync(Self self, HalvicAppIdentity identity)
{
    const std::optional<quint64> generation = self->beginSync(identity);
    if (!generation)
        co_return;
    // The local shared pointer keeps the adoption task alive during the wait, even if its owner
    // lets go of it.
    if (const std::shared_ptr<WorkspaceTask<>> adoption = self->m_adoption.actorAdoptionTask())
        co_await adoption->waitQuietly();
    // Only the object is checked here. An ended session is left to goesOn below, which also clears
    // the syncing flag; a plain return would leave it set.
    if (!self)
        co_return;
    co_await self->installHydrationHandlers();
    if (!goesOn(self, *generation))
        co_return;
    EmailBackendHydrationCoordinator *coordinator = self->m_context.hydrationCoordinator();
    co_await coordinator->syncNow();
    if (!goesOn(self, *generation))
        co_return;
    self->finishSync();
}

bool EmailWorkspaceLiveRefresh::goesOn(const Self &self, quint64 generation)
{
    if (!self)
        return false;
    if (self->m_context.isCurrentSession(generation))
        return true;
    // Without this, the flag of the ended session's sync would make beginSync refuse every sync in
    // the next one.
    self->setIsSyncing(false);
    return false;
}

std::optional<quint64> EmailWorkspaceLiveRefresh::beginSync(const HalvicAppIdentity &identity)
{
    m_identity = identity;
    // A second request ends without touching any message, so the running sync's texts stay.
    if (m_isSyncing)
        return std::nullopt;
    if (!m_context.cloudSessionIsAuthorized()) {
        m_context.setStatusMessage(QStringLiteral("Sign in to Halvic Cloud to sync mail."));
        modifyLiveSyncStatus([](EmailLiveSyncStatus &status) { status.statusMessage = signInForLiveRefreshText; });
        return std::nullopt;
    }
    const quint64 generation = m_context.cloudSessionGeneration();
    if (!m_storedWorkspaceLoaded) {
        m_context.setStatusMessage(QStringLiteral("Loading mail accounts..."));
        return std::nullopt;
    }
    if (!m_context.hydrationCoordinator()) {
        m_context.setStatusMessage(QStringLiteral("Sign in to Halvic Cloud in Settings to sync mail."));
        m_context.selection()->setDestination(EmailDestination::settings);
        return std::nullopt;
    }
    // Set only after the last refusal, since the early returns do not clear it. From here on,
    // finishSync or goesOn must.
    setIsSyncing(true);
    // finishSync chooses its closing message by this value, so an error left from before must not
    // count against this run.
    m_context.setLastErrorMessage(std::nullopt);
    m_context.setStatusMessage(QStringLiteral("Refreshing mail from Halvic Cloud..."));
    modifyLiveSyncStatus([](EmailLiveSyncStatus &status) {
        status.isSyncing = true;
        status.statusMessage = QStringLiteral("Starting sync…");
        status.nextScheduledRefreshAt.reset();
    });
    return generation;
}

void EmailWorkspaceLiveRefresh::finishSync()
{
    m_contactSuggestions.rebuild();
    m_contactSuggestions.scheduleRefresh(EmailWorkspaceContactSuggestions::refreshDelayMs);
    m_storage.scheduleUsageReload();
    // No fallback is offered: a focus that no longer holds goes to the first thread. This comes
    // before syncedMailShown, whose receivers rely on a repaired focus.
    m_focus.repairFocus(std::nullopt);
    Q_EMIT syncedMailShown();
    m_context.setStatusMessage(m_context.lastErrorMessage() ? QStringLiteral("Sync finished with issues.")
                                                            : QStringLiteral("Mail is up to date."));
    modifyLiveSyncStatus([](EmailLiveSyncStatus &status) { status.lastCompletedAt = Date::now(); });
    postInboxProjectionShouldRefresh();
    // Last, so observers of the flag find the closing messages and completion time already set,
    // and a sync they request is not refused as a duplicate.
    setIsSyncing(false);
}

void EmailWorkspaceLiveRefresh::updateSettings(const EmailLiveSyncSettings &settings)
{
    // The status takes the new interval even without a coordinator; start reads the saved one when
    // it runs.
    modifyLiveSyncStatus(
        [&](EmailLiveSyncStatus &status) { status.pollInterval = static_cast<double>(settings.pollIntervalSeconds); });
    if (EmailBackendHydrationCoordinator *coordinator = m_context.hydrationCoordinator())
        coordinator->updatePollInterval(settings.pollIntervalSeconds);
}

void EmailWorkspaceLiveRefresh::flushPendingSnapshotWrites()
{
    // Off the GUI thread: the writer may take a while to drain. The quit handler drains again
    // synchronously, so nothing queued is lost when the application ends.
    const std::shared_ptr<EmailProjectionStore> store = m_context.store();
    // The lambda holds its own shared pointer, so the store outlives the drain. Dropping the
    // future neither waits for the work nor cancels it.
    QFuture<void> flushed = QtConcurrent::run([store] { store->flushPendingSharedWrites(); });
    Q_UNUSED(flushed)
}

void EmailWorkspaceLiveRefresh::flushPendingSnapshotWritesAndWait()
{
    m_context.store()->flushPendingSharedWrites();
}

} // namespace halvic
