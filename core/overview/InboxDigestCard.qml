import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// Qt 6.4's qmllint does not resolve the file's ids inside delegates with required properties.
// qmllint disable unqualified

// One summary: its title, message count and synthesis; Done & Archive; its cited sources when
// expanded.
BorderedInfoCard {
    id: cardView
    property var card: ({})
    property int row: -1
    property EmailOverviewScreenController controller: null
    readonly property string recordId: cardView.card.id ?? ""
    readonly property bool expanded: cardView.card.isExpanded === true

    objectName: "overview.digest." + cardView.recordId
    implicitHeight: column.implicitHeight + 28
    // Whatever the cloud's texts hold, nothing is drawn outside the card.
    clip: true
    accent: HalvicThemeManager.palette.success

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        AbstractButton {
            id: disclosure
            objectName: "overview.summary." + cardView.recordId
            Layout.fillWidth: true
            background: InboxFocusFrame { shown: disclosure.visualFocus }
            Accessible.role: Accessible.Button
            Accessible.name: cardView.card.title ?? ""
            Accessible.description: qsTr("Shows or hides the cited source messages")
            Accessible.checkable: true
            Accessible.checked: cardView.expanded
            onClicked: cardView.controller.rows.toggleExpanded(cardView.row)
            contentItem: RowLayout {
                spacing: 8
                HalvicIcon {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 4
                    name: cardView.expanded ? "chevron-down" : "chevron-right"
                    color: HalvicThemeManager.palette.accent
                    implicitWidth: 12
                    implicitHeight: 12
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    RowLayout {
                        Layout.fillWidth: true
                        InboxPlainText {
                            Layout.fillWidth: true
                            text: cardView.card.title ?? ""
                            font: HalvicDesignTokens.typography.headline
                        }
                        Text {
                            text: cardView.card.countText ?? ""
                            textFormat: Text.PlainText
                            font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
                            font.weight: Font.DemiBold
                            color: HalvicThemeManager.palette.textSecondary
                        }
                    }
                    InboxPlainText {
                        Layout.fillWidth: true
                        text: cardView.card.synthesis ?? ""
                        font: HalvicDesignTokens.typography.body
                    }
                }
            }
        }
        RowLayout {
            Layout.topMargin: 12
            Layout.fillWidth: true
            CommandButton {
                objectName: "overview.summary.archive." + cardView.recordId
                visible: cardView.card.hasReview !== true
                text: cardView.card.isArchiving === true ? qsTr("Saving review…") : qsTr("Done & Archive")
                fill: HalvicThemeManager.palette.success
                enabled: cardView.card.isArchiving !== true && cardView.card.canArchive === true
                Accessible.description: qsTr("Completes review and archives eligible captured sources. Open requests stay in Inbox.")
                onClicked: cardView.controller.archiveDigest(cardView.row)
            }
            InboxPlainText {
                visible: cardView.card.hasReview === true
                text: qsTr("Review complete. Archive details are below.")
                font: HalvicDesignTokens.typography.caption
            }
            Item { Layout.fillWidth: true }
        }
        InboxPlainText {
            Layout.fillWidth: true
            visible: cardView.card.hasArchiveError === true
            text: cardView.card.archiveError ?? ""
            font: HalvicDesignTokens.typography.caption
            color: HalvicThemeManager.palette.danger
        }
        ColumnLayout {
            Layout.topMargin: 12
            Layout.fillWidth: true
            visible: cardView.expanded
            spacing: 12
            Repeater {
                model: cardView.expanded ? cardView.card.facts : []
                delegate: RowLayout {
                    id: fact
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 8
                    InboxPlainText { text: "•"; Layout.alignment: Qt.AlignTop }
                    InboxPlainText { Layout.fillWidth: true; text: fact.modelData.text }
                    PlainButton {
                        visible: fact.modelData.hasSource
                        flat: true
                        text: fact.modelData.sourceTitle
                        onClicked: cardView.controller.openDigestSource(fact.modelData.emailId, fact.modelData.sourceMessageId)
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: HalvicThemeManager.palette.border
            }
            Repeater {
                model: cardView.expanded ? cardView.card.entries : []
                delegate: AbstractButton {
                    id: entry
                    required property var modelData
                    objectName: "overview.source." + entry.modelData.emailId
                    Layout.fillWidth: true
                    background: InboxFocusFrame { shown: entry.visualFocus }
                    Accessible.role: Accessible.Button
                    Accessible.name: entry.modelData.headline
                    Accessible.description: qsTr("Opens the complete provider-backed thread")
                    onClicked: cardView.controller.openDigestSource(entry.modelData.emailId, entry.modelData.sourceMessageId)
                    contentItem: RowLayout {
                        spacing: 8
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            InboxPlainText {
                                Layout.fillWidth: true
                                text: entry.modelData.headline
                                font.weight: Font.DemiBold
                            }
                            InboxPlainText {
                                Layout.fillWidth: true
                                text: entry.modelData.summary
                                font: HalvicDesignTokens.typography.caption
                                color: HalvicThemeManager.palette.textSecondary
                            }
                        }
                        HalvicIcon {
                            name: "chevron-right"
                            color: HalvicThemeManager.palette.textTertiary
                            implicitWidth: 12
                            implicitHeight: 12
                        }
                    }
                }
            }
            HalvicButton {
                objectName: "overview.digest.why." + cardView.recordId
                text: qsTr("Why is this here?")
                onClicked: cardView.controller.showWhy(cardView.row)
            }
        }
    }
}
