#include "EmailWorkspaceLiveRefresh.h"

#include "EmailWorkspaceViewModel.h"
#include "core/session/EmailBackendHydrationCoordinator.h"
#include "core/store/EmailProjectionStore.h"

#include <QtConcurrent/QtConcurrentRun>

namespace halvic {

namespace {

const QString liveRefreshRunningText = QStringLiteral("Live refresh will update mail in the background.");
const QString liveRefreshPausedText = QStringLiteral("Live refresh is paused while Halvic Email is inactive.");

} // namespace

EmailWorkspaceLiveRefresh::EmailWorkspaceLiveRefresh(EmailWorkspaceContext &context, EmailWorkspaceViewModel &model,
                                                     UserDefaults *defaults)
    : m_context(context)
    , m_model(model)
    , m_defaults(defaults)
{
}

EmailWorkspaceLiveRefresh::~EmailWorkspaceLiveRefresh() = default;

bool EmailWorkspaceLiveRefresh::isAuthorized()
{
    if (m_context.cloudSessionIsAuthorized())
        return true;
    m_model.modifyLiveSyncStatus([](EmailLiveSyncStatus &status) {
        status.isActive = false;
        status.nextScheduledRefreshAt.reset();
        status.statusMessage = EmailWorkspaceViewModel::signInForLiveRefreshText;
    });
    return false;
}

void EmailWorkspaceLiveRefresh::start(const HalvicAppIdentity &identity)
{
    m_identity = identity;
    if (!isAuthorized())
        return;
    const quint64 generation = m_context.cloudSessionGeneration();
    const double interval = static_cast<double>(EmailLiveSyncSettings::load(*m_defaults).pollIntervalSeconds);
    m_model.modifyLiveSyncStatus([&](EmailLiveSyncStatus &status) {
        status.isActive = true;
        status.pollInterval = interval;
        status.statusMessage = m_context.hydrationCoordinator() ? liveRefreshRunningText
                                                                : EmailWorkspaceViewModel::signInForLiveRefreshText;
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
    m_model.modifyLiveSyncStatus([](EmailLiveSyncStatus &status) { status.isActive = true; });
    if (m_context.hydrationCoordinator()) {
        runWithHandlers(m_context.cloudSessionGeneration(),
                        [](EmailBackendHydrationCoordinator &coordinator) { return coordinator.resume(); });
    }
}

void EmailWorkspaceLiveRefresh::stop()
{
    m_model.modifyLiveSyncStatus([](EmailLiveSyncStatus &status) {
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
    if (m_context.cloudSessionIsAuthorized() && m_context.hydrationCoordinator()) {
        runWithHandlers(m_context.cloudSessionGeneration(),
                        [](EmailBackendHydrationCoordinator &coordinator) { return coordinator.refreshAccounts(); });
    }
}

void EmailWorkspaceLiveRefresh::runWithHandlers(quint64 generation, CoordinatorWork work)
{
    installThenRun(Self(this), generation, std::move(work));
}

QCoro::Task<> EmailWorkspaceLiveRefresh::installThenRun(Self self, quint64 generation, CoordinatorWork work)
{
    if (!self || !self->m_context.isCurrentSession(generation))
        co_return;
    co_await self->installHydrationHandlers();
    if (!self || !self->m_context.isCurrentSession(generation) || !self->m_context.hydrationCoordinator())
        co_return;
    co_await work(*self->m_context.hydrationCoordinator());
}

QCoro::Task<> EmailWorkspaceLiveRefresh::installHydrationHandlers()
{
    EmailBackendHydrationCoordinator *coordinator = m_context.hydrationCoordinator();
    if (!m_context.cloudSessionIsAuthorized() || !coordinator
        || m_hydrationHandlersGeneration == m_context.cloudSessionGeneration())
        co_return;
    const quint64 generation = m_context.cloudSessionGeneration();
    m_hydrationHandlersGeneration = generation;
    coordinator->configure(m_model.makeHydrationHandlers(generation));
    const QList<EmailBackendAccount> known = coordinator->cachedAccounts();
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
    if (const std::shared_ptr<WorkspaceTask<>> adoption = self->m_model.actorAdoptionTask())
        co_await adoption->waitQuietly();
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
    self->m_model.setIsSyncing(false);
    return false;
}

std::optional<quint64> EmailWorkspaceLiveRefresh::beginSync(const HalvicAppIdentity &identity)
{
    m_identity = identity;
    if (m_model.isSyncing())
        return std::nullopt;
    if (!m_context.cloudSessionIsAuthorized()) {
        m_context.setStatusMessage(QStringLiteral("Sign in to Halvic Cloud to sync mail."));
        m_model.modifyLiveSyncStatus([](EmailLiveSyncStatus &status) {
            status.statusMessage = EmailWorkspaceViewModel::signInForLiveRefreshText;
        });
        return std::nullopt;
    }
    const quint64 generation = m_context.cloudSessionGeneration();
    if (!m_model.hasLoadedSnapshotFromStore()) {
        m_context.setStatusMessage(QStringLiteral("Loading mail accounts..."));
        return std::nullopt;
    }
    if (!m_context.hydrationCoordinator()) {
        m_context.setStatusMessage(QStringLiteral("Sign in to Halvic Cloud in Settings to sync mail."));
        m_context.selection()->setDestination(EmailDestination::settings);
        return std::nullopt;
    }
    m_model.setIsSyncing(true);
    m_context.setLastErrorMessage(std::nullopt);
    m_context.setStatusMessage(QStringLiteral("Refreshing mail from Halvic Cloud..."));
    m_model.modifyLiveSyncStatus([](EmailLiveSyncStatus &status) {
        status.isSyncing = true;
        status.statusMessage = QStringLiteral("Starting sync…");
        status.nextScheduledRefreshAt.reset();
    });
    return generation;
}

void EmailWorkspaceLiveRefresh::finishSync()
{
    m_model.rebuildContactSuggestions();
    m_model.scheduleContactSuggestionRefresh(EmailWorkspaceViewModel::contactSuggestionRefreshDelayMs);
    m_model.scheduleStorageUsageReload();
    m_model.repairFocus(std::nullopt);
    m_model.preloadSelectedAndVisibleThreads();
    m_context.setStatusMessage(m_context.lastErrorMessage() ? QStringLiteral("Sync finished with issues.")
                                                            : QStringLiteral("Mail is up to date."));
    m_model.modifyLiveSyncStatus([](EmailLiveSyncStatus &status) { status.lastCompletedAt = Date::now(); });
    m_model.postInboxProjectionShouldRefresh();
    m_model.setIsSyncing(false);
}

void EmailWorkspaceLiveRefresh::updateSettings(const EmailLiveSyncSettings &settings)
{
    m_model.modifyLiveSyncStatus(
        [&](EmailLiveSyncStatus &status) { status.pollInterval = static_cast<double>(settings.pollIntervalSeconds); });
    if (EmailBackendHydrationCoordinator *coordinator = m_context.hydrationCoordinator())
        coordinator->updatePollInterval(settings.pollIntervalSeconds);
}

void EmailWorkspaceLiveRefresh::flushPendingSnapshotWrites()
{
    // Off the GUI thread: the writer may take a while to drain. The quit handler drains again
    // synchronously, so nothing queued is lost when the application ends.
    const std::shared_ptr<EmailProjectionStore> store = m_context.store();
    QFuture<void> flushed = QtConcurrent::run([store] { store->flushPendingSharedWrites(); });
    Q_UNUSED(flushed)
}

void EmailWorkspaceLiveRefresh::flushPendingSnapshotWritesAndWait()
{
    m_context.store()->flushPendingSharedWrites();
}

} // namespace halvic
