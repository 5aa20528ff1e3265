/*
 * Runs writes in enqueue order by linking tasks: each new task holds the previous tail, waits for
 * it, then calls its own write. Only the tail is kept here, and emptying it ends the chain, so the
 * next write starts without a predecessor.
 */
#include "EmailWorkspaceSnapshotWrites.h"

#include "EmailWorkspaceContext.h"
#include "WorkspaceLogging.h"

#include <utility>

namespace halvic {

EmailWorkspaceSnapshotWrites::EmailWorkspaceSnapshotWrites(EmailWorkspaceContext &context)
    : m_context(context)
{
}

EmailWorkspaceSnapshotWrites::~EmailWorkspaceSnapshotWrites() = default;

void EmailWorkspaceSnapshotWrites::enqueue(Write write)
{
    if (m_context.isApplyingAuthoritativeBackendReplacement()) {
        qCDebug(lcWorkspace, "a snapshot write was dropped while an authoritative replacement is applied");
        return;
    }
    std::shared_ptr<WorkspaceTask<>> predecessor = m_tail;
    m_tail = WorkspaceTask<>::start(
        [predecessor = std::move(predecessor), write = std::move(write)](CancellationToken token) -> QCoro::Task<> {
            return runWrite(predecessor, write, token);
        });
}

QCoro::Task<> EmailWorkspaceSnapshotWrites::runWrite(std::shared_ptr<WorkspaceTask<>> predecessor, Write write,
                                                     CancellationToken token)
{
    if (predecessor)
        co_await predecessor->waitQuietly();
    // The token is looked at once, between the wait and the write: a link cancelled while waiting
    // writes nothing, but a write that has begun runs on.
    if (token.isCancelled())
        co_return;
    try {
        co_await write();
    } catch (...) {
        // A write reports its own failure where it can; the chain must go on for the next one.
        qCWarning(lcWorkspace, "a queued snapshot write failed");
    }
}

QCoro::Task<> EmailWorkspaceSnapshotWrites::waitForTail()
{
    // The field is emptied before the wait, so a write enqueued meanwhile heads a new chain and is
    // not cancelled here.
    if (const std::shared_ptr<WorkspaceTask<>> tail = std::exchange(m_tail, nullptr)) {
        tail->cancel();
        co_await tail->waitQuietly();
    }
}

void EmailWorkspaceSnapshotWrites::cancelTasks()
{
    if (m_tail)
        m_tail->cancel();
}

std::shared_ptr<WorkspaceTask<>> EmailWorkspaceSnapshotWrites::takeCancelledTail()
{
    if (m_tail)
        m_tail->cancel();
    return std::exchange(m_tail, nullptr);
}

} // namespace halvic
