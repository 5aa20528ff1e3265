import QtQuick
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email
// Lines marked "qmllint disable" are sound: Qt 6.4's lint misreads the attached enums of
// DialogButtonBox, the methods of a string list, qint64 properties, ids inside components and
// deferred contentItems.

// The Mail tab: how the mailbox behaves, and the three counts of the on-device cache.
// Columns, not layouts, hold the cards and their texts: a layout keeps the height a card had
// before its texts wrapped when the width arrives while it is arranging, and cuts the last line.
Column {
    id: root
    required property EmailInboxProductSettingsState state_

    objectName: "inbox.settings.mailSection"
    Layout.fillWidth: true
    spacing: 16

    SectionLabel { title: qsTr("Mail behavior") }

    BorderedInfoCard {
        objectName: "inbox.mail.behavior"
        width: root.width
        implicitHeight: behavior.implicitHeight + 28
        accent: HalvicDesignTokens.textColor.accent
        Column {
            id: behavior
            width: parent.width
            spacing: 12
            InboxSettingsLabel {
                width: parent.width
                text: qsTr("Provider-backed mailbox")
                textStyle: "headline"
            }
            InboxSettingsLabel {
                width: parent.width
                text: qsTr("Reading, search, drafts, attachments, archive, and read state continue to work when Zovo is paused or unavailable.")
                tone: "secondary"
            }
            InboxSettingsLabel {
                width: parent.width
                text: qsTr("Autonomous send is off. Every send requires your approval in the composer.")
                textStyle: "caption"
                tone: "secondary"
            }
        }
    }

    BorderedInfoCard {
        objectName: "inbox.mail.cache"
        width: root.width
        implicitHeight: cache.implicitHeight + 28
        accent: HalvicDesignTokens.textColor.success
        Column {
            id: cache
            width: parent.width
            spacing: 8
            InboxSettingsLabel {
                width: parent.width
                text: qsTr("On-device cache")
                textStyle: "headline"
            }
            InboxSettingsLabel {
                objectName: "inbox.mail.cache.trial"
                visible: root.state_.isTrialMailbox
                width: parent.width
                text: qsTr("The trial keeps nothing on this device: its mailbox is made when the app starts and is gone when it quits.")
                tone: "secondary"
            }
            // Counts of what is stored; the trial stores nothing, and its mailbox is not counted.
            Row {
                id: figures
                visible: !root.state_.isTrialMailbox
                width: parent.width
                spacing: 8
                Repeater {
                    model: [
                        { count: root.state_.accountCount, label: qsTr("accounts") }, // qmllint disable
                        { count: root.state_.messageCount, label: qsTr("messages") },
                        { count: root.state_.threadCount, label: qsTr("threads") }
                    ]
                    // Equal shares of the card, whatever each figure's own width.
                    Column {
                        required property var modelData
                        width: (figures.width - 2 * figures.spacing) / 3 // qmllint disable unqualified
                        spacing: 2
                        InboxSettingsLabel {
                            objectName: "inbox.mail.count." + parent.modelData.label
                            width: parent.width
                            // Bare digits: no grouping separator.
                            text: String(parent.modelData.count)
                            textStyle: "headline"
                        }
                        InboxSettingsLabel {
                            width: parent.width
                            text: parent.modelData.label
                            textStyle: "caption"
                            tone: "secondary"
                        }
                    }
                }
            }
            InboxSettingsLabel {
                visible: !root.state_.isTrialMailbox
                width: parent.width
                text: qsTr("Full bodies and attachments are fetched from the provider on demand.")
                textStyle: "caption"
                tone: "secondary"
            }
        }
    }
}
