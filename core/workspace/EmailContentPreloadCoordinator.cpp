/*
 * Cancels body work in two ways. cancelWarmup and cancelAllFetches return at once and park
 * still-running tasks in m_cancelled, which takeCancelledTasks hands over. cancelAllAndWait awaits
 * the tasks it cancels itself and leaves that list untouched.
 */
#include "EmailContentPreloadCoordinator.h"

namespace halvic {

void EmailContentPreloadCoordinator::setWarmupTask(std::shared_ptr<WorkspaceTask<>> task, bool cancelExisting)
{
    if (cancelExisting && m_warmupTask)
        m_warmupTask->cancel();
    m_warmupTask = std::move(task);
}

void EmailContentPreloadCoordinator::cancelWarmup()
{
    if (m_warmupTask) {
        m_warmupTask->cancel();
        keepUntilEnded(std::exchange(m_warmupTask, nullptr));
    }
}

void EmailContentPreloadCoordinator::keepUntilEnded(std::shared_ptr<WorkspaceTaskBase> task)
{
    // Pruning on each call keeps ended tasks from piling up over repeated cancellations.
    m_cancelled.removeIf([](const std::shared_ptr<WorkspaceTaskBase> &kept) { return kept->isFinished(); });
    if (!task->isFinished())
        m_cancelled.append(std::move(task));
}

QList<std::shared_ptr<WorkspaceTaskBase>> EmailContentPreloadCoordinator::takeCancelledTasks()
{
    return std::exchange(m_cancelled, {});
}

void EmailContentPreloadCoordinator::registerFetchTask(std::shared_ptr<FetchTask> task, const QString &messageID)
{
    // An earlier task under the same id is replaced, not cancelled.
    m_fetchTasks.insert(messageID, std::move(task));
}

void EmailContentPreloadCoordinator::cancelAllFetches()
{
    for (const auto &task : std::as_const(m_fetchTasks)) {
        task->cancel();
        keepUntilEnded(task);
    }
    m_fetchTasks.clear();
}

QCoro::Task<> EmailContentPreloadCoordinator::cancelAllAndWait()
{
    // Both members are emptied before the first suspension, so work registered during the waits is
    // neither cancelled nor forgotten here.
    const std::shared_ptr<WorkspaceTask<>> warmup = std::exchange(m_warmupTask, nullptr);
    const QList<std::shared_ptr<FetchTask>> fetches = m_fetchTasks.values();
    m_fetchTasks.clear();
    if (warmup)
        warmup->cancel();
    for (const auto &fetch : fetches)
        fetch->cancel();
    // Waiting starts only after every cancel, so the tasks can wind down together.
    if (warmup)
        co_await warmup->waitQuietly();
    for (const auto &fetch : fetches)
        co_await fetch->waitQuietly();
}

} // namespace halvic
