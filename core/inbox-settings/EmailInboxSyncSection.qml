pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The Sync tab: how the connected accounts sync, "Sync now", and the five newest sync runs.
// Columns, not layouts, hold the card and its texts: a layout keeps the height the card had
// before its texts wrapped, and "Sync now" then hung over the card's edge onto the runs below.
Column {
    id: root
    required property EmailInboxProductSettingsState state_

    objectName: "inbox.settings.syncSection"
    Layout.fillWidth: true
    spacing: 12

    SectionLabel { title: qsTr("Provider sync") }

    BorderedInfoCard {
        objectName: "inbox.sync.status"
        width: root.width
        implicitHeight: statusBody.implicitHeight + 28
        accent: HalvicDesignTokens.textColor[root.state_.syncAccent]
        Column {
            id: statusBody
            width: parent.width
            spacing: 8
            Item {
                width: parent.width
                implicitHeight: Math.max(statusTexts.implicitHeight, syncNow.implicitHeight)
                height: implicitHeight
                Column {
                    id: statusTexts
                    width: parent.width - syncNow.width - 12
                    spacing: 3
                    InboxSettingsLabel {
                        objectName: "inbox.sync.badge"
                        width: parent.width
                        text: root.state_.syncBadgeText
                        textStyle: "headline"
                    }
                    InboxSettingsLabel {
                        objectName: "inbox.sync.summary"
                        width: parent.width
                        text: root.state_.syncSummary
                        tone: "secondary"
                    }
                }
                CommandButton {
                    id: syncNow
                    objectName: "inbox.sync.now"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Sync now")
                    fill: HalvicDesignTokens.textColor.accent
                    enabled: !root.state_.isSyncing
                    onClicked: root.state_.syncNow()
                }
            }
            InboxSettingsLabel {
                width: parent.width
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
            objectName: "inbox.sync.run"
            width: root.width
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
                objectName: "inbox.sync.run.started"
                text: parent.started
                textStyle: "caption"
                tone: "secondary"
                wrapMode: Text.NoWrap
            }
        }
    }
}
