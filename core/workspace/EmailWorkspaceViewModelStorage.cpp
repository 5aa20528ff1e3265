/*
 * Measures the storage the mailbox uses and hands the figures to the model. A reload copies the
 * model's state, counts on a pool thread and comes back through m_backgroundWork to set usage and
 * report together. One reload runs at a time, with m_storageUsageReloadTask as the latch.
 */
#include "EmailWorkspaceViewModel.h"

#include "core/store/EmailContentStore.h"
#include "core/store/EmailProjectionStore.h"

#include <qcoro/qcorotask.h>

#include <QtConcurrent/QtConcurrentRun>

namespace halvic {

void EmailWorkspaceViewModel::refreshLocalStorageStatus()
{
    setLocalStorageReport(buildLocalStorageReport());
    // Without a failure the setter isn't called, so a message set elsewhere stays.
    if (const std::optional<QString> failure = m_store->lastBackgroundWriteErrorMessage())
        setLastErrorMessage(failure);
}

void EmailWorkspaceViewModel::scheduleStorageUsageReload()
{
    // A call during a running reload is dropped, not queued: the figures come from the state
    // copied when that reload began.
    if (m_storageUsageReloadTask)
        return;
    // The pool job gets copies and shared stores and never touches the model, which may go while
    // it runs.
    const QPointer<EmailWorkspaceViewModel> self(this);
    const EmailWorkspaceSnapshot snapshot = m_snapshot;
    const QList<EmailBackendAccount> connections = m_cachedConnections;
    const std::shared_ptr<EmailProjectionStore> store = m_store;
    const std::shared_ptr<EmailContentStore> contentStore = m_contentStore;
    const std::optional<EmailOverviewCacheSession> owner = activeOwnerSession();
    m_storageUsageReloadTask =
        WorkspaceTask<>::start([self, snapshot, connections, store, contentStore, owner](CancellationToken token) {
            return reloadStorageUsage(self, snapshot, connections, store, contentStore, owner, token);
        });
    // A reload that finished before the field was set must not block the next one.
    if (m_storageUsageReloadTask->isFinished())
        m_storageUsageReloadTask.reset();
}

QCoro::Task<> EmailWorkspaceViewModel::reloadStorageUsage(
    QPointer<EmailWorkspaceViewModel> self, EmailWorkspaceSnapshot snapshot, QList<EmailBackendAccount> connections,
    std::shared_ptr<EmailProjectionStore> store, std::shared_ptr<EmailContentStore> contentStore,
    std::optional<EmailOverviewCacheSession> owner, CancellationToken token)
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
        return Measured{usage, EmailLocalStorageInspector::report(*store, *contentStore, usage, connections, snapshot)};
    });
    // Nothing has suspended before this line, so self still points to the model that started the
    // task.
    auto waiting = self->m_backgroundWork->wait(measuring);
    const Measured measured = co_await waiting;
    // Cancelled by a sign-out: the previous owner's figures are never written back.
    if (!self || token.isCancelled())
        co_return;
    // Another owner is active by now: the figures are dropped, but the latch is released for the
    // next reload.
    if (self->activeOwnerSession() != owner) {
        self->m_storageUsageReloadTask.reset();
        co_return;
    }
    self->setStorageUsage(measured.first);
    self->setLocalStorageReport(measured.second);
    // Safe inside the running body, which holds its own handle to the task.
    self->m_storageUsageReloadTask.reset();
}

} // namespace halvic
