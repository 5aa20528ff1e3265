/*
 * Removes mail data older than a number of months, first the cached content files and then the old
 * mail in the workspace snapshot. File removal runs on the global thread pool, and the workspace
 * actor prunes the snapshot with the same cutoff. The model is touched again after each wait only
 * if session and owner are unchanged.
 */
#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceActor.h"
#include "WorkspaceLogging.h"
#include "concurrency/PoolTask.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailStorageHelpers.h"

#include <QtCore/QThreadPool>

using namespace Qt::StringLiterals;

namespace halvic {

// Both nouns follow their own count: 1 and 3 give "1 month and removed 3 cached files."
QString EmailWorkspaceViewModel::prunedStorageText(int months, qint64 removedFiles)
{
    return u"Pruned mail data older than "_s + QString::number(months) + (months == 1 ? u" month"_s : u" months"_s)
        + u" and removed "_s + QString::number(removedFiles)
        + (removedFiles == 1 ? u" cached file."_s : u" cached files."_s);
}

std::shared_ptr<WorkspaceTask<>> EmailWorkspaceViewModel::pruneStorage(int olderThanMonths)
{
    // Keeps the age between 1 and 60 months: 0 becomes 1, and 100 becomes 60. Without the lower
    // bound, 0 would put the cutoff at the present moment.
    const int months = std::clamp(olderThanMonths, 1, 60);
    const QDateTime cutoffTime = QDateTime::currentDateTime().addMonths(-months);
    // The caller gets a null task in this case and has to test for it before waiting.
    if (!cutoffTime.isValid())
        return nullptr;
    const Date cutoff = Date::fromDateTime(cutoffTime);
    const QPointer<EmailWorkspaceViewModel> self(this);
    return WorkspaceTask<>::start([self, cutoff, months](CancellationToken) -> QCoro::Task<> {
        if (!self)
            co_return;
        // The prune works on one owner's files and snapshot: when the session or the owner
        // changes while it waits, it stops and shows nothing, so the next owner never receives
        // the previous owner's pruned snapshot.
        const quint64 generation = self->m_cloudSessionGeneration;
        const std::optional<EmailOverviewCacheSession> owner = self->activeOwnerSession();
        const auto stillCurrent = [&] {
            return self && self->m_cloudSessionGeneration == generation && self->activeOwnerSession() == owner;
        };
        // Attachment files of drafts not yet sent are kept whatever their age, as the draft still
        // refers to them by path.
        QSet<QString> preserved;
        for (const auto &draft : std::as_const(self->m_snapshot.drafts))
            if (draft.status != EmailDraftStatus::sent)
                for (const auto &attachment : draft.attachments)
                    preserved.insert(attachment.localFilePath);
        // The pool job holds its own share of the store and copies of its inputs, so it does not
        // reach into the model from another thread.
        const std::shared_ptr<EmailContentStore> store = self->m_contentStore;
        auto pruneFiles = [store, cutoff, preserved] { return store->pruneContent(cutoff, preserved); };
        qint64 removed = 0;
        try {
            auto awaited = co_await runOnPool(QThreadPool::globalInstance(), std::move(pruneFiles));
            removed = std::move(awaited);
        } catch (...) {
            // The snapshot has not been pruned at this point, so a failure to remove files leaves
            // its mail as it was.
            if (stillCurrent())
                self->reportFailure(pruneFailedText, std::current_exception());
            co_return;
        }
        if (!stillCurrent())
            co_return;
        EmailWorkspaceActor *actor = self->m_workspaceActor.get();
        const EmailWorkspaceActor::Outcome pruned = co_await actor->prune(cutoff);
        if (!stillCurrent())
            co_return;
        if (pruned.failed()) {
            // The files are gone but the snapshot kept its old mail: saying it was pruned would
            // be untrue.
            self->setLastErrorMessage(emailDisplayMessage(pruned.error));
            self->setStatusMessage(pruneFailedText);
            co_return;
        }
        self->setSnapshot(pruned.snapshot);
        self->scheduleStorageUsageReload();
        self->setStatusMessage(prunedStorageText(months, removed));
    });
}

} // namespace halvic
