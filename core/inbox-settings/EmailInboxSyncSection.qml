pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The Sync tab: how the connected accounts sync, "Sync now", and the five newest sync runs.
ColumnLayout {
    id: root
    required property EmailInboxProductSettingsState state_

    objectName: "inbox.settings.syncSection"
    Layout.fillWidth: true
    spacing: 12

    SectionLabel { title: qsTr("Provider sync") }

    BorderedInfoCard {
        objectName: "inbox.sync.status"
        Layout.fillWidth: true
        implicitHeight: statusBody.implicitHeight + 28
        accent: HalvicDesignTokens.textColor[root.state_.syncAccent]
        ColumnLayout {
            id: statusBody
            width: parent.width
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    InboxSettingsLabel {
                        objectName: "inbox.sync.badge"
                        Layout.fillWidth: true
                        text: root.state_.syncBadgeText
                        textStyle: "headline"
                    }
                    InboxSettingsLabel {
                        objectName: "inbox.sync.summary"
                        Layout.fillWidth: true
                        text: root.state_.syncSummary
                        tone: "secondary"
                    }
                }
                CommandButton {
                    objectName: "inbox.sync.now"
                    text: qsTr("Sync now")
                    fill: HalvicDesignTokens.textColor.accent
                    enabled: !root.state_.isSyncing
                    onClicked: root.state_.syncNow()
                }
            }
            InboxSettingsLabel {
                Layout.fillWidth: true
                text: qsTr("Mail providers remain authoritative. Changes made in another client reconcile on the next sync.")
                textStyle: "caption"
                tone: "secondary"
            }
        }
    }

    Repeater {
        model: root.state_.recentRuns
        RowLayout {
            required property string provider
            required property string status
            required property string started
            Layout.fillWidth: true
            InboxSettingsLabel {
                text: parent.provider
                textStyle: "subheadline"
                font.weight: Font.DemiBold
                wrapMode: Text.NoWrap
            }
            InboxSettingsLabel {
                text: parent.status
                textStyle: "caption"
                font.bold: true
                wrapMode: Text.NoWrap
            }
            Item { Layout.fillWidth: true }
            InboxSettingsLabel {
                text: parent.started
                textStyle: "caption"
                tone: "secondary"
                wrapMode: Text.NoWrap
            }
        }
    }
}
