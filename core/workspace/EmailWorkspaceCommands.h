#pragma once

#include "WorkspaceTask.h"
#include "app-core/identity/HalvicAppIdentity.h"
#include "core/model/EmailThreadProjection.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <memory>

namespace halvic {

class EmailWorkspaceContext;
class EmailWorkspaceViewModel;
enum class EmailAppCommand;

/// The application commands of the menus and the screen, the focus requests of the search and
/// command fields, and opening a thread in All Mail. Made and owned by the workspace model, whose
/// selection, focus moves and mail actions it drives through the model's public functions; it
/// keeps the tasks the commands started until they end. GUI thread only.
class EmailWorkspaceCommands : public QObject
{
    Q_OBJECT

public:
    EmailWorkspaceCommands(EmailWorkspaceContext &context, EmailWorkspaceViewModel &model);
    ~EmailWorkspaceCommands() override;

    /// Carries out one application command of the menus or the screen; a command that does not
    /// apply in the current state is dropped silently. `identity` is used by `sync` only.
    void handle(EmailAppCommand command, const HalvicAppIdentity &identity);
    void requestSearchFocus();
    void requestCommandFocus();
    /// Shows `thread` in All Mail: the account limit lifted when the thread is outside it, the
    /// search and the folder cleared, the focus and the selection the thread alone.
    void openThread(const EmailThreadProjection &thread);
    void revealThreadsInAccountScope(const QStringList &threadIDs);
    /// Tasks the commands started; they end on their own.
    const QList<std::shared_ptr<WorkspaceTask<>>> &commandTasks() const { return m_commandTasks; }
    /// Keeps `task` with the commands' tasks until it ends.
    void keepCommandTask(std::shared_ptr<WorkspaceTask<>> task);

private:
    using Self = QPointer<EmailWorkspaceCommands>;

    void startSyncCommand(const HalvicAppIdentity &identity);
    /// Reply, reply all or forward on the first selected thread of All Mail.
    void composeOnSelectedThread(EmailAppCommand command);
    /// Archive, trash, or the read or flag toggle, on the selected threads of All Mail.
    void performOnSelectedThreads(EmailAppCommand command);
    /// The commands that move the focus or the selection of the All Mail list.
    void moveAllMailSelection(EmailAppCommand command);

    EmailWorkspaceContext &m_context;
    EmailWorkspaceViewModel &m_model;
    QList<std::shared_ptr<WorkspaceTask<>>> m_commandTasks;
};

} // namespace halvic
