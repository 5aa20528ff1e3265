/*
 * Assembles the mail workspace from its parts and wires them together, leaving the work itself to
 * those parts. The constructor builds them around one shared context, forwards their signals as
 * the model's own, fills in services that were not supplied, and puts a snapshot in place before
 * the actor starts. A start either loads the stored snapshot at once or begins with an empty one
 * and waits for the adoption part to report a replacement. The destructor cancels running tasks
 * and then waits a limited time for draft writes. production() chooses the stores, client and
 * calendar of the real application and takes the deferred start.
 */
#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceAccounts.h"
#include "EmailWorkspaceActor.h"
#include "EmailWorkspaceAdoption.h"
#include "EmailWorkspaceCommands.h"
#include "EmailWorkspaceContactSuggestions.h"
#include "EmailWorkspaceDraftFiles.h"
#include "EmailWorkspaceDrafts.h"
#include "EmailWorkspaceFocus.h"
#include "EmailWorkspaceLiveRefresh.h"
#include "EmailWorkspaceMailActions.h"
#include "EmailWorkspaceMessageBodies.h"
#include "EmailWorkspaceReading.h"
#include "EmailWorkspaceRecordedOperations.h"
#include "EmailWorkspaceSending.h"
#include "EmailWorkspaceSession.h"
#include "EmailWorkspaceSnapshotWrites.h"
#include "EmailWorkspaceStorage.h"
#include "EmailWorkspaceThreadList.h"
#include "WorkspaceLogging.h"
#include "app-core/identity/HalvicAppIdentity.h"
#include "calendar/EdsCalendarStore.h"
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
#include "keychain/SecretServiceKeychain.h"

#include <QtGui/QDesktopServices>
#include <QtNetwork/QNetworkInformation>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Adapts the actor's outcome to the pair that the commands model expects from its receipt applier.
// The entry and session are taken by value, so they live in the coroutine frame while it is
// suspended; the actor is a plain pointer and must outlive the await.
QCoro::Task<std::pair<EmailMailCommandEntry, EmailMailCommandsViewModel::AppliedReceipt>>
receiptThroughActor(EmailWorkspaceActor *actor, EmailMailCommandEntry entry, EmailOverviewCacheSession session)
{
    EmailWorkspaceActor::ReceiptOutcome outcome = co_await actor->applyMailCommandReceipt(entry, session);
    co_return std::pair{
        std::move(outcome.entry),
        EmailMailCommandsViewModel::AppliedReceipt{std::move(outcome.snapshot), std::move(outcome.patch)}};
}

// Used for both the projection store and the rule store in production(), while the content store
// has its own id below. The two ids differ, so one cannot stand in for the other.
const QString projectionWorkspaceId = u"personal-inbox-zovo-v1"_s;
const QString contentWorkspaceId = u"personal-inbox"_s;

} // namespace

