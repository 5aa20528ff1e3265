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
    readonly property HalvicSettingsViewModel settingsUpdates:
        window.rootView !== null && window.rootView.settingsScreen !== null
        ? (window.rootView.settingsScreen as HalvicSettingsView).viewModel : null
    /// Help's Check for Updates is enabled exactly when the settings' button is: but while a check runs.
    readonly property bool updateCheckEnabled: window.settingsUpdates === null || !window.settingsUpdates.isCheckingUpdates
    /// Asked from Help without an update driver: the settings' check runs once they are shown.
    property bool updateCheckPending: false

    objectName: "main"
    title: "halvic email"
    width: 1200
    height: 780
    /// The window's views, made once its first frame is shown (see viewsDue); null before.
    /// Set by the views as they are made.
    property EmailRootView rootView: null
    minimumWidth: window.rootView !== null ? window.rootView.minimumWidth : 900
    minimumHeight: (window.rootView !== null ? window.rootView.minimumHeight : 560) + menuBar.implicitHeight
    visible: true

    /// A modal sheet is open: its dimming (HalvicSheetDimming, which leaves the menu bar open to
    /// the pointer) is on the overlay from the sheet's opening to its closing's end.
    readonly property bool sheetOpen: {
        if (window.rootView === null)
            return false
        const shown = window.rootView.Overlay.overlay.children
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

    // The window's first frame draws its frame, the menu bar and the mailbox's rows where the
    // list shows them, over flat colours where the rail, the headers and the reader go; the root
    // view with every other view is made once that frame is handed over, and drawn from the next
    // one. Made before it, the root view would keep the rows off the screen for the whole
    // window's making and the compile of every view's GL programs, which on a first start
    // (empty shader caches) keeps the window black meanwhile. While the stored image of the
    // list's rows is being read the views wait for it too: their making holds this thread, and
    // the image would wait for it before it is shown. They come after the first frame handed
    // over once it is read (its rows are on the list by then), and at the latest a second after
    // the window is made, whatever the read does.
    property bool viewsDue: false
    readonly property bool readsListImage: window.workspace !== null && window.workspace.readsListImage
    // A frame is asked for when the read ends, so that one comes even if the image showed nothing.
    onReadsListImageChanged: {
        if (!window.readsListImage)
            window.update()
    }
    // Told on this thread as a frame is handed to the render thread. (The swap itself is
    // signalled from the render thread, and a connection to it would send every frame's swap
    // across.)
    Connections {
        target: window.viewsDue || window.readsListImage ? null : window
        function onAfterAnimating() {
            makeViews.start()
        }
    }
    Timer {
        id: makeViews
        interval: 0
        onTriggered: window.viewsDue = true
    }
    Timer {
        running: !window.viewsDue
        interval: 1000
        onTriggered: window.viewsDue = true
    }
    // The rail's right edge and the list's column, as the root view lays them out (EmailRootView,
    // EmailAllMailView; the rail keeps its widest at every window size): the first frame's rows
    // stand where the list's rows will.
    readonly property int firstFrameRailEdge: (window.width < 1100 ? 8 : 24) + 216
    readonly property int firstFrameListWidth:
        Math.round(Math.max(220, Math.min(300, (window.width - window.firstFrameRailEdge - 1) * 0.33)))
    // Above the list: the root header (50 px while shown), the list's header (80), its rule (1)
    // and the row of the mail operations' button (28 with 6 above and below).
    readonly property int firstFrameListTop:
        (window.rootState !== null && window.rootState.showsRootHeader ? 50 : 0) + 80 + 1 + 40
    Item {
        objectName: "email.firstFrame"
        anchors.fill: parent
        visible: rootLoader.status !== Loader.Ready
        Rectangle {
            anchors.fill: parent
            antialiasing: false
            color: HalvicThemeManager.palette.background
        }
        Rectangle {
            x: window.firstFrameRailEdge
            width: 1
            height: parent.height
            antialiasing: false
            color: HalvicThemeManager.palette.border
        }
        // The list's rows as the stored first screen or list image has them, to be seen, not
        // used: the root view's list takes keys and the pointer. Once the views are made it lets
        // go of the rows, so that no change to them is laid out here again.
        ListView {
            objectName: "email.firstFrame.list"
            x: window.firstFrameRailEdge + 1
            y: window.firstFrameListTop
            width: window.firstFrameListWidth
            height: parent.height - window.firstFrameListTop
            interactive: false
            enabled: false
            clip: true
            Accessible.ignored: true
            model: window.workspace !== null && rootLoader.status !== Loader.Ready
                ? window.workspace.threadRows : null
            section.property: "sectionTitle"
            section.delegate: EmailAllMailSectionHeader {
                required property string section
                width: ListView.view.width
                title: section
            }
            delegate: EmailThreadListRow {
                width: ListView.view.width
            }
        }
    }

    Loader {
        id: rootLoader
        objectName: "email.rootLoader"
        anchors.fill: parent
        focus: true
        active: window.viewsDue
        // Qt 6.4's lint takes an inline component for one that may be made elsewhere and reports
        // the window's id as unqualified; this one is only made here, where it resolves.
        sourceComponent: EmailRootView {
            id: views
            // qmllint disable unqualified
            rootState: window.rootState
            workspace: window.workspace
            mailCommandHistory: window.mailCommandHistory
            draftRecovery: window.draftRecovery
            Component.onCompleted: window.rootView = views
            // qmllint enable unqualified
        }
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
