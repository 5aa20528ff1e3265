#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceActor.h"
#include "WorkspaceLogging.h"
#include "app-core/identity/HalvicAppIdentity.h"
#include "core/drafts/EmailDraftCoordinator.h"
#include "core/drafts/EmailDraftPersistenceQueue.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/session/EmailBackendHydrationCoordinator.h"
#include "core/session/EmailCloudAuth.h"
#include "core/session/EmailLiveSyncSettings.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailFeedRuleStore.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailProjectionStore.h"
#include "core/store/EmailStorageHelpers.h"
#include "foundation/UserDefaults.h"
#include "calendar/EdsCalendarStore.h"
#include "keychain/SecretServiceKeychain.h"

#include <QtGui/QDesktopServices>
#include <QtNetwork/QNetworkInformation>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

QCoro::Task<std::pair<EmailMailCommandEntry, EmailMailCommandsViewModel::AppliedReceipt>>
receiptThroughActor(EmailWorkspaceActor *actor, EmailMailCommandEntry entry, EmailOverviewCacheSession session)
{
    EmailWorkspaceActor::ReceiptOutcome outcome = co_await actor->applyMailCommandReceipt(entry, session);
    co_return std::pair{
        std::move(outcome.entry),
        EmailMailCommandsViewModel::AppliedReceipt{std::move(outcome.snapshot), std::move(outcome.patch)}};
}

const QString projectionWorkspaceId = u"personal-inbox-zovo-v1"_s;
const QString contentWorkspaceId = u"personal-inbox"_s;

double savedPollInterval(const UserDefaults &defaults)
{
    return static_cast<double>(EmailLiveSyncSettings::load(defaults).pollIntervalSeconds);
}

} // namespace

EmailWorkspaceViewModel::EmailWorkspaceViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_selection(new EmailSelectionCoordinator(this))
    , m_store(std::move(dependencies.store))
    , m_contentStore(std::move(dependencies.contentStore))
    , m_ruleStore(std::move(dependencies.ruleStore))
    , m_cloudClient(std::move(dependencies.cloudClient))
    , m_defaults(dependencies.defaults)
    , m_accountStore(dependencies.accountStore)
    , m_accountColorStore(dependencies.accountColorStore)
{
    m_liveSyncStatus.statusMessage = initialLiveSyncStatusMessage;
    m_mailCommands = new EmailMailCommandsViewModel(m_cloudClient, m_store, this);
    initServices(dependencies);
    m_calendarInviteImporter = std::move(dependencies.calendarInviteImporter);
    initCalendar(std::move(dependencies.calendarStore));
    if (dependencies.downloadFolder)
        m_reading->setDownloadFolder(*dependencies.downloadFolder);
    m_session->setSignOutStorage(completeSignOutStorage(std::move(dependencies.signOutStorage)));
    initReading();
    if (dependencies.loadsSnapshotImmediately)
        loadSnapshotDuringConstruction();
    else
        m_snapshot = EmailProjectionStore::emptySnapshot();
    m_liveSyncStatus.pollInterval = savedPollInterval(*m_defaults);
    m_localStorageReport = m_storage->buildReport();
    m_workspaceActor = std::make_unique<EmailWorkspaceActor>(m_snapshot, m_store);
    if (dependencies.loadsSnapshotImmediately) {
        rebuildContactSuggestions();
        m_hasLoadedSnapshotFromStore = true;
    }
    connectWorkspaceActor();
    connectRecordedOperations();
}

void EmailWorkspaceViewModel::initServices(Dependencies &dependencies)
{
    m_hydrationCoordinator = std::move(dependencies.hydrationCoordinator);
    if (!m_hydrationCoordinator && m_cloudClient) {
        m_hydrationCoordinator = std::make_unique<EmailBackendHydrationCoordinator>(
            *m_cloudClient, *m_defaults, EmailLiveSyncSettings::load(*m_defaults).pollIntervalSeconds);
    }

    m_inboxScopeStore = dependencies.inboxScopeStore ? std::move(dependencies.inboxScopeStore)
                                                     : std::optional<EmailInboxScopeStore>(std::in_place, *m_defaults);
    m_selection->setSelectedAccountFilterIDs(m_inboxScopeStore->load());
    m_cloudSessionIsAuthorized = dependencies.cloudSessionIsAuthorized;
    m_attachmentFileOpener = dependencies.attachmentFileOpener
        ? std::move(dependencies.attachmentFileOpener)
        : std::function<bool(const QUrl &)>([](const QUrl &url) { return QDesktopServices::openUrl(url); });
    std::shared_ptr<EmailDraftPersistenceQueue> draftQueue = dependencies.draftPersistenceQueue
        ? dependencies.draftPersistenceQueue
        : std::make_shared<EmailDraftPersistenceQueue>();
    m_draftCoordinator = std::make_unique<EmailDraftCoordinator>(EmailDraftService(), std::move(draftQueue),
                                                                 dependencies.persistsDraftsAsynchronously);
    m_runsStartupMaintenance = dependencies.runsStartupMaintenance;
    m_isTrialMailbox = dependencies.isTrialMailbox;
    m_isUnderTest = dependencies.isUnderTest;
}

