#pragma once

#include "EmailContentCacheStatus.h"
#include "EmailContentPreloadCoordinator.h"
#include "EmailContentPreloadRequest.h"
#include "EmailDraftRestoreResult.h"
#include "EmailInitialLoadResult.h"
#include "EmailSelectionCoordinator.h"
#include "EmailStatusToastEvent.h"
#include "EmailUndoStack.h"
#include "EmailWorkspaceContextAccess.h"
#include "EmailWorkspaceDependencies.h"
#include "WorkspaceBackgroundWork.h"
#include "WorkspaceTask.h"
#include "app-core/identity/HalvicAppIdentity.h"
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "cloud/mail-records/MailBatchActionIssue.h"
#include "cloud/mail-records/MailDraftItem.h"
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
#include "core/model/EmailDraftWorkItem.h"
#include "core/model/EmailFeedGroupRule.h"
#include "core/model/EmailMessageContent.h"
#include "core/model/EmailStorageUsage.h"
#include "core/model/EmailThreadProjection.h"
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
#include "foundation/Date.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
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
class EmailWorkspaceAccounts;
class EmailWorkspaceActor;
class EmailWorkspaceAdoption;
class EmailWorkspaceCommands;
class EmailWorkspaceContactSuggestions;
class EmailWorkspaceDraftFiles;
class EmailWorkspaceDrafts;
class EmailWorkspaceFocus;
class EmailWorkspaceLiveRefresh;
class EmailWorkspaceMailActions;
class EmailWorkspaceReading;
class EmailWorkspaceMessageBodies;
class EmailWorkspaceRecordedOperations;
class EmailWorkspaceSending;
class EmailWorkspaceSession;
class EmailWorkspaceSnapshotWrites;
class EmailWorkspaceStorage;
class EmailWorkspaceThreadList;
class UserDefaults;
enum class EmailAppCommand;

