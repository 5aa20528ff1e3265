#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceActor.h"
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

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

/// Runs `work` on a worker thread; true when it did not throw.
QCoro::Task<bool> succeedsOffThread(std::function<void()> work)
{
    if (!work)
        co_return true;
    QFuture<bool> future = QtConcurrent::run([work = std::move(work)] {
        try {
            work();
            return true;
        } catch (...) {
            return false;
        }
    });
    const bool succeeded = co_await future;
    co_return succeeded;
}

} // namespace

// --- Authorisation. ---

void EmailWorkspaceViewModel::setCloudSessionAuthorized(bool authorized)
{
    if (authorized == m_cloudSessionIsAuthorized)
        return;
    if (!authorized) {
        flushDraftEditors();
        m_draftEditors.clear();
    }
    m_cloudSessionIsAuthorized = authorized;
    ++m_cloudSessionGeneration;
    m_store->renewDraftExportGeneration();
    setDraftExportRevision(QUuid::createUuid());
    if (!authorized) {
        m_mailCommands->reset();
        setMailActionIssues({});
        modifyUndoStack([](EmailUndoStack &stack) { stack.clear(); });
    }
    Q_EMIT cloudSessionAuthorizationChanged();
}

void EmailWorkspaceViewModel::handleCloudSignInChanged(bool signedIn, const HalvicAppIdentity &identity,
                                                       bool startsLiveRefresh)
{
    m_liveRefreshIdentity = identity;
    if (!signedIn) {
        setCloudSessionAuthorized(false);
        if (m_cloudSignInTask) {
            m_cloudSignInTask->cancel();
            m_cloudSignInTask.reset();
        }
        setStatusMessage(signedOutText);
        beginCloudSignOutCleanup();
        return;
    }
    setStatusMessage(signedInText);
    if (m_cloudSignInTask)
        m_cloudSignInTask->cancel();
    const QPointer<EmailWorkspaceViewModel> self(this);
    m_cloudSignInTask = WorkspaceTask<>::start([self, identity, startsLiveRefresh](CancellationToken token) {
        return continueSignIn(self, identity, startsLiveRefresh, token);
    });
}

QCoro::Task<> EmailWorkspaceViewModel::continueSignIn(QPointer<EmailWorkspaceViewModel> self,
                                                      HalvicAppIdentity identity, bool startsLiveRefresh,
                                                      CancellationToken token)
{
    if (!self)
        co_return;
    if (const std::shared_ptr<WorkspaceTask<bool>> cleanup = self->m_cloudSignOutCleanupTask) {
        const bool cleared = co_await cleanup->wait();
        // A cleanup that could not clear the previous owner keeps sign-in paused.
        if (!self || !cleared || token.isCancelled())
            co_return;
    } else if (token.isCancelled()) {
        co_return;
    }
    // A stored load under way (the first one, or a new owner's) comes first: it reads again for a
    // changed owner or session, so the sign-in never leaves the window waiting for the next start.
    if (const std::shared_ptr<WorkspaceTask<>> loading = self->m_storedLoadTask; loading && !loading->isFinished()) {
        co_await loading->waitQuietly();
        if (!self || token.isCancelled())
            co_return;
    }
    if (!self->m_hasLoadedSnapshotFromStore)
        co_return;
    self->setCloudSessionAuthorized(true);
    if (startsLiveRefresh) {
        const quint64 generation = self->m_cloudSessionGeneration;
        self->startLiveRefresh(identity);
        if (self->isCurrentSession(generation))
            self->postInboxProjectionShouldRefresh();
    } else {
        self->postInboxProjectionShouldRefresh();
    }
}

QCoro::Task<bool> EmailWorkspaceViewModel::handleCloudSignOut(HalvicAppIdentity identity)
{
    const QPointer<EmailWorkspaceViewModel> self(this);
    handleCloudSignInChanged(false, identity, false);
    const std::shared_ptr<WorkspaceTask<bool>> cleanup = m_cloudSignOutCleanupTask;
    const bool cleared = co_await cleanup->wait();
    if (self && !cleared)
        self->setStatusMessage(signOutPausedText);
    co_return cleared;
}

void EmailWorkspaceViewModel::activateLocalStorageOwner(const std::optional<QString> &owner)
{
    setDraftExportRevision(QUuid::createUuid());
    try {
        m_ruleStore->activateOwner(owner);
    } catch (...) {
        qCWarning(lcWorkspace, "saved filters could not be detached from the previous owner");
        setCustomFeedRules({});
        setLastErrorMessage(rulesNotDetachedText);
    }
    const std::optional<EmailOverviewCacheSession> previous = activeOwnerSession();
    m_store->activateOwner(owner);
    // A load begun for the previous owner must not show its result, nor its first screen.
    ++m_initialLoadGeneration;
    setInitialDisplay(std::nullopt);
    const std::shared_ptr<EmailSQLiteStore> database = m_store->ownedDatabase();
    m_contentStore->setEncryption(database ? std::shared_ptr<EmailLocalEncryption>(database, &database->encryption())
                                           : nullptr);
    // An owner who comes after the first load (a switch in the running application) sees the
    // mail stored on this device at once, not only after the cloud's cold start.
    if (m_hasLoadedSnapshotFromStore && owner && (!previous || previous->owner != *owner))
        startStoredLoad();
}

