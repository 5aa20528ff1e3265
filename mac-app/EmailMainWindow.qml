import QtQuick
import QtQuick.Controls
import Halvic.Email

ApplicationWindow {
    id: window
    /// The root view's state; the application hands it over when it opens the window.
    property EmailAppRootView rootState: null
    /// The process's one workspace model, handed in by the application.
    property EmailWorkspaceViewModel workspace: null
    /// The workspace's operations history and draft recovery, handed in with it.
    property EmailMailCommandHistoryViewModel mailCommandHistory: null
    property EmailDraftExportSettingsViewModel draftRecovery: null
    property bool canCheckForUpdates: false
    signal checkForUpdatesRequested()

    objectName: "main"
    title: "halvic email"
    width: 1200
    height: 780
    minimumWidth: rootView.minimumWidth
    minimumHeight: rootView.minimumHeight + menuBar.implicitHeight
    visible: true

    menuBar: EmailMacCommands {
        rootState: window.rootState
        canCheckForUpdates: window.canCheckForUpdates
        onCheckForUpdatesRequested: window.checkForUpdatesRequested()
    }

    EmailRootView {
        id: rootView
        anchors.fill: parent
        rootState: window.rootState
        workspace: window.workspace
        mailCommandHistory: window.mailCommandHistory
        draftRecovery: window.draftRecovery
    }
}
