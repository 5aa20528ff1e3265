/*
 * Measures the mail stores and prunes old mail, with the slow work on pool threads and the results
 * applied through the context. A usage reload copies its inputs first, measures them on the pool,
 * and stores both figures only if the task is not cancelled and the owner is the same. A prune
 * deletes cached files first, then has the workspace actor prune the snapshot, adopts the result
 * and starts a reload, so the figures follow the smaller store. Since the object or the session
 * can go away during any wait, both coroutines hold a weak pointer and check again after each one.
 */
#include "EmailWorkspaceStorage.h"

#include "EmailWorkspaceActor.h"
#include "EmailWorkspaceContext.h"
#include "concurrency/PoolTask.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailProjectionStore.h"
#include "core/store/EmailStorageHelpers.h"

#include <qcoro/qcorotask.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QThreadPool>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Each count picks its own singular, so 1 and 2 give "older than 1 month and removed 2 cached
// files."; a count of 0 takes the plural.
QString prunedStorageText(int months, qint64 removedFiles)
{
    return u"Pruned mail data older than "_s + QString::number(months) + (months == 1 ? u" month"_s : u" months"_s)
        + u" and removed "_s + QString::number(removedFiles)
        + (removedFiles == 1 ? u" cached file."_s : u" cached files."_s);
}

} // namespace

EmailWorkspaceStorage::EmailWorkspaceStorage(EmailWorkspaceContext &context)
    : m_context(context)
{
}

EmailWorkspaceStorage::~EmailWorkspaceStorage() = default;

void EmailWorkspaceStorage::setStorageUsage(const EmailStorageUsage &usage)
{
    if (m_storageUsage == usage)
        return;
    m_storageUsage = usage;
    Q_EMIT storageUsageChanged();
}

void EmailWorkspaceStorage::setLocalStorageReport(const EmailLocalStorageReport &report)
{
    if (m_localStorageReport == report)
        return;
    m_localStorageReport = report;
    Q_EMIT localStorageReportChanged();
}

EmailLocalStorageReport EmailWorkspaceStorage::buildReport() const
{
    // Nothing is measured for the usage figures here: they are the ones last stored, while the
    // connections and snapshot are the current ones.
    return EmailLocalStorageInspector::report(*m_context.store(), *m_context.contentStore(), m_storageUsage,
                                              m_context.cachedConnections(), m_context.snapshot());
}

void EmailWorkspaceStorage::refreshStatus()
{
    setLocalStorageReport(buildReport());
    // Without a failure the message is left alone, so an error already shown is not cleared by a
    // refresh.
    if (const std::optional<QString> failure = m_context.store()->lastBackgroundWriteErrorMessage())
        m_context.setLastErrorMessage(failure);
}

void EmailWorkspaceStorage::scheduleUsageReload()
{
    // A request made during a running reload is dropped, not queued. The running one keeps the
    // inputs it copied at its start.
    if (m_usageReloadTask)
        return;
    const Self self(this);
    const EmailWorkspaceSnapshot snapshot = m_context.snapshot();
    const QList<EmailBackendAccount> connections = m_context.cachedConnections();
    const std::shared_ptr<EmailProjectionStore> store = m_context.store();
    const std::shared_ptr<EmailContentStore> contentStore = m_context.contentStore();
    // Kept to compare after the measurement, as the active owner may have changed by then.
    const std::optional<EmailOverviewCacheSession> owner = m_context.activeOwnerSession();
    m_usageReloadTask =
        WorkspaceTask<>::start([self, snapshot, connections, store, contentStore, owner](CancellationToken token) {
            return reloadUsage(self, snapshot, connections, store, contentStore, owner, token);
        });
    // A reload that finished before the field was set must not block the next one.
    if (m_usageReloadTask->isFinished())
        m_usageReloadTask.reset();
}

QCoro::Task<> EmailWorkspaceStorage::reloadUsage(Self self, EmailWorkspaceSnapshot snapshot,
                                                 QList<EmailBackendAccount> connections,
                                                 std::shared_ptr<EmailProjectionStore> store,
                                                 std::shared_ptr<EmailContentStore> contentStore,
                                                 std::optional<EmailOverviewCacheSession> owner,
                                                 CancellationToken token)
{
    using Measured = std::pair<EmailStorageUsage, EmailLocalStorageReport>;
    QFuture<Measured> measuring = QtConcurrent::run([snapshot, connections, store, contentStore] {
        const EmailContentStorageUsage content = contentStore->storageUsage();
        EmailStorageUsage usage;
        usage.snapshotBytes = store->snapshotDataSize(true);
        usage.contentBytes = content.bytes;
        usage.contentFileCount = content.fileCount;
        usage.messageCount = snapshot.messages.size();
        usage.threadCount = snapshot.threads.size();
        usage.draftCount = snapshot.drafts.size();
        // The report takes the usage just measured, not the stored field, so the two figures
        // applied together agree.
        return Measured{usage, EmailLocalStorageInspector::report(*store, *contentStore, usage, connections, snapshot)};
    });
    auto waiting = self->m_context.backgroundWork()->wait(measuring);
    const Measured measured = co_await waiting;
    // Cancelled by a sign-out: the previous owner's figures are never written back.
    if (!self || token.isCancelled())
        co_return;
    // The field is cleared on this path too; a finished task left in it would turn away every
    // later reload. The cancelled path above leaves it alone, because the sign-out has already
    // taken the task out and a newer reload may be there.
    if (self->m_context.activeOwnerSession() != owner) {
        self->m_usageReloadTask.reset();
        co_return;
    }
    self->setStorageUsage(measured.first);
    self->setLocalStorageReport(measured.second);
    self->m_usageReloadTask.reset();
}

