#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceActor.h"
#include "EmailWorkspaceAdoption.h"
#include "EmailWorkspaceContactSuggestions.h"
#include "EmailWorkspaceDraftFiles.h"
#include "EmailWorkspaceDrafts.h"
#include "EmailWorkspaceLiveRefresh.h"
#include "EmailWorkspaceMailActions.h"
#include "EmailWorkspaceMessageBodies.h"
#include "EmailWorkspaceSession.h"
#include "EmailWorkspaceSnapshotWrites.h"
#include "EmailWorkspaceStorage.h"
#include "WorkspaceLogging.h"
#include "core/calendar/EmailCalendarViewModel.h"
#include "core/drafts/EmailDraftCoordinator.h"
#include "core/drafts/EmailDraftPersistenceQueue.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/session/EmailBackendHydrationCoordinator.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailFeedRuleStore.h"
#include "core/store/EmailProjectionStore.h"
#include "core/store/EmailStorageHelpers.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

using namespace Qt::StringLiterals;

namespace halvic {

// --- Authorisation. ---

void EmailWorkspaceViewModel::setCloudSessionAuthorized(bool authorized)
{
    if (authorized == cloudSessionIsAuthorized())
        return;
    if (!authorized) {
        m_drafts->flushEditors();
        m_drafts->forgetEditors();
    }
    m_context->setCloudSessionAuthorized(authorized);
    store()->renewDraftExportGeneration();
    m_draftFiles->renewDraftExportRevision();
    if (!authorized) {
        mailCommands()->reset();
        m_mailActions->setMailActionIssues({});
        m_mailActions->modifyUndoStack([](EmailUndoStack &stack) { stack.clear(); });
    }
    Q_EMIT cloudSessionAuthorizationChanged();
}

void EmailWorkspaceViewModel::handleCloudSignInChanged(bool signedIn, const HalvicAppIdentity &identity,
                                                       bool startsLiveRefresh)
{
    m_liveRefresh->setIdentity(identity);
    m_session->handleSignInChanged(signedIn, identity, startsLiveRefresh);
}

QCoro::Task<bool> EmailWorkspaceViewModel::handleCloudSignOut(HalvicAppIdentity identity)
{
    return m_session->handleSignOut(std::move(identity));
}

const std::shared_ptr<WorkspaceTask<bool>> &EmailWorkspaceViewModel::cloudSignOutCleanupTask() const
{
    return m_session->signOutCleanupTask();
}

void EmailWorkspaceViewModel::activateLocalStorageOwner(const std::optional<QString> &owner)
{
    m_draftFiles->renewDraftExportRevision();
    try {
        ruleStore()->activateOwner(owner);
    } catch (...) {
        qCWarning(lcWorkspace, "saved filters could not be detached from the previous owner");
        setCustomFeedRules({});
        setLastErrorMessage(rulesNotDetachedText);
    }
    const std::optional<EmailOverviewCacheSession> previous = activeOwnerSession();
    store()->activateOwner(owner);
    // A load begun for the previous owner must not show its result, nor its first screen.
    m_session->invalidateLoads();
    setInitialDisplay(std::nullopt);
    const std::shared_ptr<EmailSQLiteStore> database = store()->ownedDatabase();
    contentStore()->setEncryption(database ? std::shared_ptr<EmailLocalEncryption>(database, &database->encryption())
                                           : nullptr);
    // An owner who comes after the first load (a switch in the running application) sees the
    // mail stored on this device at once, not only after the cloud's cold start.
    if (m_hasLoadedSnapshotFromStore && owner && (!previous || previous->owner != *owner))
        startStoredLoad();
}

// --- Sign-out cleanup. ---

void EmailWorkspaceViewModel::resetObservedWorkspace()
{
    // What the screen shows of an owner; the loaded flag stays as it is.
    m_drafts->forgetDraftsAheadOfStore();
    setSnapshot(EmailProjectionStore::emptySnapshot());
    setInitialDisplay(std::nullopt);
    m_messageBodies->setLoadingContentMessageIDs({});
    setStorageUsage({});
    setLocalStorageReport({});
    setCachedConnections({});
    setCustomFeedRules({});
    // A rebuild still pending holds the previous owner's correspondents.
    cancelContactSuggestionRefresh();
    m_contactSuggestions->setIndex({});
    selection()->setSelectedThreadID(std::nullopt);
    selection()->setSelectedThreadIDs({});
    setSelectedDraftID(std::nullopt);
    // Sign-out and a change of owner: the previous owner's invitations and what was decided
    // about them go with the rest of the mail.
    m_calendar->resetMailState();
}

void EmailWorkspaceViewModel::beginCloudSignOutCleanup()
{
    QList<std::shared_ptr<WorkspaceTaskBase>> awaited = takeTasksForSignOut();
    // A load still reading for this owner must not show its result afterwards.
    m_session->invalidateLoads();
    clearSignedOutState();
    m_session->startSignOutCleanup(std::move(awaited));
}

QList<std::shared_ptr<WorkspaceTaskBase>> EmailWorkspaceViewModel::takeTasksForSignOut()
{
    QList<std::shared_ptr<WorkspaceTaskBase>> awaited;
    if (std::shared_ptr<WorkspaceTask<>> tail = m_snapshotWrites->takeCancelledTail())
        awaited.append(std::move(tail));
    awaited.append(m_storage->takeUsageReloadForSignOut());
    // The drafts on screen are read before anything of the owner is emptied.
    m_drafts->keepForSignOut();
    awaited.append(m_session->takePurgeForSignOut());
    // Body fetches and warm-ups of the ending session: the clean-up starts once they are over.
    m_messageBodies->cancelTasks();
    awaited.append(m_messageBodies->takeCancelledTasks());
    awaited.append(m_adoption->takeActorAdoptionForSignOut());
    return awaited;
}

void EmailWorkspaceViewModel::clearSignedOutState()
{
    modifyLiveSyncStatus([](EmailLiveSyncStatus &status) {
        status.isActive = false;
        status.isSyncing = false;
        status.nextScheduledRefreshAt.reset();
        status.lastPulledAt.reset();
        status.lastCompletedAt.reset();
        status.lastCompletedSummary.reset();
        status.statusMessage = EmailWorkspaceLiveRefresh::signInForLiveRefreshText;
    });
    setLastErrorMessage(std::nullopt);
    setIsOffline(false);
    resetObservedWorkspace();
    m_context->m_accountStore.reset();
    selection()->setSelectedAccountFilterIDs({});
    inboxScopeStore().save({});
    if (!hydrationCoordinator())
        m_context->defaults()->remove(u"halvic.email.backend.syncState"_s);
    m_mailActions->setPendingMailboxThreadIDs({});
    m_mailActions->setUndoStack(EmailUndoStack(EmailWorkspaceMailActions::undoDepth));
}

QCoro::Task<> EmailWorkspaceViewModel::resetToSignedOutWorkspace(HalvicAppIdentity identity)
{
    m_liveRefresh->setIdentity(identity);
    const QPointer<EmailWorkspaceViewModel> self(this);
    // The signed-out workspace is what shows now: a load still reading has nothing left to show.
    m_session->dropPendingLoad();
    const EmailWorkspaceSnapshot shown = snapshot();
    co_await workspaceActor()->adoptSnapshot(shown);
    if (!self)
        co_return;
    setHasLoadedSnapshotFromStore(true);
    setCachedConnections({});
    setCustomFeedRules({});
    setSnapshot(snapshot());
}

EmailWorkspaceViewModel::SignOutStorage
EmailWorkspaceViewModel::defaultSignOutStorage(const std::shared_ptr<EmailProjectionStore> &store,
                                               const std::shared_ptr<EmailContentStore> &contentStore,
                                               const std::shared_ptr<EmailFeedRuleStore> &ruleStore)
{
    SignOutStorage steps;
    steps.purgeCloudIdentityCache = [store] { store->purgeCloudIdentityCache(); };
    steps.removeContent = [contentStore] { contentStore->pruneContent(Date::distantFuture(), {}); };
    steps.removeDownloads = [contentStore] {
        // Opened attachments are the previous owner's mail in the clear: they go with the rest.
        QDir downloads(QDir(contentStore->rootURL().toLocalFile()).filePath(u"downloads"_s));
        if (downloads.exists() && !downloads.removeRecursively())
            throw StorageError(u"The downloaded attachments could not be removed."_s);
    };
    steps.deactivateRules = [ruleStore] { ruleStore->deactivateOwner(); };
    steps.removeFile = [](const QString &path) {
        if (!QFile::remove(path))
            throw StorageError(u"A shared file of the previous account could not be removed."_s);
    };
    return steps;
}

void EmailWorkspaceViewModel::connectSession()
{
    m_session->setModelState({
        .hasLoadedSnapshotFromStore = [this] { return hasLoadedSnapshotFromStore(); },
        .setCloudSessionAuthorized = [this](bool authorized) { setCloudSessionAuthorized(authorized); },
        .signInChanged =
            [this](bool signedIn, const HalvicAppIdentity &identity, bool startsLiveRefresh) {
                handleCloudSignInChanged(signedIn, identity, startsLiveRefresh);
            },
        .beginSignOutCleanup = [this] { beginCloudSignOutCleanup(); },
        .resetObservedWorkspace = [this] { resetObservedWorkspace(); },
        .applyStoredLoad = [this](const EmailInitialLoadResult &result) { applyStoredLoad(result); },
        .showInitialDisplay =
            [this](const EmailWorkspaceFirstScreen &display, const QList<EmailBackendAccount> &connections) {
                showInitialDisplay(display, connections);
            },
    });
}

} // namespace halvic
