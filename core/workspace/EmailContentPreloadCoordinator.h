#pragma once

#include "WorkspaceTask.h"
#include "core/model/EmailMessageContent.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace halvic {

/// The running body fetches of the workspace by message id, so that a warm-up and an opened
/// thread asking for one message share one fetch, and the one running warm-up. GUI thread only.
class EmailContentPreloadCoordinator
{
public:
    using FetchTask = WorkspaceTask<std::optional<EmailMessageContent>>;

    const std::shared_ptr<WorkspaceTask<>> &warmupTask() const { return m_warmupTask; }
    /// Stores the new warm-up; the one it replaces keeps running unless `cancelExisting`.
    void setWarmupTask(std::shared_ptr<WorkspaceTask<>> task, bool cancelExisting);
    void cancelWarmup();

    std::shared_ptr<FetchTask> existingFetchTask(const QString &messageID) const
    {
        return m_fetchTasks.value(messageID);
    }
    void registerFetchTask(std::shared_ptr<FetchTask> task, const QString &messageID);
    void clearFetchTask(const QString &messageID) { m_fetchTasks.remove(messageID); }
    const QHash<QString, std::shared_ptr<FetchTask>> &fetchTasks() const { return m_fetchTasks; }
    void cancelAllFetches();
    /// Cancels the warm-up and every fetch, forgets them, then waits for each to end.
    QCoro::Task<> cancelAllAndWait();
    /// The cancelled warm-ups and fetches that may still be running: a sign-out waits for them
    /// before it clears the owner's storage, so none of them touches it afterwards.
    QList<std::shared_ptr<WorkspaceTaskBase>> takeCancelledTasks();

private:
    void keepUntilEnded(std::shared_ptr<WorkspaceTaskBase> task);
    QList<std::shared_ptr<WorkspaceTaskBase>> m_cancelled;
    std::shared_ptr<WorkspaceTask<>> m_warmupTask;
    QHash<QString, std::shared_ptr<FetchTask>> m_fetchTasks;
};

} // namespace halvic
