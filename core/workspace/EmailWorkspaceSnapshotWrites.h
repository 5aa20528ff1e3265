#pragma once

#include "WorkspaceTask.h"

#include <QtCore/QObject>

#include <functional>
#include <memory>

namespace halvic {

class EmailWorkspaceContext;

/// The chain of the mail window's snapshot writes: each runs after the one enqueued before it,
/// so that an adopted snapshot never lands in the store behind an older one. Made and owned by
/// the workspace model; it reads the replacement state of the workspace's context. GUI thread only.
class EmailWorkspaceSnapshotWrites : public QObject
{
    Q_OBJECT

public:
    using Write = std::function<QCoro::Task<>()>;

    explicit EmailWorkspaceSnapshotWrites(EmailWorkspaceContext &context);
    ~EmailWorkspaceSnapshotWrites() override;

    /// Appends `write` to the chain of snapshot writes, which run one after another in enqueue
    /// order; dropped while an authoritative replacement is being applied.
    void enqueue(Write write);
    /// The last link of the chain; none when nothing was enqueued.
    const std::shared_ptr<WorkspaceTask<>> &tail() const { return m_tail; }
    /// Cancels the last link and waits for it: queued writes of an older adoption must not land
    /// after the change that follows. The chain starts again empty.
    QCoro::Task<> waitForTail();
    /// Cancels the last link; earlier writes still run to their end.
    void cancelTasks();
    /// The last link, cancelled, for the sign-out cleanup to wait for; none when nothing was
    /// enqueued. The chain starts again empty.
    std::shared_ptr<WorkspaceTask<>> takeCancelledTail();

private:
    static QCoro::Task<> runWrite(std::shared_ptr<WorkspaceTask<>> predecessor, Write write, CancellationToken token);

    EmailWorkspaceContext &m_context;
    std::shared_ptr<WorkspaceTask<>> m_tail;
};

} // namespace halvic
