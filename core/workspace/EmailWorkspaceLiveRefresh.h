#pragma once

#include "app-core/identity/HalvicAppIdentity.h"
#include "core/session/EmailBackendSyncActivity.h"
#include "core/session/EmailLiveSyncSettings.h"
#include "core/session/EmailLiveSyncStatus.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <optional>

namespace halvic {

class EmailBackendHydrationCoordinator;
class EmailWorkspaceAdoption;
class EmailWorkspaceContactSuggestions;
class EmailWorkspaceContext;
class EmailWorkspaceFocus;
class EmailWorkspaceStorage;

/// Live refresh and the manual sync of the mail window: the hydration coordinator started,
/// resumed and paused with the window, its handlers installed once per session generation, and
/// Sync Now with what follows a finished sync. It holds the live-sync status and whether a sync
/// runs. Made and owned by the workspace model, which tells it when the stored workspace came on
/// screen; it reads the session and the coordinator through the context, and what the coordinator
/// delivers goes to the adoption room. GUI thread only.
///
/// Observation: each value notifies on its own signal; assigning an equal value is silent, and a
/// change in place (`modifyLiveSyncStatus`) always notifies.
class EmailWorkspaceLiveRefresh : public QObject
{
    Q_OBJECT

public:
    static inline const QString initialStatusMessage =
        QStringLiteral("Live refresh starts when Halvic Email is active.");
    static inline const QString signInForLiveRefreshText =
        QStringLiteral("Sign in to Halvic Cloud to enable live refresh.");
    /// Posted when the inbox's stored projection changed under the screens that read it.
    static inline const QString inboxProjectionShouldRefreshNotification =
        QStringLiteral("HalvicEmailInboxProjectionShouldRefresh");

    /// Starts at the poll interval saved in the context's defaults.
    EmailWorkspaceLiveRefresh(EmailWorkspaceContext &context, EmailWorkspaceContactSuggestions &contactSuggestions,
                              EmailWorkspaceStorage &storage, EmailWorkspaceFocus &focus,
                              EmailWorkspaceAdoption &adoption);
    ~EmailWorkspaceLiveRefresh() override;

    bool isSyncing() const { return m_isSyncing; }
    void setIsSyncing(bool syncing);
    const EmailLiveSyncStatus &liveSyncStatus() const { return m_liveSyncStatus; }
    template<typename F>
    void modifyLiveSyncStatus(F &&change)
    {
        change(m_liveSyncStatus);
        Q_EMIT liveSyncStatusChanged();
    }
    /// The coordinator's report of a sync's progress or end, as the live-sync status shows it.
    void showSyncActivity(const EmailBackendSyncActivity &activity);
    /// The stored workspace came on screen, or went: a sync waits for it.
    void setStoredWorkspaceLoaded(bool loaded) { m_storedWorkspaceLoaded = loaded; }
    /// Tells the screens that read the inbox's stored projection to read it again.
    static void postInboxProjectionShouldRefresh();

    /// Starts the coordinator at the saved poll interval; while signed out, only says why it does not run.
    void start(const HalvicAppIdentity &identity);
    void resume(const HalvicAppIdentity &identity);
    void stop();
    /// The connected accounts changed: the coordinator reads them again.
    void refreshAccounts(const HalvicAppIdentity &identity);
    /// Installs the five hydration handlers for the current session generation, once per generation.
    QCoro::Task<> installHydrationHandlers();
    std::optional<quint64> hydrationHandlersGeneration() const { return m_hydrationHandlersGeneration; }
    /// Pulls now, after the actor's adoption of a load; then the suggestions, the storage figures,
    /// the focus and the warm-up follow the synced mail. A sync already running is not doubled.
    QCoro::Task<> syncNow(HalvicAppIdentity identity);
    void updateSettings(const EmailLiveSyncSettings &settings);
    /// Drains the store's shared-snapshot writer on a worker thread.
    void flushPendingSnapshotWrites();
    /// Drains it on the calling thread.
    void flushPendingSnapshotWritesAndWait();
    /// The identity of the window live refresh last ran for (a load or a sign-in sets it too).
    const HalvicAppIdentity &identity() const { return m_identity; }
    void setIdentity(const HalvicAppIdentity &identity) { m_identity = identity; }

Q_SIGNALS:
    void isSyncingChanged();
    void liveSyncStatusChanged();
    /// A finished sync's mail is on screen with the focus repaired: the threads in view may warm.
    void syncedMailShown();

private:
    using Self = QPointer<EmailWorkspaceLiveRefresh>;
    using CoordinatorWork = std::function<QCoro::Task<>(EmailBackendHydrationCoordinator &)>;

    /// False while signed out, with the status saying so.
    bool isAuthorized();
    /// Installs the handlers and then runs `work` on the coordinator, while the session stays current.
    void runWithHandlers(quint64 generation, CoordinatorWork work);
    static QCoro::Task<> installThenRun(Self self, quint64 generation, CoordinatorWork work);
    static QCoro::Task<> runSync(Self self, HalvicAppIdentity identity);
    /// The checks and the status before a sync; the generation it runs under, none when it does not run.
    std::optional<quint64> beginSync(const HalvicAppIdentity &identity);
    /// After a suspension: whether the sync goes on; one of an ended session no longer runs.
    static bool goesOn(const Self &self, quint64 generation);
    void finishSync();

    EmailWorkspaceContext &m_context;
    EmailWorkspaceContactSuggestions &m_contactSuggestions;
    EmailWorkspaceStorage &m_storage;
    EmailWorkspaceFocus &m_focus;
    EmailWorkspaceAdoption &m_adoption;
    bool m_isSyncing = false;
    EmailLiveSyncStatus m_liveSyncStatus;
    bool m_storedWorkspaceLoaded = false;
    HalvicAppIdentity m_identity = HalvicAppIdentity::emailMac;
    std::optional<quint64> m_hydrationHandlersGeneration;
};

} // namespace halvic
