#pragma once

#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "cloud/mail-client/MailRealtimeEvent.h"
#include "core/model/EmailBackendAccount.h"
#include "core/session/EmailAccountColorStore.h"
#include "core/session/EmailBackendAccountStore.h"
#include "core/session/EmailBackendHydrationHandlers.h"
#include "core/session/EmailBackendSyncState.h"
#include "foundation/Date.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace halvic {

class UserDefaults;

/// The clock and the waits of the coordinator. Tests shrink the waits (a minute of polling in
/// a few milliseconds) and move the clock; the app uses the defaults.
struct EmailHydrationTiming
{
    /// Milliseconds since 1970.
    std::function<qint64()> nowMilliseconds;
    /// Every wait lasts its nominal length times this factor.
    double waitScale = 1.0;
    /// The delay before a self-heal request, whole seconds in 0...60.
    std::function<int()> selfHealDelaySeconds;

    static EmailHydrationTiming system();
};

/// Keeps the signed-in owner's local mail in step with the cloud: cold start, change pulls,
/// backfill, full rehydrate, a realtime loop and a poll loop, and the user's Sync command.
///
/// It reaches the cloud only through its mail client and the workspace only through the
/// handlers. Everything runs on the GUI thread; like an actor, it is re-entered only at a
/// suspension. Every operation carries the session generation it began under and, after every
/// suspension, goes on only while that generation is current and the coordinator alive: work of
/// a session that has ended writes nothing and delivers nothing.
///
/// Destroying the coordinator cancels both loops; a loop that is waiting ends at once, and one
/// that is inside a cloud call ends when that call returns, without touching the coordinator.
class EmailBackendHydrationCoordinator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    Q_PROPERTY(qint64 pollIntervalSeconds READ pollIntervalSeconds NOTIFY pollIntervalSecondsChanged)
public:
    static constexpr qint64 coldStartPageSize = 200;
    static constexpr qint64 coldStartMessageLimit = 2000;
    static constexpr qint64 coldStartWindowDays = 90;
    static constexpr qint64 fullRehydrateMaxAgeSeconds = 43'200;
    static constexpr qint64 realtimeReconnectDelayMs = 5000;
    static constexpr qint64 providerSyncPollMs = 2000;
    static constexpr qint64 providerSyncTimeoutMs = 600'000;
    static inline const QString lastSelfHealAtKey = QStringLiteral("halvic.email.backend.lastSelfHealAt");

    EmailBackendHydrationCoordinator(HalvicMailCloudClient client, UserDefaults &defaults, qint64 pollIntervalSeconds,
                                     EmailHydrationTiming timing = EmailHydrationTiming::system(),
                                     QObject *parent = nullptr);
    ~EmailBackendHydrationCoordinator() override;

    // State and session.
    /// Deliveries that start after the call use the new handlers.
    void configure(EmailBackendHydrationHandlers handlers);
    /// Ends the current session's work and forgets its accounts and sync position.
    void invalidateSession();
    quint64 sessionGeneration() const { return m_sessionGeneration; }
    bool isRunning() const { return m_isRunning; }
    qint64 pollIntervalSeconds() const { return m_pollIntervalSeconds; }
    const EmailBackendSyncState &syncState() const { return m_syncState; }
    const QList<EmailBackendAccount> &knownAccounts() const { return m_knownAccounts; }
    std::optional<Date> latestIndexFreshAsOf() const { return m_latestIndexFreshAsOf; }
    /// Whether the realtime and poll loops are alive (tests follow them across cancellation).
    bool isRealtimeLoopAlive() const;
    bool isPollLoopAlive() const;

    // Life cycle, loops and the user's Sync command.
    /// Starts both loops and makes a first pass; returns after it. Does nothing while running.
    QCoro::Task<> start();
    void suspend();
    /// Restarts the loops when they are stopped; always makes one pass.
    QCoro::Task<> resume();
    void updatePollInterval(qint64 seconds);
    /// Never throws: failures become failure reports.
    QCoro::Task<> syncNow();
    QCoro::Task<> waitForProviderSync(QString runId, quint64 generation);
    QCoro::Task<> applyChangedEmails(MailRealtimeEvent event, quint64 generation);

    // Passes.
    QCoro::Task<> pullNow();
    /// At most one pull per generation; a pull asked for meanwhile becomes one more iteration.
    QCoro::Task<> pull(quint64 generation);
    QCoro::Task<bool> rehydrateIfStale(quint64 generation);
    QCoro::Task<> rehydrateAuthoritatively(quint64 generation);
    QCoro::Task<> fullRehydrate(quint64 generation);
    QCoro::Task<> refresh(quint64 generation);
    QCoro::Task<bool> coldStart(quint64 generation);
    QCoro::Task<bool> pullChanges(qint64 since, quint64 generation);
    QCoro::Task<> backfillPage(quint64 generation);

    // Reports and self-heal.
    QCoro::Task<> publishActivity(bool isSyncing, QString message, quint64 generation);
    QCoro::Task<> publishAccountHealth(quint64 generation);
    void selfHealIfNeeded(const QStringList &reconnectProviderNames);
    QCoro::Task<> reportFailure(std::exception_ptr error, QString fallbackMessage, quint64 generation);

    // Accounts.
    /// The known accounts with the stored colours applied.
    QList<EmailBackendAccount> cachedAccounts() const;
    QCoro::Task<> refreshAccounts();
    QCoro::Task<bool> reloadAccounts(quint64 generation);
    QCoro::Task<> setAccountColor(std::optional<QString> code, QString accountId);
    /// A failed removal is thrown unchanged.
    QCoro::Task<> disconnectAccount(QString id);
    void resetSyncState();

