import QtQuick
import QtQuick.Controls
import Halvic.Email

// The menu bar, in the menus a desktop user looks in: File, Edit, View, Message and Help, with
// Quit last in File and About last in Help. Items post application commands; Undo, Redo and Save
// as PDF first let the focused editor or a compose window act. Command is Ctrl here; Archive is
// Ctrl+E and Move to Trash Ctrl+Delete. Every item has a mnemonic, marked with "&" in its text and
// unique within its menu; F10 opens the first menu.
//
// The bar stays open to the pointer and the keyboard while a sheet is open over the window (the
// sheets dim the window below the bar): what acts on the window's content behind the sheet is
// disabled then, and Quit, Close Window, About and the text items, which act on the sheet's own
// fields, stay.
MenuBar {
    id: bar
    property EmailAppRootView rootState: null
    property bool canCheckForUpdates: false
    signal checkForUpdatesRequested()
    signal aboutRequested()
    /// Quit was asked for; the window decides (it may close itself first).
    signal quitRequested()
    /// A modal sheet is open over the window's content.
    property bool sheetOpen: false
    /// What acts on the window's content is offered: no sheet covers it.
    readonly property bool contentReachable: !bar.sheetOpen

    objectName: "email.menuBar"

    /// The text field the Edit items act on: the one that has, or last had, the keyboard focus in
    /// this window. A menu of the bar takes the focus while it is open, so the field is kept while
    /// the focus is on the overlay; anything else focused in the window clears it.
    property var editTarget: null
    readonly property bool editTargetIsText: !!bar.editTarget && bar.isTextField(bar.editTarget)

    function isTextField(item) {
        return item.selectAll !== undefined && item.canPaste !== undefined && item.selectedText !== undefined
    }

    /// The message page the Edit items act on while it has, or last had, the keyboard focus in
    /// this window (the focus is then on the engine's own item inside the page's view), kept as
    /// the text field is.
    property var readerTarget: null

    function readerOf(item) {
        for (let p = item; p; p = p.parent) {
            if (p.copySelection !== undefined && p.selectWholePage !== undefined)
                return p
        }
        return null
    }

    function onOverlay(item) {
        const overlay = bar.Overlay.overlay
        for (let p = item; p; p = p.parent) {
            if (p === overlay)
                return true
        }
        return false
    }

    Connections {
        target: bar.Window.window
        function onActiveFocusItemChanged() {
            const item = bar.Window.window.activeFocusItem
            if (item && bar.isTextField(item))
                bar.editTarget = item
            else if (!item || !bar.onOverlay(item))
                bar.editTarget = null
            const reader = item ? bar.readerOf(item) : null
            if (reader !== null)
                bar.readerTarget = reader
            else if (!item || !bar.onOverlay(item))
                bar.readerTarget = null
        }
    }

    // Quit answers from every state: a sheet open in this window (whose overlay holds back the
    // window's shortcuts) and the compose windows too.
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: quit.trigger()
    }

    // Close Window's key over a sheet, whose overlay holds back the action's own; only then, so
    // that the key has one owner, and only in this window.
    Shortcut {
        sequence: "Ctrl+W"
        context: Qt.ApplicationShortcut
        enabled: bar.sheetOpen && bar.Window.active
        onActivated: closeWindow.trigger()
    }

    // F10 opens the first menu, and closes it again; Qt's bar has no key of its own for it.
    Shortcut {
        sequence: "F10"
        context: Qt.ApplicationShortcut
        enabled: bar.Window.active
        onActivated: bar.openMenu(fileMenu)
    }

    /// A text shown as it is in a menu: its "&" doubled, so that it marks nothing.
    function unmarked(text: string): string {
        return text.replace(/&/g, "&&")
    }

    // A sheet holds back the titles' own Alt keys, as it does every key of the window outside it:
    // the menus take them over while a sheet is open, and only then, so that no key has two owners.
    readonly property bool takesTitleKeys: bar.sheetOpen && bar.Window.active

    /// Opens `menu` as its title's mnemonic does: the bar's own way, which highlights the title
    /// and lets the arrows move on to the next menu. Open already, it closes.
    function openMenu(menu: Menu) {
        for (let i = 0; i < bar.count; ++i) {
            const title = bar.itemAt(i) as MenuBarItem
            if (title && title.menu === menu)
                title.triggered()
        }
    }

    // The commands are made with the bar, so their keys work from the first frame; each menu
    // makes its items from them the first time it opens.
    readonly property list<Action> commands: [
        Action {
            id: saveAsPDF
            objectName: "menu.saveAsPDF"
            text: qsTr("Save &as PDF...")
            shortcut: "Ctrl+S"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.saveAsPDF()
        },
        Action {
            id: printMessage
            objectName: "menu.print"
            text: qsTr("&Print Message...")
            shortcut: "Ctrl+P"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("printThread")
        },
        Action {
            id: settings
            objectName: "menu.settings"
            text: qsTr("Setti&ngs...")
            shortcut: "Ctrl+,"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("openSettings")
        },
        Action {
            id: checkForUpdates
            objectName: "menu.checkForUpdates"
            text: qsTr("Check for &Updates...")
            // It shows the settings, behind a sheet.
            enabled: bar.canCheckForUpdates && bar.contentReachable
            onTriggered: bar.checkForUpdatesRequested()
        },
        Action {
            id: quit
            objectName: "menu.quit"
            text: qsTr("&Quit")
            // Its key is the application-wide shortcut above; the menu shows it.
            property string keyHint: "Ctrl+Q"
            onTriggered: bar.quitRequested()
        },
        Action {
            id: closeWindow
            objectName: "menu.closeWindow"
            text: qsTr("&Close Window")
            shortcut: "Ctrl+W"
            onTriggered: bar.Window.window.close()
        },
        Action {
            id: undo
            objectName: "menu.undo"
            // The newest mail action's label is shown as it is, after "Undo": its first letter.
            text: "&" + bar.unmarked(bar.rootState ? bar.rootState.undoTitle : "Undo")
            shortcut: "Ctrl+Z"
            // A mail action is taken back only where it is seen: no sheet covers the window.
            enabled: (bar.editTargetIsText && bar.editTarget.canUndo)
                     || (bar.rootState !== null && bar.rootState.canUndo && bar.contentReachable)
            onTriggered: {
                if (bar.editTargetIsText && bar.editTarget.canUndo)
                    bar.editTarget.undo()
                else
                    EmailAppCommandSender.undo()
            }
        },
        Action {
            id: redo
            objectName: "menu.redo"
            text: qsTr("&Redo")
            shortcut: "Ctrl+Shift+Z"
            enabled: bar.editTargetIsText && bar.editTarget.canRedo
            onTriggered: bar.editTarget.redo()
        },
        Action {
            id: cut
            objectName: "menu.cut"
            text: qsTr("Cu&t")
            shortcut: "Ctrl+X"
            enabled: bar.editTargetIsText && bar.editTarget.selectedText !== "" && !bar.editTarget.readOnly
            onTriggered: bar.editTarget.cut()
        },
        Action {
            id: copy
            objectName: "menu.copy"
            text: qsTr("&Copy")
            shortcut: "Ctrl+C"
            enabled: (bar.editTargetIsText && bar.editTarget.selectedText !== "")
                     || (bar.readerTarget !== null && bar.readerTarget.canCopySelection)
            onTriggered: {
                if (bar.editTargetIsText)
                    bar.editTarget.copy()
                else
                    bar.readerTarget.copySelection()
            }
        },
        Action {
            id: paste
            objectName: "menu.paste"
            text: qsTr("&Paste")
            shortcut: "Ctrl+V"
            enabled: bar.editTargetIsText && bar.editTarget.canPaste
            onTriggered: bar.editTarget.paste()
        },
        Action {
            id: selectAll
            objectName: "menu.selectAll"
            text: qsTr("Select &All")
            shortcut: "Ctrl+A"
            enabled: (bar.editTargetIsText && bar.editTarget.length > 0)
                     || (bar.readerTarget !== null && bar.readerTarget.canSelectWholePage)
            onTriggered: {
                if (bar.editTargetIsText)
                    bar.editTarget.selectAll()
                else
                    bar.readerTarget.selectWholePage()
            }
        },
        Action {
            id: sync
            text: qsTr("&Sync Now")
            shortcut: "Ctrl+Shift+N"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("sync")
        },
        Action {
            id: compose
            text: qsTr("&Compose")
            shortcut: "Ctrl+N"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("compose")
        },
        Action {
            id: reply
            text: qsTr("&Reply")
            shortcut: "Ctrl+R"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("reply")
        },
        Action {
            id: replyAll
            text: qsTr("Reply &All")
            shortcut: "Ctrl+Shift+R"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("replyAll")
        },
        Action {
            id: forward
            text: qsTr("&Forward")
            shortcut: "Ctrl+Shift+F"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("forward")
        },
        Action {
            id: archive
            objectName: "menu.archive"
            text: qsTr("Arc&hive")
            shortcut: "Ctrl+E"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("archive")
        },
        Action {
            id: trash
            objectName: "menu.trash"
            text: qsTr("Move to &Trash")
            shortcut: "Ctrl+Delete"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("trash")
        },
        Action {
            id: toggleRead
            text: qsTr("&Mark Read or Unread")
            shortcut: "Ctrl+Shift+U"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("toggleRead")
        },
        Action {
            id: toggleFlag
            text: qsTr("F&lag or Unflag")
            shortcut: "Ctrl+Shift+L"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("toggleFlag")
        },
        Action {
            id: focusSearch
            text: qsTr("&Search Mail")
            shortcut: "Ctrl+K"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("focusSearch")
        },
        // The list's own keys do these (a shortcut would take the letters from every text field);
        // the menu shows them as hints.
        Action {
            id: toggleThreadSelection
            text: qsTr("&Toggle Thread Selection")
            property string keyHint: "X"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("toggleThreadSelection")
        },
        Action {
            id: clearSelection
            text: qsTr("C&lear Selection")
            property string keyHint: "Esc"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("clearSelection")
        },
        Action {
            id: nextThread
            text: qsTr("&Next Thread")
            property string keyHint: "J"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("selectNextThread")
        },
        Action {
            id: previousThread
            text: qsTr("&Previous Thread")
            property string keyHint: "K"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("selectPreviousThread")
        },
        Action {
            id: extendDown
            text: qsTr("Extend Selection &Down")
            property string keyHint: "Shift+\u2193"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("extendSelectionDown")
        },
        Action {
            id: extendUp
            text: qsTr("Extend Selection &Up")
            property string keyHint: "Shift+\u2191"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("extendSelectionUp")
        },
        // The destinations in the rail's order, Ctrl+1 for the first.
        Action {
            id: destination1
            objectName: "menu.destination.1"
            text: bar.destinationTitle(0)
            shortcut: "Ctrl+1"
            enabled: text !== "" && bar.contentReachable
            onTriggered: bar.showDestination(0)
        },
        Action {
            id: destination2
            objectName: "menu.destination.2"
            text: bar.destinationTitle(1)
            shortcut: "Ctrl+2"
            enabled: text !== "" && bar.contentReachable
            onTriggered: bar.showDestination(1)
        },
        Action {
            id: destination3
            objectName: "menu.destination.3"
            text: bar.destinationTitle(2)
            shortcut: "Ctrl+3"
            enabled: text !== "" && bar.contentReachable
            onTriggered: bar.showDestination(2)
        },
        Action {
            id: destination4
            objectName: "menu.destination.4"
            text: bar.destinationTitle(3)
            shortcut: "Ctrl+4"
            enabled: text !== "" && bar.contentReachable
            onTriggered: bar.showDestination(3)
        },
        Action {
            id: openSelected
            text: qsTr("Op&en Selected Thread")
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("openSelectedThread")
        },
        Action {
            id: about
            objectName: "menu.about"
            text: qsTr("&About halvic email")
            onTriggered: bar.aboutRequested()
        },
        Action {
            id: keyboardShortcuts
            objectName: "menu.keyboardShortcuts"
            text: qsTr("&Keyboard Shortcuts")
            shortcut: "Ctrl+/"
            enabled: bar.contentReachable
            onTriggered: EmailAppCommandSender.post("showKeyboardShortcuts")
        }
    ]

    /// The title of the rail's destination at `index`, its first letter marked; empty past the rail's end.
    function destinationTitle(index) {
        if (!bar.rootState || index >= bar.rootState.railDestinations.length)
            return ""
        const title = bar.rootState.titleOf(bar.rootState.railDestinations[index])
        return title === "" ? "" : "&" + bar.unmarked(title)
    }

    function showDestination(index) {
        if (bar.rootState && index < bar.rootState.railDestinations.length)
            bar.rootState.selectDestination(bar.rootState.railDestinations[index])
    }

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
        entries: [sync, null, saveAsPDF, printMessage, null, closeWindow, quit]
        onAboutToHide: bar.releaseTitleOf(fileMenu)
        takesTitleKey: bar.takesTitleKeys
        onTitleKeyPressed: bar.openMenu(fileMenu)
    }
    EmailMacMenu {
        id: editMenu
        objectName: "menu.edit"
        title: qsTr("&Edit")
        entries: [undo, redo, null, cut, copy, paste, selectAll, null, focusSearch, null, settings]
        onAboutToHide: bar.releaseTitleOf(editMenu)
        takesTitleKey: bar.takesTitleKeys
        onTitleKeyPressed: bar.openMenu(editMenu)
    }
    EmailMacMenu {
        id: viewMenu
        objectName: "menu.view"
        title: qsTr("&View")
        entries: [destination1, destination2, destination3, destination4, null, nextThread, previousThread, null,
            extendDown, extendUp, toggleThreadSelection, clearSelection, null, openSelected]
        onAboutToHide: bar.releaseTitleOf(viewMenu)
        takesTitleKey: bar.takesTitleKeys
        onTitleKeyPressed: bar.openMenu(viewMenu)
    }
    EmailMacMenu {
        id: messageMenu
        objectName: "menu.message"
        title: qsTr("&Message")
        entries: [compose, null, reply, replyAll, forward, null, archive, trash, toggleRead, toggleFlag]
        onAboutToHide: bar.releaseTitleOf(messageMenu)
        takesTitleKey: bar.takesTitleKeys
        onTitleKeyPressed: bar.openMenu(messageMenu)
    }
    EmailMacMenu {
        id: helpMenu
        objectName: "menu.help"
        title: qsTr("&Help")
        entries: [keyboardShortcuts, checkForUpdates, null, about]
        onAboutToHide: bar.releaseTitleOf(helpMenu)
        takesTitleKey: bar.takesTitleKeys
        onTitleKeyPressed: bar.openMenu(helpMenu)
    }
}