// The parts hold on to one another by reference, and C++ initializes members in the order the
// class declares them, not in the order of this list. A part must therefore be declared after
// those it is given here; otherwise an empty pointer would be dereferenced.
EmailWorkspaceViewModel::EmailWorkspaceViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , EmailWorkspaceContextAccess(std::make_unique<EmailWorkspaceContext>(dependencies, this))
    , m_snapshotWrites(std::make_unique<EmailWorkspaceSnapshotWrites>(*m_context))
    , m_contactSuggestions(new EmailWorkspaceContactSuggestions(*m_context, this))
    , m_storage(std::make_unique<EmailWorkspaceStorage>(*m_context))
    , m_threadList(std::make_unique<EmailWorkspaceThreadList>(*m_context, *m_archiveCoordinator,
                                                              *m_localActionOverlayCoordinator, m_initialDisplay))
    , m_focus(std::make_unique<EmailWorkspaceFocus>(*m_context, *m_threadList))
    , m_mailActions(std::make_unique<EmailWorkspaceMailActions>(*m_context, *m_storage, *m_threadList, *m_focus,
                                                                *m_localActionOverlayCoordinator,
                                                                m_threadList->allMailRows()))
    , m_adoption(std::make_unique<EmailWorkspaceAdoption>(*m_context, *m_storage, *m_snapshotWrites, *m_focus,
                                                          *m_contactSuggestions, *m_archiveCoordinator,
                                                          *m_localActionOverlayCoordinator))
    , m_messageBodies(std::make_unique<EmailWorkspaceMessageBodies>(*m_context, *m_storage, *m_adoption))
    , m_reading(std::make_unique<EmailWorkspaceReading>(*m_context, *m_messageBodies, *m_threadList, *m_focus,
                                                        *m_mailActions, m_threadList->allMailRows()))
    , m_recordedOperations(std::make_unique<EmailWorkspaceRecordedOperations>(*m_context))
    , m_accounts(std::make_unique<EmailWorkspaceAccounts>(*m_context, *m_threadList, *m_reading, *m_recordedOperations))
    , m_drafts(std::make_unique<EmailWorkspaceDrafts>(*m_context, *m_storage))
    , m_draftFiles(std::make_unique<EmailWorkspaceDraftFiles>(*m_context, *m_drafts))
    , m_sending(std::make_unique<EmailWorkspaceSending>(*m_context, *m_drafts, *m_draftFiles))
    , m_liveRefresh(std::make_unique<EmailWorkspaceLiveRefresh>(*m_context, *m_contactSuggestions, *m_storage, *m_focus,
                                                                *m_adoption))
    , m_session(
          std::make_unique<EmailWorkspaceSession>(*m_context, *m_threadList, *m_adoption, *m_liveRefresh, *m_drafts))
    , m_commands(std::make_unique<EmailWorkspaceCommands>(*m_context, *m_threadList, *m_focus, *m_mailActions,
                                                          *m_drafts, *m_liveRefresh, *m_recordedOperations))
{
    // Connected before any service or snapshot is set up, so signals raised by the later steps
    // already reach the model's own listeners.
    connectContext();
    connectListRooms();
    connectDraftRooms();
    connectSession();
    m_context->m_mailCommands = new EmailMailCommandsViewModel(cloudClient(), store(), this);
    // Takes dependencies by reference and moves some members out of it, so those members must not
    // be read again further down.
    initServices(dependencies);
    m_context->m_calendarInviteImporter = std::move(dependencies.calendarInviteImporter);
    initCalendar(std::move(dependencies.calendarStore));
    m_accounts->setCalendar(m_calendar);
    if (dependencies.downloadFolder)
        m_reading->setDownloadFolder(*dependencies.downloadFolder);
    // Follows the download folder step because completeSignOutStorage copies downloadFolder() into
    // its closure; a folder set later would not be the one emptied at sign-out.
    m_session->setSignOutStorage(completeSignOutStorage(std::move(dependencies.signOutStorage)));
    initReading();
    // Both branches leave a valid snapshot in the context before the report is built and the actor
    // started. The deferred branch uses the empty one, and the loaded flag stays false.
    if (dependencies.loadsSnapshotImmediately)
        loadSnapshotDuringConstruction();
    else
        m_context->m_snapshot = EmailProjectionStore::emptySnapshot();
    m_storage->setLocalStorageReport(m_storage->buildReport());
    m_context->startActor();
    if (dependencies.loadsSnapshotImmediately) {
        rebuildContactSuggestions();
        // A plain assignment, which emits no signal. The parts that depend on the flag are handed
        // its value directly further down, by follow() and in connectLiveRefresh().
        m_hasLoadedSnapshotFromStore = true;
    }
    connectWorkspaceActor();
    connectMailActions();
    EmailWorkspaceRecordedOperations *recordedOperations = m_recordedOperations.get();
    connect(this, &EmailWorkspaceViewModel::cloudSessionAuthorizationChanged, recordedOperations,
            &EmailWorkspaceRecordedOperations::sessionChanged);
    connect(this, &EmailWorkspaceViewModel::hasLoadedSnapshotFromStoreChanged, recordedOperations,
            [this] { m_recordedOperations->setStoredWorkspaceLoaded(hasLoadedSnapshotFromStore()); });
    // The connection above reports later changes only, so the present value is passed once here.
    // Without it, a start that loaded its snapshot in this constructor would never tell the
    // recorded operations.
    m_recordedOperations->follow(hasLoadedSnapshotFromStore());
    connectLiveRefresh();
    connectAdoption();
}

// Routes what a mail action produces: a turned away operation goes to the recorded operations, an
// actor snapshot is adopted together with its patches, and overlaid threads are put into the
// current rows.
void EmailWorkspaceViewModel::connectMailActions()
{
    EmailWorkspaceMailActions *actions = m_mailActions.get();
    connect(actions, &EmailWorkspaceMailActions::operationTurnedAway, m_recordedOperations.get(),
            &EmailWorkspaceRecordedOperations::noteTurnedAwayOperation);
    connect(actions, &EmailWorkspaceMailActions::undoStackChanged, this, &EmailWorkspaceViewModel::undoStackChanged);
    connect(actions, &EmailWorkspaceMailActions::actorSnapshotReached, this,
            [this](const EmailWorkspaceSnapshot &snapshot, const QList<EmailWorkspaceSnapshotPatch> &patches) {
                adoptActorSnapshot(snapshot, patches);
            });
    // The optimistic rows show until the derivation the action scheduled replaces them.
    connect(actions, &EmailWorkspaceMailActions::threadsOverlaid, this,
            [this](const QHash<QString, EmailThreadProjection> &threads) {
                // Builds on the rows shown at this moment, so threads outside the given hash keep
                // their present row.
                setAllMailRows(m_threadList->allMailRows().applying(threads, {}));
            });
}

