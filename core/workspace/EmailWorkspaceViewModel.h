#pragma once

#include "EmailContentCacheStatus.h"
#include "EmailContentPreloadCoordinator.h"
#include "EmailContentPreloadRequest.h"
#include "EmailInitialLoadResult.h"
#include "EmailSelectionCoordinator.h"
#include "EmailStatusToastEvent.h"
#include "EmailUndoStack.h"
#include "EmailWorkspaceContactSuggestions.h"
#include "EmailWorkspaceDependencies.h"
#include "EmailWorkspaceDraftFiles.h"
#include "EmailWorkspaceMailActions.h"
#include "EmailWorkspaceMessageBodies.h"
#include "EmailWorkspaceReading.h"
#include "EmailWorkspaceSending.h"
#include "EmailWorkspaceSession.h"
#include "EmailWorkspaceThreadList.h"
#include "WorkspaceBackgroundWork.h"
#include "WorkspaceTask.h"
#include "app-core/identity/HalvicAppIdentity.h"
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "cloud/mail-records/MailBatchActionIssue.h"
#include "core/commands/EmailMailCommandEntry.h"
#include "core/drafts/EmailDraftDiscardReview.h"
#include "core/list/AllMailRowMetadataCache.h"
#include "core/list/EmailAllMailDerivationResult.h"
#include "core/list/EmailArchiveCoordinator.h"
#include "core/list/EmailLocalActionOverlayCoordinator.h"
#include "core/list/EmailMailboxInteractionIndex.h"
#include "core/list/EmailThreadRowListModel.h"
#include "core/list/FilteredThreadsCache.h"
#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailContactSuggestionIndex.h"
#include "core/model/EmailDestination.h"
#include "core/model/EmailFeedGroupRule.h"
#include "core/model/EmailMessageContent.h"
#include "core/model/EmailStorageUsage.h"
#include "core/model/EmailWorkspaceFirstScreen.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "core/model/EmailWorkspaceSnapshotPatch.h"
#include "core/reading/EmailDownloadFolder.h"
#include "core/reading/EmailProviderSearchState.h"
#include "core/reading/EmailThreadRenderDocument.h"
#include "core/session/EmailAccountColorStore.h"
#include "core/session/EmailBackendAccountStore.h"
#include "core/session/EmailBackendHydrationHandlers.h"
#include "core/session/EmailBackendSyncActivity.h"
#include "core/session/EmailInboxScopeStore.h"
#include "core/session/EmailLiveSyncSettings.h"
#include "core/session/EmailLiveSyncStatus.h"
#include "core/session/EmailReconnectIssue.h"
#include "core/store/EmailDraftExport.h"
#include "core/store/EmailLocalStorageReport.h"
#include "core/store/EmailOverviewCacheSession.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtCore/QUuid>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvic {

class EmailBackendHydrationCoordinator;
class EmailCalendarInviteImporter;
class EmailCalendarViewModel;
class SystemCalendarStore;
class EmailContentStore;
class EmailDraftCoordinator;
class EmailDraftPersistenceQueue;
class EmailFeedRuleStore;
class EmailMailCommandsViewModel;
class EmailProjectionStore;
class EmailWorkspaceActor;
class UserDefaults;
enum class EmailAppCommand;

/// The model of the mail window: the one GUI-thread object that holds what the mail screens show
/// (selection, the signed-in owner's snapshot, status texts, storage figures, live-refresh state)
/// and owns the services through which that state changes, with every background task it starts.
///
/// Observation: each tracked member has its own change signal. Assigning an equal value is
/// silent; the in-place members (`modify...`) always notify; assigning the snapshot also emits
/// `snapshotWritten`, equal or not, which restarts the derived list.
///
/// Work that resumes after a suspension goes on only while the model lives, the session is
/// still authorised under the generation it captured, and (where it writes owner data) the
/// owner session is unchanged: a result of an earlier sign-in never reaches the screen.
///
/// Its rooms are collaborators that own their fields and coroutines and reach the model only
/// through its public functions: the mail actions (EmailWorkspaceMailActions), reading
/// (EmailWorkspaceReading, EmailWorkspaceMessageBodies), the recipient suggestions, sending
/// (EmailWorkspaceSending), attachment staging and draft files (EmailWorkspaceDraftFiles), and
/// sign-in, sign-out and the stored load (EmailWorkspaceSession). The model makes and wires them
/// and keeps the members the screens call, forwarding to them. What stays here (the tracked
/// state, the thread list's derivation and focus, live refresh, storage, accounts, the drafts'
/// persistence) lives in files by topic (EmailWorkspaceViewModel<Topic>.cpp), each declared in
/// its marked block below.
class EmailWorkspaceViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made once per process by EmailWorkspaceViewModel::production")

    Q_PROPERTY(halvic::EmailSelectionCoordinator *selection READ selection CONSTANT)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    /// Empty when there is none.
    Q_PROPERTY(QString lastErrorMessage READ lastErrorMessageText NOTIFY lastErrorMessageChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)
    Q_PROPERTY(bool isOffline READ isOffline NOTIFY isOfflineChanged)
    /// Empty when none; the root view opens the draft's compose window and sets it back to empty.
    Q_PROPERTY(
        QString selectedDraftID READ selectedDraftIDText WRITE setSelectedDraftIDText NOTIFY selectedDraftIDChanged)
    Q_PROPERTY(int searchFocusRequest READ searchFocusRequest NOTIFY searchFocusRequestChanged)
    Q_PROPERTY(int commandFocusRequest READ commandFocusRequest NOTIFY commandFocusRequestChanged)
    Q_PROPERTY(int allMailSearchFocusHandledRequest READ allMailSearchFocusHandledRequest WRITE
                   setAllMailSearchFocusHandledRequest NOTIFY allMailSearchFocusHandledRequestChanged)
    Q_PROPERTY(int allMailCommandFocusHandledRequest READ allMailCommandFocusHandledRequest WRITE
                   setAllMailCommandFocusHandledRequest NOTIFY allMailCommandFocusHandledRequestChanged)
    Q_PROPERTY(bool allMailSearchIsFocused READ allMailSearchIsFocused WRITE setAllMailSearchIsFocused NOTIFY
                   allMailSearchIsFocusedChanged)
    Q_PROPERTY(bool hasLoadedSnapshotFromStore READ hasLoadedSnapshotFromStore NOTIFY hasLoadedSnapshotFromStoreChanged)
    /// True until the owner's snapshot has been loaded; the list shows its placeholders meanwhile.
    Q_PROPERTY(bool isInitialDisplayLoading READ isInitialDisplayLoading NOTIFY hasLoadedSnapshotFromStoreChanged)
    Q_PROPERTY(bool canUndoLastAction READ canUndoLastAction NOTIFY undoStackChanged)
    Q_PROPERTY(int connectedAccountCount READ connectedAccountCount NOTIFY cachedConnectionsChanged)
    /// The All Mail rows (roles listed in EmailThreadRowListModel.h).
    Q_PROPERTY(halvic::EmailThreadRowListModel *threadRows READ threadRows CONSTANT)
    Q_PROPERTY(int lastThreadNavigationDirection READ lastThreadNavigationDirection NOTIFY
                   lastThreadNavigationDirectionChanged)

