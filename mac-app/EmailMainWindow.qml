import QtQuick
import QtQuick.Controls
import Halvic.Email

ApplicationWindow {
    id: window
    objectName: "main"
    title: "halvic email"
    width: 1200
    height: 780
    visible: true

    /// The process's one workspace model, handed in by the application.
    property EmailWorkspaceViewModel workspace: null

    EmailRootView {
        anchors.fill: parent
        workspace: window.workspace
    }
}
