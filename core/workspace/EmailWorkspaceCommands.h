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
class EmailWorkspaceDrafts;
class EmailWorkspaceFocus;
class EmailWorkspaceLiveRefresh;
class EmailWorkspaceMailActions;
class EmailWorkspaceRecordedOperations;
class EmailWorkspaceThreadList;
enum class EmailAppCommand;

/// The application commands of the menus and the screen, the focus requests of the search and
/// command fields with what the screen has handled of them, and opening a thread in All Mail.
/// Made and owned by the workspace model; it drives the selection of the context, the focus moves,
/// the mail actions, the drafts, the sync and the operations history, and keeps the tasks the
/// commands started until they end. GUI thread only.
///
/// Observation: each focus value notifies on its own signal; assigning an equal value is silent.
class EmailWorkspaceCommands : public QObject
{
    Q_OBJECT

public:
    EmailWorkspaceCommands(EmailWorkspaceContext &context, EmailWorkspaceThreadList &threadList,
                           EmailWorkspaceFocus &focus, EmailWorkspaceMailActions &mailActions,
                           EmailWorkspaceDrafts &drafts, EmailWorkspaceLiveRefresh &liveRefresh,
                           EmailWorkspaceRecordedOperations &recordedOperations);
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
    /// Undoes the last mail action as a task of the commands, once the read, flag and mailbox
    /// changes still on their way to the cloud have gone.
    void startUndoLastAction();
    /// Reloads the operations history as a task of the commands.
    void startMailCommandsRefresh();

    // --- The focus requests of the search and command fields, and what the screen handled. ---
    int searchFocusRequest() const { return m_searchFocusRequest; }
    void setSearchFocusRequest(int request);
    int commandFocusRequest() const { return m_commandFocusRequest; }
    void setCommandFocusRequest(int request);
    int allMailSearchFocusHandledRequest() const { return m_allMailSearchFocusHandledRequest; }
    void setAllMailSearchFocusHandledRequest(int request);
    /// Always notifies.
    template<typename F>
    void modifyAllMailSearchFocusHandledRequest(F &&change)
    {
        change(m_allMailSearchFocusHandledRequest);
        Q_EMIT allMailSearchFocusHandledRequestChanged();
    }
    int allMailCommandFocusHandledRequest() const { return m_allMailCommandFocusHandledRequest; }
    void setAllMailCommandFocusHandledRequest(int request);
    bool allMailSearchIsFocused() const { return m_allMailSearchIsFocused; }
    void setAllMailSearchIsFocused(bool focused);

Q_SIGNALS:
    void searchFocusRequestChanged();
    void commandFocusRequestChanged();
    void allMailSearchFocusHandledRequestChanged();
    void allMailCommandFocusHandledRequestChanged();
    void allMailSearchIsFocusedChanged();

private:
    using Self = QPointer<EmailWorkspaceCommands>;

    void startSyncCommand(const HalvicAppIdentity &identity);
    /// Reply, reply all or forward on the first selected thread of All Mail.
    void composeOnSelectedThread(EmailAppCommand command);
    /// Archive, trash, or the read or flag toggle, on the selected threads of All Mail.
    void performOnSelectedThreads(EmailAppCommand command);
    /// The commands that move the focus or the selection of the All Mail list.
    void moveAllMailSelection(EmailAppCommand command);
    /// Keeps `task` with the commands' tasks until it ends.
    void keepCommandTask(std::shared_ptr<WorkspaceTask<>> task);

    EmailWorkspaceContext &m_context;
    EmailWorkspaceThreadList &m_threadList;
    EmailWorkspaceFocus &m_focus;
    EmailWorkspaceMailActions &m_mailActions;
    EmailWorkspaceDrafts &m_drafts;
    EmailWorkspaceLiveRefresh &m_liveRefresh;
    EmailWorkspaceRecordedOperations &m_recordedOperations;
    QList<std::shared_ptr<WorkspaceTask<>>> m_commandTasks;
    int m_searchFocusRequest = 0;
    int m_commandFocusRequest = 0;
    int m_allMailSearchFocusHandledRequest = 0;
    int m_allMailCommandFocusHandledRequest = 0;
    bool m_allMailSearchIsFocused = false;
};

} // namespace halvic