public:
    /// A composer registered for flushing at sign-out, tied to the session it was opened in.
    struct DraftEditorRegistration
    {
        std::optional<EmailOverviewCacheSession> owner;
        quint64 generation = 0;
        std::function<void()> flush;
    };

    /// The drafts of the snapshot at sign-out, kept until they are written into the storage
    /// that was current then.
    using SignOutDraftRecovery = EmailWorkspaceSession::DraftRecovery;
    using SignOutStorage = EmailWorkspaceSignOutStorage;
    using Dependencies = EmailWorkspaceDependencies;

    static inline const QString initialStatusMessage = QStringLiteral("Mail is ready.");
    static inline const QString initialLiveSyncStatusMessage =
        QStringLiteral("Live refresh starts when Halvic Email is active.");
    static inline const QString readyToSyncText = QStringLiteral("Mail is ready. Sync to refresh from Halvic Cloud.");
    static inline const QString connectAccountText =
        QStringLiteral("Connect a mail account in Settings to load Mail and Overview.");
    static inline const QString signInForLiveRefreshText =
        QStringLiteral("Sign in to Halvic Cloud to enable live refresh.");
    static inline const QString signedInText =
        QStringLiteral("Halvic Cloud signed in. Mail and Overview will refresh now.");
    static inline const QString signedOutText =
        QStringLiteral("Halvic Cloud signed out. The local mail cache was cleared on this device.");
    static inline const QString signOutPausedText = QStringLiteral(
        "Could not safely clear the prior Halvic Cloud account from this device. Sign-in remains paused.");
    static inline const QString unsavedEditsText =
        QStringLiteral("Your latest unsent edits could not be saved. Keep Halvic open. Sign-in remains paused; unlock "
                       "local storage and try again.");
    static inline const QString rulesNotDetachedText =
        QStringLiteral("Saved filters could not be safely detached. They remain on this device for recovery.");
    static inline const QString inboxProjectionShouldRefreshNotification =
        QStringLiteral("HalvicEmailInboxProjectionShouldRefresh");
    static inline const QStringList sharedStateFileNames{QStringLiteral("tasks.json"),
                                                         QStringLiteral("knowledge-cache.json"),
                                                         QStringLiteral("knowledge-explorer-cache.json")};
    static constexpr int undoDepth = 32;
    /// How long the way out waits for draft writes that were handed over.
    static constexpr std::chrono::milliseconds draftWriteExitTimeout{10000};
    /// How long the way out waits for the mail changes asked for just before it to be recorded:
    /// the store's writes take milliseconds, and a change queued behind a request already on its
    /// way waits for that answer, which the cloud gives within a few seconds. Longer, and a stuck
    /// disk or network would keep the application alive well after the user quit.
    static constexpr std::chrono::milliseconds commitExitTimeout{5000};
    static constexpr int firstScreenThreadCount = 200;
    static constexpr int contactSuggestionMessageLimit = EmailWorkspaceContactSuggestions::messageLimit;

    explicit EmailWorkspaceViewModel(Dependencies dependencies, QObject *parent = nullptr);
    /// Cancels every task the model started (attachment staging excepted) and writes nothing new;
    /// the draft writes already handed over are carried out first (at most `draftWriteExitTimeout`),
    /// and the coroutines that wait for background work end with the model.
    ~EmailWorkspaceViewModel() override;

    /// The application's model: the identity's stores, the configured cloud client, an empty
    /// workspace (the initial load fills it) and the authorisation of the current sign-in.
    static std::unique_ptr<EmailWorkspaceViewModel> production(const HalvicAppIdentity &identity,
                                                               QObject *parent = nullptr);

    /// Whether a new model may reach the cloud: with a signed-in session; never while hosted
    /// sign-in is configured but nobody is signed in; otherwise exactly when a cloud client exists.
    static bool initialAuthorization(bool signedIn, bool hostedAuthenticationAvailable, bool hasCloudClient);
    /// The `limit` newest messages (equal dates by id), or `messages` unchanged when not longer.
    static ChunkedList<EmailMessageProjection> newestMessages(const ChunkedList<EmailMessageProjection> &messages,
                                                              qsizetype limit);

    // --- Tracked state. ---
    EmailSelectionCoordinator *selection() const { return m_selection; }
    /// The one calendar model of the window; it lives as long as this model.
    EmailCalendarViewModel *calendar() const { return m_calendar; }
    const EmailWorkspaceSnapshot &snapshot() const { return m_snapshot; }
    /// Takes a snapshot of the store (or one made from it). A draft changed on screen that it
    /// lacks, or holds in an older version, stays as the screen has it: its write may land in
    /// the store after `snapshot` was read there.
    void setSnapshot(const EmailWorkspaceSnapshot &snapshot);
    /// Takes the result of a change: with the change's `patch` that applies to the snapshot on
    /// screen, the screen's own copy is changed the same way where it is (and ends equal to
    /// `snapshot`) when nothing else holds its lists; otherwise the screen takes `snapshot`'s
    /// lists (as setSnapshot(snapshot) would, without comparing them) and the store is readied
    /// again once the list has them, so that it does not share them with the screen at its next change.
    void setSnapshot(const EmailWorkspaceSnapshot &snapshot, const std::optional<EmailWorkspaceSnapshotPatch> &patch);
    /// The same for the patches of several changes made one after the other (none: setSnapshot).
    void setSnapshot(const EmailWorkspaceSnapshot &snapshot, const QList<EmailWorkspaceSnapshotPatch> &patches);
    const std::optional<QString> &selectedDraftID() const { return m_selectedDraftID; }
    void setSelectedDraftID(const std::optional<QString> &id);
    template<typename F>
    void modifySelectedDraftID(F &&change)
    {
        change(m_selectedDraftID);
        Q_EMIT selectedDraftIDChanged();
    }
    QString selectedDraftIDText() const { return m_selectedDraftID.value_or(QString()); }
    void setSelectedDraftIDText(const QString &id);
    const QString &statusMessage() const { return m_statusMessage; }
    void setStatusMessage(const QString &message);
    const std::optional<EmailStatusToastEvent> &statusToastEvent() const { return m_statusToastEvent; }
    void setStatusToastEvent(const std::optional<EmailStatusToastEvent> &event);
    bool isSyncing() const { return m_isSyncing; }
    void setIsSyncing(bool syncing);
    bool isOffline() const { return m_isOffline; }
    void setIsOffline(bool offline);
    const std::optional<QString> &lastErrorMessage() const { return m_lastErrorMessage; }
    QString lastErrorMessageText() const { return m_lastErrorMessage.value_or(QString()); }
    void setLastErrorMessage(const std::optional<QString> &message);
    const QList<MailBatchActionIssue> &mailActionIssues() const { return m_mailActionIssues; }
    void setMailActionIssues(const QList<MailBatchActionIssue> &issues);
    const QSet<QString> &loadingContentMessageIDs() const { return m_messageBodies->loadingContentMessageIDs(); }
    void setLoadingContentMessageIDs(const QSet<QString> &ids) { m_messageBodies->setLoadingContentMessageIDs(ids); }
    int searchFocusRequest() const { return m_searchFocusRequest; }
    void setSearchFocusRequest(int request);
    int commandFocusRequest() const { return m_commandFocusRequest; }
    void setCommandFocusRequest(int request);
    int allMailSearchFocusHandledRequest() const { return m_allMailSearchFocusHandledRequest; }
    void setAllMailSearchFocusHandledRequest(int request);
    template<typename F>
    void modifyAllMailSearchFocusHandledRequest(F &&change)
    {
        change(m_allMailSearchFocusHandledRequest);
        Q_EMIT allMailSearchFocusHandledRequestChanged();
    }
    int allMailCommandFocusHandledRequest() const { return m_allMailCommandFocusHandledRequest; }
    void setAllMailCommandFocusHandledRequest(int request);
    template<typename F>
    void modifyAllMailCommandFocusHandledRequest(F &&change)
    {
        change(m_allMailCommandFocusHandledRequest);
        Q_EMIT allMailCommandFocusHandledRequestChanged();
    }
    bool allMailSearchIsFocused() const { return m_allMailSearchIsFocused; }
    void setAllMailSearchIsFocused(bool focused);
    template<typename F>
    void modifyAllMailSearchIsFocused(F &&change)
    {
        change(m_allMailSearchIsFocused);
        Q_EMIT allMailSearchIsFocusedChanged();
    }
    const QHash<QString, QUrl> &senderAvatarURLs() const { return m_senderAvatarURLs; }
    void setSenderAvatarURLs(const QHash<QString, QUrl> &urls);
    const EmailStorageUsage &storageUsage() const { return m_storageUsage; }
    void setStorageUsage(const EmailStorageUsage &usage);
    const QUuid &draftExportRevision() const { return m_draftExportRevision; }
    void setDraftExportRevision(const QUuid &revision);
    const QList<EmailFeedGroupRule> &customFeedRules() const { return m_customFeedRules; }
    void setCustomFeedRules(const QList<EmailFeedGroupRule> &rules);
    const EmailLiveSyncStatus &liveSyncStatus() const { return m_liveSyncStatus; }
    void setLiveSyncStatus(const EmailLiveSyncStatus &status);
    /// Always notifies.
    template<typename F>
    void modifyLiveSyncStatus(F &&change)
    {
        change(m_liveSyncStatus);
        Q_EMIT liveSyncStatusChanged();
    }
    const EmailLocalStorageReport &localStorageReport() const { return m_localStorageReport; }
    void setLocalStorageReport(const EmailLocalStorageReport &report);
    const QSet<QString> &pendingMailboxThreadIDs() const { return m_pendingMailboxThreadIDs; }
    void setPendingMailboxThreadIDs(const QSet<QString> &ids);
    EmailMailCommandsViewModel *mailCommands() const { return m_mailCommands; }
    const EmailUndoStack &undoStack() const { return m_undoStack; }
    void setUndoStack(const EmailUndoStack &stack);
    /// Always notifies.
    template<typename F>
    void modifyUndoStack(F &&change)
    {
        change(m_undoStack);
        Q_EMIT undoStackChanged();
    }
    const QList<EmailBackendAccount> &cachedConnections() const { return m_cachedConnections; }
    void setCachedConnections(const QList<EmailBackendAccount> &connections);
    bool hasLoadedSnapshotFromStore() const { return m_hasLoadedSnapshotFromStore; }
    void setHasLoadedSnapshotFromStore(bool loaded);

    // --- Services and session (untracked). ---
    const std::shared_ptr<EmailProjectionStore> &store() const { return m_store; }
    const std::shared_ptr<EmailContentStore> &contentStore() const { return m_contentStore; }
    const std::shared_ptr<EmailFeedRuleStore> &ruleStore() const { return m_ruleStore; }
    const std::optional<HalvicMailCloudClient> &cloudClient() const { return m_cloudClient; }
    EmailBackendHydrationCoordinator *hydrationCoordinator() const { return m_hydrationCoordinator.get(); }
    EmailWorkspaceActor *workspaceActor() const { return m_workspaceActor.get(); }
    const EmailDraftCoordinator &draftCoordinator() const { return *m_draftCoordinator; }
    const EmailInboxScopeStore &inboxScopeStore() const { return *m_inboxScopeStore; }
    bool cloudSessionIsAuthorized() const { return m_cloudSessionIsAuthorized; }
    quint64 cloudSessionGeneration() const { return m_cloudSessionGeneration; }
    bool runsStartupMaintenance() const { return m_runsStartupMaintenance; }
    bool isTrialMailbox() const { return m_isTrialMailbox; }
    bool isApplyingAuthoritativeBackendReplacement() const { return m_isApplyingAuthoritativeBackendReplacement; }
    /// While set, snapshot writes are dropped: the replacement persists the authoritative state itself.
    void setIsApplyingAuthoritativeBackendReplacement(bool applying)
    {
        m_isApplyingAuthoritativeBackendReplacement = applying;
    }

    /// True while authorised under `generation`: the check every resumed task makes.
    bool isCurrentSession(quint64 generation) const
    {
        return m_cloudSessionIsAuthorized && m_cloudSessionGeneration == generation;
    }
    /// The store's active owner session; none without an open owner database.
    std::optional<EmailOverviewCacheSession> activeOwnerSession() const;

    // --- Reporting. ---
    /// Shows `text` on the status line and as a fresh toast without an Undo button.
    void report(const QString &text);
    /// As report(), and keeps the failure's display text as the last error.
    void reportFailure(const QString &text, std::exception_ptr error);

    // --- Snapshot persistence and draft editors. ---
    using SnapshotWrite = std::function<QCoro::Task<>()>;
    /// Appends `write` to the chain of snapshot writes, which run one after another in enqueue
    /// order; dropped while an authoritative replacement is being applied.
    void enqueueSnapshotPersistence(SnapshotWrite write);
    /// The last link of the chain; none when nothing was enqueued.
    const std::shared_ptr<WorkspaceTask<>> &snapshotPersistenceTail() const { return m_snapshotPersistenceTail; }
    /// Registered composers, by registration id.
    const QHash<QUuid, DraftEditorRegistration> &draftEditors() const { return m_draftEditors; }
    /// Whether a registration may still save: it exists, the session is authorised under its
    /// generation and its owner session is the active one.
    bool isDraftEditorCurrent(const QUuid &id) const;
    /// Runs the flush of every registered composer that is still current; registrations stay.
    void flushDraftEditors();
    /// The application's way out: open composers hand over their edits, then every draft write
    /// handed over is carried out, waiting at most `timeout`; false when one still runs.
    bool flushDraftsForExit(std::chrono::milliseconds timeout = draftWriteExitTimeout);
    /// The application's way out, before the drafts' flush: every read, flag, archive and trash
    /// change still queued or under way is recorded (a flag in the store, the others in the
    /// journal, whose entries the next start sends under their own ids), and from now on no
    /// request leaves. No change waits for the answer to one sent before it: that answer is
    /// waited for only once everything is recorded, and only decides whether the outcome is
    /// stored now or looked up at the next start. The event loop turns meanwhile, user input
    /// aside, for at most `timeout`; with nothing queued this returns at once. False when a
    /// change was still not recorded.
    bool recordMailChangesForExit(std::chrono::milliseconds timeout = commitExitTimeout);
    /// The check a compose window keeps and calls before saving; none while not authorised.
    std::optional<std::function<bool()>> draftEditorOwnership() const;
    static bool isDraftEditorOwnershipCurrent(const QPointer<const EmailWorkspaceViewModel> &model, quint64 generation,
                                              const std::optional<EmailOverviewCacheSession> &session);

    // --- Initial load. ---
    /// Shows the stored first screen (display only), then loads the whole workspace off the GUI
    /// thread and applies it. Dropped when the owner or the session changes meanwhile.
    QCoro::Task<> loadForInitialDisplay(HalvicAppIdentity identity);
    /// The same on the GUI thread, in one pass; loads even when already loaded.
    void load(const HalvicAppIdentity &identity);
    /// Reads the active owner's stored workspace off the GUI thread and shows it, unless a load
    /// runs already (that one then reads again). A pass whose owner or session changed under it
    /// reads again; it waits for a running sign-out cleanup and ends without showing after a
    /// failed one.
    std::shared_ptr<WorkspaceTask<>> startStoredLoad() { return m_session->startStoredLoad(); }
    /// The running or last stored load; none before the first.
    const std::shared_ptr<WorkspaceTask<>> &storedLoadTask() const { return m_session->storedLoadTask(); }
    bool isInitialDisplayLoading() const { return !m_hasLoadedSnapshotFromStore; }
    /// The newest stored threads shown while the whole workspace loads: never saved, counted or
    /// acted on; none once the workspace is loaded.
    const std::optional<EmailWorkspaceFirstScreen> &initialDisplay() const { return m_initialDisplay; }
    void setWholeLoadWaitsForFirstScreen(std::chrono::milliseconds atMost);
    static EmailInitialLoadResult loadInitialResult(EmailProjectionStore &store, EmailFeedRuleStore &ruleStore,
                                                    const EmailBackendAccountStore &accountStore,
                                                    const EmailAccountColorStore &accountColorStore);
    void applyInitialLoad(const EmailInitialLoadResult &result);
    /// Shows the stored load's whole workspace; the work that waits for its rows waits for them.
    void applyStoredLoad(const EmailInitialLoadResult &result);
    /// Shows the stored first screen, whose rows carry the labels of `connections`.
    void showInitialDisplay(const EmailWorkspaceFirstScreen &display, const QList<EmailBackendAccount> &connections);
    const EmailBackendAccountStore &accountStore() const { return m_accountStore; }
    const EmailAccountColorStore &accountColorStore() const { return m_accountColorStore; }
    /// The pool work the model's coroutines wait for; it ends them when the model goes.
    WorkspaceBackgroundWork *backgroundWork() const { return m_backgroundWork; }

    // --- Live refresh and manual sync. ---
    void startLiveRefresh(const HalvicAppIdentity &identity);
    void resumeLiveRefresh(const HalvicAppIdentity &identity);
    void stopLiveRefresh();
    void handleLiveConnectionChange(const HalvicAppIdentity &identity);
    /// Installs the five hydration handlers for the current session generation, once per generation.
    QCoro::Task<> installHydrationHandlers();
    std::optional<quint64> hydrationHandlersGeneration() const { return m_hydrationHandlersGeneration; }
    QCoro::Task<> syncNow(HalvicAppIdentity identity);
    void updateLiveSyncSettings(const EmailLiveSyncSettings &settings);
    /// Drains the store's shared-snapshot writer on a worker thread.
    void flushPendingSnapshotWrites();
    /// Drains it on the calling thread.
    void flushPendingSnapshotWritesAndWait();
    const HalvicAppIdentity &liveRefreshIdentity() const { return m_liveRefreshIdentity; }

    // --- Local storage status. ---
    /// Rebuilds the report from the figures at hand and shows the store's last write failure.
    void refreshLocalStorageStatus();
    /// Measures the stores in the background and replaces both figures; one reload at a time.
    void scheduleStorageUsageReload();
    const std::shared_ptr<WorkspaceTask<>> &storageUsageReloadTask() const { return m_storageUsageReloadTask; }

    // --- Recipient suggestions. ---
    /// The 500 newest messages' people, built at once: what a load or a sync shows the composer.
    void rebuildContactSuggestions() { m_contactSuggestions->rebuild(m_snapshot.messages); }
    /// Rebuilds the suggestions from the 5,000 newest messages after `delayMilliseconds`, off the
    /// main thread. A newer schedule, a sign-out or the model's end drops a pending rebuild.
    void scheduleContactSuggestionRefresh(int delayMilliseconds)
    {
        m_contactSuggestions->scheduleRefresh(m_snapshot.messages, delayMilliseconds);
    }
    bool isContactSuggestionRefreshPending() const { return m_contactSuggestions->isRefreshPending(); }
    static constexpr int contactSuggestionRefreshDelayMs = 5000;
    static constexpr int contactSuggestionRefreshMessageLimit = EmailWorkspaceContactSuggestions::refreshMessageLimit;

    /// Warms, from this device only, the bodies of the focused thread and the first visible ones,
    /// so the first threads a user opens after a load or a sync show at once.
    void preloadSelectedAndVisibleThreads();
    static constexpr int startupPreloadThreadLimit = 12;

    // --- Sign-in, owner activation, sign-out. ---
    void setCloudSessionAuthorized(bool authorized);
    void handleCloudSignInChanged(bool signedIn, const HalvicAppIdentity &identity, bool startsLiveRefresh);
    /// The awaited sign-out: true when the previous owner's data was cleared.
    QCoro::Task<bool> handleCloudSignOut(HalvicAppIdentity identity);
    /// Switches the local stores (rules, database, content sealing) to `owner`, or to none.
    void activateLocalStorageOwner(const std::optional<QString> &owner);
    /// Empties the screen at once and starts the cleanup task, whose result gates the next sign-in.
    void beginCloudSignOutCleanup();
    const std::shared_ptr<WorkspaceTask<bool>> &cloudSignOutCleanupTask() const;
    const std::shared_ptr<WorkspaceTask<>> &cloudSignInTask() const { return m_session->signInTask(); }
    const std::optional<SignOutDraftRecovery> &signOutDraftRecovery() const;
    /// The real removals over the model's stores.
    static SignOutStorage defaultSignOutStorage(const std::shared_ptr<EmailProjectionStore> &store,
                                                const std::shared_ptr<EmailContentStore> &contentStore,
                                                const std::shared_ptr<EmailFeedRuleStore> &ruleStore);
    /// After a failed cleanup: shows the workspace as loaded, with no connections and no rules.
    QCoro::Task<> resetToSignedOutWorkspace(HalvicAppIdentity identity);
    /// Empties what the screen shows of an owner; the loaded flag stays as it is.
    void resetObservedWorkspace();
    void postInboxProjectionShouldRefresh();

    // --- Adoption of actor results and the hydration handlers. ---
    /// Shows a snapshot the actor returned, keeping what is in flight on screen.
    /// Adopts an actor's snapshot with the local archive state and the pending read and flag
    /// changes laid over it; the archive-adjusted form is written back when it changed.
    void adoptActorSnapshot(const EmailWorkspaceSnapshot &snapshot,
                            const QList<EmailWorkspaceSnapshotPatch> &patches = {});
    /// Lets go of confirmed archives whose thread has left the inbox of `snapshot` (or is gone).
    void dropConfirmedArchives(const EmailWorkspaceSnapshot &snapshot);
    QCoro::Task<> applyHydratedAccounts(QList<EmailBackendAccount> accounts, quint64 cloudSessionGeneration);
    /// Throws the actor's failure.
    QCoro::Task<> replaceHydratedMessages(ChunkedList<EmailMessageProjection> messages, quint64 cloudSessionGeneration);
    QCoro::Task<> upsertHydratedMessages(ChunkedList<EmailMessageProjection> messages, quint64 cloudSessionGeneration);
    QCoro::Task<> removeMessages(QStringList ids, quint64 cloudSessionGeneration);
    QCoro::Task<> applySyncActivity(EmailBackendSyncActivity activity, quint64 cloudSessionGeneration);
    /// The handlers for `generation`, each holding the model weakly.
    EmailBackendHydrationHandlers makeHydrationHandlers(quint64 generation);

    // --- Purge of disconnected accounts. ---
    /// True when data was removed and adopted. Without a generation the session is not checked.
    QCoro::Task<bool> purgeDataForDisconnectedAccounts(bool allowPurgeToEmpty,
                                                       std::optional<quint64> cloudSessionGeneration);
    /// The normalised account keys of every message, thread, draft and sync run.
    static QSet<QString> accountIdentityKeys(const EmailWorkspaceSnapshot &snapshot);
    void repairAccountFilter(const QSet<QString> &connectedAccountIDs);

    // --- Operations history. ---
    void openBackendIntegrationsPage();
    QCoro::Task<> refreshMailCommandStatus(QString id, bool reconcilingSend);
    QCoro::Task<> undoArchiveCommand(QString id);

    // Thread list, derivation and mail actions
    EmailLocalActionOverlayCoordinator *localActionOverlayCoordinator() const
    {
        return m_localActionOverlayCoordinator;
    }
    EmailArchiveCoordinator *archiveCoordinator() const { return m_archiveCoordinator; }
    EmailThreadRowListModel *threadRows() const { return m_threadRows; }
    const EmailAllMailDerivationResult &allMailRows() const { return m_allMailRows; }
    /// Notifies only when the rows differ; the list model gets row-level changes.
    void setAllMailRows(EmailAllMailDerivationResult rows);
    int lastThreadNavigationDirection() const { return m_lastThreadNavigationDirection; }
    void setLastThreadNavigationDirection(int direction);
    std::optional<Date> rapidThreadNavigationUntil() const { return m_rapidThreadNavigationUntil; }
    QSet<QString> pendingArchiveThreadIDs() const;
    QSet<QString> pendingLocalActionThreadIDs() const;
    QSet<QString> locallyArchivedThreadIDs() const { return m_archiveCoordinator->confirmedThreadIDs(); }

    // Held by EmailWorkspaceThreadList; these forward to it.
    const FilteredThreadsCache &currentFilteredThreadsCache() { return m_threadList->currentFilteredThreadsCache(); }
    const EmailSharedThreadList &currentFilteredThreadList() { return m_threadList->currentFilteredThreadList(); }
    const EmailMailboxInteractionIndex &currentMailboxInteractionIndex();
    const AllMailRowMetadataCache &currentAllMailRowMetadataCache();
    EmailThreadRowMetadata rowMetadata(const EmailThreadProjection &thread);
    bool hasRowMetadataBuild() const { return m_threadList->hasRowMetadataBuild(); }
    QStringList visibleThreadIDs() { return m_threadList->visibleThreadIDs(); }
    QSet<QString> visibleThreadIDSet() { return m_threadList->visibleThreadIDSet(); }
    QStringList visibleFilteredThreadOrder(const std::optional<QStringList> &rendered);
    std::optional<EmailThreadProjection> threadProjection(const std::optional<QString> &id);
    bool precedesInAllMailRows(const QString &a, const QString &b) const;
    static bool precedesInFilteredThreads(const QString &a, const QString &b, const FilteredThreadsCache &cache);
    EmailVisibleThreadActionContext visibleThreadActionContext(const QList<EmailThreadRowModel> &rows,
                                                               const std::optional<QStringList> &renderedThreadIDs,
                                                               ThreadActionFocusPreference focusPreference) const;
    void scheduleAllMailDerivation(int debounceMilliseconds);
    void cancelAllMailDerivation() { m_threadList->cancelAllMailDerivation(); }
    bool isDerivingAllMail() const { return m_threadList->isDerivingAllMail(); }
    quint64 snapshotRevision() const { return m_threadList->snapshotRevision(); }
    bool showsFirstScreenRows() const { return m_threadList->showsFirstScreenRows(); }
    void firstScreenShown() { m_threadList->firstScreenShown(); }
    void setDeferredWorkWaitsForWholeList(std::chrono::milliseconds atMost);
    void setWebViewsWaitForWholeList(std::chrono::milliseconds atMost);
    bool holdsWebViews() const { return m_threadList->holdsWebViews(); }
    void letWebViewsStart() { m_threadList->letWebViewsStart(); }
    bool awaitsWholeListFrame() const { return m_threadList->awaitsWholeListFrame(); }
    void wholeListShown() { m_threadList->wholeListShown(); }

    // Focus and selection.
    void updateFocusFromSelection();
    void selectAdjacentThread(const QStringList &renderedThreadIDs, int direction, bool extendingSelection);
    void selectAdjacentThread(int direction, bool extendingSelection);
    void applyAdjacentSelection(const QString &threadID, int direction, bool extendingSelection);
    void focusThread(const QString &threadID, bool selecting, bool preloadImmediately);
    void restartFocusedThreadWarmup(const std::optional<QString> &threadID, int direction);
    void toggleFocusedThreadSelection();
    void clearSelection();
    std::optional<EmailThreadProjection> selectedThread();
    ChunkedList<EmailThreadProjection> selectedThreads();
    void selectAllFromFocused(const QStringList &renderedThreadIDs);
    void selectAllVisible(const QStringList &renderedThreadIDs);

    // Mail actions: held by EmailWorkspaceMailActions; these forward to it.
    static QString emptyMailActionMessage(MailMessageAction action, qsizetype threadCount);
    std::optional<QString> mailActionPreflightMessage(MailMessageAction action,
                                                      const ChunkedList<EmailMessageProjection> &messages) const;
    bool perform(MailMessageAction action, const EmailVisibleThreadActionContext &context);
    bool perform(MailMessageAction action, const ChunkedList<EmailThreadProjection> &threads,
                 const std::optional<QStringList> &renderedThreadIDs, ThreadActionFocusPreference preference);
    static MailMessageAction toggledReadAction(const ChunkedList<EmailThreadProjection> &threads);
    static MailMessageAction toggledFlagAction(const ChunkedList<EmailThreadProjection> &threads);
    ChunkedList<EmailMessageProjection> targetMessages(MailMessageAction action, const EmailThreadProjection &thread);
    /// Pops the newest undo entry and re-applies the inverse change to its threads still in the
    /// workspace; the outcome is reported. Nothing happens with an empty stack.
    QCoro::Task<> undoLastAction();
    QCoro::Task<> markDisplayedThreadRead(EmailThreadProjection thread);
    QCoro::Task<> refreshMailCommands(bool resettingPaging);
    /// The screen's reload of the operations history, run as a task of the model.
    void startMailCommandsRefresh();
    /// `undoLastAction()` run as a task of the model, for the screen's key, the menu and the toast's
    /// button; it first waits for the read, flag and mailbox changes still on their way to the cloud.
    void startUndoLastAction();
    /// Set on the way out (recordMailChangesForExit): commits record their change and send nothing.
    bool commitsOnlyRecord() const { return m_mailActions->commitsOnlyRecord(); }
    void setRapidThreadNavigationUntil(std::optional<Date> until) { m_rapidThreadNavigationUntil = until; }
    /// Sets `snapshot` with `index`, built from exactly it, as its mailbox interaction index.
    void takeOverlaidSnapshot(const EmailWorkspaceSnapshot &snapshot,
                              std::optional<EmailMailboxInteractionIndex> index);

    // Commands, focus requests and opening a thread.
    /// Carries out one application command of the menus or the screen; a command that does not
    /// apply in the current state is dropped silently. `identity` is used by `sync` only.
    void handle(EmailAppCommand command, const HalvicAppIdentity &identity);
    void requestSearchFocus();
    void requestCommandFocus();
    /// Shows `thread` in All Mail: the account limit lifted when the thread is outside it, the
    /// search and the folder cleared, the focus and the selection the thread alone.
    void openThread(const EmailThreadProjection &thread);
    void revealThreadsInAccountScope(const QStringList &threadIDs);
    /// Tasks the commands started; they end on their own.
    const QList<std::shared_ptr<WorkspaceTask<>>> &commandTasks() const { return m_commandTasks; }
    /// The sign-out steps of the list and its actions: commit chains cancelled and forgotten, the
    /// overlay and pending requests emptied, the archive state reset, the caches dropped.
    void resetMailActionState();
    const QHash<QString, qint64> &actionCommitGenerationsByAccountID() const
    {
        return m_mailActions->actionCommitGenerationsByAccountID();
    }
    const QHash<QString, std::shared_ptr<WorkspaceTask<>>> &actionCommitTasksByAccountID() const
    {
        return m_mailActions->actionCommitTasksByAccountID();
    }

    // Reading: content, provider search, accounts, attachments

    // --- Message bodies: the cache, the stored read and the cloud fetch. ---
    // Held by EmailWorkspaceMessageBodies; these forward to it.
    const QHash<QString, EmailMessageContent> &messageContents() const { return m_messageBodies->messageContents(); }
    const QHash<QString, EmailContentCacheStatus> &contentCacheStatuses() const
    {
        return m_messageBodies->contentCacheStatuses();
    }
    int messageContentRevision() const { return m_messageBodies->messageContentRevision(); }
    EmailContentPreloadCoordinator &preloadCoordinator() { return m_messageBodies->preloadCoordinator(); }
    void applyMessageContent(const EmailMessageContent &content, const EmailContentCacheStatus &status)
    {
        m_messageBodies->applyMessageContent(content, status);
    }
    bool messageNeedsContent(const EmailMessageProjection &message)
    {
        return m_messageBodies->messageNeedsContent(message);
    }
    QCoro::Task<> loadStoredMessageContents(EmailContentPreloadRequest request,
                                            ChunkedList<EmailMessageProjection> candidates,
                                            CancellationToken token = {})
    {
        return m_messageBodies->loadStoredMessageContents(std::move(request), std::move(candidates), std::move(token));
    }
    std::shared_ptr<WorkspaceTask<std::optional<EmailMessageContent>>>
    contentFetchTask(const EmailMessageProjection &message, bool userInitiated)
    {
        return m_messageBodies->contentFetchTask(message, userInitiated);
    }
    void refreshMessageContents(const ChunkedList<EmailMessageProjection> &messages)
    {
        m_messageBodies->refreshMessageContents(messages);
    }
    void startContentWarmup(EmailContentPreloadRequest::Source source,
                            const ChunkedList<EmailMessageProjection> &messages, bool allowProviderFetch,
                            bool reportsErrors)
    {
        m_messageBodies->startContentWarmup(source, messages, allowProviderFetch, reportsErrors);
    }
    /// Warms the bodies of the inbox threads of the snapshot.
    void preloadInboxContent();
    static constexpr int contentWarmupMessageLimit = EmailWorkspaceMessageBodies::warmupMessageLimit;
    static constexpr int contentFetchWindow = EmailWorkspaceMessageBodies::fetchWindow;
    static inline const QString messageGoneText = QStringLiteral("This message no longer exists \u2014 removing it.");

    // --- Attachments. ---
    static inline const QString downloadFolderName = QStringLiteral("halvic-email-attachments");
    static inline const QString signInToDownloadText =
        QStringLiteral("Sign in to Halvic Cloud before downloading attachments.");
    static inline const QString signInToImportText =
        QStringLiteral("Sign in to Halvic Cloud before importing calendar invites.");
    static inline const QString downloadFailedText = QStringLiteral("Attachment download failed.");
    // Held by EmailWorkspaceReading with the provider search and the content for display; these forward to it.
    QCoro::Task<> downloadAttachment(EmailAttachmentProjection attachment, EmailMessageProjection message);
    QCoro::Task<> importCalendarInvite(EmailAttachmentProjection attachment, EmailMessageProjection message);
    const EmailDownloadFolder &downloadFolder() const { return m_reading->downloadFolder(); }
    const QList<QUrl> &attachmentsAwaitingConfirmation() const { return m_reading->attachmentsAwaitingConfirmation(); }
    Q_INVOKABLE bool openConfirmedAttachment(const QUrl &file) { return m_reading->openConfirmedAttachment(file); }
    Q_INVOKABLE void declineAttachment(const QUrl &file) { m_reading->declineAttachment(file); }
    bool openAttachmentFile(const QUrl &file) const { return m_attachmentFileOpener(file); }
    EmailCalendarInviteImporter *calendarInviteImporter() const { return m_calendarInviteImporter.get(); }

    // --- Provider search. ---
    static inline const QString providerSearchUnavailableText =
        QStringLiteral("Provider search is unavailable while signed out. Showing cached mail.");
    static inline const QString providerSearchFailedPrefix =
        QStringLiteral("Provider search failed. Showing cached mail. ");
    static inline const QString providerSearchMoreFailedPrefix =
        QStringLiteral("More provider results could not be loaded. ");
    const EmailProviderSearchState &providerSearch() const { return m_reading->providerSearch(); }
    void refreshProviderSearch(int debounceMilliseconds) { m_reading->refreshProviderSearch(debounceMilliseconds); }
    void loadMoreProviderSearchResults() { m_reading->loadMoreProviderSearchResults(); }
    void selectProviderSearchResult(const std::optional<MailSearchResult> &result);

    // --- Account health and badges. ---
    static inline const QString reconnectFallbackText = QStringLiteral("Reconnect mail accounts in Settings.");
    static inline const QString cloudNotConfiguredText =
        QStringLiteral("Halvic Cloud is not configured for this build.");
    /// Whether the account has lapsed access, a failure, or is not connected.
    static bool hasSyncIssue(const EmailBackendAccount &account);
    static bool isReconnectMessage(const std::optional<QString> &message);
    bool hasProviderSyncIssues() const;
    QString providerSyncBadgeText() const;
    QString syncSummary() const;
    /// The reconnect link a text deserves, for the related account when one is given.
    std::optional<EmailReconnectIssue> reconnectIssue(const std::optional<QString> &message,
                                                      const std::optional<QString> &relatedAccountID,
                                                      std::optional<MailProvider> provider) const;
    /// Shows Settings, opens the cloud's integrations page and reloads the accounts.
    QCoro::Task<> openIntegrationsSettings();
    QCoro::Task<> openReconnectIssue(EmailReconnectIssue issue, HalvicAppIdentity identity);
    const std::optional<QString> &activeReconnectAccountID() const { return m_activeReconnectAccountID; }
    void setActiveReconnectAccountID(const std::optional<QString> &id);
    /// Unread inbox threads of `scope` (empty: every account, connected or not).
    int unreadInboxCount(const QSet<QString> &scope) const;
    int unreadInboxCount(const QString &accountID) const { return unreadInboxCount(QSet<QString>{accountID}); }
    int unreadMailBadgeCount() const;
    int navigationBadgeCount(EmailDestination destination) const;

    // --- Storage pruning. ---
    static inline const QString pruneFailedText = QStringLiteral("Storage prune failed.");
    static QString prunedStorageText(int months, qint64 removedFiles);
    /// Removes cached files older than `olderThanMonths` (1 to 60) except attachments unsent
    /// drafts need, then old mail from the snapshot; the outcome shows on the status line.
    std::shared_ptr<WorkspaceTask<>> pruneStorage(int olderThanMonths);

    // --- Account scope and mailbox. ---
    bool isAccountInInboxScope(const QString &id) const;
    QString inboxScopeTitle() const;
    /// Narrows the mailbox to the accounts `ids` (empty: every account), keeps that across
    /// launches, and focuses the top of the new list with nothing multi-selected.
    void setInboxAccountScope(const QSet<QString> &ids);
    /// Adds or removes one account; a scope that would hold every connected account is stored as all.
    void toggleInboxAccountScope(const QString &id);
    /// Shows `filter`'s mailbox (also the one already shown): folder and multi-selection cleared,
    /// the focus on its first thread. The scope stays.
    void selectMailbox(EmailMailboxFilter filter);

    // --- Content for display. ---
    /// A thread's messages as the list holds them: from the All Mail rows, else from the
    /// mailbox index (oldest first), else none.
    ChunkedList<EmailMessageProjection> messages(const EmailThreadProjection &thread);
    /// The messages of the threads, those the rows hold first, then the others in the given order.
    ChunkedList<EmailMessageProjection> messages(const QStringList &threadIDs);
    /// Loads the thread's bodies from memory, the store or the cloud; failures are reported.
    QCoro::Task<> loadContent(EmailThreadProjection thread);
    void preloadAroundFocusedThread(int direction) { m_reading->preloadAroundFocusedThread(direction); }
    QStringList threadIDsAroundFocusedThread(int direction, bool includingFocused);
    void refreshSelectedThreadRenderDocument(const EmailThreadProjection &thread,
                                             const ChunkedList<EmailMessageProjection> &messages,
                                             const QSet<QString> &loadingMessageIDs);
    void refreshThreadPreloadDocuments(bool oldestFirst) { m_reading->refreshThreadPreloadDocuments(oldestFirst); }
    void autoMarkReadOnDisplay(const QString &threadID) { m_reading->autoMarkReadOnDisplay(threadID); }
    void warmCachedContentForCurrentMailbox() { preloadCurrentMailboxContent(); }
    void preloadMailboxContent(int delayMilliseconds) { m_reading->preloadMailboxContent(delayMilliseconds); }
    void preloadCurrentMailboxContent() { m_reading->preloadCurrentMailboxContent(); }
    const std::optional<EmailThreadRenderDocument> &selectedThreadRenderDocument() const;
    const QList<EmailThreadRenderDocument> &threadPreloadRenderDocuments() const;
    bool isBuildingRenderDocuments() const { return m_reading->isBuildingRenderDocuments(); }
    static inline const QString threadMessageDisplayOrderKey =
        QStringLiteral("halvic.email.thread.messageDisplayOrder");
    /// The stored display order of a thread's messages as it is; empty when unset.
    QString threadMessageDisplayOrderValue() const;
    const QList<std::shared_ptr<WorkspaceTask<>>> &autoMarkReadTasks() const { return m_reading->autoMarkReadTasks(); }

    // Compose and send
    /// What a backup restore gave back: every restored draft and how many stored drafts it kept.
    using DraftRestoreResult = EmailWorkspaceDraftFiles::DraftRestoreResult;
    using SendStep = EmailWorkspaceSending::SendStep;

    // --- Drafts of the snapshot and their persistence. ---
    /// The first draft of the snapshot with this id.
    std::optional<EmailDraftWorkItem> draft(const QString &id) const;
    /// The draft of `selectedDraftID`; none when it names no draft.
    std::optional<EmailDraftWorkItem> selectedDraft() const;
    /// Puts the draft into the snapshot and schedules its write, only while authorised.
    void upsertDraft(const EmailDraftWorkItem &draft);
    /// Replaces drafts in place (new ones are appended) and stamps the snapshot.
    void upsertDraftsInSnapshot(const QList<EmailDraftWorkItem> &drafts);
    /// Schedules the write after every earlier one; a failure shows only in the same session.
    void persistDrafts(const QList<EmailDraftWorkItem> &drafts, quint64 cloudSessionGeneration);
    const std::shared_ptr<WorkspaceTask<>> &draftPersistenceTail() const { return m_draftPersistenceTail; }
    /// Runs `write` on the draft queue, behind every write handed over before; rethrows its failure.
    QCoro::Task<> writeOnDraftQueue(std::function<void()> write);
    QCoro::Task<> waitForDraftPersistenceTail();

    // --- Editors and edits. ---
    QUuid registerDraftEditor(std::function<void()> flush);
    void unregisterDraftEditor(const QUuid &id);
    bool isDraftEditorCurrent(const std::optional<QUuid> &id) const;
    /// Applies a composer's fields; any change withdraws an approval, failure or rejection.
    void updateDraft(const QString &id, const QStringList &to, const QStringList &cc, const QStringList &bcc,
                     const QString &subject, const QString &plainText, const std::optional<QString> &htmlBody);
    void approveDraft(const QString &id);
    void rejectDraft(const QString &id);
    void removeAttachment(const QString &draftID, const QString &attachmentID);
    /// False for an unknown or unconnected account, and for a draft that exists at the provider,
    /// has entered the send pipeline or is locked.
    bool updateDraftSendingAccount(const QString &id, const QString &accountId);
    /// The connected accounts, the current one first, then by label and provider.
    QList<EmailBackendAccount> sendCapableCompositionAccounts(const std::optional<QString> &currentAccountID) const;
    /// "label (Provider)".
    static QString displayName(const EmailBackendAccount &account);
    /// The account a new message starts on; none without a connected account.
    std::optional<EmailBackendAccount> defaultCompositionAccount() const;
    QList<EmailContactSuggestion> contactSuggestions(const QString &text, qsizetype limit) const
    {
        return m_contactSuggestions->index().suggestions(text, limit);
    }
    const EmailContactSuggestionIndex &contactSuggestionIndex() const { return m_contactSuggestions->index(); }
    void setContactSuggestionIndex(const EmailContactSuggestionIndex &index) { m_contactSuggestions->setIndex(index); }

    // --- Attachment staging. ---
    // Held by EmailWorkspaceDraftFiles with the export and restore; these forward to it.
    /// Copies the files into the content store in the background and appends them to the draft.
    void attachFiles(const QString &draftID, const QList<QUrl> &urls) { m_draftFiles->attachFiles(draftID, urls); }
    bool hasPendingAttachmentStaging() const { return m_draftFiles->hasPendingAttachmentStaging(); }
    /// Appends the staged files to the draft while the session they were staged in lasts; after
    /// it, to that owner's drafts kept for writing at sign-out (`writer` writes them there).
    void adoptStagedAttachments(const QString &draftID, const QList<EmailDraftAttachment> &staged, quint64 generation,
                                const std::optional<EmailOverviewCacheSession> &owner,
                                const std::function<void(const QList<EmailDraftWorkItem> &)> &writer,
                                std::exception_ptr writerFailure);

    // --- Sending. ---
    // Held by EmailWorkspaceSending; these forward to it.
    /// True only when the cloud accepted the send, the journal recorded it and the session stayed
    /// the same; a second call for a draft being sent waits for the first. Never throws.
    QCoro::Task<bool> sendDraft(QString id) { return m_sending->sendDraft(std::move(id)); }
    /// Whether a send of this draft is running now.
    bool isSendingDraft(const QString &id) const { return m_sending->isSendingDraft(id); }
    /// Brings the draft's send entry of the journal up to date.
    QCoro::Task<> loadSendEntry(QString draftID) { return m_sending->loadSendEntry(std::move(draftID)); }
    /// The cloud's page where provider accounts are connected; none without a usable base URL.
    static std::optional<QUrl> backendIntegrationsURL() { return EmailWorkspaceSending::backendIntegrationsURL(); }
    /// Drafts left `sending` by a process that ended mid-send become uncertain: no send of them
    /// runs any more, and only an uncertain draft can have its outcome checked and retried.
    void recoverInterruptedSends() { m_sending->recoverInterruptedSends(); }
    /// Settles what an earlier process or session left in the journal once the session is
    /// authorised over the loaded store: mailbox operations recorded and never dispatched go out,
    /// those dispatched without an answer are looked up (and sent again under their id only when
    /// the cloud has no record of them), outcomes not yet applied are applied, and a draft whose
    /// send was cut off before the cloud recorded it is sent under its operation id. Started by
    /// itself at start, at sign-in and when the connections change; never throws.
    QCoro::Task<> resumeRecordedOperations();
    /// The run of `resumeRecordedOperations` started last; none before the first.
    std::shared_ptr<WorkspaceTask<>> recordedOperationsTask() const { return m_recordedOperationsTask; }
    /// The network, the cloud or the realtime stream is back: an operation the cloud turned away
    /// for a passing reason goes out again now, but never before the time the cloud asked for.
    void retryTurnedAwayOperationsSoon();
    /// The first wait after an operation was turned away without a time to wait; each further
    /// one doubles it, up to a minute.
    void setOperationRetryBaseDelay(std::chrono::milliseconds delay) { m_operationRetryBaseDelay = delay; }
    /// The run of `retryTurnedAwayOperations` started last; none before the first.
    std::shared_ptr<WorkspaceTask<>> operationRetryTask() const { return m_operationRetryTask; }
    /// Called as a send passes each step: lets a test stop the process exactly there.
    void setSendStepObserver(std::function<void(SendStep)> observer)
    {
        m_sending->setSendStepObserver(std::move(observer));
    }

    // --- Send status, new attempts, provider-draft discard. ---
    QCoro::Task<> checkSendStatus(QString draftID) { return m_sending->checkSendStatus(std::move(draftID)); }
    bool isSendBlockedByJournal(const EmailDraftWorkItem &draft) const
    {
        return m_sending->isSendBlockedByJournal(draft);
    }
    QCoro::Task<> prepareSendRetry(QString draftID) { return m_sending->prepareSendRetry(std::move(draftID)); }
    QCoro::Task<EmailDraftDiscardReview> prepareDiscardReview(QString draftID)
    {
        return m_sending->prepareDiscardReview(std::move(draftID));
    }
    bool isDiscardReviewCurrent(const EmailDraftDiscardReview &review) const
    {
        return m_sending->isDiscardReviewCurrent(review);
    }
    QCoro::Task<> confirmDraftDiscard(EmailDraftDiscardReview review)
    {
        return m_sending->confirmDraftDiscard(std::move(review));
    }
    void setSendStatusPollIntervalForTesting(int milliseconds) { m_sending->setStatusPollInterval(milliseconds); }

    // --- Draft export and restore. ---
    QCoro::Task<EmailDraftExportDocument> prepareDraftExport(bool includesAttachments)
    {
        return m_draftFiles->prepareDraftExport(includesAttachments);
    }
    QCoro::Task<DraftRestoreResult> restoreDraftBackup(QUrl url)
    {
        return m_draftFiles->restoreDraftBackup(std::move(url));
    }
    /// Asked before an export or restore so that open compose windows hand over their edits.
    void setOpenDraftsSaver(std::function<void()> saver) { m_draftFiles->setOpenDraftsSaver(std::move(saver)); }

    // --- Accounts and compose entry points. ---
    const QList<EmailBackendAccount> &connections() const { return m_cachedConnections; }
    QString accountLabel(const QString &accountID) const;
    /// The account's email, else its name (also an empty one), else its id.
    static QString accountLabel(const EmailBackendAccount &account);
    QString accountColorCode(const QString &accountID) const;
    static bool compositionAccountPrecedes(const EmailBackendAccount &x, const EmailBackendAccount &y,
                                           const std::optional<QString> &preferredAccountID);
    /// Throws notConfigured while signed out, a cancellation once the session changed.
    QCoro::Task<MailDraftItem> fetchPreparedDraft(QString id);
    Q_INVOKABLE void composeNewMessage();
    /// Opens the unsent draft of this kind for the thread when there is one, else makes one.
    void compose(EmailCompositionKind kind, const EmailThreadProjection &thread);
    void prepareDraft(const EmailThreadProjection &thread) { compose(EmailCompositionKind::reply, thread); }
    /// Throws sourceAccountRequired, or the draft service's refusal.
    void openPreparedDraft(const MailDraftItem &item);

    // Screens and commands
    /// Shows `snapshot` as the whole workspace of the one account `connection`, as a finished
    /// load would, without reading the stores: the synthetic mailbox of performance runs.
    void showPerformanceFixture(const EmailWorkspaceSnapshot &snapshot, const EmailBackendAccount &connection);
    /// A model for the synthetic mailbox: stores of no owner inside `folder`, settings in
    /// `defaults`, no cloud; the caller keeps both and removes the folder when done.
    static std::unique_ptr<EmailWorkspaceViewModel> performanceFixture(UserDefaults &defaults, const QString &folder,
                                                                       QObject *parent = nullptr);

