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
        onAboutRequested: aboutSheet.open()
        onQuitRequested: Qt.quit()
    }

    EmailRootView {
        id: rootView
        anchors.fill: parent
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
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }
        focus: true
        padding: 24
        background: Rectangle {
            color: HalvicThemeManager.palette.background
            radius: 10
            border.width: 1
            border.color: HalvicThemeManager.palette.border
        }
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
            Button {
                objectName: "email.about.close"
                Layout.alignment: Qt.AlignRight
                text: qsTr("Close")
                onClicked: aboutSheet.close()
            }
        }
    }
}