// Connects signal to signal, so listeners need to know only the model and not which part a value
// comes from.
void EmailWorkspaceViewModel::connectContext()
{
    EmailWorkspaceContext *context = m_context.get();
    connect(context, &EmailWorkspaceContext::snapshotChanged, this, &EmailWorkspaceViewModel::snapshotChanged);
    connect(context, &EmailWorkspaceContext::snapshotWritten, this, &EmailWorkspaceViewModel::snapshotWritten);
    connect(context, &EmailWorkspaceContext::statusMessageChanged, this,
            &EmailWorkspaceViewModel::statusMessageChanged);
    connect(context, &EmailWorkspaceContext::statusToastEventChanged, this,
            &EmailWorkspaceViewModel::statusToastEventChanged);
    connect(context, &EmailWorkspaceContext::lastErrorMessageChanged, this,
            &EmailWorkspaceViewModel::lastErrorMessageChanged);
    connect(context, &EmailWorkspaceContext::isOfflineChanged, this, &EmailWorkspaceViewModel::isOfflineChanged);
    connect(context, &EmailWorkspaceContext::cachedConnectionsChanged, this,
            &EmailWorkspaceViewModel::cachedConnectionsChanged);
    connect(m_contactSuggestions, &EmailWorkspaceContactSuggestions::indexChanged, this,
            &EmailWorkspaceViewModel::contactSuggestionIndexChanged);
    connect(m_storage.get(), &EmailWorkspaceStorage::localStorageReportChanged, this,
            &EmailWorkspaceViewModel::localStorageReportChanged);
    // The context calls this back with a snapshot and gets one in which drafts newer than the
    // store are kept. It reaches the drafts part through the model at the time of the call, so it
    // must not be called once that part is gone.
    context->setDraftKeeper(
        [this](const EmailWorkspaceSnapshot &snapshot) { return m_drafts->keepingDraftsAheadOfStore(snapshot); });
}

void EmailWorkspaceViewModel::connectLiveRefresh()
{
    EmailWorkspaceLiveRefresh *liveRefresh = m_liveRefresh.get();
    connect(liveRefresh, &EmailWorkspaceLiveRefresh::isSyncingChanged, this,
            &EmailWorkspaceViewModel::isSyncingChanged);
    connect(liveRefresh, &EmailWorkspaceLiveRefresh::liveSyncStatusChanged, this,
            &EmailWorkspaceViewModel::liveSyncStatusChanged);
    connect(liveRefresh, &EmailWorkspaceLiveRefresh::syncedMailShown, this,
            &EmailWorkspaceViewModel::preloadSelectedAndVisibleThreads);
    // The value is read when the signal fires rather than captured, so the part gets the flag as
    // it is then.
    connect(this, &EmailWorkspaceViewModel::hasLoadedSnapshotFromStoreChanged, liveRefresh,
            [this] { m_liveRefresh->setStoredWorkspaceLoaded(hasLoadedSnapshotFromStore()); });
    // Covers a flag that was already set before this connection was made, as happens when the
    // snapshot loads during construction.
    liveRefresh->setStoredWorkspaceLoaded(hasLoadedSnapshotFromStore());
}

void EmailWorkspaceViewModel::connectAdoption()
{
    EmailWorkspaceAdoption *adoption = m_adoption.get();
    // Ends a deferred start: setting the flag notifies the recorded operations and the live
    // refresh that the stored workspace is there, and only then is the initial display dropped.
    connect(adoption, &EmailWorkspaceAdoption::workspaceReplaced, this, [this] {
        setHasLoadedSnapshotFromStore(true);
        setInitialDisplay(std::nullopt);
    });
    connect(adoption, &EmailWorkspaceAdoption::adoptedMailShown, this,
            &EmailWorkspaceViewModel::preloadSelectedAndVisibleThreads);
    connect(adoption, &EmailWorkspaceAdoption::syncActivityReported, m_liveRefresh.get(),
            &EmailWorkspaceLiveRefresh::showSyncActivity);
    // Links the two parts without either knowing the other: word from the adoption that the cloud
    // answers makes the recorded operations try again soon.
    connect(adoption, &EmailWorkspaceAdoption::cloudAnswersAgain, m_recordedOperations.get(),
            &EmailWorkspaceRecordedOperations::retrySoon);
}

