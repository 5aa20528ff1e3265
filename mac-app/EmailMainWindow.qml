import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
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
    /// The settings' own update check while the settings are shown, else null.
    readonly property HalvicSettingsViewModel settingsUpdates: rootView.settingsScreen !== null
        ? (rootView.settingsScreen as HalvicSettingsView).viewModel : null
    /// Help's Check for Updates is enabled exactly when the settings' button is: but while a check runs.
    readonly property bool updateCheckEnabled: window.settingsUpdates === null || !window.settingsUpdates.isCheckingUpdates
    /// Asked from Help without an update driver: the settings' check runs once they are shown.
    property bool updateCheckPending: false

    objectName: "main"
    title: "halvic email"
    width: 1200
    height: 780
    minimumWidth: rootView.minimumWidth
    minimumHeight: rootView.minimumHeight + menuBar.implicitHeight
    visible: true

    /// A modal sheet is open: its dimming (HalvicSheetDimming, which leaves the menu bar open to
    /// the pointer) is on the overlay from the sheet's opening to its closing's end.
    readonly property bool sheetOpen: {
        const shown = rootView.Overlay.overlay.children
        for (let i = 0; i < shown.length; ++i) {
            if (shown[i].objectName === "halvic.sheetDimming")
                return true
        }
        return false
    }

    // The window manager's close ends the application as Quit does: a compose window left open
    // would otherwise keep it running without its main window. The window stays on screen while
    // the application records what it must on the way out, as with Quit.
    onClosing: (close) => {
        close.accepted = false
        Qt.quit()
    }

    menuBar: EmailMacCommands {
        rootState: window.rootState
        sheetOpen: window.sheetOpen
        canCheckForUpdates: window.updateCheckEnabled
        onCheckForUpdatesRequested: {
            if (window.canCheckForUpdates) {
                window.checkForUpdatesRequested()
                return
            }
            // No update driver: the settings' check, shown where its result is read.
            window.updateCheckPending = true
            if (window.rootState !== null)
                window.rootState.selectDestination("settings")
            window.runPendingUpdateCheck()
        }
        onAboutRequested: aboutSheet.open()
        onQuitRequested: Qt.quit()
    }

    onSettingsUpdatesChanged: window.runPendingUpdateCheck()
    function runPendingUpdateCheck() {
        if (!window.updateCheckPending || window.settingsUpdates === null)
            return
        window.updateCheckPending = false
        window.settingsUpdates.checkNow()
    }

    // Until the window has shown a frame it draws only its frame and the list's placeholder, in
    // flat colours: a first start, whose GL shaders all wait to be compiled, shows them at once
    // instead of a black window while the shaders of every view compile. The window's views are
    // made and laid out meanwhile; they only are not drawn.
    property bool firstFrameShown: false
    // Told on this thread as the first frame is handed to the render thread: the views are shown
    // from the frame after it. (The swap itself is signalled from the render thread, and a
    // connection to it would send every frame's swap across.)
    Connections {
        target: window.firstFrameShown ? null : window
        function onAfterAnimating() {
            showViews.start()
        }
    }
    Timer {
        id: showViews
        interval: 0
        onTriggered: window.firstFrameShown = true
    }
    Item {
        objectName: "email.firstFrame"
        anchors.fill: parent
        visible: !window.firstFrameShown
        Rectangle {
            anchors.fill: parent
            antialiasing: false
            color: HalvicThemeManager.palette.background
        }
        Rectangle {
            x: rootView.width < 1100 ? 8 + 192 : 24 + 216
            width: 1
            height: parent.height
            antialiasing: false
            color: HalvicThemeManager.palette.border
        }
        // The list's placeholder rows beside the rail.
        Column {
            x: (rootView.width < 1100 ? 8 + 192 : 24 + 216) + 1 + 12
            y: 96
            spacing: 22
            Repeater {
                model: 8
                Column {
                    required property int index
                    spacing: 8
                    Rectangle {
                        width: 180 + (7 * parent.index % 4) * 24
                        height: 10
                        antialiasing: false
                        color: HalvicThemeManager.palette.floating
                    }
                    Rectangle {
                        width: 120 + (5 * parent.index % 3) * 30
                        height: 8
                        antialiasing: false
                        color: HalvicThemeManager.palette.floating
                    }
                }
            }
        }
    }

    EmailRootView {
        id: rootView
        anchors.fill: parent
        opacity: window.firstFrameShown ? 1 : 0
        rootState: window.rootState
        workspace: window.workspace
        mailCommandHistory: window.mailCommandHistory
        draftRecovery: window.draftRecovery
    }

    Popup {
        id: aboutSheet
        objectName: "email.aboutSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: HalvicSheetDimming {}
        focus: true
        padding: 24
        background: HalvicSheetBackground {}
        ColumnLayout {
            spacing: 10
            HalvicLogoWordmark {
                size: 28
                Accessible.ignored: true
            }
            Text {
                text: "halvic email"
                textFormat: Text.PlainText
                font.pixelSize: HalvicDesignTokens.typography.title2.pixelSize
                font.weight: Font.DemiBold
                color: HalvicDesignTokens.textColor.primary
            }
            Text {
                objectName: "email.about.version"
                visible: Qt.application.version !== ""
                text: qsTr("Version %1").arg(Qt.application.version)
                textFormat: Text.PlainText
                font: HalvicDesignTokens.typography.body
                color: HalvicDesignTokens.textColor.secondary
            }
            Text {
                Layout.maximumWidth: 340
                text: qsTr("The mail of every mailbox connected to the halvic cloud, read and triaged from the keyboard.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: HalvicDesignTokens.typography.body
                color: HalvicDesignTokens.textColor.primary
            }
            HalvicButton {
                objectName: "email.about.close"
                Layout.alignment: Qt.AlignRight
                text: qsTr("Close")
                onClicked: aboutSheet.close()
            }
        }
    }
}
