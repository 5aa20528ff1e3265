import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// Qt 6.4's qmllint does not resolve the file's ids inside delegates with required properties.
// qmllint disable unqualified

// One analysed message of the Security or Routing conflicts section.
BorderedInfoCard {
    id: cardView
    property var card: ({})
    property int row: -1
    property EmailOverviewScreenController controller: null

    objectName: "overview.analysis." + (cardView.card.id ?? "")
    implicitHeight: column.implicitHeight + 28
    // Whatever the cloud's texts hold, nothing is drawn outside the card.
    clip: true
    accent: tone.color

    EmailOverviewTone { id: tone; tone: cardView.card.tone ?? "" }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            InboxPlainText {
                Layout.fillWidth: true
                text: cardView.card.headline ?? ""
                font: HalvicDesignTokens.typography.headline
            }
            InboxStatusChip { text: cardView.card.statusLabel ?? ""; tint: tone.color }
        }
        InboxPlainText {
            Layout.fillWidth: true
            visible: (cardView.card.summary ?? "") !== ""
            text: cardView.card.summary ?? ""
            font: HalvicDesignTokens.typography.body
        }
        ColumnLayout {
            Layout.fillWidth: true
            visible: (cardView.card.facts ?? []).length > 0
            spacing: 8
            Repeater {
                model: cardView.card.facts ?? []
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
                        onClicked: cardView.controller.openSource(cardView.row, fact.modelData.sourceMessageId)
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            CommandButton {
                text: qsTr("Open thread")
                fill: HalvicThemeManager.palette.accent
                onClicked: cardView.controller.openSource(cardView.row, "")
            }
            HalvicButton {
                objectName: "overview.analysis.why." + (cardView.card.id ?? "")
                text: qsTr("Why is this here?")
                onClicked: cardView.controller.showWhy(cardView.row)
            }
            Item { Layout.fillWidth: true }
            HalvicIcon {
                visible: (cardView.card.ownerLabel ?? "") !== ""
                name: "point-3-connected-trianglepath-dotted"
                color: HalvicThemeManager.palette.textSecondary
                implicitWidth: 14
                implicitHeight: 14
            }
            // The owning bot's label takes no more than its own width, and wraps in what the
            // buttons leave. Its width is whole pixels (the layout rounds it): a width rounded
            // below its text's fractional one would break its last word.
            InboxPlainText {
                objectName: "overview.analysis.owner." + (cardView.card.id ?? "")
                Layout.fillWidth: true
                Layout.maximumWidth: Math.ceil(implicitWidth)
                visible: (cardView.card.ownerLabel ?? "") !== ""
                text: cardView.card.ownerLabel ?? ""
                font: HalvicDesignTokens.typography.caption
                color: HalvicThemeManager.palette.textSecondary
            }
        }
    }
}
