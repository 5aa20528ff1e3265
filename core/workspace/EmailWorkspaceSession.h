#pragma once

#include "EmailInitialLoadResult.h"
#include "EmailWorkspaceDependencies.h"
#include "WorkspaceTask.h"
#include "app-core/identity/HalvicAppIdentity.h"
#include "core/list/EmailListRowImage.h"
#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailWorkspaceFirstScreen.h"
#include "core/store/EmailOverviewCacheSession.h"

#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace halvic {

class EmailWorkspaceAdoption;
class EmailWorkspaceContext;
class EmailWorkspaceDrafts;
class EmailWorkspaceLiveRefresh;
class EmailWorkspaceThreadList;

/// The mail window's session: the sign-in that waits for a cleanup and a load before it
/// authorises, the sign-out cleanup that removes the previous owner's data, the stored load that
/// reads the active owner's workspace off the GUI thread, and the purge of disconnected accounts
/// that follows a load. Made and owned by the workspace model, whose own state (the first screen,
/// the load's result, whether the stored snapshot is loaded, the observed workspace, the
/// authorisation) it reads and changes through the hooks the model hands it; the context keeps
/// the authorisation and its generation. GUI thread only.
class EmailWorkspaceSession : public QObject
{
    Q_OBJECT

public:
    static inline const QString signedInText =
        QStringLiteral("Halvic Cloud signed in. Mail and Overview will refresh now.");
    static inline const QString signedOutText =
        QStringLiteral("Halvic Cloud signed out. The local mail cache was cleared on this device.");
    static inline const QString signOutPausedText = QStringLiteral(
        "Could not safely clear the prior Halvic Cloud account from this device. Sign-in remains paused.");

    /// Files of the previous owner's other features, beside the store, that the sign-out removes.
    static inline const QStringList sharedStateFileNames{QStringLiteral("tasks.json"),
                                                         QStringLiteral("knowledge-cache.json"),
                                                         QStringLiteral("knowledge-explorer-cache.json")};
    /// The newest threads read for the first screen.
    static constexpr int firstScreenThreadCount = 200;
    /// The owner's whole stored workspace with its rules and accounts, read off the GUI thread.
    static EmailInitialLoadResult loadInitialResult(EmailProjectionStore &store, EmailFeedRuleStore &ruleStore,
                                                    const EmailBackendAccountStore &accountStore,
                                                    const EmailAccountColorStore &accountColorStore);

    /// What the session asks of the model's own state; set once by the model, before the first
    /// sign-in or load.
    struct ModelState
    {
        std::function<bool()> hasLoadedSnapshotFromStore;
        std::function<void(bool)> setCloudSessionAuthorized;
        /// Signed out as the model handles it (the screens' state with the session's).
        std::function<void(bool, const HalvicAppIdentity &, bool)> signInChanged;
        std::function<void()> beginSignOutCleanup;
        std::function<void()> resetObservedWorkspace;
        std::function<void(const EmailInitialLoadResult &)> applyStoredLoad;
        std::function<void(const EmailWorkspaceFirstScreen &, const QList<EmailBackendAccount> &)> showInitialDisplay;
    };

    EmailWorkspaceSession(EmailWorkspaceContext &context, EmailWorkspaceThreadList &threadList,
                          EmailWorkspaceAdoption &adoption, EmailWorkspaceLiveRefresh &liveRefresh,
                          EmailWorkspaceDrafts &drafts);
    void setModelState(ModelState state) { m_modelState = std::move(state); }
    ~EmailWorkspaceSession() override;

    /// The removals the cleanup runs, none of them empty.
    void setSignOutStorage(EmailWorkspaceSignOutStorage storage) { m_signOutStorage = std::move(storage); }

    // --- Sign-in and sign-out. ---
    /// Signed out: the authorisation withdrawn and the cleanup begun. Signed in: once a running
    /// cleanup cleared the previous owner and a running stored load ended, the session is
    /// authorised (and live refresh started when `startsLiveRefresh`).
    void handleSignInChanged(bool signedIn, const HalvicAppIdentity &identity, bool startsLiveRefresh);
    /// The awaited sign-out: true when the previous owner's data was cleared.
    QCoro::Task<bool> handleSignOut(HalvicAppIdentity identity);
    /// Cancels the purge of the ending session and gives it, for the cleanup to wait for.
    QList<std::shared_ptr<WorkspaceTaskBase>> takePurgeForSignOut();
    /// Starts the cleanup after the one running and after `awaited`; its result gates the next sign-in.
    void startSignOutCleanup(QList<std::shared_ptr<WorkspaceTaskBase>> awaited);
    const std::shared_ptr<WorkspaceTask<bool>> &signOutCleanupTask() const { return m_signOutCleanupTask; }
    const std::shared_ptr<WorkspaceTask<>> &signInTask() const { return m_signInTask; }