// Fills the context's services, preferring what the caller supplied and making a default where
// nothing was given. Supplied objects are moved out of dependencies.
void EmailWorkspaceViewModel::initServices(Dependencies &dependencies)
{
    EmailWorkspaceContext &context = *m_context;
    UserDefaults &defaults = *context.m_defaults;
    context.m_hydrationCoordinator = std::move(dependencies.hydrationCoordinator);
    // Without a cloud client there is nothing to build the coordinator on, so the pointer stays
    // null and users of it have to allow for that. The poll interval is read from the settings
    // once, at this point.
    if (!context.m_hydrationCoordinator && context.m_cloudClient) {
        context.m_hydrationCoordinator = std::make_unique<EmailBackendHydrationCoordinator>(
            *context.m_cloudClient, defaults, EmailLiveSyncSettings::load(defaults).pollIntervalSeconds);
    }

    context.m_inboxScopeStore = dependencies.inboxScopeStore
        ? std::move(dependencies.inboxScopeStore)
        : std::optional<EmailInboxScopeStore>(std::in_place, defaults);
    // The store was filled just above on either branch, so the dereference is valid. This restores
    // the saved account filter before any snapshot is loaded.
    selection()->setSelectedAccountFilterIDs(context.m_inboxScopeStore->load());
    // The default hands the URL to the desktop. The lambda is wrapped in std::function so that
    // both branches of the conditional have one type.
    context.m_attachmentFileOpener = dependencies.attachmentFileOpener
        ? std::move(dependencies.attachmentFileOpener)
        : std::function<bool(const QUrl &)>([](const QUrl &url) { return QDesktopServices::openUrl(url); });
    context.m_runsStartupMaintenance = dependencies.runsStartupMaintenance;
    context.m_isTrialMailbox = dependencies.isTrialMailbox;
}

// Completes a partly filled set of sign-out steps: a step the caller gave is kept, and an empty
// one takes the default for this model's stores.
EmailWorkspaceSignOutStorage EmailWorkspaceViewModel::completeSignOutStorage(EmailWorkspaceSignOutStorage given) const
{
    const SignOutStorage defaults = defaultSignOutStorage(store(), contentStore(), ruleStore());
    // Noted before the defaults are filled in, because afterwards removeDownloads is set either
    // way and its origin can no longer be told.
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
    // With no step given, the default runs and then the folder is emptied. With a step given, for
    // example by a test, that step runs alone and the folder is left to it.
    if (removesOwnDownloads) {
        // Opened attachments live in the download folder too: they go at sign-out with the rest.
        given.removeDownloads = [stored = given.removeDownloads, folder = downloadFolder()] {
            // This is the earlier step, copied into the closure before the member is overwritten,
            // so the call does not come back to this lambda.
            stored();
            folder.removeAll();
        };
    }
    return given;
}

// Loads rules, accounts and snapshot on the calling thread, so the constructor does not return
// until they are read. It writes the context's fields directly and thus sends no change signals.
void EmailWorkspaceViewModel::loadSnapshotDuringConstruction()
{
    m_customFeedRules = ruleStore()->loadCustomRules();
    m_context->m_cachedConnections = accountColorStore().applyingColors(accountStore().load());
    m_context->m_snapshot = store()->loadSnapshot(false);
    // Starts from the usage already known and replaces four figures, leaving the others as they
    // were. The counts come from the snapshot assigned above, so that line has to run first.
    EmailStorageUsage usage = m_storage->storageUsage();
    usage.snapshotBytes = store()->snapshotDataSize(false);
    usage.messageCount = snapshot().messages.size();
    usage.threadCount = snapshot().threads.size();
    usage.draftCount = snapshot().drafts.size();
    m_storage->setStorageUsage(usage);
}

void EmailWorkspaceViewModel::connectWorkspaceActor()
{
    // Receipts go through the actor, which hands its copy of the workspace to the store for the
    // change; applied beside it they would find the store's lists shared and copy them whole.
    // The commands model is a child of this one, so it never calls this after the actor went.
    mailCommands()->setReceiptApplier([this](EmailMailCommandEntry entry, EmailOverviewCacheSession session) {
        // The actor is looked up for each receipt instead of being captured, and the entry and
        // session are moved on to the coroutine.
        return receiptThroughActor(workspaceActor(), std::move(entry), std::move(session));
    });
}

