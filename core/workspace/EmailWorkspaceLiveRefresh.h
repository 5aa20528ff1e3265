#pragma once

#include "app-core/identity/HalvicAppIdentity.h"
#include "core/session/EmailLiveSyncSettings.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <optional>

namespace halvic {

class EmailBackendHydrationCoordinator;
class EmailWorkspaceContext;
class EmailWorkspaceViewModel;
class UserDefaults;

/// Live refresh and the manual sync of the mail window: the hydration coordinator started,
/// resumed and paused with the window, its handlers installed once per session generation, and
/// Sync Now with what follows a finished sync. Made and owned by the workspace model, whose
/// session, coordinator and tracked live-sync status it reads and changes through the model's
/// public functions; what the coordinator delivers goes to EmailWorkspaceAdoption. GUI thread only.
class EmailWorkspaceLiveRefresh : public QObject
{
    Q_OBJECT

public:
    /// `defaults` holds the saved poll interval; the model keeps it for as long as it lives.
    EmailWorkspaceLiveRefresh(EmailWorkspaceContext &context, EmailWorkspaceViewModel &model, UserDefaults *defaults);
    ~EmailWorkspaceLiveRefresh() override;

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
    EmailWorkspaceViewModel &m_model;
    UserDefaults *m_defaults;
    HalvicAppIdentity m_identity = HalvicAppIdentity::emailMac;
    std::optional<quint64> m_hydrationHandlersGeneration;
};

} // namespace halvic
