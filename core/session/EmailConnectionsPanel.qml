pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The "Email Accounts" panel of the settings: the connected accounts, their health and
// colours, and the way to the web app where accounts are connected. All texts that come from
// the cloud are plain text.
ColumnLayout {
    id: root
    objectName: "email.connections"

    /// The panel's own model, created with the panel and kept for its lifetime.
    property EmailConnectionsViewModel viewModel: EmailConnectionsViewModel {}
    /// The mail window's model and the application identity, for the reconnect link; without
    /// them the status line is plain text.
    property var workspaceViewModel: null
    property var identity: null
    /// Id of the account whose colour picker is open; at most one is.
    property string colorPickerAccountID: ""

    spacing: 10

    Component.onCompleted: root.viewModel.reload()

    // Every sign-in change reloads, whatever it carries.
    EmailCloudSignInObserver {
        onSignInDidChange: root.viewModel.reload()
    }

    SectionLabel {
        title: qsTr("Email Accounts")
    }

    BorderedInfoCard {
        Layout.fillWidth: true
        accent: HalvicThemeManager.accents[root.viewModel.accent] || HalvicThemeManager.palette.accent

        ColumnLayout {
            width: parent ? parent.width : 0
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        text: qsTr("Mail Accounts")
                        textFormat: Text.PlainText
                        font: HalvicDesignTokens.typography.headline
                        color: HalvicDesignTokens.textColor.primary
                    }
                    EmailReconnectMessageLink {
                        objectName: "email.connections.status"
                        Layout.fillWidth: true
                        message: root.viewModel.statusText
                        issue: root.workspaceViewModel && root.identity
                               ? reconnectLink.issueFor(root.viewModel.statusText, "", "") : null
                        reconnecting: reconnectLink.reconnecting
                        font: HalvicDesignTokens.typography.footnote
                        plainForeground: HalvicDesignTokens.textColor.secondary
                        linkForeground: HalvicDesignTokens.urgency.watch
                        onActivated: reconnectLink.open()
                        EmailReconnectLinkState {
                            id: reconnectLink
                            workspace: root.workspaceViewModel
                        }
                    }
                }
                Text {
                    objectName: "email.connections.value"
                    Layout.alignment: Qt.AlignTop
                    text: root.viewModel.valueText
                    textFormat: Text.PlainText
                    font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
                    font.bold: true
                    color: HalvicThemeManager.accents[root.viewModel.accent] || HalvicThemeManager.palette.accent
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Text {
                        text: qsTr("Connect an account")
                        textFormat: Text.PlainText
                        font.pixelSize: HalvicDesignTokens.typography.subheadline.pixelSize
                        font.weight: Font.DemiBold
                        color: HalvicDesignTokens.textColor.primary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Gmail, Outlook, and iCloud connect in the Halvic Email web app; this device syncs from the backend.")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: HalvicDesignTokens.typography.caption
                        color: HalvicDesignTokens.textColor.secondary
                    }
                }
                CommandButton {
                    objectName: "email.connections.open"
                    text: qsTr("Open Email Accounts")
                    fill: HalvicDesignTokens.urgency.watch
                    onClicked: root.viewModel.openIntegrationsPage()
                }
            }

            ColumnLayout {
                visible: root.viewModel.count > 0
                Layout.fillWidth: true
                spacing: 8
                Text {
                    text: qsTr("Accounts")
                    textFormat: Text.PlainText
                    font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
                    font.bold: true
                    color: HalvicDesignTokens.textColor.secondary
                }
                Repeater {
                    model: root.viewModel
                    delegate: RowLayout {
                        id: row
                        required property string accountId
                        required property string displayAddress
                        required property string connectionDetail
                        required property string statusLabel
                        required property string statusTone
                        required property string colorCode
                        required property color accountColor
                        required property bool needsReconnect
                        objectName: "email.connections.row." + row.accountId
                        Layout.fillWidth: true
                        readonly property Popup picker: pickerPopup

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: row.displayAddress
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: HalvicDesignTokens.typography.subheadline.pixelSize
                                font.weight: Font.DemiBold
                                color: HalvicDesignTokens.textColor.primary
                            }
                            Text {
                                Layout.fillWidth: true
                                text: row.connectionDetail
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font: HalvicDesignTokens.typography.caption
                                color: HalvicDesignTokens.textColor.secondary
                            }
                        }
                        Text {
                            objectName: "email.connections.statusLabel." + row.accountId
                            text: row.statusLabel
                            textFormat: Text.PlainText
                            font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
                            font.bold: true
                            color: row.statusTone === "danger" ? HalvicDesignTokens.textColor.danger
                                 : row.statusTone === "success" ? HalvicDesignTokens.textColor.success
                                 : HalvicDesignTokens.textColor.warning
                        }
                        Button {
                            id: colorButton
                            objectName: "email.connections.color." + row.accountId
                            flat: true
                            ToolTip.visible: colorButton.hovered
                            ToolTip.text: qsTr("Set account color")
                            Accessible.name: qsTr("Color")
                            contentItem: RowLayout {
                                spacing: 5
                                Rectangle {
                                    implicitWidth: 14
                                    implicitHeight: 14
                                    radius: 2
                                    color: row.accountColor
                                }
                                Text {
                                    text: qsTr("Color")
                                    textFormat: Text.PlainText
                                    color: HalvicDesignTokens.textColor.primary
                                }
                                Text {
                                    text: "\u25BE"
                                    textFormat: Text.PlainText
                                    font: HalvicDesignTokens.typography.caption2
                                    color: HalvicDesignTokens.textColor.secondary
                                }
                            }
                            onClicked: root.colorPickerAccountID = row.accountId

                            Popup {
                                id: pickerPopup
                                objectName: "email.connections.picker." + row.accountId
                                y: colorButton.height
                                padding: 8
                                visible: root.colorPickerAccountID === row.accountId
                                onClosed: if (root.colorPickerAccountID === row.accountId) root.colorPickerAccountID = ""
                                contentItem: AccountColorPicker {
                                    selectedCode: row.colorCode
                                    onSelect: code => {
                                        root.viewModel.updateColor(code, row.accountId)
                                        root.colorPickerAccountID = ""
                                    }
                                }
                            }
                        }
                        HalvicButton {
                            objectName: "email.connections.reconnect." + row.accountId
                            visible: row.needsReconnect
                            text: qsTr("Reconnect")
                            font: HalvicDesignTokens.font.button
                            onClicked: root.viewModel.openIntegrationsPage()
                        }
                        HalvicButton {
                            objectName: "email.connections.disconnect." + row.accountId
                            text: qsTr("Disconnect")
                            font: HalvicDesignTokens.font.button
                            onClicked: root.viewModel.disconnect(row.accountId)
                        }
                    }
                }
            }
        }
    }
}