Q_SIGNALS:
    void snapshotChanged();
    /// Every assignment of the snapshot, equal or not.
    void snapshotWritten();
    void selectedDraftIDChanged();
    void statusMessageChanged();
    void statusToastEventChanged();
    void isSyncingChanged();
    void isOfflineChanged();
    void lastErrorMessageChanged();
    void mailActionIssuesChanged();
    void loadingContentMessageIDsChanged();
    void searchFocusRequestChanged();
    void commandFocusRequestChanged();
    void allMailSearchFocusHandledRequestChanged();
    void allMailCommandFocusHandledRequestChanged();
    void allMailSearchIsFocusedChanged();
    void senderAvatarURLsChanged();
    void storageUsageChanged();
    void draftExportRevisionChanged();
    void customFeedRulesChanged();
    void liveSyncStatusChanged();
    void localStorageReportChanged();
    void pendingMailboxThreadIDsChanged();
    void undoStackChanged();
    void cachedConnectionsChanged();
    void hasLoadedSnapshotFromStoreChanged();
    void initialDisplayChanged();
    /// The first screen's rows came onto the list, changed with the filters, or left it.
    void firstScreenRowsChanged();
    /// firstScreenShown() was called.
    void firstScreenWasShown();
    /// The window has drawn the whole load's rows, or the wait for that frame is over: emitted
    /// once for each such wait, before the work held for it starts.
    void wholeListWasDrawn();
    /// The work held for the whole list's frame (setDeferredWorkWaitsForWholeList) was started.
    void deferredWorkStarted();
    void webViewsHoldChanged();
    /// The authorisation was granted or withdrawn; work of the earlier generation is stale.
    void cloudSessionAuthorizationChanged();

    // Thread list, derivation and mail actions
    void allMailRowsChanged();
    void lastThreadNavigationDirectionChanged();
    /// A focus move settled on `threadID` (empty: none): content for it and its neighbours may warm.
    void focusedThreadWarmupRequested(const QString &threadID, int direction);

    // Reading: content, provider search, accounts, attachments
    void messageContentsChanged();
    void contentCacheStatusesChanged();
    void messageContentRevisionChanged();
    void providerSearchChanged();
    void activeReconnectAccountIDChanged();
    /// A downloaded file could run a program: the view asks the user before it is opened.
    void attachmentOpenConfirmationRequested(const QUrl &file, const QString &fileName);
    void selectedThreadRenderDocumentChanged();
    void threadPreloadRenderDocumentsChanged();

    // Compose and send
    void contactSuggestionIndexChanged();
    /// A draft send or an attachment staging started or ended.
    void composeActivityChanged();

    // Screens and commands