/// The model of the mail window: the one GUI-thread object that holds what the mail screens show
/// (selection, the signed-in owner's snapshot, status texts, storage figures, live-refresh state)
/// and owns the services through which that state changes, with every background task it starts.
///
/// Observation: each value notifies on its own signal (a room's value on the room's, re-emitted
/// here under the name the screens use), and so do the snapshot and the rows; assigning the snapshot also emits
/// `snapshotWritten`, equal or not, which restarts the derived list.
///
/// Work that resumes after a suspension goes on only while the model lives, the session is
/// still authorised under the generation it captured, and (where it writes owner data) the
/// owner session is unchanged: a result of an earlier sign-in never reaches the screen.
///
/// What every room shares (the session gate, the services, the snapshot with the selection and the
/// connected accounts, the status reporter) is the context (EmailWorkspaceContext), made first and
/// held, with the members that forward to it, by the base EmailWorkspaceContextAccess.
/// Its rooms are collaborators in files of their own (EmailWorkspace<Room>), each owning its fields
/// and coroutines and taking the context and what else it calls: the siblings alone (snapshot
/// writes, storage, message bodies, recorded operations, the thread list, focus, mail actions,
/// reading, accounts, recipient suggestions, drafts, draft files, sending, adoption, live refresh,
/// the session and commands); what a room must ask of a later one or of the model's own state it
/// asks through a signal or a hook the model hands it. The order they may call each other in is
/// drawn in docs/architecture.md. The
/// model makes and wires them and keeps the members the screens call, forwarding to them; each
/// block below says which room holds what it forwards. What remains the model's own (the first
/// screen, the calendar's wiring) lives in EmailWorkspaceViewModel<Topic>.cpp.
class EmailWorkspaceViewModel : public QObject, public EmailWorkspaceContextAccess
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made once per process by EmailWorkspaceViewModel::production")

    Q_PROPERTY(halvic::EmailSelectionCoordinator *selection READ selection CONSTANT)
    /// The All Mail rows (roles listed in EmailThreadRowListModel.h).
    Q_PROPERTY(halvic::EmailThreadRowListModel *threadRows READ threadRows CONSTANT)
    Q_PROPERTY(int lastThreadNavigationDirection READ lastThreadNavigationDirection NOTIFY
                   lastThreadNavigationDirectionChanged)
    /// Empty when none; the root view opens the draft's compose window and sets it back to empty.
    Q_PROPERTY(
        QString selectedDraftID READ selectedDraftIDText WRITE setSelectedDraftIDText NOTIFY selectedDraftIDChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    /// Empty when there is none.
    Q_PROPERTY(QString lastErrorMessage READ lastErrorMessageText NOTIFY lastErrorMessageChanged)
    Q_PROPERTY(bool isOffline READ isOffline NOTIFY isOfflineChanged)
    Q_PROPERTY(int connectedAccountCount READ connectedAccountCount NOTIFY cachedConnectionsChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)
    // The focus requests are held by EmailWorkspaceCommands.
    Q_PROPERTY(int searchFocusRequest READ searchFocusRequest NOTIFY searchFocusRequestChanged)
    Q_PROPERTY(int commandFocusRequest READ commandFocusRequest NOTIFY commandFocusRequestChanged)
    Q_PROPERTY(int allMailSearchFocusHandledRequest READ allMailSearchFocusHandledRequest WRITE
                   setAllMailSearchFocusHandledRequest NOTIFY allMailSearchFocusHandledRequestChanged)
    Q_PROPERTY(int allMailCommandFocusHandledRequest READ allMailCommandFocusHandledRequest WRITE
                   setAllMailCommandFocusHandledRequest NOTIFY allMailCommandFocusHandledRequestChanged)
    Q_PROPERTY(bool allMailSearchIsFocused READ allMailSearchIsFocused WRITE setAllMailSearchIsFocused NOTIFY
                   allMailSearchIsFocusedChanged)
    Q_PROPERTY(bool canUndoLastAction READ canUndoLastAction NOTIFY undoStackChanged)
    Q_PROPERTY(bool hasLoadedSnapshotFromStore READ hasLoadedSnapshotFromStore NOTIFY hasLoadedSnapshotFromStoreChanged)
    /// True until the owner's snapshot has been loaded; the list shows its placeholders meanwhile.
    Q_PROPERTY(bool isInitialDisplayLoading READ isInitialDisplayLoading NOTIFY hasLoadedSnapshotFromStoreChanged)
    /// A start reads the stored image of the list's rows; false once it is read, shown or not.
    Q_PROPERTY(bool readsListImage READ readsListImage NOTIFY readsListImageChanged)

public:
    using SignOutStorage = EmailWorkspaceSignOutStorage;
    using Dependencies = EmailWorkspaceDependencies;

    static inline const QString readyToSyncText = QStringLiteral("Mail is ready. Sync to refresh from Halvic Cloud.");
    static inline const QString connectAccountText =
        QStringLiteral("Connect a mail account in Settings to load Mail and Overview.");
    static inline const QString rulesNotDetachedText =
        QStringLiteral("Saved filters could not be safely detached. They remain on this device for recovery.");
    /// How long the way out waits for the mail changes asked for just before it to be recorded:
    /// the store's writes take milliseconds, and a change queued behind a request already on its
    /// way waits for that answer, which the cloud gives within a few seconds. Longer, and a stuck
    /// disk or network would keep the application alive well after the user quit.
    static constexpr std::chrono::milliseconds commitExitTimeout{5000};

    explicit EmailWorkspaceViewModel(Dependencies dependencies, QObject *parent = nullptr);
    /// Cancels every task the model started (attachment staging excepted) and writes nothing new;
    /// the draft writes already handed over are carried out first (at most
    /// `EmailWorkspaceDrafts::exitWriteTimeout`), and the coroutines that wait for background work
    /// end with the model.
    ~EmailWorkspaceViewModel() override;
    /// For the application's end, once every model is gone: the cloud requests still open end now
    /// (as cancelled, with nobody left to act on the answer), and what waited on them unwinds inside
    /// this call. The event loop never turns again, and a wait left for a later turn would keep its
    /// coroutine frames, and the stores they hold, past the process's end.
    static void endRequestsLeftOpen();

    /// The application's model: the identity's stores, the configured cloud client, an empty
    /// workspace (the initial load fills it) and the authorisation of the current sign-in.
    static std::unique_ptr<EmailWorkspaceViewModel> production(const HalvicAppIdentity &identity,
                                                               QObject *parent = nullptr);

    /// Whether a new model may reach the cloud: with a signed-in session; never while hosted
    /// sign-in is configured but nobody is signed in; otherwise exactly when a cloud client exists.
    static bool initialAuthorization(bool signedIn, bool hostedAuthenticationAvailable, bool hasCloudClient);

    // --- Tracked state; the snapshot, the services, the session and the reporting are the context's,
    // reached through EmailWorkspaceContextAccess. ---
    /// The context's report, as a slot of the model.
    void report(const QString &text) { m_context->report(text); }
    /// The one calendar model of the window; it lives as long as this model.
    EmailCalendarViewModel *calendar() const { return m_calendar; }
    const QSet<QString> &loadingContentMessageIDs() const;

    // --- Snapshot persistence and the way out. ---
    EmailWorkspaceSnapshotWrites &snapshotWrites() const { return *m_snapshotWrites; }
    bool recordMailChangesForExit(std::chrono::milliseconds timeout = commitExitTimeout);

    // --- Initial load. ---
    /// Shows the stored first screen (display only), then loads the whole workspace off the GUI
    /// thread and applies it. Dropped when the owner or the session changes meanwhile.
    QCoro::Task<> loadForInitialDisplay(HalvicAppIdentity identity);
    /// The same on the GUI thread, in one pass; loads even when already loaded.
    void load(const HalvicAppIdentity &identity);
    std::shared_ptr<WorkspaceTask<>> startStoredLoad();
    /// The newest stored threads shown while the whole workspace loads: never saved, counted or
    /// acted on; none once the workspace is loaded.
    const std::optional<EmailWorkspaceFirstScreen> &initialDisplay() const { return m_initialDisplay; }
    void setWholeLoadWaitsForFirstScreen(std::chrono::milliseconds atMost);
    /// Whether a start shows the stored image of the list's rows, every row of the mailbox,
    /// before the loaded ones come (display only, as the first screen's); on by default.
    void setReadsListImage(bool reads);
    /// How long the rows must rest, once the whole list was drawn, before their image is written
    /// for the next start (5 seconds by default).
    void setListImageQuietPeriod(std::chrono::milliseconds quiet);
    /// Whether the list shows the stored image's rows (showsFirstScreenRows() is true then too).
    bool showsListImage() const;
    bool readsListImage() const;
    void applyInitialLoad(const EmailInitialLoadResult &result);
    /// Shows the stored load's whole workspace; the work that waits for its rows waits for them.
    void applyStoredLoad(const EmailInitialLoadResult &result);
    /// Shows the stored first screen, whose rows carry the labels of `connections`.
    void showInitialDisplay(const EmailWorkspaceFirstScreen &display, const QList<EmailBackendAccount> &connections);
    /// Without a display the first screen's rows leave the list at once, unless `keepsRows`: the
    /// loaded workspace then replaces them when its rows are derived.
    void setInitialDisplay(const std::optional<EmailWorkspaceFirstScreen> &display, bool keepsRows = false);

    // --- Live refresh and manual sync: held by EmailWorkspaceLiveRefresh; these forward to it. ---
    void startLiveRefresh(const HalvicAppIdentity &identity);
    void resumeLiveRefresh(const HalvicAppIdentity &identity);
    EmailWorkspaceLiveRefresh &liveRefresh() const { return *m_liveRefresh; }
    void handleLiveConnectionChange(const HalvicAppIdentity &identity);
    QCoro::Task<> installHydrationHandlers();
    std::optional<quint64> hydrationHandlersGeneration() const;
    QCoro::Task<> syncNow(HalvicAppIdentity identity);
    void flushPendingSnapshotWrites();
    void flushPendingSnapshotWritesAndWait();
    bool isSyncing() const;
    void setIsSyncing(bool syncing);
    const EmailLiveSyncStatus &liveSyncStatus() const;
    /// Always notifies.
    void modifyLiveSyncStatus(const std::function<void(EmailLiveSyncStatus &)> &change);

    // --- Local storage status and pruning: held by EmailWorkspaceStorage; these forward to it. ---
    const EmailStorageUsage &storageUsage() const;
    void setStorageUsage(const EmailStorageUsage &usage);
    const EmailLocalStorageReport &localStorageReport() const;
    void setLocalStorageReport(const EmailLocalStorageReport &report);
    void scheduleStorageUsageReload();
    EmailWorkspaceStorage &storage() const { return *m_storage; }

    // --- Recipient suggestions. ---
    // Held by EmailWorkspaceContactSuggestions; these forward to it.
    void rebuildContactSuggestions();
    void scheduleContactSuggestionRefresh(int delayMilliseconds);
    bool isContactSuggestionRefreshPending() const;

    /// Warms, from this device only, the bodies of the focused thread and the first visible ones,
    /// so the first threads a user opens after a load or a sync show at once.
    void preloadSelectedAndVisibleThreads();
    static constexpr int startupPreloadThreadLimit = 12;

    // --- Sign-in, owner activation, sign-out. ---
    void setCloudSessionAuthorized(bool authorized);
    void handleCloudSignInChanged(bool signedIn, const HalvicAppIdentity &identity, bool startsLiveRefresh);
    QCoro::Task<bool> handleCloudSignOut(HalvicAppIdentity identity);
    /// Switches the local stores (rules, database, content sealing) to `owner`, or to none.
    void activateLocalStorageOwner(const std::optional<QString> &owner);
    /// Empties the screen at once and starts the cleanup task, whose result gates the next sign-in.
    void beginCloudSignOutCleanup();
    const std::shared_ptr<WorkspaceTask<bool>> &cloudSignOutCleanupTask() const;
    /// The real removals over the model's stores.
    static SignOutStorage defaultSignOutStorage(const std::shared_ptr<EmailProjectionStore> &store,
                                                const std::shared_ptr<EmailContentStore> &contentStore,
                                                const std::shared_ptr<EmailFeedRuleStore> &ruleStore);
    /// After a failed cleanup: shows the workspace as loaded, with no connections and no rules.
    QCoro::Task<> resetToSignedOutWorkspace(HalvicAppIdentity identity);
    /// Empties what the screen shows of an owner; the loaded flag stays as it is.
    void resetObservedWorkspace();
    void postInboxProjectionShouldRefresh();

    // --- Adoption of actor results and the purge: held by EmailWorkspaceAdoption; these forward to it. ---
    void adoptActorSnapshot(const EmailWorkspaceSnapshot &snapshot,
                            const QList<EmailWorkspaceSnapshotPatch> &patches = {});
    void dropConfirmedArchives(const EmailWorkspaceSnapshot &adopted);
    const std::shared_ptr<WorkspaceTask<>> &actorAdoptionTask() const;
    QCoro::Task<> applyHydratedAccounts(QList<EmailBackendAccount> accounts, quint64 cloudSessionGeneration);
    QCoro::Task<> replaceHydratedMessages(ChunkedList<EmailMessageProjection> messages, quint64 cloudSessionGeneration);
    QCoro::Task<> upsertHydratedMessages(ChunkedList<EmailMessageProjection> messages, quint64 cloudSessionGeneration);
    QCoro::Task<> removeMessages(QStringList ids, quint64 cloudSessionGeneration);
    QCoro::Task<> applySyncActivity(EmailBackendSyncActivity activity, quint64 cloudSessionGeneration);
    EmailBackendHydrationHandlers makeHydrationHandlers(quint64 generation);
    QCoro::Task<bool> purgeDataForDisconnectedAccounts(bool allowPurgeToEmpty, std::optional<quint64> generation);
    void repairAccountFilter(const QSet<QString> &connected);

    // --- Recorded operations and the operations history. ---
    // Held by EmailWorkspaceRecordedOperations; these forward to it.
    EmailWorkspaceRecordedOperations &recordedOperations() const { return *m_recordedOperations; }
    QCoro::Task<> refreshMailCommands(bool resettingPaging);
    QCoro::Task<> refreshMailCommandStatus(QString id, bool reconcilingSend);
    QCoro::Task<> undoArchiveCommand(QString id);
    void retryTurnedAwayOperationsSoon();

    // Thread list, derivation and mail actions
    EmailLocalActionOverlayCoordinator *localActionOverlayCoordinator() const
    {
        return m_localActionOverlayCoordinator;
    }
    EmailArchiveCoordinator *archiveCoordinator() const { return m_archiveCoordinator; }
    // The rows are held by EmailWorkspaceThreadList and the direction by EmailWorkspaceFocus; these forward to them.
    EmailThreadRowListModel *threadRows() const;
    const EmailAllMailDerivationResult &allMailRows() const;
    void setAllMailRows(EmailAllMailDerivationResult rows);
    int lastThreadNavigationDirection() const;
    void setLastThreadNavigationDirection(int direction);
    QSet<QString> pendingArchiveThreadIDs() const;
    QSet<QString> pendingLocalActionThreadIDs() const;
    QSet<QString> locallyArchivedThreadIDs() const { return m_archiveCoordinator->confirmedThreadIDs(); }

    // Held by EmailWorkspaceThreadList; these forward to it.
    const FilteredThreadsCache &currentFilteredThreadsCache();
    const EmailMailboxInteractionIndex &currentMailboxInteractionIndex();
    const AllMailRowMetadataCache &currentAllMailRowMetadataCache();
    EmailThreadRowMetadata rowMetadata(const EmailThreadProjection &thread);
    bool hasRowMetadataBuild() const;
    QStringList visibleThreadIDs();
    QStringList visibleFilteredThreadOrder(const std::optional<QStringList> &rendered);
    std::optional<EmailThreadProjection> threadProjection(const std::optional<QString> &id);
    EmailVisibleThreadActionContext visibleThreadActionContext(const QList<EmailThreadRowModel> &rows,
                                                               const std::optional<QStringList> &renderedThreadIDs,
                                                               ThreadActionFocusPreference focusPreference) const;
    void scheduleAllMailDerivation(int debounceMilliseconds);
    void cancelAllMailDerivation();
    bool isDerivingAllMail() const;
    quint64 snapshotRevision() const;
    bool showsFirstScreenRows() const;
    void firstScreenShown();
    void setDeferredWorkWaitsForWholeList(std::chrono::milliseconds atMost);
    void setWebViewsWaitForWholeList(std::chrono::milliseconds atMost);
    bool holdsWebViews() const;
    bool awaitsWholeListFrame() const;
    void wholeListShown();

    // Focus and selection: held by EmailWorkspaceFocus; these forward to it.
    void updateFocusFromSelection();
    void selectAdjacentThread(const QStringList &renderedThreadIDs, int direction, bool extendingSelection);
    void selectAdjacentThread(int direction, bool extending);
    void focusThread(const QString &id, bool selecting, bool preload);
    void toggleFocusedThreadSelection();
    void clearSelection();
    std::optional<EmailThreadProjection> selectedThread();
    ChunkedList<EmailThreadProjection> selectedThreads();
    void selectAllFromFocused(const QStringList &renderedIDs);
    void selectAllVisible(const QStringList &renderedIDs);
    void repairFocus(const std::optional<QString> &fallback);
    std::optional<Date> rapidThreadNavigationUntil() const;
    void setRapidThreadNavigationUntil(std::optional<Date> until);

    // Mail actions: held by EmailWorkspaceMailActions; these forward to it.
    EmailWorkspaceMailActions &mailActions() const { return *m_mailActions; }
    const EmailUndoStack &undoStack() const;
    /// Set by the stored load and the adoption of a replaced workspace; cleared at sign-out.
    bool hasLoadedSnapshotFromStore() const { return m_hasLoadedSnapshotFromStore; }
    void setHasLoadedSnapshotFromStore(bool loaded);
    bool isInitialDisplayLoading() const { return !m_hasLoadedSnapshotFromStore; }
    /// The saved filters of the owner, read at the load and cleared at sign-out.
    const QList<EmailFeedGroupRule> &customFeedRules() const { return m_customFeedRules; }
    void setCustomFeedRules(const QList<EmailFeedGroupRule> &rules);
    bool canUndoLastAction() const;
    bool perform(MailMessageAction action, const EmailVisibleThreadActionContext &context);
    bool perform(MailMessageAction action, const ChunkedList<EmailThreadProjection> &threads,
                 const std::optional<QStringList> &renderedThreadIDs, ThreadActionFocusPreference preference);
    QCoro::Task<> undoLastAction();
    /// The screen's reload of the operations history, run as a task of the model.
    void startMailCommandsRefresh();
    /// `undoLastAction()` run as a task of the model, for the screen's key, the menu and the toast's
    /// button; it first waits for the read, flag and mailbox changes still on their way to the cloud.
    void startUndoLastAction();

    // Commands, focus requests and opening a thread: held by EmailWorkspaceCommands; these forward to it.
    void handle(EmailAppCommand command, const HalvicAppIdentity &identity);
    void requestSearchFocus();
    void openThread(const EmailThreadProjection &thread);
    const QList<std::shared_ptr<WorkspaceTask<>>> &commandTasks() const;
    int searchFocusRequest() const;
    void setSearchFocusRequest(int request);
    int commandFocusRequest() const;
    int allMailSearchFocusHandledRequest() const;
    void setAllMailSearchFocusHandledRequest(int request);
    /// Always notifies.
    void modifyAllMailSearchFocusHandledRequest(const std::function<void(int &)> &change);
    int allMailCommandFocusHandledRequest() const;
    void setAllMailCommandFocusHandledRequest(int request);
    bool allMailSearchIsFocused() const;
    void setAllMailSearchIsFocused(bool focused);

    // The mail actions' state.
    /// The sign-out steps of the list and its actions: commit chains cancelled and forgotten, the
    /// overlay and pending requests emptied, the archive state reset, the caches dropped.
    void resetMailActionState();

    // Reading: content, provider search, accounts, attachments
    // --- Message bodies: the cache, the stored read and the cloud fetch. ---
    // Held by EmailWorkspaceMessageBodies; these forward to it.
    const QHash<QString, EmailMessageContent> &messageContents() const;
    const QHash<QString, EmailContentCacheStatus> &contentCacheStatuses() const;
    int messageContentRevision() const;
    EmailContentPreloadCoordinator &preloadCoordinator();
    void applyMessageContent(const EmailMessageContent &content, const EmailContentCacheStatus &status);
    bool messageNeedsContent(const EmailMessageProjection &message);
    QCoro::Task<> loadStoredMessageContents(EmailContentPreloadRequest request,
                                            ChunkedList<EmailMessageProjection> candidates,
                                            CancellationToken token = {});
    std::shared_ptr<WorkspaceTask<std::optional<EmailMessageContent>>>
    contentFetchTask(const EmailMessageProjection &message, bool userInitiated);
    void refreshMessageContents(const ChunkedList<EmailMessageProjection> &messages);
    void startContentWarmup(EmailContentPreloadRequest::Source source,
                            const ChunkedList<EmailMessageProjection> &messages, bool allowProviderFetch,
                            bool reportsErrors);
    /// Warms the bodies of the inbox threads of the snapshot.
    void preloadInboxContent();

    // --- Attachments. ---
    // Held by EmailWorkspaceReading with the provider search and the content for display; these forward to it.
    EmailWorkspaceReading &reading() const { return *m_reading; }
    QCoro::Task<> downloadAttachment(EmailAttachmentProjection attachment, EmailMessageProjection message);
    QCoro::Task<> importCalendarInvite(EmailAttachmentProjection attachment, EmailMessageProjection message);
    const EmailDownloadFolder &downloadFolder() const;
    Q_INVOKABLE bool openConfirmedAttachment(const QUrl &file);
    Q_INVOKABLE void declineAttachment(const QUrl &file);

    // --- Provider search. ---
    const EmailProviderSearchState &providerSearch() const;
    void refreshProviderSearch(int debounceMilliseconds);
    void loadMoreProviderSearchResults();
    void selectProviderSearchResult(const std::optional<MailSearchResult> &result);

    // --- Account health and badges, the account scope and mailbox, the account lookups. ---
    const std::optional<QString> &activeReconnectAccountID() const { return m_activeReconnectAccountID; }
    void setActiveReconnectAccountID(const std::optional<QString> &id);
    // Held by EmailWorkspaceAccounts; these forward to it.
    static bool isReconnectMessage(const std::optional<QString> &message);
    bool hasProviderSyncIssues() const;
    QString providerSyncBadgeText() const;
    QString syncSummary() const;
    std::optional<EmailReconnectIssue> reconnectIssue(const std::optional<QString> &message,
                                                      const std::optional<QString> &relatedAccountID,
                                                      std::optional<MailProvider> provider) const;
    QCoro::Task<> openIntegrationsSettings();
    QCoro::Task<> openReconnectIssue(EmailReconnectIssue, HalvicAppIdentity) { return openIntegrationsSettings(); }
    int unreadInboxCount(const QSet<QString> &scope) const;
    int unreadInboxCount(const QString &accountID) const { return unreadInboxCount(QSet<QString>{accountID}); }
    int unreadMailBadgeCount() const;
    int navigationBadgeCount(EmailDestination to) const;
    bool isAccountInInboxScope(const QString &id) const;
    QString inboxScopeTitle() const;
    void setInboxAccountScope(const QSet<QString> &ids);
    void toggleInboxAccountScope(const QString &id);
    void selectMailbox(EmailMailboxFilter filter);
    QString accountLabel(const QString &accountID) const;
    static QString accountLabel(const EmailBackendAccount &account);
    QString accountColorCode(const QString &accountID) const;
    static bool compositionAccountPrecedes(const EmailBackendAccount &x, const EmailBackendAccount &y,
                                           const std::optional<QString> &preferredAccountID);
    QList<EmailBackendAccount> sendCapableCompositionAccounts(const std::optional<QString> &currentAccountID) const;
    static QString displayName(const EmailBackendAccount &account);
    std::optional<EmailBackendAccount> defaultCompositionAccount() const;

    // --- Content for display. ---
    /// A thread's messages as the list holds them: from the All Mail rows, else from the
    /// mailbox index (oldest first), else none.
    ChunkedList<EmailMessageProjection> messages(const EmailThreadProjection &thread);
    /// The messages of the threads, those the rows hold first, then the others in the given order.
    ChunkedList<EmailMessageProjection> messages(const QStringList &threadIDs);
    /// Loads the thread's bodies from memory, the store or the cloud; failures are reported.
    QCoro::Task<> loadContent(EmailThreadProjection thread);
    void preloadAroundFocusedThread(int direction);
    void refreshSelectedThreadRenderDocument(const EmailThreadProjection &thread,
                                             const ChunkedList<EmailMessageProjection> &messages,
                                             const QSet<QString> &loadingMessageIDs);
    void refreshThreadPreloadDocuments(bool oldestFirst);
    void autoMarkReadOnDisplay(const QString &threadID);
    void warmCachedContentForCurrentMailbox() { preloadCurrentMailboxContent(); }
    void preloadMailboxContent(int delayMilliseconds);
    void preloadCurrentMailboxContent();
    const std::optional<EmailThreadRenderDocument> &selectedThreadRenderDocument() const;
    const QList<EmailThreadRenderDocument> &threadPreloadRenderDocuments() const;
    static inline const QString threadMessageDisplayOrderKey =
        QStringLiteral("halvic.email.thread.messageDisplayOrder");
    /// The stored display order of a thread's messages as it is; empty when unset.
    QString threadMessageDisplayOrderValue() const;

    // Compose and send
    /// What a backup restore gave back: every restored draft and how many stored drafts it kept.
    using DraftRestoreResult = EmailDraftRestoreResult;
    EmailWorkspaceDrafts &drafts() const { return *m_drafts; }
    EmailWorkspaceDraftFiles &draftFiles() const { return *m_draftFiles; }
    EmailWorkspaceSending &sending() const { return *m_sending; }
    EmailWorkspaceSession &session() const { return *m_session; }

    // --- Drafts of the snapshot and their persistence, their editors and edits, compose entry points. ---
    // Held by EmailWorkspaceDrafts; these forward to it.
    std::optional<EmailDraftWorkItem> draft(const QString &id) const;
    std::optional<EmailDraftWorkItem> selectedDraft() const;
    const std::optional<QString> &selectedDraftID() const;
    void setSelectedDraftID(const std::optional<QString> &id);
    QString selectedDraftIDText() const;
    void setSelectedDraftIDText(const QString &id);
    void upsertDraft(const EmailDraftWorkItem &draft);
    QUuid registerDraftEditor(std::function<void()> flush);
    void unregisterDraftEditor(const QUuid &id);
    bool isDraftEditorCurrent(const QUuid &id) const;
    bool isDraftEditorCurrent(const std::optional<QUuid> &id) const;
    /// Waits at most the drafts' own time for the way out.
    bool flushDraftsForExit();
    bool flushDraftsForExit(std::chrono::milliseconds timeout);
    std::optional<std::function<bool()>> draftEditorOwnership() const;
    void updateDraft(const QString &id, const QStringList &to, const QStringList &cc, const QStringList &bcc,
                     const QString &subject, const QString &plainText, const std::optional<QString> &htmlBody);
    void approveDraft(const QString &id);
    void rejectDraft(const QString &id);
    void removeAttachment(const QString &draftID, const QString &attachmentID);
    bool updateDraftSendingAccount(const QString &id, const QString &accountId);
    QCoro::Task<MailDraftItem> fetchPreparedDraft(QString id);
    Q_INVOKABLE void composeNewMessage();
    void compose(EmailCompositionKind kind, const EmailThreadProjection &thread);
    void openPreparedDraft(const MailDraftItem &item);

    // --- Editors and edits. ---
    QList<EmailContactSuggestion> contactSuggestions(const QString &text, qsizetype limit) const;
    const EmailContactSuggestionIndex &contactSuggestionIndex() const;

    // --- Attachment staging. ---
    // Held by EmailWorkspaceDraftFiles with the export and restore; these forward to it.
    void attachFiles(const QString &draftID, const QList<QUrl> &urls);

    // --- Sending. ---
    // Held by EmailWorkspaceSending; these forward to it.
    QCoro::Task<bool> sendDraft(QString id);
    QCoro::Task<> loadSendEntry(QString draftID);
    void recoverInterruptedSends();

    // --- Send status, new attempts, provider-draft discard. ---
    QCoro::Task<> checkSendStatus(QString draftID);
    bool isSendBlockedByJournal(const EmailDraftWorkItem &draft) const;
    QCoro::Task<> prepareSendRetry(QString draftID);
    QCoro::Task<EmailDraftDiscardReview> prepareDiscardReview(QString draftID);
    bool isDiscardReviewCurrent(const EmailDraftDiscardReview &review) const;
    QCoro::Task<> confirmDraftDiscard(EmailDraftDiscardReview review);

    // --- Draft export and restore. ---
    QCoro::Task<EmailDraftExportDocument> prepareDraftExport(bool includesAttachments);
    QCoro::Task<DraftRestoreResult> restoreDraftBackup(QUrl url);
    /// Renewed when the authorisation or the storage owner changes.
    const QUuid &draftExportRevision() const;
    void setOpenDraftsSaver(std::function<void()> saver);

    // Screens and commands
    /// Shows `snapshot` as the whole workspace of the one account `connection`, as a finished
    /// load would, without reading the stores: the synthetic mailbox of performance runs.
    void showPerformanceFixture(const EmailWorkspaceSnapshot &snapshot, const EmailBackendAccount &connection);
    /// A model for the synthetic mailbox: stores of no owner inside `folder`, settings in
    /// `defaults`, no cloud; the caller keeps both and removes the folder when done.
    static std::unique_ptr<EmailWorkspaceViewModel> performanceFixture(UserDefaults &defaults, const QString &folder,
                                                                       QObject *parent = nullptr);

Q_SIGNALS:
    void hasLoadedSnapshotFromStoreChanged();
    void customFeedRulesChanged();
    void cachedConnectionsChanged();
    void localStorageReportChanged();
    void statusMessageChanged();
    void statusToastEventChanged();
    void lastErrorMessageChanged();
    void isOfflineChanged();
    void snapshotChanged();
    /// Every assignment of the snapshot, equal or not.
    void snapshotWritten();
    void loadingContentMessageIDsChanged();
    void initialDisplayChanged();
    /// The first screen's rows came onto the list, changed with the filters, or left it.
    void firstScreenRowsChanged();
    /// firstScreenShown() was called.
    void firstScreenWasShown();
    /// readsListImage() changed.
    void readsListImageChanged();
    /// The list's image was written for the next start (true), or there was none to write.
    void listImageWritten(bool written);
    /// The work held for the whole list's frame (setDeferredWorkWaitsForWholeList) was started.
    void deferredWorkStarted();
    void webViewsHoldChanged();
    /// The authorisation was granted or withdrawn; work of the earlier generation is stale.
    void cloudSessionAuthorizationChanged();
    void isSyncingChanged();
    void liveSyncStatusChanged();

    // Thread list, derivation and mail actions
    void allMailRowsChanged();
    void undoStackChanged();
    void lastThreadNavigationDirectionChanged();
    /// A focus move settled on `threadID` (empty: none): content for it and its neighbours may warm.
    void focusedThreadWarmupRequested(const QString &threadID, int direction);
    void searchFocusRequestChanged();
    void commandFocusRequestChanged();
    void allMailSearchFocusHandledRequestChanged();
    void allMailCommandFocusHandledRequestChanged();
    void allMailSearchIsFocusedChanged();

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
    void selectedDraftIDChanged();
    void draftExportRevisionChanged();

private:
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

    QList<EmailFeedGroupRule> m_customFeedRules;
    bool m_hasLoadedSnapshotFromStore = false;
    void cancelTasks();
    // The constructor's steps.
    /// The context's signals go out as the model's too, and its snapshot keeps the drafts' say.
    void connectContext();
    /// The live refresh's values go out as the model's, and it learns when the stored workspace is on screen.
    void connectLiveRefresh();
    /// What the adoption asks of the model's own state and of the later rooms.
    void connectAdoption();
    /// The mail actions' undo stack notifies as the model's, and the snapshots and rows they hand
    /// over are adopted and shown.
    void connectMailActions();
    void initServices(Dependencies &dependencies);
    /// The drafts rooms' signals go out as the model's, and the sends get the status refresh and
    /// the pull's readying of the rooms after them.
    void connectDraftRooms();
    /// `given` with each empty removal the real store's, the download folder's files among them.
    EmailWorkspaceSignOutStorage completeSignOutStorage(EmailWorkspaceSignOutStorage given) const;
    void loadSnapshotDuringConstruction();
    void connectWorkspaceActor();
    /// The sign-out's first step: the tasks of the ending session cancelled, for the cleanup to wait for.
    QList<std::shared_ptr<WorkspaceTaskBase>> takeTasksForSignOut();
    /// What the screen and the settings hold of the signed-out owner, emptied.
    void clearSignedOutState();

    // The rooms (EmailWorkspace<Room> below) each hold the context and the siblings they call: made
    // after the context, each is there for every member.

    // Session and tasks.
    /// This room and the storage, the focus and the bodies below are made in the constructor, whose
    /// file alone needs their headers; the others where they are declared, all in this order.
    std::unique_ptr<EmailWorkspaceSnapshotWrites> m_snapshotWrites;
    /// Made early: it needs the context alone, and the adoption below takes it.
    EmailWorkspaceContactSuggestions *m_contactSuggestions;
    std::optional<EmailWorkspaceFirstScreen> m_initialDisplay;
    std::unique_ptr<EmailWorkspaceStorage> m_storage;

    // Thread list, derivation and mail actions
    ChunkedList<EmailMessageProjection> threadMessages(const EmailThreadProjection &thread);

    EmailLocalActionOverlayCoordinator *m_localActionOverlayCoordinator = new EmailLocalActionOverlayCoordinator(this);
    EmailArchiveCoordinator *m_archiveCoordinator = new EmailArchiveCoordinator({}, this);
    /// Made in the constructor, after the coordinators and the first screen it reads; it and the
    /// focus and commands below have their headers included by the model's files that call them.
    std::unique_ptr<EmailWorkspaceThreadList> m_threadList;
    std::unique_ptr<EmailWorkspaceFocus> m_focus;
    /// Holds references to the storage, the list, the focus, the overlay and the list's rows, made
    /// before it; made in the constructor.
    std::unique_ptr<EmailWorkspaceMailActions> m_mailActions;
    /// Holds references to the storage, the snapshot writes, the focus, the suggestions and the
    /// list's coordinators; made in the constructor after them, before the bodies that take it.
    std::unique_ptr<EmailWorkspaceAdoption> m_adoption;
    /// The thread list's and the focus's signals go out as the model's too.
    void connectListRooms();

    // Reading: content, provider search, accounts, attachments
    void initReading();
    void cancelReadingTasks();
    void resetReadingForSignOut();
    std::unique_ptr<EmailWorkspaceMessageBodies> m_messageBodies;
    /// The provider search, the received attachments and the content for display; made like the
    /// bodies, after the list, the focus and the mail actions it calls.
    std::unique_ptr<EmailWorkspaceReading> m_reading;
    EmailCalendarViewModel *m_calendar = nullptr;
    void initCalendar(std::shared_ptr<SystemCalendarStore> store);
    void handMailToCalendar();
    std::optional<QString> m_activeReconnectAccountID;

    // Compose and send
    void cancelContactSuggestionRefresh();
    /// Asks the drafts and the sends, made after it, through the hooks the model hands it.
    std::unique_ptr<EmailWorkspaceRecordedOperations> m_recordedOperations;
    /// Holds references to the thread list, the reading room and the recorded operations; made
    /// in the constructor after them.
    std::unique_ptr<EmailWorkspaceAccounts> m_accounts;
    /// The drafts, their files and their sends, in this order, each holding the ones before it;
    /// made in the constructor, after the storage the drafts hold.
    std::unique_ptr<EmailWorkspaceDrafts> m_drafts;
    std::unique_ptr<EmailWorkspaceDraftFiles> m_draftFiles;
    std::unique_ptr<EmailWorkspaceSending> m_sending;
    /// Holds references to the suggestions, the storage, the focus and the adoption; made in the
    /// constructor after them.
    std::unique_ptr<EmailWorkspaceLiveRefresh> m_liveRefresh;
    /// Holds the thread list, the adoption, the live refresh and the drafts, whose kept drafts its
    /// sign-out cleanup writes; reaches the model's own state through the hooks it is handed.
    std::unique_ptr<EmailWorkspaceSession> m_session;
    void connectSession();
    /// Made last, in the constructor: it calls the rooms above.
    std::unique_ptr<EmailWorkspaceCommands> m_commands;
};

} // namespace halvic
