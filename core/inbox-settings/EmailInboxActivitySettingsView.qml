pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The Activity tab: configuration changes made by the user or by Zovo, newest page as the cloud
// sends it, each with Undo until it has been undone.
ColumnLayout {
    id: root
    property EmailZoomableInboxViewModel model: null
    readonly property EmailInboxActivitySettingsState state_: EmailInboxActivitySettingsState {
        model: root.model
    }

    objectName: "inbox.activity"
    Layout.fillWidth: true
    spacing: 16

    RowLayout {
        Layout.fillWidth: true
        SectionLabel { title: qsTr("Configuration activity") }
        Item { Layout.fillWidth: true }
        HalvicButton {
            objectName: "inbox.activity.refresh"
            text: qsTr("Refresh")
            onClicked: root.state_.refresh()
        }
    }

    BorderedInfoCard {
        objectName: "inbox.activity.empty"
        visible: root.state_.entries.count === 0
        Layout.fillWidth: true
        implicitHeight: empty.implicitHeight + 28
        accent: HalvicDesignTokens.textColor.accent
        InboxSettingsLabel {
            id: empty
            width: parent.width
            text: qsTr("No configuration changes yet.")
            tone: "secondary"
        }
    }

    Repeater {
        model: root.state_.entries
        BorderedInfoCard {
            id: entry
            required property int index
            required property string entryId
            required property string title
            required property string date
            required property string actorLine
            required property string changeLine
            required property bool isUndone
            objectName: "inbox.activity.entry." + entryId
            Layout.fillWidth: true
            implicitHeight: entryBody.implicitHeight + 28
            accent: HalvicDesignTokens.textColor[entry.isUndone ? "secondary" : "accent"]
            ColumnLayout {
                id: entryBody
                width: parent.width
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    InboxSettingsLabel {
                        Layout.fillWidth: true
                        text: entry.title
                        font.weight: Font.DemiBold
                    }
                    InboxSettingsLabel {
                        objectName: "inbox.activity.date." + entry.entryId
                        text: entry.date
                        textStyle: "caption"
                        tone: "secondary"
                        wrapMode: Text.NoWrap
                    }
                }
                InboxSettingsLabel {
                    Layout.fillWidth: true
                    text: entry.actorLine
                    textStyle: "caption"
                    tone: "secondary"
                }
                InboxSettingsLabel {
                    Layout.fillWidth: true
                    visible: entry.changeLine !== ""
                    text: entry.changeLine
                    textStyle: "caption"
                    tone: "secondary"
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
                HalvicButton {
                    objectName: "inbox.activity.undo." + entry.entryId
                    visible: !entry.isUndone
                    enabled: !root.state_.isMutating
                    text: qsTr("Undo")
                    onClicked: root.state_.undo(entry.index)
                }
                InboxSettingsLabel {
                    visible: entry.isUndone
                    text: qsTr("Undone")
                    textStyle: "caption"
                    font.weight: Font.DemiBold
                    tone: "secondary"
                }
            }
        }
    }
}
