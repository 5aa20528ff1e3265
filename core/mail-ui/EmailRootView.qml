import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The content of the main window. Until the mail destinations exist it offers a welcome page
// and the settings, so the family's settings and appearance are reachable.
Pane {
    id: root
    objectName: "email.root"
    padding: 0
    background: Rectangle { color: HalvicThemeManager.palette.background }

    /// "welcome" or "settings".
    property string destination: "welcome"
    /// Who is signed in; while signed out (and sign-in is configured) the sign-in view shows.
    property EmailCloudSessionModel session: EmailCloudSessionModel {}
    /// The workspace model the mail screens read; none in views shown without mail.
    property EmailWorkspaceViewModel workspace: null
    readonly property bool needsSignIn: root.session.isAvailable && !root.session.isSignedIn

    EmailCloudSignInObserver {
        onSignInDidChange: root.session.refresh()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            objectName: "email.root.toolBar"
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                Label {
                    Layout.leftMargin: 12
                    Layout.fillWidth: true
                    text: "halvic email"
                    textFormat: Text.PlainText
                    font.bold: true
                }
                Label {
                    objectName: "email.root.signedInLabel"
                    visible: root.session.isSignedIn
                    text: root.session.signedInLabel
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    Layout.maximumWidth: 260
                    color: HalvicThemeManager.palette.textSecondary
                }
                ToolButton {
                    objectName: "email.root.signOut"
                    visible: root.session.isSignedIn
                    enabled: !root.session.signingOut
                    text: qsTr("Sign Out")
                    onClicked: root.session.signOut()
                }
                ToolButton {
                    objectName: "email.root.settings"
                    visible: !root.needsSignIn
                    text: qsTr("Settings")
                    highlighted: root.destination === "settings"
                    onClicked: root.destination = root.destination === "settings" ? "welcome" : "settings"
                }
            }
        }

        Loader {
            objectName: "email.root.signInLoader"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.needsSignIn
            active: root.needsSignIn
            sourceComponent: EmailCloudSignInSheet {}
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !root.needsSignIn
            currentIndex: root.destination === "settings" ? 1 : 0

            Item {
                Label {
                    objectName: "email.root.placeholder"
                    anchors.centerIn: parent
                    text: "halvic email"
                    textFormat: Text.PlainText
                    font.pixelSize: 24
                    color: HalvicThemeManager.palette.textPrimary
                }
            }

            Loader {
                objectName: "email.root.settingsLoader"
                active: root.destination === "settings"
                sourceComponent: HalvicSettingsView {
                    objectName: "email.settings"
                    EmailConnectionsPanel {
                        objectName: "email.settings.connections"
                        width: parent ? parent.width : 0
                    }
                    HalvicAppearanceSettingsView {
                        onThemeChosen: selection => HalvicThemeManager.selectById(selection)
                    }
                }
            }
        }
    }
}
