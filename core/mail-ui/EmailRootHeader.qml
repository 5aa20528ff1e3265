import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The header bar above every destination but a signed-in All Mail: compose, the destination's
// title, and the account cluster of the account state.
Rectangle {
    id: header
    required property EmailAppRootView rootState
    readonly property string state_: header.rootState.accountState

    objectName: "email.rootHeader"
    implicitHeight: bar.implicitHeight + 18
    color: HalvicThemeManager.palette.headerSurface

    RowLayout {
        id: bar
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 10

        EmailComposeButton {
            onClicked: header.rootState.composeNewMessage()
        }
        Text {
            objectName: "email.rootHeader.title"
            text: header.rootState.destinationTitle
            textFormat: Text.PlainText
            maximumLineCount: 1
            font.family: HalvicDesignTokens.typography.title3.family
            font.pixelSize: HalvicDesignTokens.typography.title3.pixelSize
            font.weight: Font.DemiBold
            color: HalvicThemeManager.palette.textPrimary
        }
        Item { Layout.fillWidth: true }

        CommandButton {
            id: signInButton
            objectName: "email.signIn"
            visible: header.state_ === "unavailable" || header.state_ === "signedOut"
            enabled: header.state_ !== "unavailable"
            text: "Sign In / Sign Up"
            fill: HalvicThemeManager.palette.accent
            Layout.minimumWidth: 122
            Accessible.name: "Sign In or Sign Up"
            hoverEnabled: true
            PlainToolTip {
                objectName: "email.signIn.tip"
                visible: signInButton.hovered
                text: header.rootState.signInHelpText
            }
            onClicked: header.rootState.isCloudSignInPresented = true
        }

        RowLayout {
            visible: header.state_ === "paused"
            spacing: 8
            EmailAccountPausedNotice {}
            EmailAccountButton {
                visible: header.rootState.isCloudAuthAvailable
                size: 36
            }
        }

        RowLayout {
            visible: header.state_ === "ready" || header.state_ === "syncing"
            spacing: 8
            Layout.minimumWidth: header.rootState.isCloudAuthAvailable ? 90 : 46
            ColumnLayout {
                spacing: 3
                EmailSyncButton {
                    Layout.alignment: Qt.AlignRight
                    syncing: header.rootState.isSyncing
                    onClicked: header.rootState.syncNow()
                }
                EmailSyncProgressStrip {
                    Layout.alignment: Qt.AlignRight
                    statusText: header.rootState.syncStatusText
                    showsSpinner: header.rootState.showsSyncSpinner
                }
            }
            EmailAccountButton {
                visible: header.rootState.isCloudAuthAvailable
                size: 36
            }
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: HalvicThemeManager.palette.borderWidth
        color: HalvicThemeManager.palette.headerBorder
        Accessible.ignored: true
    }
}
