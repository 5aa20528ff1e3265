/*
 * Runs sign-in, sign-out and the purge of disconnected accounts as coroutine tasks that wait for
 * one another. A sign-out starts a cleanup that recovers drafts, removes the previous owner's data
 * on worker threads and then on the GUI thread, and closes that owner. The cleanup's boolean is
 * the gate for the next sign-in, which also waits for a running stored load before it authorises.
 * The coroutines are static and hold the session through a weak pointer, because it may be
 * destroyed while they are suspended.
 */
#include "EmailWorkspaceSession.h"

#include "EmailWorkspaceActor.h"
#include "EmailWorkspaceAdoption.h"
#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceDrafts.h"
#include "EmailWorkspaceLiveRefresh.h"
#include "WorkspaceLogging.h"
#include "core/session/EmailBackendHydrationCoordinator.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailProjectionStore.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace halvic {

namespace {

/// Runs `work` on a worker thread; true when it did not throw.
QCoro::Task<bool> succeedsOffThread(std::function<void()> work)
{
    // A step that was not set has nothing to remove, so it counts as done.
    if (!work)
        co_return true;
    QFuture<bool> future = QtConcurrent::run([work = std::move(work)] {
        // The exception ends here as a plain false, so the awaiting coroutine goes on to its next
        // removal instead of unwinding.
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

// The collaborators are held by reference and have to outlive the session.
EmailWorkspaceSession::EmailWorkspaceSession(EmailWorkspaceContext &context, EmailWorkspaceThreadList &threadList,
                                             EmailWorkspaceAdoption &adoption, EmailWorkspaceLiveRefresh &liveRefresh,
                                             EmailWorkspaceDrafts &drafts)
    : m_context(context)
    , m_threadList(threadList)
    , m_adoption(adoption)
    , m_liveRefresh(liveRefresh)
    , m_drafts(drafts)
{
}

EmailWorkspaceSession::~EmailWorkspaceSession() = default;

void EmailWorkspaceSession::cancelTasks()
{
    // Sign-in, cleanup and purge tasks are left alone here.
    if (m_storedLoadTask)
        m_storedLoadTask->cancel();
}

// --- Sign-in. ---

void EmailWorkspaceSession::handleSignInChanged(bool signedIn, const HalvicAppIdentity &identity,
                                                bool startsLiveRefresh)
{
    if (!signedIn) {
        m_modelState.setCloudSessionAuthorized(false);
        // A sign-in still waiting for a cleanup or a load finds its token cancelled when it
        // resumes, and so cannot authorise the session after this sign-out.
        if (m_signInTask) {
            m_signInTask->cancel();
            m_signInTask.reset();
        }
        m_context.setStatusMessage(signedOutText);
        m_modelState.beginSignOutCleanup();
        return;
    }
    m_context.setStatusMessage(signedInText);
    if (m_signInTask)
        m_signInTask->cancel();
    const Self self(this);
    m_signInTask = WorkspaceTask<>::start([self, identity, startsLiveRefresh](CancellationToken token) {
        return continueSignIn(self, identity, startsLiveRefresh, token);
    });
}

QCoro::Task<> EmailWorkspaceSession::continueSignIn(Self self, HalvicAppIdentity identity, bool startsLiveRefresh,
                                                    CancellationToken token)
{
    if (!self)
        co_return;
    // The task stays in its member after it ends, so its result decides later sign-ins too: a
    // failed cleanup holds them back until another one replaces it.
    if (const std::shared_ptr<WorkspaceTask<bool>> cleanup = self->m_signOutCleanupTask) {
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
    // Nothing below suspends, so the checks of `self` made above hold to the end.
    EmailWorkspaceContext &context = self->m_context;
    // A load that ended without applying anything leaves the session unauthorised, and live
    // refresh does not start.
    if (!self->m_modelState.hasLoadedSnapshotFromStore())
        co_return;
    self->m_modelState.setCloudSessionAuthorized(true);
    if (startsLiveRefresh) {
        // Read after the authorisation, so a generation change that came with it is not taken for
        // one made during start(). If start() itself ends the session, the numbers differ and no
        // refresh is posted.
        const quint64 generation = context.cloudSessionGeneration();
        self->m_liveRefresh.start(identity);
        if (context.isCurrentSession(generation))
            EmailWorkspaceLiveRefresh::postInboxProjectionShouldRefresh();
    } else {
        EmailWorkspaceLiveRefresh::postInboxProjectionShouldRefresh();
    }
}

QCoro::Task<bool> EmailWorkspaceSession::handleSignOut(HalvicAppIdentity identity)
{
    const Self self(this);
    // The hook must have started the cleanup by the time it returns, as the task is used right
    // after. The local copy keeps that task alive should another cleanup replace it during the
    // wait.
    m_modelState.signInChanged(false, identity, false);
    const std::shared_ptr<WorkspaceTask<bool>> cleanup = m_signOutCleanupTask;
    const bool cleared = co_await cleanup->wait();
    // This replaces the signed-out text, which is set before the cleanup's outcome is known and
    // already speaks of a cleared cache.
    if (self && !cleared)
        self->m_context.setStatusMessage(signOutPausedText);
    co_return cleared;
}

// --- Sign-out cleanup. ---

QList<std::shared_ptr<WorkspaceTaskBase>> EmailWorkspaceSession::takePurgeForSignOut()
{
    QList<std::shared_ptr<WorkspaceTaskBase>> awaited;
    if (m_accountPurgeTask) {
        // Cancelling does not stop a purge that has already entered the adoption, so the task is
        // also handed over to be waited for. Emptying the member keeps later purges from chaining
        // to it.
        m_accountPurgeTask->cancel();
        awaited.append(std::exchange(m_accountPurgeTask, nullptr));
    }
    return awaited;
}

void EmailWorkspaceSession::startSignOutCleanup(QList<std::shared_ptr<WorkspaceTaskBase>> awaited)
{
    // The paths are worked out now, while the owner is still active, because the cleanup ends by
    // deactivating it. A root of /data/mail gives /data/mail/tasks.json and its two siblings;
    // without a location the list stays empty and there is no file to remove.
    QStringList sharedFiles;
    if (const auto &location = m_context.store()->storageLocation()) {
        const QDir root(location->rootURL.toLocalFile());
        for (const QString &name : sharedStateFileNames)
            sharedFiles.append(root.filePath(name));
    }

    // The new task captures the old one and waits for it; the assignment below drops the member's
    // own reference.
    std::shared_ptr<WorkspaceTask<bool>> replaced = m_signOutCleanupTask;
    const Self self(this);
    m_signOutCleanupTask = WorkspaceTask<bool>::start([self, replaced, awaited, sharedFiles](CancellationToken token) {
        return runSignOutCleanup(self, replaced, awaited, sharedFiles, token);
    });
}

QCoro::Task<bool> EmailWorkspaceSession::runSignOutCleanup(Self self, std::shared_ptr<WorkspaceTask<bool>> replaced,
                                                           QList<std::shared_ptr<WorkspaceTaskBase>> awaited,
                                                           QStringList sharedFiles, CancellationToken token)
{
    // No two cleanups work at once, and nothing that could still write runs while this one does.
    if (replaced)
        co_await replaced->waitQuietly();
    for (const std::shared_ptr<WorkspaceTaskBase> &task : std::as_const(awaited))
        co_await task->waitQuietly();
    // False here means "not cleared", so a cancelled cleanup also keeps sign-in paused.
    if (!self || token.isCancelled())
        co_return false;

    if (EmailBackendHydrationCoordinator *coordinator = self->m_context.hydrationCoordinator())
        coordinator->invalidateSession();

    // No value means the recovery failed, and the cleanup stops before it has removed anything, so
    // the drafts are not lost with the rest. An empty list is a success with nothing to keep.
    const std::optional<QList<EmailDraftWorkItem>> recoveredDrafts = co_await self->m_drafts.writeSignOutRecovery();
    if (!self || !recoveredDrafts)
        co_return false;
    const bool removedOffThread = co_await removePreviousOwnerData(self, *recoveredDrafts);
    if (!self)
        co_return false;
    // Runs even when a removal off the thread failed. The owner is closed in either case, so its
    // mail leaves the screen while the false result holds back the next sign-in.
    const bool removedHere = self->removeOnGuiThread(sharedFiles);
    self->closePreviousOwner();

    const bool cleared = removedOffThread && removedHere;
    if (!cleared)
        qCWarning(lcWorkspace, "the sign-out cleanup could not remove everything of the previous owner");
    co_return cleared;
}

QCoro::Task<bool> EmailWorkspaceSession::removePreviousOwnerData(Self self, QList<EmailDraftWorkItem> recoveredDrafts)
{
    std::shared_ptr<EmailProjectionStore> store = self->m_context.store();
    // Without an owner database the snapshot in the defaults is where the recovered drafts now
    // live: the empty and purged snapshots written below keep them.
    const bool keepsDrafts = !store->usesProtectedDatabase() && !recoveredDrafts.isEmpty();
    EmailWorkspaceSnapshot empty = EmailProjectionStore::emptySnapshot();
    if (keepsDrafts)
        empty.drafts = recoveredDrafts;
    {
        EmailWorkspaceActor *actor = self->m_context.workspaceActor();
        EmailWorkspaceActor::Outcome persisted = co_await actor->adoptAndPersist(empty);
        Q_UNUSED(persisted)
        if (!self)
            co_return false;
    }

    // From here on `self` is not used: the steps are a copy and the store is shared, so the
    // removals can finish even if the session goes away meanwhile.
    const EmailWorkspaceSignOutStorage steps = self->m_signOutStorage;
    const std::function<void()> purge = [steps, store, keepsDrafts, recoveredDrafts] {
        // Purge and rewrite are one unit of work in this order, since the drafts must be written
        // after the purge. If the purge throws, the rewrite is skipped and the whole step counts
        // as failed.
        steps.purgeCloudIdentityCache();
        if (keepsDrafts)
            store->updateDrafts(recoveredDrafts);
    };
    // Each result gets its own variable because a chain of && around the awaits would skip the
    // removals after the first failure. With purged false and the other three true, all four have
    // run and the result is false.
    const bool purged = co_await succeedsOffThread(purge);
    const bool avatarsCleared = co_await succeedsOffThread(steps.clearSenderAvatars);
    const bool contentRemoved = co_await succeedsOffThread(steps.removeContent);
    const bool downloadsRemoved = co_await succeedsOffThread(steps.removeDownloads);
    co_return purged &&avatarsCleared &&contentRemoved &&downloadsRemoved;
}

bool EmailWorkspaceSession::removeOnGuiThread(const QStringList &sharedFiles) const
{
    bool rulesDetached = true;
    try {
        // A throw is noted and the shared files are still tried.
        if (m_signOutStorage.deactivateRules)
            m_signOutStorage.deactivateRules();
    } catch (...) {
        rulesDetached = false;
    }
    bool filesRemoved = true;
    for (const QString &path : sharedFiles) {
        // A file that is not there is already in the wanted state and is no failure.
        if (!QFileInfo::exists(path))
            continue;
        try {
            m_signOutStorage.removeFile(path);
        } catch (...) {
            filesRemoved = false;
            // The first file that cannot be removed ends the loop: if the second of three throws,
            // the third is not tried.
            break;
        }
    }
    return rulesDetached && filesRemoved;
}

void EmailWorkspaceSession::closePreviousOwner()
{
    // The screen shows nothing of the previous owner, recovered drafts included, and a load
    // begun meanwhile shows nothing either.
    ++m_loadGeneration;
    // The raised generation makes isStale() true for a pass that is still reading. The pending
    // flag is untouched, so runStoredLoad() then begins a new pass.
    m_modelState.resetObservedWorkspace();
    m_context.store()->activateOwner(std::nullopt);
    m_context.contentStore()->setEncryption(nullptr);
}

// --- Purge of disconnected accounts. ---

void EmailWorkspaceSession::schedulePurgeOfDisconnectedAccounts(bool allowPurgeToEmpty)
{
    if (!m_context.cloudSessionIsAuthorized())
        return;
    // Taken when the purge is scheduled and handed to the adoption, so it names the session that
    // asked and not the one current when the purge gets its turn.
    const quint64 generation = m_context.cloudSessionGeneration();
    const std::shared_ptr<WorkspaceTask<>> predecessor = m_accountPurgeTask;
    const Self self(this);
    m_accountPurgeTask =
        WorkspaceTask<>::start([self, predecessor, generation, allowPurgeToEmpty](CancellationToken token) {
            return runScheduledPurge(self, predecessor, generation, allowPurgeToEmpty, token);
        });
}

QCoro::Task<> EmailWorkspaceSession::runScheduledPurge(Self self, std::shared_ptr<WorkspaceTask<>> predecessor,
                                                       quint64 generation, bool allowPurgeToEmpty,
                                                       CancellationToken token)
{
    // The wait comes before the look at the token, so even a cancelled purge ends after its
    // predecessor. With A, B and C scheduled in turn, waiting for C therefore covers A and B,
    // which takePurgeForSignOut() relies on when it hands over just the last.
    if (predecessor)
        co_await predecessor->waitQuietly();
    if (!self || token.isCancelled())
        co_return;
    const bool purged = co_await self->m_adoption.purgeDataForDisconnectedAccounts(allowPurgeToEmpty, generation);
    Q_UNUSED(purged)
}

} // namespace halvic