EmailWorkspaceSignOutStorage EmailWorkspaceViewModel::completeSignOutStorage(EmailWorkspaceSignOutStorage given) const
{
    const SignOutStorage defaults = defaultSignOutStorage(m_store, m_contentStore, m_ruleStore);
    const bool removesOwnDownloads = !given.removeDownloads;
    const auto orDefault = [](auto &step, const auto &fallback) {
        if (!step)
            step = fallback;
    };
    orDefault(given.purgeCloudIdentityCache, defaults.purgeCloudIdentityCache);
    orDefault(given.removeContent, defaults.removeContent);
    orDefault(given.removeDownloads, defaults.removeDownloads);
    orDefault(given.deactivateRules, defaults.deactivateRules);
    orDefault(given.removeFile, defaults.removeFile);
    if (removesOwnDownloads) {
        // Opened attachments live in the download folder too: they go at sign-out with the rest.
        given.removeDownloads = [stored = given.removeDownloads, folder = downloadFolder()] {
            stored();
            folder.removeAll();
        };
    }
    return given;
}

void EmailWorkspaceViewModel::loadSnapshotDuringConstruction()
{
    m_customFeedRules = m_ruleStore->loadCustomRules();
    m_cachedConnections = m_accountColorStore.applyingColors(m_accountStore.load());
    m_snapshot = m_store->loadSnapshot(false);
    m_storageUsage.snapshotBytes = m_store->snapshotDataSize(false);
    m_storageUsage.messageCount = m_snapshot.messages.size();
    m_storageUsage.threadCount = m_snapshot.threads.size();
    m_storageUsage.draftCount = m_snapshot.drafts.size();
}

void EmailWorkspaceViewModel::connectWorkspaceActor()
{
    // The model's end also ends a coroutine that still waits on the actor.
    m_workspaceActor->setBackgroundWork(m_backgroundWork);
    // Receipts go through the actor, which hands its copy of the workspace to the store for the
    // change; applied beside it they would find the store's lists shared and copy them whole.
    // The commands model is a child of this one, so it never calls this after the actor went.
    m_mailCommands->setReceiptApplier([this](EmailMailCommandEntry entry, EmailOverviewCacheSession session) {
        return receiptThroughActor(m_workspaceActor.get(), std::move(entry), std::move(session));
    });
}

void EmailWorkspaceViewModel::connectRecordedOperations()
{
    // What an earlier process or session left in the journal goes out once the session, the
    // stored workspace and the connections are there (at start, at sign-in, back online).
    const auto resume = [this] { scheduleRecordedOperations(); };
    connect(this, &EmailWorkspaceViewModel::cloudSessionAuthorizationChanged, this, resume);
    connect(this, &EmailWorkspaceViewModel::hasLoadedSnapshotFromStoreChanged, this, resume);
    connect(this, &EmailWorkspaceViewModel::cachedConnectionsChanged, this, resume);
    connect(this, &EmailWorkspaceViewModel::isOfflineChanged, this, resume);
    // Back online, or the realtime stream open again: what the cloud turned away goes out again.
    connect(this, &EmailWorkspaceViewModel::isOfflineChanged, this, [this] {
        if (!m_isOffline)
            retryTurnedAwayOperationsSoon();
    });
    if (m_hydrationCoordinator)
        connect(m_hydrationCoordinator.get(), &EmailBackendHydrationCoordinator::realtimeStreamOpened, this,
                &EmailWorkspaceViewModel::retryTurnedAwayOperationsSoon);
    QMetaObject::invokeMethod(this, resume, Qt::QueuedConnection);
}

