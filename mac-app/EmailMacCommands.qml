import QtQuick
import QtQuick.Controls
import Halvic.Email

// The menu bar, in the menus a desktop user looks in: File, Edit, View, Message and Help, with
// Quit last in File and About last in Help. Items post application commands; Undo, Redo and Save
// as PDF first let the focused editor or a compose window act. Command is Ctrl here; Archive is
// Ctrl+E and Move to Trash Ctrl+Delete.
MenuBar {
    id: bar
    property EmailAppRootView rootState: null
    property bool canCheckForUpdates: false
    signal checkForUpdatesRequested()
    signal aboutRequested()

    objectName: "email.menuBar"

    // The commands are made with the bar, so their keys work from the first frame; each menu
    // makes its items from them the first time it opens.
    readonly property list<Action> commands: [
        Action {
            id: saveAsPDF
            objectName: "menu.saveAsPDF"
            text: qsTr("Save as PDF...")
            shortcut: "Ctrl+S"
            onTriggered: EmailAppCommandSender.saveAsPDF()
        },
        Action {
            id: printMessage
            objectName: "menu.print"
            text: qsTr("Print Message...")
            shortcut: "Ctrl+P"
            onTriggered: EmailAppCommandSender.post("printThread")
        },
        Action {
            id: settings
            objectName: "menu.settings"
            text: qsTr("Settings...")
            shortcut: "Ctrl+,"
            onTriggered: EmailAppCommandSender.post("openSettings")
        },
        Action {
            id: checkForUpdates
            objectName: "menu.checkForUpdates"
            text: qsTr("Check for Updates...")
            enabled: bar.canCheckForUpdates
            onTriggered: bar.checkForUpdatesRequested()
        },
        Action {
            id: quit
            text: qsTr("Quit")
            shortcut: "Ctrl+Q"
            onTriggered: Qt.quit()
        },
        Action {
            id: undo
            objectName: "menu.undo"
            // The newest mail action's label is shown as it is.
            text: bar.rootState ? bar.rootState.undoTitle : "Undo"
            shortcut: "Ctrl+Z"
            onTriggered: EmailAppCommandSender.undo()
        },
        Action {
            id: redo
            objectName: "menu.redo"
            text: qsTr("Redo")
            shortcut: "Ctrl+Shift+Z"
            onTriggered: EmailAppCommandSender.redo()
        },
        Action { id: sync; text: qsTr("Sync Now"); shortcut: "Ctrl+Shift+N"; onTriggered: EmailAppCommandSender.post("sync") },
        Action { id: compose; text: qsTr("Compose"); shortcut: "Ctrl+N"; onTriggered: EmailAppCommandSender.post("compose") },
        Action { id: reply; text: qsTr("Reply"); shortcut: "Ctrl+R"; onTriggered: EmailAppCommandSender.post("reply") },
        Action { id: replyAll; text: qsTr("Reply All"); shortcut: "Ctrl+Shift+R"; onTriggered: EmailAppCommandSender.post("replyAll") },
        Action { id: forward; text: qsTr("Forward"); shortcut: "Ctrl+Shift+F"; onTriggered: EmailAppCommandSender.post("forward") },
        Action {
            id: archive
            objectName: "menu.archive"
            text: qsTr("Archive")
            shortcut: "Ctrl+E"
            onTriggered: EmailAppCommandSender.post("archive")
        },
        Action {
            id: trash
            objectName: "menu.trash"
            text: qsTr("Move to Trash")
            shortcut: "Ctrl+Delete"
            onTriggered: EmailAppCommandSender.post("trash")
        },
        Action {
            id: toggleRead
            text: qsTr("Mark Read or Unread")
            shortcut: "Ctrl+Shift+U"
            onTriggered: EmailAppCommandSender.post("toggleRead")
        },
        Action {
            id: toggleFlag
            text: qsTr("Flag or Unflag")
            shortcut: "Ctrl+Shift+L"
            onTriggered: EmailAppCommandSender.post("toggleFlag")
        },
        Action { id: focusSearch; text: qsTr("Search Mail"); shortcut: "Ctrl+K"; onTriggered: EmailAppCommandSender.post("focusSearch") },
        Action {
            id: toggleThreadSelection
            text: qsTr("Toggle Thread Selection")
            onTriggered: EmailAppCommandSender.post("toggleThreadSelection")
        },
        Action { id: clearSelection; text: qsTr("Clear Selection"); onTriggered: EmailAppCommandSender.post("clearSelection") },
        Action { id: nextThread; text: qsTr("Next Thread"); onTriggered: EmailAppCommandSender.post("selectNextThread") },
        Action { id: previousThread; text: qsTr("Previous Thread"); onTriggered: EmailAppCommandSender.post("selectPreviousThread") },
        Action { id: extendDown; text: qsTr("Extend Selection Down"); onTriggered: EmailAppCommandSender.post("extendSelectionDown") },
        Action { id: extendUp; text: qsTr("Extend Selection Up"); onTriggered: EmailAppCommandSender.post("extendSelectionUp") },
        Action { id: openSelected; text: qsTr("Open Selected Thread"); onTriggered: EmailAppCommandSender.post("openSelectedThread") },
        Action {
            id: about
            objectName: "menu.about"
            text: qsTr("About halvic email")
            onTriggered: bar.aboutRequested()
        },
        Action {
            id: keyboardShortcuts
            objectName: "menu.keyboardShortcuts"
            text: qsTr("Keyboard Shortcuts")
            shortcut: "Ctrl+/"
            onTriggered: EmailAppCommandSender.post("showKeyboardShortcuts")
        }
    ]

    // Qt 6.4's bar keeps its open state when a menu closes while the pointer still rests on the
    // menu's title (Escape, a click elsewhere): the next title then opens on mere hover, and the
    // click meant to open it closes it again. While the bar hears that the menu hides, the title
    // is hidden, which ends its hover, so the bar closes as after any other close; it shows again
    // before the next frame. A menu's own handler runs before the bar's, the connections made
    // below after it.
    property Item releasedTitle: null

    function releaseTitleOf(menu) {
        for (let i = 0; i < bar.count; ++i) {
            const title = bar.itemAt(i)
            if (title && title.menu === menu && title.hovered) {
                bar.releasedTitle = title
                title.visible = false
            }
        }
    }

    function restoreReleasedTitle() {
        if (bar.releasedTitle) {
            bar.releasedTitle.visible = true
            bar.releasedTitle = null
        }
    }

    Component.onCompleted: {
        for (let i = 0; i < bar.count; ++i)
            bar.menuAt(i).aboutToHide.connect(bar.restoreReleasedTitle)
    }

    EmailMacMenu {
        id: fileMenu
        objectName: "menu.file"
        title: qsTr("&File")
        entries: [sync, null, saveAsPDF, printMessage, null, quit]
        onAboutToHide: bar.releaseTitleOf(fileMenu)
    }
    EmailMacMenu {
        id: editMenu
        objectName: "menu.edit"
        title: qsTr("&Edit")
        entries: [undo, redo, null, focusSearch, null, settings]
        onAboutToHide: bar.releaseTitleOf(editMenu)
    }
    EmailMacMenu {
        id: viewMenu
        objectName: "menu.view"
        title: qsTr("&View")
        entries: [nextThread, previousThread, null, extendDown, extendUp, toggleThreadSelection, clearSelection, null,
            openSelected]
        onAboutToHide: bar.releaseTitleOf(viewMenu)
    }
    EmailMacMenu {
        id: messageMenu
        objectName: "menu.message"
        title: qsTr("&Message")
        entries: [compose, null, reply, replyAll, forward, null, archive, trash, toggleRead, toggleFlag]
        onAboutToHide: bar.releaseTitleOf(messageMenu)
    }
    EmailMacMenu {
        id: helpMenu
        objectName: "menu.help"
        title: qsTr("&Help")
        entries: [keyboardShortcuts, checkForUpdates, null, about]
        onAboutToHide: bar.releaseTitleOf(helpMenu)
    }
}
