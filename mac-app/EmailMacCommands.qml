import QtQuick
import QtQuick.Controls
import Halvic.Email

// The menu bar. Items post application commands; Undo, Redo and Save as PDF first let the
// focused editor or a compose window act. Command is Ctrl here; Archive is Ctrl+E and Move to
// Trash Ctrl+Delete.
MenuBar {
    id: bar
    property EmailAppRootView rootState: null
    property bool canCheckForUpdates: false
    signal checkForUpdatesRequested()

    objectName: "email.menuBar"

    Menu {
        title: qsTr("&File")
        Action {
            objectName: "menu.saveAsPDF"
            text: qsTr("Save as PDF...")
            shortcut: "Ctrl+S"
            onTriggered: EmailAppCommandSender.saveAsPDF()
        }
        Action {
            objectName: "menu.print"
            text: qsTr("Print Message...")
            shortcut: "Ctrl+P"
            onTriggered: EmailAppCommandSender.post("printThread")
        }
        MenuSeparator {}
        Action {
            objectName: "menu.settings"
            text: qsTr("Settings...")
            shortcut: "Ctrl+,"
            onTriggered: EmailAppCommandSender.post("openSettings")
        }
        Action {
            objectName: "menu.checkForUpdates"
            text: qsTr("Check for Updates...")
            enabled: bar.canCheckForUpdates
            onTriggered: bar.checkForUpdatesRequested()
        }
        MenuSeparator {}
        Action {
            text: qsTr("Quit")
            shortcut: "Ctrl+Q"
            onTriggered: Qt.quit()
        }
    }

    Menu {
        title: qsTr("&Edit")
        Action {
            objectName: "menu.undo"
            // The newest mail action's label is shown as it is.
            text: bar.rootState ? bar.rootState.undoTitle : "Undo"
            shortcut: "Ctrl+Z"
            onTriggered: EmailAppCommandSender.undo()
        }
        Action {
            objectName: "menu.redo"
            text: qsTr("Redo")
            shortcut: "Ctrl+Shift+Z"
            onTriggered: EmailAppCommandSender.redo()
        }
    }

    Menu {
        objectName: "menu.mail"
        title: qsTr("halvic email")
        Action { text: qsTr("Sync Now"); shortcut: "Ctrl+Shift+N"; onTriggered: EmailAppCommandSender.post("sync") }
        Action { text: qsTr("Compose"); shortcut: "Ctrl+N"; onTriggered: EmailAppCommandSender.post("compose") }
        MenuSeparator {}
        Action { text: qsTr("Reply"); shortcut: "Ctrl+R"; onTriggered: EmailAppCommandSender.post("reply") }
        Action { text: qsTr("Reply All"); shortcut: "Ctrl+Shift+R"; onTriggered: EmailAppCommandSender.post("replyAll") }
        Action { text: qsTr("Forward"); shortcut: "Ctrl+Shift+F"; onTriggered: EmailAppCommandSender.post("forward") }
        MenuSeparator {}
        Action {
            objectName: "menu.archive"
            text: qsTr("Archive")
            shortcut: "Ctrl+E"
            onTriggered: EmailAppCommandSender.post("archive")
        }
        Action {
            objectName: "menu.trash"
            text: qsTr("Move to Trash")
            shortcut: "Ctrl+Delete"
            onTriggered: EmailAppCommandSender.post("trash")
        }
        Action {
            text: qsTr("Mark Read or Unread")
            shortcut: "Ctrl+Shift+U"
            onTriggered: EmailAppCommandSender.post("toggleRead")
        }
        Action {
            text: qsTr("Flag or Unflag")
            shortcut: "Ctrl+Shift+L"
            onTriggered: EmailAppCommandSender.post("toggleFlag")
        }
        MenuSeparator {}
        Action { text: qsTr("Search Mail"); shortcut: "Ctrl+K"; onTriggered: EmailAppCommandSender.post("focusSearch") }
        Action {
            text: qsTr("Toggle Thread Selection")
            onTriggered: EmailAppCommandSender.post("toggleThreadSelection")
        }
        Action { text: qsTr("Clear Selection"); onTriggered: EmailAppCommandSender.post("clearSelection") }
        MenuSeparator {}
        Action { text: qsTr("Next Thread"); onTriggered: EmailAppCommandSender.post("selectNextThread") }
        Action { text: qsTr("Previous Thread"); onTriggered: EmailAppCommandSender.post("selectPreviousThread") }
        Action { text: qsTr("Extend Selection Down"); onTriggered: EmailAppCommandSender.post("extendSelectionDown") }
        Action { text: qsTr("Extend Selection Up"); onTriggered: EmailAppCommandSender.post("extendSelectionUp") }
        Action { text: qsTr("Open Selected Thread"); onTriggered: EmailAppCommandSender.post("openSelectedThread") }
    }

    Menu {
        title: qsTr("&Help")
        Action {
            objectName: "menu.keyboardShortcuts"
            text: qsTr("Keyboard Shortcuts")
            shortcut: "Ctrl+/"
            onTriggered: EmailAppCommandSender.post("showKeyboardShortcuts")
        }
    }
}