EmailWorkspaceViewModel::~EmailWorkspaceViewModel()
{
    cancelTasks();
    // A draft write runs on a thread of its own: it ends before the stores it writes to can go, and
    // before the process that quits tears down the crypto and database libraries under it.
    if (!m_draftCoordinator->persistenceQueue()->waitForDone(draftWriteExitTimeout))
        qCWarning(lcWorkspace, "a draft write still ran when the mail workspace closed");
}

void EmailWorkspaceViewModel::cancelTasks()
{
    cancelReadingTasks();
    m_session->cancelTasks();
    // Only the newest link of the write chain is cancelled: earlier writes still run to their end.
    if (m_snapshotPersistenceTail)
        m_snapshotPersistenceTail->cancel();
}

std::unique_ptr<EmailWorkspaceViewModel> EmailWorkspaceViewModel::production(const HalvicAppIdentity &identity,
                                                                             QObject *parent)
{
    UserDefaults &defaults = UserDefaults::standard();
    Dependencies dependencies(defaults);
    auto keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<SecretServiceKeychain>());
    dependencies.store = EmailProjectionStore::sharedWorkspace(identity, projectionWorkspaceId, &defaults, keys);
    dependencies.cloudClient = HalvicMailCloudClient::configuredFromEnvironment(
        []() -> QCoro::Task<std::optional<QString>> { co_return EmailCloudAuth::generationTenantKey(); });
    dependencies.contentStore =
        std::make_shared<EmailContentStore>(std::nullopt, identity, contentWorkspaceId, std::nullopt, true);
    dependencies.ruleStore = EmailFeedRuleStore::sharedWorkspace(identity, projectionWorkspaceId, &defaults);
    dependencies.cloudSessionIsAuthorized = initialAuthorization(
        EmailCloudAuth::currentState().isSignedIn, EmailCloudAuth::isAvailable(), dependencies.cloudClient.has_value());
    dependencies.persistsDraftsAsynchronously = true;
    dependencies.runsStartupMaintenance = true;
    dependencies.loadsSnapshotImmediately = false;
    // The calendars the user already has on the desktop; nothing is opened until the calendar is.
    dependencies.calendarStore = std::make_shared<EdsCalendarStore>();
    auto model = std::make_unique<EmailWorkspaceViewModel>(std::move(dependencies), parent);
    // The desktop's word that the network is back, where it gives one.
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        EmailWorkspaceViewModel *followed = model.get();
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, followed,
                [followed](QNetworkInformation::Reachability reachability) {
                    if (reachability == QNetworkInformation::Reachability::Online)
                        followed->retryTurnedAwayOperationsSoon();
                });
    }
    return model;
}

bool EmailWorkspaceViewModel::initialAuthorization(bool signedIn, bool hostedAuthenticationAvailable,
                                                   bool hasCloudClient)
{
    if (signedIn)
        return true;
    if (hostedAuthenticationAvailable)
        return false;
    return hasCloudClient;
}

ChunkedList<EmailMessageProjection>
EmailWorkspaceViewModel::newestMessages(const ChunkedList<EmailMessageProjection> &messages, qsizetype limit)
{
    if (messages.size() <= limit)
        return messages;
    // Ordered by pointer, then copied: a large mailbox is never copied whole for a few hundred.
    QList<const EmailMessageProjection *> order;
    order.reserve(messages.size());
    for (const EmailMessageProjection &message : messages)
        order.append(&message);
    const auto newerFirst = [](const EmailMessageProjection *a, const EmailMessageProjection *b) {
        if (a->receivedAt != b->receivedAt)
            return a->receivedAt > b->receivedAt;
        return a->id < b->id;
    };
    const qsizetype count = std::max<qsizetype>(limit, 0);
    std::partial_sort(order.begin(), order.begin() + count, order.end(), newerFirst);
    ChunkedList<EmailMessageProjection> newest;
    newest.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        newest.append(*order.at(i));
    return newest;
}

// --- Tracked state. ---

void EmailWorkspaceViewModel::setSnapshot(const EmailWorkspaceSnapshot &snapshot)
{
    if (const std::optional<EmailWorkspaceSnapshot> kept = keepingDraftsAheadOfStore(snapshot))
        takeSnapshot(*kept);
    else
        takeSnapshot(snapshot);
}

void EmailWorkspaceViewModel::takeSnapshot(const EmailWorkspaceSnapshot &snapshot)
{
    setIfChanged(m_snapshot, snapshot, &EmailWorkspaceViewModel::snapshotChanged);
    Q_EMIT snapshotWritten();
}

