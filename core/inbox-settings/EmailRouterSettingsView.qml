pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email
// Lines marked "qmllint disable" are sound: Qt 6.4's lint misreads the attached enums of
// DialogButtonBox, the methods of a string list, qint64 properties, ids inside components and
// deferred contentItems.

// The Zovo tab: the state of the link to the user's router bot, its behaviour, the Routine's
// webhook URL and sender key, the one-time pairing code, refresh and disconnect.
ColumnLayout {
    id: root
    property EmailZoomableInboxViewModel model: null
    readonly property EmailRouterSettingsState state_: EmailRouterSettingsState {
        model: root.model
        // A saved key leaves the field at once; a refused one stays for the user to correct.
        onConnectionSaved: {
            webhookField.clear()
            senderKeyField.clear()
        }
    }

    objectName: "inbox.router"
    Layout.fillWidth: true
    spacing: 16

    // The key never outlives the tab's page.
    Component.onDestruction: senderKeyField.clear()

    SectionLabel { title: qsTr("Zovo Router") }

    BorderedInfoCard {
        objectName: "inbox.router.status"
        Layout.fillWidth: true
        implicitHeight: statusBody.implicitHeight + 28
        accent: HalvicDesignTokens.textColor[root.state_.stateColor]
        ColumnLayout {
            id: statusBody
            width: parent.width
            spacing: 12
            RowLayout {
                Layout.fillWidth: true
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    InboxSettingsLabel {
                        Layout.fillWidth: true
                        text: qsTr("Halvic Router Bot")
                        textStyle: "headline"
                    }
                    InboxSettingsLabel {
                        objectName: "inbox.router.detail"
                        Layout.fillWidth: true
                        text: root.state_.detailLine
                        tone: "secondary"
                    }
                }
                InboxStatusChip {
                    objectName: "inbox.router.chip"
                    Layout.alignment: Qt.AlignTop
                    text: root.state_.chipText
                    tint: HalvicDesignTokens.textColor[root.state_.stateColor]
                }
            }
            Repeater {
                model: root.state_.statusRows
                RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    InboxSettingsLabel {
                        text: parent.modelData.label
                        textStyle: "caption"
                        font.weight: Font.DemiBold
                        tone: "secondary"
                        wrapMode: Text.NoWrap
                    }
                    Item { Layout.fillWidth: true }
                    TextEdit {
                        objectName: "inbox.router.row." + parent.modelData.label
                        text: parent.modelData.value
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        font: HalvicDesignTokens.typography.caption
                        color: HalvicDesignTokens.textColor.primary
                    }
                }
            }
            InboxSettingsLabel {
                objectName: "inbox.router.lastError"
                Layout.fillWidth: true
                visible: text !== ""
                text: root.state_.routerError
                textStyle: "caption"
                tone: "danger"
            }
        }
    }

    BorderedInfoCard {
        objectName: "inbox.router.behavior"
        visible: root.state_.hasBehavior
        Layout.fillWidth: true
        implicitHeight: behaviorBody.implicitHeight + 28
        accent: HalvicDesignTokens.textColor.accent
        ColumnLayout {
            id: behaviorBody
            width: parent.width
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                InboxSettingsLabel {
                    text: qsTr("Router behavior")
                    textStyle: "headline"
                    wrapMode: Text.NoWrap
                }
                Item { Layout.fillWidth: true }
                InboxSettingsLabel {
                    objectName: "inbox.router.behavior.owner"
                    text: root.state_.behaviorOwner
                    textStyle: "caption"
                    tone: "secondary"
                    wrapMode: Text.NoWrap
                }
            }
            InboxSettingsLabel {
                Layout.fillWidth: true
                text: root.state_.behaviorInstructions
                tone: "secondary"
                maximumLineCount: 4
                elide: Text.ElideRight
            }
            InboxSettingsLabel {
                objectName: "inbox.router.behavior.counts"
                Layout.fillWidth: true
                text: root.state_.behaviorCounts
                textStyle: "caption"
                tone: "secondary"
            }
            RowLayout {
                HalvicButton {
                    objectName: "inbox.router.behavior.edit"
                    text: qsTr("Edit Router behavior")
                    onClicked: behaviorSheet.openFor(root.state_.makeBehaviorEditor(behaviorSheet))
                }
                HalvicButton {
                    objectName: "inbox.router.behavior.handBack"
                    visible: root.state_.behaviorIsUserManaged
                    text: qsTr("Let Zovo manage this again")
                    onClicked: root.state_.returnBehaviorToZovo()
                }
            }
        }
    }

    BorderedInfoCard {
        objectName: "inbox.router.connect"
        Layout.fillWidth: true
        implicitHeight: connectBody.implicitHeight + 28
        accent: HalvicDesignTokens.textColor.accent
        ColumnLayout {
            id: connectBody
            width: parent.width
            spacing: 12
            InboxSettingsLabel {
                Layout.fillWidth: true
                text: qsTr("Connect the Router")
                textStyle: "headline"
            }
            InboxSettingsLabel {
                Layout.fillWidth: true
                text: qsTr("In Zovo desktop, create one webhook Routine for your Halvic Router Bot. Paste its URL and sender key here. Halvic stores both encrypted and never puts email in the webhook body.")
                tone: "secondary"
            }
            TextField {
                id: webhookField
                objectName: "inbox.router.webhookURL"
                Layout.fillWidth: true
                placeholderText: "https://routines.zovo.example/webhook/…"
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText
            }
            TextField {
                id: senderKeyField
                objectName: "inbox.router.senderKey"
                Layout.fillWidth: true
                placeholderText: qsTr("Routine sender key")
                echoMode: TextInput.Password
                // No prediction, no learning, no clipboard copy of what is typed.
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            }
            RowLayout {
                CommandButton {
                    objectName: "inbox.router.save"
                    text: qsTr("Save connection")
                    fill: HalvicDesignTokens.textColor.accent
                    enabled: !root.state_.isMutating && webhookField.text !== "" && senderKeyField.text !== ""
                    onClicked: root.state_.saveConnection(webhookField.text, senderKeyField.text)
                }
                CommandButton {
                    objectName: "inbox.router.pair"
                    visible: root.state_.isConfigured
                    text: qsTr("Create pairing code")
                    fill: HalvicDesignTokens.textColor.success
                    enabled: !root.state_.isMutating
                    onClicked: root.state_.createPairingCode()
                }
            }
        }
    }

    BorderedInfoCard {
        objectName: "inbox.router.pairingCode"
        visible: root.state_.hasPairingCode
        Layout.fillWidth: true
        implicitHeight: codeBody.implicitHeight + 28
        accent: HalvicDesignTokens.textColor.success
        ColumnLayout {
            id: codeBody
            width: parent.width
            spacing: 8
            InboxSettingsLabel {
                Layout.fillWidth: true
                text: qsTr("One-time pairing code")
                textStyle: "headline"
            }
            TextEdit {
                objectName: "inbox.router.pairingCode.value"
                text: root.state_.pairingCode
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                font.pixelSize: 28
                font.bold: true
                font.family: "monospace"
                color: HalvicDesignTokens.textColor.primary
                Accessible.name: qsTr("Pairing code ") + root.state_.pairingCode
            }
            InboxSettingsLabel {
                Layout.fillWidth: true
                text: root.state_.pairingInstruction
                textStyle: "caption"
                tone: "secondary"
            }
        }
    }

    RowLayout {
        HalvicButton {
            objectName: "inbox.router.refresh"
            text: qsTr("Refresh status")
            onClicked: root.state_.refreshStatus()
        }
        HalvicButton {
            objectName: "inbox.router.disconnect"
            visible: root.state_.isConfigured
            text: qsTr("Disconnect")
            onClicked: disconnectDialog.open()
        }
    }

    InboxSettingsLabel {
        objectName: "inbox.router.error"
        Layout.fillWidth: true
        visible: text !== ""
        text: root.state_.errorMessage
        textStyle: "caption"
        tone: "danger"
    }

    Dialog {
        id: disconnectDialog
        objectName: "inbox.router.disconnectDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: HalvicSheetDimming {}
        width: 420
        title: qsTr("Disconnect the Zovo Router?")
        contentItem: InboxSettingsLabel {
            text: qsTr("Overview analysis will pause. Mail and Calendar will continue to work.")
        }
        footer: DialogButtonBox {
            HalvicButton {
                objectName: "inbox.router.disconnectDialog.confirm"
                text: qsTr("Disconnect")
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole // qmllint disable
                onClicked: {
                    root.state_.disconnectRouter()
                    disconnectDialog.close()
                }
            }
            HalvicButton {
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable
            }
        }
    }

    InboxBotConfigurationEditorSheet {
        id: behaviorSheet
    }
}