EmailWorkspaceViewModel::~EmailWorkspaceViewModel()
{
    // Cancelling comes first, so the wait that follows is not prolonged by tasks that are still
    // running. The wait has a limit: when it runs out, a warning is logged and destruction goes
    // on.
    cancelTasks();
    // A draft write runs on a thread of its own: it ends before the stores it writes to can go, and
    // before the process that quits tears down the crypto and database libraries under it.
    if (!draftCoordinator().persistenceQueue()->waitForDone(EmailWorkspaceDrafts::exitWriteTimeout))
        qCWarning(lcWorkspace, "a draft write still ran when the mail workspace closed");
}

void EmailWorkspaceViewModel::endRequestsLeftOpen()
{
    // Named, not a temporary, so that it lives until the function returns and spans the call
    // below.
    const WorkspaceBackgroundWork::Ending ending;
    HalvicMailCloudClient::endNetworkRequests();
}

// Stops reading, session and snapshot write work. The destructor relies on it, so it runs while
// the parts still exist.
void EmailWorkspaceViewModel::cancelTasks()
{
    cancelReadingTasks();
    m_session->cancelTasks();
    // Only the newest link of the write chain is cancelled: earlier writes still run to their end.
    m_snapshotWrites->cancelTasks();
}

std::unique_ptr<EmailWorkspaceViewModel> EmailWorkspaceViewModel::production(const HalvicAppIdentity &identity,
                                                                             QObject *parent)
{
    UserDefaults &defaults = UserDefaults::standard();
    Dependencies dependencies(defaults);
    auto keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<SecretServiceKeychain>());
    dependencies.store = EmailProjectionStore::sharedWorkspace(identity, projectionWorkspaceId, &defaults, keys);
    // The key is supplied through a coroutine rather than as a value, so the client can ask for it
    // instead of holding one fixed at this point.
    dependencies.cloudClient = HalvicMailCloudClient::configuredFromEnvironment(
        []() -> QCoro::Task<std::optional<QString>> { co_return EmailCloudAuth::generationTenantKey(); });
    dependencies.contentStore =
        std::make_shared<EmailContentStore>(std::nullopt, identity, contentWorkspaceId, std::nullopt, true);
    dependencies.ruleStore = EmailFeedRuleStore::sharedWorkspace(identity, projectionWorkspaceId, &defaults);
    // Must follow the creation of the cloud client: whether there is one decides the result when
    // nobody is signed in and no hosted sign-in is available.
    dependencies.cloudSessionIsAuthorized = initialAuthorization(
        EmailCloudAuth::currentState().isSignedIn, EmailCloudAuth::isAvailable(), dependencies.cloudClient.has_value());
    dependencies.persistsDraftsAsynchronously = true;
    dependencies.runsStartupMaintenance = true;
    // The model starts with an empty snapshot and its loaded flag false; the flag turns true when
    // the adoption reports that the workspace was replaced.
    dependencies.loadsSnapshotImmediately = false;
    // The calendars the user already has on the desktop; nothing is opened until the calendar is.
    dependencies.calendarStore = std::make_shared<EdsCalendarStore>();
    auto model = std::make_unique<EmailWorkspaceViewModel>(std::move(dependencies), parent);
    // The desktop's word that the network is back, where it gives one.
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        EmailWorkspaceViewModel *followed = model.get();
        // The model is the connection's context object, so Qt drops the connection when it is
        // destroyed and the raw pointer in the lambda is not used after that.
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, followed,
                [followed](QNetworkInformation::Reachability reachability) {
                    // Only full reachability counts; a change to a local or site network does not
                    // trigger a retry.
                    if (reachability == QNetworkInformation::Reachability::Online)
                        followed->retryTurnedAwayOperationsSoon();
                });
    }
    return model;
}

// Decides whether the session counts as authorized at the start. A signed-in user always does.
// Otherwise an available hosted sign-in means the user has to use it first, so the answer is false
// even with a client. With neither, the client alone decides: signedIn false, no hosted sign-in
// and a configured client give true, and the same without a client gives false.
bool EmailWorkspaceViewModel::initialAuthorization(bool signedIn, bool hostedAuthenticationAvailable,
                                                   bool hasCloudClient)
{
    if (signedIn)
        return true;
    if (hostedAuthenticationAvailable)
        return false;
    return hasCloudClient;
}

} // namespace halvic