void EmailWorkspaceViewModel::postInboxProjectionShouldRefresh()
{
    NotificationCenter::defaultCenter().post(inboxProjectionShouldRefreshNotification);
}

// --- Sign-out cleanup. ---

void EmailWorkspaceViewModel::resetObservedWorkspace()
{
    // What the screen shows of an owner; the loaded flag stays as it is.
    m_draftsAheadOfStore.clear();
    setSnapshot(EmailProjectionStore::emptySnapshot());
    setInitialDisplay(std::nullopt);
    setLoadingContentMessageIDs({});
    setSenderAvatarURLs({});
    setStorageUsage({});
    setLocalStorageReport({});
    setCachedConnections({});
    setCustomFeedRules({});
    // A rebuild still pending holds the previous owner's correspondents.
    cancelContactSuggestionRefresh();
    setContactSuggestionIndex({});
    m_selection->setSelectedThreadID(std::nullopt);
    m_selection->setSelectedThreadIDs({});
    setSelectedDraftID(std::nullopt);
    // Sign-out and a change of owner: the previous owner's invitations and what was decided
    // about them go with the rest of the mail.
    m_calendar->resetMailState();
}

void EmailWorkspaceViewModel::beginCloudSignOutCleanup()
{
    QList<std::shared_ptr<WorkspaceTaskBase>> awaited;
    const auto takeCancelled = [&awaited](auto &task) {
        if (task) {
            task->cancel();
            awaited.append(std::exchange(task, nullptr));
        }
    };
    takeCancelled(m_snapshotPersistenceTail);
    takeCancelled(m_storageUsageReloadTask);

    if (!m_snapshot.drafts.isEmpty() && !m_signOutDraftRecovery) {
        std::function<void(const QList<EmailDraftWorkItem> &)> write;
        try {
            write = m_store->makeDraftWriter();
        } catch (...) {
            // The failure is decided now and reported when the cleanup writes.
            write = [failure = std::current_exception()](const QList<EmailDraftWorkItem> &) {
                std::rethrow_exception(failure);
            };
        }
        m_signOutDraftRecovery = SignOutDraftRecovery{activeOwnerSession(), m_snapshot.drafts, std::move(write)};
    }

    takeCancelled(m_accountPurgeTask);
    // Body fetches and warm-ups of the ending session: the clean-up starts once they are over.
    m_messageBodies->cancelTasks();
    awaited.append(m_messageBodies->takeCancelledTasks());
    if (m_actorAdoptionTask)
        awaited.append(std::exchange(m_actorAdoptionTask, nullptr));
    // A load still reading for this owner must not show its result afterwards.
    ++m_initialLoadGeneration;

    modifyLiveSyncStatus([](EmailLiveSyncStatus &status) {
        status.isActive = false;
        status.isSyncing = false;
        status.nextScheduledRefreshAt.reset();
        status.lastPulledAt.reset();
        status.lastCompletedAt.reset();
        status.lastCompletedSummary.reset();
        status.statusMessage = signInForLiveRefreshText;
    });
    setLastErrorMessage(std::nullopt);
    setIsOffline(false);
    resetObservedWorkspace();
    m_accountStore.reset();
    m_selection->setSelectedAccountFilterIDs({});
    m_inboxScopeStore->save({});
    if (!m_hydrationCoordinator)
        m_defaults->remove(u"halvic.email.backend.syncState"_s);
    setPendingMailboxThreadIDs({});
    setUndoStack(EmailUndoStack(undoDepth));

    QStringList sharedFiles;
    if (const auto &location = m_store->storageLocation()) {
        const QDir root(location->rootURL.toLocalFile());
        for (const QString &name : sharedStateFileNames)
            sharedFiles.append(root.filePath(name));
    }

    std::shared_ptr<WorkspaceTask<bool>> replaced = m_cloudSignOutCleanupTask;
    const QPointer<EmailWorkspaceViewModel> self(this);
    m_cloudSignOutCleanupTask =
        WorkspaceTask<bool>::start([self, replaced, awaited, sharedFiles](CancellationToken token) {
            return runSignOutCleanup(self, replaced, awaited, sharedFiles, token);
        });
}

