import QtQuick
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email
// Lines marked "qmllint disable" are sound: Qt 6.4's lint misreads the attached enums of
// DialogButtonBox, the methods of a string list, qint64 properties, ids inside components and
// deferred contentItems.

// The Mail tab: how the mailbox behaves, and the three counts of the on-device cache.
ColumnLayout {
    id: root
    required property EmailInboxProductSettingsState state_

    objectName: "inbox.settings.mailSection"
    Layout.fillWidth: true
    spacing: 16

    SectionLabel { title: qsTr("Mail behavior") }

    BorderedInfoCard {
        Layout.fillWidth: true
        implicitHeight: behavior.implicitHeight + 28
        accent: HalvicDesignTokens.textColor.accent
        ColumnLayout {
            id: behavior
            width: parent.width
            spacing: 12
            InboxSettingsLabel {
                Layout.fillWidth: true
                text: qsTr("Provider-backed mailbox")
                textStyle: "headline"
            }
            InboxSettingsLabel {
                Layout.fillWidth: true
                text: qsTr("Reading, search, drafts, attachments, archive, and read state continue to work when Zovo is paused or unavailable.")
                tone: "secondary"
            }
            InboxSettingsLabel {
                Layout.fillWidth: true
                text: qsTr("Autonomous send is off. Every send requires your approval in the composer.")
                textStyle: "caption"
                tone: "secondary"
            }
        }
    }

    BorderedInfoCard {
        objectName: "inbox.mail.cache"
        Layout.fillWidth: true
        implicitHeight: cache.implicitHeight + 28
        accent: HalvicDesignTokens.textColor.success
        ColumnLayout {
            id: cache
            width: parent.width
            spacing: 8
            InboxSettingsLabel {
                Layout.fillWidth: true
                text: qsTr("On-device cache")
                textStyle: "headline"
            }
            RowLayout {
                Layout.fillWidth: true
                Repeater {
                    model: [
                        { count: root.state_.accountCount, label: qsTr("accounts") }, // qmllint disable
                        { count: root.state_.messageCount, label: qsTr("messages") },
                        { count: root.state_.threadCount, label: qsTr("threads") }
                    ]
                    ColumnLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 2
                        InboxSettingsLabel {
                            objectName: "inbox.mail.count." + parent.modelData.label
                            // Bare digits: no grouping separator.
                            text: String(parent.modelData.count)
                            textStyle: "headline"
                        }
                        InboxSettingsLabel {
                            text: parent.modelData.label
                            textStyle: "caption"
                            tone: "secondary"
                        }
                    }
                }
            }
            InboxSettingsLabel {
                Layout.fillWidth: true
                text: qsTr("Full bodies and attachments are fetched from the provider on demand.")
                textStyle: "caption"
                tone: "secondary"
            }
        }
    }
}