public:
    // Derived state: counts and id sets computed from the stored state.
    int connectedAccountCount() const { return static_cast<int>(m_cachedConnections.size()); }
    bool canUndoLastAction() const { return m_undoStack.canUndo(); }

protected:
    /// Stores `value` and emits `signal` only when it differs from `field`.
    template<typename T>
    bool setIfChanged(T &field, const T &value, void (EmailWorkspaceViewModel::*signal)())
    {
        if (field == value)
            return false;
        field = value;
        Q_EMIT(this->*signal)();
        return true;
    }

private:
    void cancelTasks();
    // The constructor's steps.
    void initServices(Dependencies &dependencies);
    /// `given` with each empty removal the real store's, the download folder's files among them.
    EmailWorkspaceSignOutStorage completeSignOutStorage(EmailWorkspaceSignOutStorage given) const;
    void loadSnapshotDuringConstruction();
    void connectWorkspaceActor();
    void connectRecordedOperations();
    static QCoro::Task<> runSnapshotWrite(std::shared_ptr<WorkspaceTask<>> predecessor, SnapshotWrite write,
                                          CancellationToken token);
    EmailLocalStorageReport buildLocalStorageReport() const;
    /// The focus after a load or sync: the current one, else `fallback`, else the first thread.
    void repairFocus(const std::optional<QString> &fallback);
    /// Without a display the first screen's rows leave the list at once, unless `keepsRows`: the
    /// loaded workspace then replaces them when its rows are derived.
    void setInitialDisplay(const std::optional<EmailWorkspaceFirstScreen> &display, bool keepsRows = false);
    /// Installs the handlers and then runs `work` on the coordinator, while the session stays current.
    void runWithHandlers(quint64 generation, std::function<QCoro::Task<>(EmailBackendHydrationCoordinator &)> work);
    std::optional<QUrl> integrationsPageURL() const;
    QCoro::Task<> adoptCommandOutcome(EmailMailCommandEntry entry, quint64 generation);
    static QCoro::Task<> reloadStorageUsage(QPointer<EmailWorkspaceViewModel> self, EmailWorkspaceSnapshot snapshot,
                                            QList<EmailBackendAccount> connections,
                                            std::shared_ptr<EmailProjectionStore> store,
                                            std::shared_ptr<EmailContentStore> contentStore,
                                            std::optional<EmailOverviewCacheSession> owner, CancellationToken token);
    QCoro::Task<> waitForSnapshotPersistenceTail();
    /// The sign-out's first step: the tasks of the ending session cancelled, for the cleanup to wait for.
    QList<std::shared_ptr<WorkspaceTaskBase>> takeTasksForSignOut();
    /// What the screen and the settings hold of the signed-out owner, emptied.
    void clearSignedOutState();

    // Tracked state, in the order the screens read it.
    EmailSelectionCoordinator *m_selection;
    EmailWorkspaceSnapshot m_snapshot;
    std::optional<QString> m_selectedDraftID;
    QString m_statusMessage = initialStatusMessage;
    std::optional<EmailStatusToastEvent> m_statusToastEvent;
    bool m_isSyncing = false;
    bool m_isOffline = false;
    std::optional<QString> m_lastErrorMessage;
    QList<MailBatchActionIssue> m_mailActionIssues;
    int m_searchFocusRequest = 0;
    int m_commandFocusRequest = 0;
    int m_allMailSearchFocusHandledRequest = 0;
    int m_allMailCommandFocusHandledRequest = 0;
    bool m_allMailSearchIsFocused = false;
    QHash<QString, QUrl> m_senderAvatarURLs;
    EmailStorageUsage m_storageUsage;
    QUuid m_draftExportRevision = QUuid::createUuid();
    QList<EmailFeedGroupRule> m_customFeedRules;
    EmailLiveSyncStatus m_liveSyncStatus;
    EmailLocalStorageReport m_localStorageReport;
    QSet<QString> m_pendingMailboxThreadIDs;
    EmailMailCommandsViewModel *m_mailCommands = nullptr;
    EmailUndoStack m_undoStack{undoDepth};
    QList<EmailBackendAccount> m_cachedConnections;
    bool m_hasLoadedSnapshotFromStore = false;

    // Services.
    std::shared_ptr<EmailProjectionStore> m_store;
    std::shared_ptr<EmailContentStore> m_contentStore;
    std::shared_ptr<EmailFeedRuleStore> m_ruleStore;
    std::function<bool(const QUrl &)> m_attachmentFileOpener;
    std::optional<HalvicMailCloudClient> m_cloudClient;
    std::unique_ptr<EmailBackendHydrationCoordinator> m_hydrationCoordinator;
    UserDefaults *m_defaults;
    EmailBackendAccountStore m_accountStore;
    EmailAccountColorStore m_accountColorStore;
    std::optional<EmailInboxScopeStore> m_inboxScopeStore;
    std::unique_ptr<EmailWorkspaceActor> m_workspaceActor;
    std::unique_ptr<EmailDraftCoordinator> m_draftCoordinator;

    // Session and tasks.
    bool m_cloudSessionIsAuthorized = false;
    quint64 m_cloudSessionGeneration = 0;
    std::shared_ptr<WorkspaceTask<>> m_snapshotPersistenceTail;
    bool m_isApplyingAuthoritativeBackendReplacement = false;
    QHash<QUuid, DraftEditorRegistration> m_draftEditors;
    bool m_runsStartupMaintenance = true;
    bool m_isTrialMailbox = false;
    bool m_isUnderTest = false;
    /// Holds only a reference to this model: made with the fields, it is there for every member.
    std::unique_ptr<EmailWorkspaceSession> m_session = std::make_unique<EmailWorkspaceSession>(*this);
    HalvicAppIdentity m_liveRefreshIdentity = HalvicAppIdentity::emailMac;
    std::optional<quint64> m_hydrationHandlersGeneration;
    std::optional<EmailWorkspaceFirstScreen> m_initialDisplay;
    std::shared_ptr<WorkspaceTask<>> m_storageUsageReloadTask;
    std::shared_ptr<WorkspaceTask<>> m_actorAdoptionTask;
    /// The pool work coroutines of the model wait for; ends them when the model goes.
    WorkspaceBackgroundWork *m_backgroundWork = new WorkspaceBackgroundWork(this);

    // Thread list, derivation and mail actions
    ChunkedList<EmailMessageProjection> threadMessages(const EmailThreadProjection &thread);
    static void persistAdoptedSnapshot(const std::shared_ptr<EmailProjectionStore> &store,
                                       const EmailWorkspaceSnapshot &snapshot);

    EmailLocalActionOverlayCoordinator *m_localActionOverlayCoordinator = new EmailLocalActionOverlayCoordinator(this);
    EmailArchiveCoordinator *m_archiveCoordinator = new EmailArchiveCoordinator({}, this);
    EmailThreadRowListModel *m_threadRows = new EmailThreadRowListModel(this);
    /// Holds only a reference to this model: made with the fields, it is there for every member.
    std::unique_ptr<EmailWorkspaceMailActions> m_mailActions = [this] {
        auto actions = std::make_unique<EmailWorkspaceMailActions>(*this);
        connect(actions.get(), &EmailWorkspaceMailActions::operationTurnedAway, this,
                &EmailWorkspaceViewModel::noteTurnedAwayOperation);
        return actions;
    }();
    EmailAllMailDerivationResult m_allMailRows;
    /// Holds only a reference to this model: made with the fields, it is there for every member.
    /// Made last among the list's fields, so everything its connections touch exists: every
    /// snapshot assignment restarts the list, and so does a change of the connected accounts.
    std::unique_ptr<EmailWorkspaceThreadList> m_threadList = std::make_unique<EmailWorkspaceThreadList>(*this);
    int m_lastThreadNavigationDirection = 1;
    std::optional<Date> m_rapidThreadNavigationUntil;
    QList<std::shared_ptr<WorkspaceTask<>>> m_commandTasks;
    void keepCommandTask(std::shared_ptr<WorkspaceTask<>> task);

    // Reading: content, provider search, accounts, attachments
    void initReading();
    void cancelReadingTasks();
    void resetReadingForSignOut();
    /// Holds only a reference to this model: made with the fields, it is there for every member.
    std::unique_ptr<EmailWorkspaceMessageBodies> m_messageBodies = std::make_unique<EmailWorkspaceMessageBodies>(*this);
    /// The provider search, the received attachments and the content for display; made like the bodies.
    std::unique_ptr<EmailWorkspaceReading> m_reading = std::make_unique<EmailWorkspaceReading>(*this);
    std::shared_ptr<EmailCalendarInviteImporter> m_calendarInviteImporter;
    EmailCalendarViewModel *m_calendar = nullptr;
    void initCalendar(std::shared_ptr<SystemCalendarStore> store);
    void handMailToCalendar();
    std::optional<QString> m_activeReconnectAccountID;

    // Compose and send
    static QCoro::Task<> runDraftPersistence(QPointer<EmailWorkspaceViewModel> self,
                                             QFuture<std::exception_ptr> written, quint64 generation);
    /// Starts `resumeRecordedOperations` when the session, the store and the connections allow it
    /// and it has not run for them yet.
    void scheduleRecordedOperations();
    /// Sends again the drafts whose send was cut off before the cloud recorded it.
    QCoro::Task<> resumeInterruptedSends(quint64 generation);

    std::shared_ptr<WorkspaceTask<>> m_draftPersistenceTail;
    /// The drafts changed on screen, by id, with the owner's session they were changed in, that
    /// a snapshot from the store may not hold yet: their writes run on the draft queue, apart from
    /// the store's other changes (a sync's page among them), which read the store before or after
    /// them. Each stays until a snapshot taken holds its version or a newer one.
    QHash<QString, std::pair<EmailDraftWorkItem, std::optional<EmailOverviewCacheSession>>> m_draftsAheadOfStore;
    /// `snapshot` with the drafts of m_draftsAheadOfStore that it lacks or holds in an older
    /// version; none when it needs none of them.
    std::optional<EmailWorkspaceSnapshot> keepingDraftsAheadOfStore(const EmailWorkspaceSnapshot &snapshot);
    /// Replaces the snapshot on screen with `snapshot` as it is.
    void takeSnapshot(const EmailWorkspaceSnapshot &snapshot);
    std::shared_ptr<WorkspaceTask<>> m_recordedOperationsTask;
    /// The session generation and connections the last run of `resumeRecordedOperations` began for.
    std::optional<std::pair<quint64, QSet<QString>>> m_recordedOperationsScope;
    /// An operation was turned away for a passing reason: it goes out again when the wait ends,
    /// or sooner when the cloud or the network is back, never before `m_operationRetryNotBefore`.
    void noteTurnedAwayOperation(std::exception_ptr error, quint64 generation);
    void startOperationRetry();
    QCoro::Task<> retryTurnedAwayOperations(quint64 generation);
    QTimer *m_operationRetryTimer = nullptr;
    int m_operationRetryAttempt = 0;
    std::optional<Date> m_operationRetryNotBefore;
    std::chrono::milliseconds m_operationRetryBaseDelay{1000};
    std::shared_ptr<WorkspaceTask<>> m_operationRetryTask;
    void cancelContactSuggestionRefresh() { m_contactSuggestions->cancelRefresh(); }
    EmailWorkspaceContactSuggestions *m_contactSuggestions = [this] {
        auto *suggestions = new EmailWorkspaceContactSuggestions(this);
        connect(suggestions, &EmailWorkspaceContactSuggestions::indexChanged, this,
                &EmailWorkspaceViewModel::contactSuggestionIndexChanged);
        return suggestions;
    }();
    /// Each holds only a reference to this model: made with the fields, they are there for every member.
    std::unique_ptr<EmailWorkspaceSending> m_sending = std::make_unique<EmailWorkspaceSending>(*this);
    std::unique_ptr<EmailWorkspaceDraftFiles> m_draftFiles = std::make_unique<EmailWorkspaceDraftFiles>(*this);

    // Screens and commands
    void startSyncCommand(const HalvicAppIdentity &identity);
    /// Reply, reply all or forward on the first selected thread of All Mail.
    void composeOnSelectedThread(EmailAppCommand command);
    /// Archive, trash, or the read or flag toggle, on the selected threads of All Mail.
    void performOnSelectedThreads(EmailAppCommand command);
    /// The commands that move the focus or the selection of the All Mail list.
    void moveAllMailSelection(EmailAppCommand command);
};

} // namespace halvic