std::optional<EmailWorkspaceSnapshot>
EmailWorkspaceViewModel::keepingDraftsAheadOfStore(const EmailWorkspaceSnapshot &snapshot)
{
    if (m_draftsAheadOfStore.isEmpty())
        return std::nullopt;
    const std::optional<EmailOverviewCacheSession> session = activeOwnerSession();
    std::optional<EmailWorkspaceSnapshot> kept;
    for (auto it = m_draftsAheadOfStore.begin(); it != m_draftsAheadOfStore.end();) {
        const auto &[changed, changedIn] = it.value();
        // A draft of another sign-in never reaches this one's screen.
        if (changedIn != session) {
            it = m_draftsAheadOfStore.erase(it);
            continue;
        }
        const QList<EmailDraftWorkItem> &drafts = kept ? kept->drafts : snapshot.drafts;
        const auto found = std::find_if(drafts.cbegin(), drafts.cend(),
                                        [&changed](const EmailDraftWorkItem &draft) { return draft.id == changed.id; });
        // The store has caught up: its version is this one or came after it. At the same time
        // the screen's stays, as the store's own rule lets the later write of that time win.
        if (found != drafts.cend() && (found->updatedAt > changed.updatedAt || *found == changed)) {
            it = m_draftsAheadOfStore.erase(it);
            continue;
        }
        if (!kept)
            kept = snapshot;
        const qsizetype position = found == drafts.cend() ? -1 : qsizetype(found - drafts.cbegin());
        if (position < 0)
            kept->drafts.append(changed);
        else
            kept->drafts[position] = changed;
        ++it;
    }
    return kept;
}

void EmailWorkspaceViewModel::setSnapshot(const EmailWorkspaceSnapshot &snapshot,
                                          const std::optional<EmailWorkspaceSnapshotPatch> &patch)
{
    setSnapshot(snapshot, patch ? QList<EmailWorkspaceSnapshotPatch>{*patch} : QList<EmailWorkspaceSnapshotPatch>());
}

void EmailWorkspaceViewModel::setSnapshot(const EmailWorkspaceSnapshot &given,
                                          const QList<EmailWorkspaceSnapshotPatch> &patches)
{
    // Taking the store's lists leaves them shared with the screen, and the store's next change
    // would then copy every chunk it writes into to keep what the screen shows. A patch cannot
    // see drafts or sync runs, so the screen's must already be the store's.
    const std::optional<EmailWorkspaceSnapshot> kept = keepingDraftsAheadOfStore(given);
    const EmailWorkspaceSnapshot &snapshot = kept ? *kept : given;
    const bool patchable = !patches.isEmpty() && m_snapshot.schemaVersion == snapshot.schemaVersion
        && m_snapshot.drafts == snapshot.drafts && m_snapshot.syncRuns == snapshot.syncRuns;
    const EmailWorkspaceSnapshotPatch *first = patchable ? &patches.first() : nullptr;
    if (!first || !first->appliesTo(m_snapshot)) {
        takeSnapshot(snapshot);
        return;
    }
    // The list's index and rows and the calendar hold the screen's lists too, until they are
    // derived again: a patch copies only the chunks it writes into.
    bool changes = false;
    for (const EmailWorkspaceSnapshotPatch &patch : patches) {
        changes = changes || patch.changesSomething();
        // A later patch that does not follow from the earlier ones: the result is taken whole
        // (what was patched so far is replaced with it, before anyone has seen it).
        if (!patch.applyTo(m_snapshot)) {
            m_snapshot = snapshot;
            changes = true;
            break;
        }
    }
    Q_ASSERT(m_snapshot == snapshot);
    if (changes)
        Q_EMIT snapshotChanged();
    Q_EMIT snapshotWritten();
}

void EmailWorkspaceViewModel::setSelectedDraftID(const std::optional<QString> &id)
{
    setIfChanged(m_selectedDraftID, id, &EmailWorkspaceViewModel::selectedDraftIDChanged);
}

