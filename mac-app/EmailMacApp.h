#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <memory>

class QQmlApplicationEngine;

namespace halvic {

class EmailCallbackUrlRelay;
class EmailWorkspaceViewModel;

/// The application: builds the services and opens the main window.
class EmailMacApp : public QObject
{
    Q_OBJECT
public:
    explicit EmailMacApp(QStringList arguments, QObject *parent = nullptr);
    ~EmailMacApp() override;

    /// When another instance of this user runs, hands it this start's callback URLs; true
    /// when it took them and this process should end.
    bool handOffToRunningInstance();
    /// Sets up sign-in and loads the main window; false when the window could not be created.
    bool start();

private:
    void startSignIn();

    QStringList m_arguments;
    std::unique_ptr<EmailCallbackUrlRelay> m_relay;
    /// The one workspace model of the process; every window reads it. Outlives the engine.
    std::unique_ptr<EmailWorkspaceViewModel> m_workspace;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

} // namespace halvic
