#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <memory>

class QQmlApplicationEngine;
class QTemporaryDir;
class QWindow;

namespace halvic {

class EmailAppRootView;
class EmailCallbackUrlRelay;
class EmailComposeRouting;
class EmailMacWindowRecoveryController;
class EmailRootWorkspace;
class EmailWorkspaceViewModel;
class HalvicMacUpdater;
class HalvicQuitSignals;
class UserDefaults;

/// The application: one process per user with one main window over one workspace model. It
/// configures sign-in and the theme before any window, owns the update driver, and keeps the
/// main window on screen.
class EmailMacApp : public QObject
{
    Q_OBJECT
public:
    explicit EmailMacApp(QStringList arguments, QObject *parent = nullptr);
    ~EmailMacApp() override;

    /// When another instance of this user runs, hands it this start's callback URLs and asks it
    /// to come forward; true when it answered and this process should end.
    bool handOffToRunningInstance();
    /// Sets up sign-in, updates and the workspace, and opens the main window; false when the
    /// window could not be created.
    bool start();

private Q_SLOTS:
    void checkForUpdates();

private:
    void listenForOtherStarts();
    void startSignIn();
    void startUpdates();
    QWindow *openMainWindow();
    void restoreFrame(QWindow *window);
    void saveFrame();
    /// SIGTERM, SIGINT and the end of the desktop's session quit as the quit command does.
    void followEndsFromOutside();
    /// On the way out, first: the read, flag and mailbox changes still queued are recorded, to be
    /// sent at the next start.
    void recordMailChangesBeforeQuit();
    /// On the way out: open compose windows hand over their edits and the draft writes end.
    void flushDraftsBeforeQuit();

    QStringList m_arguments;
    std::unique_ptr<EmailCallbackUrlRelay> m_relay;
    std::unique_ptr<HalvicMacUpdater> m_updater;
    /// The one workspace model of the process; every window reads it. Outlives the engine.
    std::unique_ptr<EmailWorkspaceViewModel> m_workspace;
    std::unique_ptr<EmailRootWorkspace> m_rootWorkspace;
    /// The synthetic mailbox's stores and settings, removed when the process ends.
    std::unique_ptr<QTemporaryDir> m_fixtureFolder;
    std::unique_ptr<UserDefaults> m_fixtureDefaults;
    std::unique_ptr<EmailAppRootView> m_rootState;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<EmailMacWindowRecoveryController> m_recovery;
    std::unique_ptr<HalvicQuitSignals> m_quitSignals;
    QPointer<QWindow> m_mainWindow;
    /// The compose windows' routing, owned by the workspace model.
    QPointer<EmailComposeRouting> m_composeRouting;
};

} // namespace halvic