void EmailWorkspaceViewModel::setSelectedDraftIDText(const QString &id)
{
    setSelectedDraftID(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

void EmailWorkspaceViewModel::setStatusMessage(const QString &message)
{
    setIfChanged(m_statusMessage, message, &EmailWorkspaceViewModel::statusMessageChanged);
}

void EmailWorkspaceViewModel::setStatusToastEvent(const std::optional<EmailStatusToastEvent> &event)
{
    setIfChanged(m_statusToastEvent, event, &EmailWorkspaceViewModel::statusToastEventChanged);
}

void EmailWorkspaceViewModel::setIsSyncing(bool syncing)
{
    setIfChanged(m_isSyncing, syncing, &EmailWorkspaceViewModel::isSyncingChanged);
}

void EmailWorkspaceViewModel::setIsOffline(bool offline)
{
    setIfChanged(m_isOffline, offline, &EmailWorkspaceViewModel::isOfflineChanged);
}

void EmailWorkspaceViewModel::setLastErrorMessage(const std::optional<QString> &message)
{
    setIfChanged(m_lastErrorMessage, message, &EmailWorkspaceViewModel::lastErrorMessageChanged);
}

void EmailWorkspaceViewModel::setMailActionIssues(const QList<MailBatchActionIssue> &issues)
{
    setIfChanged(m_mailActionIssues, issues, &EmailWorkspaceViewModel::mailActionIssuesChanged);
}

void EmailWorkspaceViewModel::setSearchFocusRequest(int request)
{
    setIfChanged(m_searchFocusRequest, request, &EmailWorkspaceViewModel::searchFocusRequestChanged);
}

void EmailWorkspaceViewModel::setCommandFocusRequest(int request)
{
    setIfChanged(m_commandFocusRequest, request, &EmailWorkspaceViewModel::commandFocusRequestChanged);
}

void EmailWorkspaceViewModel::setAllMailSearchFocusHandledRequest(int request)
{
    setIfChanged(m_allMailSearchFocusHandledRequest, request,
                 &EmailWorkspaceViewModel::allMailSearchFocusHandledRequestChanged);
}

void EmailWorkspaceViewModel::setAllMailCommandFocusHandledRequest(int request)
{
    setIfChanged(m_allMailCommandFocusHandledRequest, request,
                 &EmailWorkspaceViewModel::allMailCommandFocusHandledRequestChanged);
}

void EmailWorkspaceViewModel::setAllMailSearchIsFocused(bool focused)
{
    setIfChanged(m_allMailSearchIsFocused, focused, &EmailWorkspaceViewModel::allMailSearchIsFocusedChanged);
}

void EmailWorkspaceViewModel::setSenderAvatarURLs(const QHash<QString, QUrl> &urls)
{
    setIfChanged(m_senderAvatarURLs, urls, &EmailWorkspaceViewModel::senderAvatarURLsChanged);
}

void EmailWorkspaceViewModel::setStorageUsage(const EmailStorageUsage &usage)
{
    setIfChanged(m_storageUsage, usage, &EmailWorkspaceViewModel::storageUsageChanged);
}

void EmailWorkspaceViewModel::setDraftExportRevision(const QUuid &revision)
{
    setIfChanged(m_draftExportRevision, revision, &EmailWorkspaceViewModel::draftExportRevisionChanged);
}

void EmailWorkspaceViewModel::setCustomFeedRules(const QList<EmailFeedGroupRule> &rules)
{
    setIfChanged(m_customFeedRules, rules, &EmailWorkspaceViewModel::customFeedRulesChanged);
}

void EmailWorkspaceViewModel::setLiveSyncStatus(const EmailLiveSyncStatus &status)
{
    setIfChanged(m_liveSyncStatus, status, &EmailWorkspaceViewModel::liveSyncStatusChanged);
}

void EmailWorkspaceViewModel::setLocalStorageReport(const EmailLocalStorageReport &report)
{
    setIfChanged(m_localStorageReport, report, &EmailWorkspaceViewModel::localStorageReportChanged);
}

void EmailWorkspaceViewModel::setPendingMailboxThreadIDs(const QSet<QString> &ids)
{
    setIfChanged(m_pendingMailboxThreadIDs, ids, &EmailWorkspaceViewModel::pendingMailboxThreadIDsChanged);
}

void EmailWorkspaceViewModel::setUndoStack(const EmailUndoStack &stack)
{
    setIfChanged(m_undoStack, stack, &EmailWorkspaceViewModel::undoStackChanged);
}

void EmailWorkspaceViewModel::setCachedConnections(const QList<EmailBackendAccount> &connections)
{
    setIfChanged(m_cachedConnections, connections, &EmailWorkspaceViewModel::cachedConnectionsChanged);
}

void EmailWorkspaceViewModel::setHasLoadedSnapshotFromStore(bool loaded)
{
    setIfChanged(m_hasLoadedSnapshotFromStore, loaded, &EmailWorkspaceViewModel::hasLoadedSnapshotFromStoreChanged);
}

// --- Session and reporting. ---

std::optional<EmailOverviewCacheSession> EmailWorkspaceViewModel::activeOwnerSession() const
{
    return m_store->currentSession();
}

void EmailWorkspaceViewModel::report(const QString &text)
{
    setStatusMessage(text);
    setStatusToastEvent(EmailStatusToastEvent::make(text));
}

void EmailWorkspaceViewModel::reportFailure(const QString &text, std::exception_ptr error)
{
    if (error)
        setLastErrorMessage(emailDisplayMessage(error));
    report(text);
}

// --- Snapshot persistence. ---

void EmailWorkspaceViewModel::enqueueSnapshotPersistence(SnapshotWrite write)
{
    if (m_isApplyingAuthoritativeBackendReplacement) {
        qCDebug(lcWorkspace, "a snapshot write was dropped while an authoritative replacement is applied");
        return;
    }
    std::shared_ptr<WorkspaceTask<>> predecessor = m_snapshotPersistenceTail;
    m_snapshotPersistenceTail = WorkspaceTask<>::start(
        [predecessor = std::move(predecessor), write = std::move(write)](CancellationToken token) -> QCoro::Task<> {
            return runSnapshotWrite(predecessor, write, token);
        });
}

QCoro::Task<> EmailWorkspaceViewModel::runSnapshotWrite(std::shared_ptr<WorkspaceTask<>> predecessor,
                                                        SnapshotWrite write, CancellationToken token)
{
    if (predecessor)
        co_await predecessor->waitQuietly();
    if (token.isCancelled())
        co_return;
    try {
        co_await write();
    } catch (...) {
        // A write reports its own failure where it can; the chain must go on for the next one.
        qCWarning(lcWorkspace, "a queued snapshot write failed");
    }
}

QCoro::Task<> EmailWorkspaceViewModel::waitForSnapshotPersistenceTail()
{
    // Queued writes of an older adoption must not land after the change that follows.
    if (const std::shared_ptr<WorkspaceTask<>> tail = std::exchange(m_snapshotPersistenceTail, nullptr)) {
        tail->cancel();
        co_await tail->waitQuietly();
    }
}

// --- Draft editors. ---

bool EmailWorkspaceViewModel::isDraftEditorCurrent(const QUuid &id) const
{
    const auto registration = m_draftEditors.constFind(id);
    if (registration == m_draftEditors.cend())
        return false;
    if (!isCurrentSession(registration->generation))
        return false;
    return registration->owner == activeOwnerSession();
}

void EmailWorkspaceViewModel::flushDraftEditors()
{
    const QList<QUuid> ids = m_draftEditors.keys();
    for (const QUuid &id : ids) {
        if (!isDraftEditorCurrent(id))
            continue;
        // A flush may register or unregister composers; read the registration again each time.
        const auto registration = m_draftEditors.constFind(id);
        if (registration != m_draftEditors.cend() && registration->flush) {
            const std::function<void()> flush = registration->flush;
            flush();
        }
    }
}

bool EmailWorkspaceViewModel::flushDraftsForExit(std::chrono::milliseconds timeout)
{
    m_draftFiles->saveOpenDrafts();
    flushDraftEditors();
    return m_draftCoordinator->persistenceQueue()->waitForDone(timeout);
}

std::optional<std::function<bool()>> EmailWorkspaceViewModel::draftEditorOwnership() const
{
    if (!m_cloudSessionIsAuthorized)
        return std::nullopt;
    const quint64 generation = m_cloudSessionGeneration;
    const std::optional<EmailOverviewCacheSession> session = activeOwnerSession();
    const QPointer<const EmailWorkspaceViewModel> model(this);
    return std::function<bool()>(
        [model, generation, session] { return isDraftEditorOwnershipCurrent(model, generation, session); });
}

bool EmailWorkspaceViewModel::isDraftEditorOwnershipCurrent(const QPointer<const EmailWorkspaceViewModel> &model,
                                                            quint64 generation,
                                                            const std::optional<EmailOverviewCacheSession> &session)
{
    if (!model)
        return false;
    if (!model->isCurrentSession(generation))
        return false;
    return model->activeOwnerSession() == session;
}

} // namespace halvic