    // --- The stored load. ---
    /// Reads the active owner's stored workspace off the GUI thread and shows it, unless a load
    /// runs already (that one then reads again). A pass whose owner or session changed under it
    /// reads again; it waits for a running sign-out cleanup and ends without showing after a
    /// failed one.
    std::shared_ptr<WorkspaceTask<>> startStoredLoad();
    /// The running or last stored load; none before the first.
    const std::shared_ptr<WorkspaceTask<>> &storedLoadTask() const { return m_storedLoadTask; }
    /// Something else is shown now: a stored load still reading has nothing left to show.
    void dropPendingLoad() { m_storedLoadPending = false; }
    /// The owner or what is shown changed: a pass reading now shows nothing of what it read.
    void invalidateLoads() { ++m_loadGeneration; }
    /// Lets the stored load wait, once it has put the first screen on the list, until the window
    /// has drawn it (EmailWorkspaceViewModel::firstScreenShown()) or `atMost` has passed, before
    /// reading the whole workspace: that read decodes on every core, and the window's first frame
    /// would wait for one. Zero (the default) does not wait.
    void setWholeLoadWaitsForFirstScreen(std::chrono::milliseconds atMost) { m_firstScreenWait = atMost; }
    /// Whether a start shows the stored image of the list's rows before the loaded ones (the
    /// default).
    void setReadsListImage(bool reads) { m_readsListImage = reads; }
    void cancelTasks();

    // --- Purge of disconnected accounts. ---
    /// Chains a purge after the ones scheduled before; nothing while not authorised.
    void schedulePurgeOfDisconnectedAccounts(bool allowPurgeToEmpty);
    const std::shared_ptr<WorkspaceTask<>> &accountPurgeTask() const { return m_accountPurgeTask; }

private:
    using Self = QPointer<EmailWorkspaceSession>;
    /// What one pass of the stored load belongs to: an owner switch, a sign-in change or a
    /// later load makes its result stale.
    struct LoadPass
    {
        quint64 load = 0;
        bool authorized = false;
        quint64 generation = 0;
        std::optional<EmailOverviewCacheSession> owner;
    };

    bool isSignOutCleanupRunning() const { return m_signOutCleanupTask && !m_signOutCleanupTask->isFinished(); }
    static QCoro::Task<> continueSignIn(Self self, HalvicAppIdentity identity, bool startsLiveRefresh,
                                        CancellationToken token);

    static QCoro::Task<> runStoredLoad(Self self, CancellationToken token);
    /// Waits for the running sign-out cleanup; after a failed one nothing is shown.
    static QCoro::Task<> waitForSignOutCleanup(Self self);
    LoadPass beginLoadPass();
    static bool isStale(const Self &self, const LoadPass &pass, const CancellationToken &token);
    /// Reads the newest threads and, when the screen has nothing of the owner yet, shows them and
    /// waits for their frame; false when the pass went stale meanwhile.
    static QCoro::Task<bool> showFirstScreen(Self self, LoadPass pass, CancellationToken token);
    /// Shows the stored list image once `image` is read, when it is still this pass's and fits
    /// what the list shows now.
    static void showListImageOnceRead(const Self &self, const LoadPass &pass, const CancellationToken &token,
                                      QFuture<std::optional<EmailStoredListImage>> image,
                                      const QList<EmailBackendAccount> &connections,
                                      const QList<EmailFeedGroupRule> &rules);
    /// Reads the whole workspace and hands it to the actor; none when the pass went stale meanwhile.
    static QCoro::Task<std::optional<EmailInitialLoadResult>> readWholeWorkspace(Self self, LoadPass pass,
                                                                                 CancellationToken token);

    static QCoro::Task<bool> runSignOutCleanup(Self self, std::shared_ptr<WorkspaceTask<bool>> replaced,
                                               QList<std::shared_ptr<WorkspaceTaskBase>> awaited,
                                               QStringList sharedFiles, CancellationToken token);
    /// Empties the actor's workspace (keeping `recoveredDrafts` where the defaults hold them) and
    /// runs the removals of `m_signOutStorage` off the GUI thread, every one even after a failed
    /// one; true when all succeeded.
    static QCoro::Task<bool> removePreviousOwnerData(Self self, QList<EmailDraftWorkItem> recoveredDrafts);
    /// The removals that run on the GUI thread: the rules detached and the shared files removed;
    /// true when both succeeded.
    bool removeOnGuiThread(const QStringList &sharedFiles) const;
    /// The screen shows nothing of the previous owner and no store is open for one.
    void closePreviousOwner();

    static QCoro::Task<> runScheduledPurge(Self self, std::shared_ptr<WorkspaceTask<>> predecessor, quint64 generation,
                                           bool allowPurgeToEmpty, CancellationToken token);

    EmailWorkspaceContext &m_context;
    EmailWorkspaceThreadList &m_threadList;
    EmailWorkspaceAdoption &m_adoption;
    EmailWorkspaceLiveRefresh &m_liveRefresh;
    ModelState m_modelState;
    EmailWorkspaceDrafts &m_drafts;
    EmailWorkspaceSignOutStorage m_signOutStorage;
    std::shared_ptr<WorkspaceTask<bool>> m_signOutCleanupTask;
    std::shared_ptr<WorkspaceTask<>> m_signInTask;
    /// Counts loads, so an older load never applies over a newer one's display state.
    quint64 m_loadGeneration = 0;
    std::shared_ptr<WorkspaceTask<>> m_storedLoadTask;
    /// Whether the stored load still has to show a result.
    bool m_storedLoadPending = false;
    std::chrono::milliseconds m_firstScreenWait{0};
    bool m_readsListImage = true;
    std::shared_ptr<WorkspaceTask<>> m_accountPurgeTask;
};

} // namespace halvic
