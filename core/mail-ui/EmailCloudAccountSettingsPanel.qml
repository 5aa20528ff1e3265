import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The cloud account card of the settings: the account state, the last sign-in change, and sign
// in or manage the account. Signing in happens in the sign-in sheet; the card learns the outcome
// from the sign-in notification.
ColumnLayout {
    id: panel
    property bool isCloudBackendAuthorized: false
    property EmailCloudAccountSettingsPanelState state_: EmailCloudAccountSettingsPanelState {
        isCloudBackendAuthorized: panel.isCloudBackendAuthorized
    }
    readonly property color tone: panel.state_.isSuccessTone ? HalvicThemeManager.palette.success
                                                            : HalvicThemeManager.palette.warning

    objectName: "email.settings.account"
    Layout.fillWidth: true
    spacing: 10

    SectionLabel {
        title: "Account"
    }

    BorderedInfoCard {
        Layout.fillWidth: true
        implicitHeight: body.implicitHeight + 28
        accent: panel.tone

        ColumnLayout {
            id: body
            width: parent.width
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        text: qsTr("Halvic Account")
                        textFormat: Text.PlainText
                        font: HalvicDesignTokens.typography.headline
                        color: HalvicThemeManager.palette.textPrimary
                    }
                    Text {
                        objectName: "email.settings.account.detail"
                        Layout.fillWidth: true
                        text: panel.state_.detailLine
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: HalvicDesignTokens.typography.body
                        color: HalvicThemeManager.palette.textSecondary
                    }
                }
                Text {
                    objectName: "email.settings.account.badge"
                    Layout.alignment: Qt.AlignTop
                    text: panel.state_.badge
                    textFormat: Text.PlainText
                    font.family: HalvicDesignTokens.typography.caption.family
                    font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
                    font.weight: Font.Bold
                    color: panel.tone
                }
            }

            Text {
                objectName: "email.settings.account.status"
                visible: panel.state_.showsStatusMessage
                Layout.fillWidth: true
                text: panel.state_.statusMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: HalvicDesignTokens.typography.caption
                color: panel.state_.statusIsSuccess ? HalvicThemeManager.palette.success
                                                    : HalvicThemeManager.palette.textSecondary
            }

            RowLayout {
                visible: panel.state_.isSignedIn
                Layout.fillWidth: true
                spacing: 10
                EmailAccountButton {
                    size: 36
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        text: qsTr("Account and security")
                        textFormat: Text.PlainText
                        font.family: HalvicDesignTokens.typography.subheadline.family
                        font.pixelSize: HalvicDesignTokens.typography.subheadline.pixelSize
                        font.weight: Font.DemiBold
                        color: HalvicThemeManager.palette.textPrimary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Manage your profile, sessions, sign-in methods, and sign out.")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: HalvicDesignTokens.typography.caption
                        color: HalvicThemeManager.palette.textSecondary
                    }
                }
                CommandButton {
                    objectName: "email.settings.account.manage"
                    text: qsTr("Manage Account")
                    fill: HalvicDesignTokens.urgency.watch
                    onClicked: panel.state_.showUserProfile = true
                }
            }

            CommandButton {
                id: signInButton
                objectName: "email.settings.account.signIn"
                visible: !panel.state_.isSignedIn
                text: qsTr("Sign In / Sign Up")
                fill: HalvicDesignTokens.urgency.watch
                enabled: panel.state_.isAvailable
                hoverEnabled: true
                PlainToolTip {
                    visible: signInButton.hovered
                    text: panel.state_.signInHelpText
                }
                onClicked: panel.state_.showCloudSignIn = true
            }
        }
    }

    Popup {
        objectName: "email.settings.account.signInSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: HalvicSheetDimming {}
        // Focused when open: Escape closes it, and typing goes to its first field.
        focus: true
        visible: panel.state_.showCloudSignIn
        onClosed: panel.state_.showCloudSignIn = false
        width: Math.min(480, parent ? parent.width - 48 : 480)
        height: Math.min(620, parent ? parent.height - 48 : 620)
        background: HalvicSheetBackground {}
        Loader {
            id: signInLoader
            focus: true
            anchors.fill: parent
            active: panel.state_.showCloudSignIn && panel.state_.isAvailable
            sourceComponent: EmailCloudSignInSheet {
                dismissible: true
            }
        }
        Connections {
            target: signInLoader.item
            ignoreUnknownSignals: true
            function onDismissed() {
                panel.state_.showCloudSignIn = false
            }
        }
    }

    Popup {
        objectName: "email.settings.account.profileSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: HalvicSheetDimming {}
        visible: panel.state_.showUserProfile
        onClosed: panel.state_.showUserProfile = false
        background: HalvicSheetBackground {}
        contentItem: Loader {
            active: panel.state_.showUserProfile && panel.state_.isAvailable
            sourceComponent: EmailAccountProfile {}
        }
    }
}