QCoro::Task<bool> EmailWorkspaceViewModel::runSignOutCleanup(QPointer<EmailWorkspaceViewModel> self,
                                                             std::shared_ptr<WorkspaceTask<bool>> replaced,
                                                             QList<std::shared_ptr<WorkspaceTaskBase>> awaited,
                                                             QStringList sharedFiles, CancellationToken token)
{
    // No two cleanups work at once, and nothing that could still write runs while this one does.
    if (replaced)
        co_await replaced->waitQuietly();
    for (const std::shared_ptr<WorkspaceTaskBase> &task : std::as_const(awaited))
        co_await task->waitQuietly();
    if (!self || token.isCancelled())
        co_return false;

    if (self->m_hydrationCoordinator)
        self->m_hydrationCoordinator->invalidateSession();

    std::shared_ptr<EmailProjectionStore> store = self->m_store;
    QList<EmailDraftWorkItem> recoveredDrafts;
    if (self->m_signOutDraftRecovery) {
        const SignOutDraftRecovery recovery = *self->m_signOutDraftRecovery;
        // On the draft queue, behind every draft write handed over before the sign-out.
        const std::function<void()> write = [recovery] { recovery.write(recovery.drafts); };
        bool written = true;
        try {
            co_await self->writeOnDraftQueue(write);
        } catch (...) {
            written = false;
        }
        if (!self)
            co_return false;
        if (!written) {
            qCWarning(lcWorkspace, "the sign-out draft recovery could not be written; sign-in stays paused");
            self->setLastErrorMessage(unsavedEditsText);
            self->setStatusMessage(unsavedEditsText);
            co_return false;
        }
        recoveredDrafts = recovery.drafts;
        self->m_signOutDraftRecovery.reset();
    }

    // Without an owner database the snapshot in the defaults is where the recovered drafts now
    // live: the empty and purged snapshots written below keep them.
    const bool keepsDrafts = !store->usesProtectedDatabase() && !recoveredDrafts.isEmpty();
    EmailWorkspaceSnapshot empty = EmailProjectionStore::emptySnapshot();
    if (keepsDrafts)
        empty.drafts = recoveredDrafts;
    {
        EmailWorkspaceActor *actor = self->m_workspaceActor.get();
        EmailWorkspaceActor::Outcome persisted = co_await actor->adoptAndPersist(empty);
        Q_UNUSED(persisted)
        if (!self)
            co_return false;
    }

    const SignOutStorage steps = self->m_signOutStorage;
    const std::function<void()> purge = [steps, store, keepsDrafts, recoveredDrafts] {
        steps.purgeCloudIdentityCache();
        if (keepsDrafts)
            store->updateDrafts(recoveredDrafts);
    };
    const bool purged = co_await succeedsOffThread(purge);
    const bool avatarsCleared = co_await succeedsOffThread(steps.clearSenderAvatars);
    const bool contentRemoved = co_await succeedsOffThread(steps.removeContent);
    const bool downloadsRemoved = co_await succeedsOffThread(steps.removeDownloads);
    if (!self)
        co_return false;

    bool rulesDetached = true;
    try {
        if (steps.deactivateRules)
            steps.deactivateRules();
    } catch (...) {
        rulesDetached = false;
    }
    bool filesRemoved = true;
    for (const QString &path : std::as_const(sharedFiles)) {
        if (!QFileInfo::exists(path))
            continue;
        try {
            steps.removeFile(path);
        } catch (...) {
            filesRemoved = false;
            break;
        }
    }

    // The screen shows nothing of the previous owner, recovered drafts included, and a load
    // begun meanwhile shows nothing either.
    ++self->m_initialLoadGeneration;
    self->resetObservedWorkspace();
    store->activateOwner(std::nullopt);
    self->m_contentStore->setEncryption(nullptr);

    const bool cleared =
        purged && avatarsCleared && contentRemoved && downloadsRemoved && rulesDetached && filesRemoved;
    if (!cleared)
        qCWarning(lcWorkspace, "the sign-out cleanup could not remove everything of the previous owner");
    co_return cleared;
}

QCoro::Task<> EmailWorkspaceViewModel::resetToSignedOutWorkspace(HalvicAppIdentity identity)
{
    m_liveRefreshIdentity = identity;
    const QPointer<EmailWorkspaceViewModel> self(this);
    // The signed-out workspace is what shows now: a load still reading has nothing left to show.
    m_storedLoadPending = false;
    const EmailWorkspaceSnapshot shown = m_snapshot;
    co_await m_workspaceActor->adoptSnapshot(shown);
    if (!self)
        co_return;
    setHasLoadedSnapshotFromStore(true);
    setCachedConnections({});
    setCustomFeedRules({});
    setSnapshot(m_snapshot);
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

} // namespace halvic