Q_SIGNALS:
    void runningChanged();
    void pollIntervalSecondsChanged();
    /// A self-heal request was scheduled (it goes out after its random delay).
    void selfHealScheduled();
    /// The realtime stream delivered its first event after it was opened or opened again.
    void realtimeStreamOpened();

private:
    struct LoopControl;

    bool isCurrent(quint64 generation) const { return generation == m_sessionGeneration; }
    qint64 nowMs() const { return m_timing.nowMilliseconds(); }
    void setRunning(bool running);
    void startRealtime(quint64 generation);
    void startPolling(quint64 generation);
    void cancelLoops();
    QCoro::Task<> pollTick(quint64 generation);
    QCoro::Task<> runPullIteration(quint64 generation);
    bool isFullPassStale() const;
    void saveSyncState();
    void clearSyncState();
    std::optional<Date> lastPulledDate() const;

    static QCoro::Task<> runRealtime(QPointer<EmailBackendHydrationCoordinator> self,
                                     std::shared_ptr<LoopControl> control, quint64 generation);
    static QCoro::Task<> runPolling(QPointer<EmailBackendHydrationCoordinator> self,
                                    std::shared_ptr<LoopControl> control, quint64 generation, qint64 intervalMs);
    static QCoro::Task<> runSelfHeal(HalvicMailCloudClient client, std::shared_ptr<LoopControl> control, qint64 delayMs,
                                     double scale);
    void scheduleSelfHeal(int delaySeconds);
    void cancelSelfHeals();

    HalvicMailCloudClient m_client;
    UserDefaults *m_defaults;
    EmailAccountColorStore m_colorStore;
    EmailBackendAccountStore m_accountStore;
    std::optional<EmailBackendHydrationHandlers> m_handlers;
    std::shared_ptr<LoopControl> m_realtimeTask;
    std::shared_ptr<LoopControl> m_pollTask;
    /// Self-heal requests still waiting out their delay; they end with the session.
    QList<std::shared_ptr<LoopControl>> m_selfHealTasks;
    bool m_isRunning = false;
    quint64 m_sessionGeneration = 0;
    std::optional<quint64> m_activePullGeneration;
    std::optional<quint64> m_pendingPullGeneration;
    std::optional<quint64> m_authoritativePullGeneration;
    qint64 m_pollIntervalSeconds;
    EmailBackendSyncState m_syncState;
    QList<EmailBackendAccount> m_knownAccounts;
    std::optional<Date> m_latestIndexFreshAsOf;
    EmailHydrationTiming m_timing;
};

} // namespace halvic