QList<std::shared_ptr<WorkspaceTaskBase>> EmailWorkspaceStorage::takeUsageReloadForSignOut()
{
    if (!m_usageReloadTask)
        return {};
    m_usageReloadTask->cancel();
    // Taking the task out of the field lets the next session start its own reload while this one
    // is still ending.
    return {std::exchange(m_usageReloadTask, nullptr)};
}

// --- Pruning. ---

std::shared_ptr<WorkspaceTask<>> EmailWorkspaceStorage::prune(int olderThanMonths)
{
    // Out-of-range values are moved to the nearest limit: 0 becomes 1 and 100 becomes 60. The
    // status text shows this adjusted number.
    const int months = std::clamp(olderThanMonths, 1, 60);
    // Calendar months, not blocks of 30 days: one month before 31 March is the last day of
    // February.
    const QDateTime cutoffTime = QDateTime::currentDateTime().addMonths(-months);
    // Callers get a null task when no valid cutoff exists, and nothing is pruned.
    if (!cutoffTime.isValid())
        return nullptr;
    const Date cutoff = Date::fromDateTime(cutoffTime);
    const Self self(this);
    return WorkspaceTask<>::start([self, cutoff, months](CancellationToken) { return runPrune(self, cutoff, months); });
}

QCoro::Task<> EmailWorkspaceStorage::runPrune(Self self, Date cutoff, int months)
{
    if (!self)
        co_return;
    // The prune works on one owner's files and snapshot: when the session or the owner
    // changes while it waits, it stops and shows nothing, so the next owner never receives
    // the previous owner's pruned snapshot.
    const quint64 generation = self->m_context.cloudSessionGeneration();
    const std::optional<EmailOverviewCacheSession> owner = self->m_context.activeOwnerSession();
    const auto stillCurrent = [&] {
        // The weak pointer is tested first, since the object may be gone after a wait and the
        // other two tests read through it.
        return self && self->m_context.cloudSessionGeneration() == generation
            && self->m_context.activeOwnerSession() == owner;
    };
    QSet<QString> preserved;
    // Drafts in any status but sent still need their attachment files, so these paths are kept
    // however old they are.
    for (const auto &draft : std::as_const(self->m_context.snapshot().drafts))
        if (draft.status != EmailDraftStatus::sent)
            for (const auto &attachment : draft.attachments)
                preserved.insert(attachment.localFilePath);
    const std::shared_ptr<EmailContentStore> store = self->m_context.contentStore();
    // The store and the paths are captured by value because the deletion runs on another thread
    // and must not reach back into this object.
    auto pruneFiles = [store, cutoff, preserved] { return store->pruneContent(cutoff, preserved); };
    qint64 removed = 0;
    try {
        auto awaited = co_await runOnPool(QThreadPool::globalInstance(), std::move(pruneFiles));
        removed = std::move(awaited);
    } catch (...) {
        // The failure of an outdated prune is not reported, as it would show in another session.
        // In either case the snapshot stays as it was.
        if (stillCurrent())
            self->m_context.reportFailure(pruneFailedText, std::current_exception());
        co_return;
    }
    if (!stillCurrent())
        co_return;
    EmailWorkspaceActor *actor = self->m_context.workspaceActor();
    const EmailWorkspaceActor::Outcome pruned = co_await actor->prune(cutoff);
    if (!stillCurrent())
        co_return;
    if (pruned.failed()) {
        // The files are gone but the snapshot kept its old mail: saying it was pruned would
        // be untrue.
        self->m_context.setLastErrorMessage(emailDisplayMessage(pruned.error));
        self->m_context.setStatusMessage(pruneFailedText);
        co_return;
    }
    // The snapshot is replaced before the reload is scheduled, because the reload copies it at
    // once and takes its message, thread and draft counts from that copy.
    self->m_context.setSnapshot(pruned.snapshot);
    self->scheduleUsageReload();
    self->m_context.setStatusMessage(prunedStorageText(months, removed));
}

} // namespace halvic
