import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The row at the foot of a compose window: Send, Approve and Reject, the send's compact status
// and Save Draft.
Rectangle {
    id: root

    required property EmailDraftComposer composer

    implicitHeight: row.implicitHeight + 22
    color: HalvicThemeManager.palette.background

    component Caption: Text {
        textFormat: Text.PlainText
        font: HalvicDesignTokens.typography.caption
        color: HalvicThemeManager.palette.textSecondary
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        CommandButton {
            id: sendButton
            objectName: "composer.send"
            text: qsTr("Send")
            fill: HalvicDesignTokens.textColor.success
            enabled: !root.composer.sendDisabled
            PlainToolTip {
                visible: sendButton.hovered
                text: root.composer.sendToolTip
            }
            onClicked: root.composer.send()
        }
        Shortcut {
            sequence: "Ctrl+Return"
            enabled: !root.composer.sendDisabled
            onActivated: root.composer.send()
        }
        HalvicButton {
            objectName: "composer.approve"
            visible: root.composer.showsApprovalButtons
            text: qsTr("Approve")
            font: HalvicDesignTokens.font.button
            onClicked: root.composer.approve()
        }
        HalvicButton {
            objectName: "composer.reject"
            visible: root.composer.showsApprovalButtons
            text: qsTr("Reject")
            font: HalvicDesignTokens.font.button
            palette.buttonText: HalvicDesignTokens.textColor.danger
            onClicked: root.composer.reject()
        }
        Item { Layout.fillWidth: true }

        Caption {
            objectName: "composer.status"
            visible: text !== ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: {
                switch (root.composer.compactStatus) {
                case "savedLocally": return qsTr("Saved locally")
                case "sending": return qsTr("Sending\u2026")
                case "unconfirmed": return qsTr("\u26A0 Send unconfirmed")
                case "accepted": return qsTr("\u2713 Accepted by email provider")
                case "failed": return qsTr("\u26A0 Send failed")
                }
                return ""
            }
            color: {
                switch (root.composer.compactStatus) {
                case "unconfirmed": return HalvicDesignTokens.textColor.warning
                case "accepted": return HalvicDesignTokens.textColor.success
                case "failed": return HalvicDesignTokens.textColor.danger
                }
                return HalvicThemeManager.palette.textSecondary
            }
        }
        BusyIndicator {
            visible: root.composer.compactStatus === "sending"
            running: visible
            implicitWidth: 16
            implicitHeight: 16
        }
        Caption {
            visible: root.composer.compactStatus === "accepted"
            text: qsTr("Recipient delivery is not confirmed.")
        }
        HalvicButton {
            objectName: "composer.save"
            text: qsTr("Save Draft")
            font: HalvicDesignTokens.font.button
            onClicked: root.composer.saveDraft()
        }
    }
}
