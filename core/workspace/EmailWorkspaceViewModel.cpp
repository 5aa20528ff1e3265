#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceActor.h"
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
    : EmailWorkspaceTrackedState(parent)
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
    connect(m_mailActions.get(), &EmailWorkspaceMailActions::operationTurnedAway, m_recordedOperations.get(),
            &EmailWorkspaceRecordedOperations::noteTurnedAwayOperation);
    m_recordedOperations->followModel();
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

EmailWorkspaceViewModel::~EmailWorkspaceViewModel()
{
    cancelTasks();
    // A draft write runs on a thread of its own: it ends before the stores it writes to can go, and
    // before the process that quits tears down the crypto and database libraries under it.
    if (!m_draftCoordinator->persistenceQueue()->waitForDone(EmailWorkspaceDrafts::exitWriteTimeout))
        qCWarning(lcWorkspace, "a draft write still ran when the mail workspace closed");
}

void EmailWorkspaceViewModel::endRequestsLeftOpen()
{
    const WorkspaceBackgroundWork::Ending ending;
    HalvicMailCloudClient::endNetworkRequests();
}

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
    if (const std::optional<EmailWorkspaceSnapshot> kept = m_drafts->keepingDraftsAheadOfStore(snapshot))
        takeSnapshot(*kept);
    else
        takeSnapshot(snapshot);
}

void EmailWorkspaceViewModel::takeSnapshot(const EmailWorkspaceSnapshot &snapshot)
{
    setIfChanged(m_snapshot, snapshot, &EmailWorkspaceViewModel::snapshotChanged);
    Q_EMIT snapshotWritten();
}

void EmailWorkspaceViewModel::modifySnapshot(const std::function<void(EmailWorkspaceSnapshot &)> &change)
{
    change(m_snapshot);
    Q_EMIT snapshotChanged();
    Q_EMIT snapshotWritten();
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
    const std::optional<EmailWorkspaceSnapshot> kept = m_drafts->keepingDraftsAheadOfStore(given);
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

} // namespace halvic
