import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// Qt 6.4's qmllint does not resolve the file's ids inside delegates with required properties.
// qmllint disable unqualified

// One archive after review: its outcome, its sources, its undo.
BorderedInfoCard {
    id: cardView
    property var card: ({})
    property int row: -1
    property EmailOverviewScreenController controller: null
    readonly property string recordId: cardView.card.id ?? ""

    objectName: "overview.review." + cardView.recordId
    implicitHeight: column.implicitHeight + 28
    // Whatever the cloud's texts hold, nothing is drawn outside the card.
    clip: true
    accent: cardView.card.isWarning === true ? HalvicThemeManager.palette.warning : HalvicThemeManager.palette.success

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 8

        InboxPlainText {
            Layout.fillWidth: true
            text: cardView.card.title ?? ""
            font: HalvicDesignTokens.typography.headline
        }
        InboxPlainText {
            objectName: "overview.review.completed." + cardView.recordId
            Layout.fillWidth: true
            text: cardView.card.reviewStatusText ?? ""
            font: HalvicDesignTokens.typography.caption
        }
        InboxPlainText {
            objectName: "overview.review.status." + cardView.recordId
            Layout.fillWidth: true
            text: cardView.card.statusText ?? ""
            font.weight: Font.DemiBold
        }
        InboxPlainText {
            Layout.fillWidth: true
            text: cardView.card.countsText ?? ""
            font: HalvicDesignTokens.typography.caption
        }
        Rectangle {
            Layout.fillWidth: true
            visible: cardView.card.hasUndo === true
            implicitHeight: 1
            color: HalvicThemeManager.palette.border
        }
        InboxPlainText {
            objectName: "overview.review.undoStatus." + cardView.recordId
            Layout.fillWidth: true
            visible: cardView.card.hasUndo === true
            text: cardView.card.undoStatusText ?? ""
            font.weight: Font.DemiBold
        }
        InboxPlainText {
            Layout.fillWidth: true
            visible: cardView.card.hasUndo === true
            text: cardView.card.restoredText ?? ""
            font: HalvicDesignTokens.typography.caption
        }
        AbstractButton {
            id: sourcesToggle
            objectName: "overview.review.sources." + cardView.recordId
            Layout.fillWidth: true
            background: InboxFocusFrame { shown: sourcesToggle.visualFocus }
            Accessible.role: Accessible.Button
            Accessible.name: cardView.card.showsSources === true ? qsTr("Hide source outcomes") : qsTr("Show source outcomes")
            onClicked: cardView.controller.rows.toggleSources(cardView.row)
            contentItem: RowLayout {
                HalvicIcon {
                    name: cardView.card.showsSources === true ? "chevron-up" : "chevron-down"
                    color: HalvicThemeManager.palette.accent
                    implicitWidth: 12
                    implicitHeight: 12
                }
                InboxPlainText {
                    Layout.fillWidth: true
                    text: cardView.card.showsSources === true ? qsTr("Hide source outcomes") : qsTr("Show source outcomes")
                    color: HalvicThemeManager.palette.accent
                }
            }
        }
        Repeater {
            model: cardView.card.sources ?? []
            delegate: ColumnLayout {
                id: source
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 4
                InboxPlainText { Layout.fillWidth: true; text: source.modelData.title; font.weight: Font.DemiBold }
                InboxPlainText {
                    objectName: "overview.review.account." + cardView.recordId + "." + source.modelData.emailId
                    Layout.fillWidth: true
                    wrapMode: Text.WrapAnywhere
                    visible: source.modelData.hasAccount
                    text: source.modelData.accountName
                    font: HalvicDesignTokens.typography.caption
                }
                InboxPlainText { Layout.fillWidth: true; text: source.modelData.outcome; font: HalvicDesignTokens.typography.caption }
                InboxPlainText {
                    Layout.fillWidth: true
                    visible: source.modelData.hasReason
                    text: source.modelData.reason
                    font: HalvicDesignTokens.typography.caption
                }
                InboxPlainText {
                    Layout.fillWidth: true
                    visible: source.modelData.hasUndoOutcome
                    text: source.modelData.undoOutcome
                    font: HalvicDesignTokens.typography.caption
                }
                HalvicButton {
                    objectName: "overview.review.source." + cardView.recordId + "." + source.modelData.emailId
                    text: qsTr("Source email")
                    enabled: source.modelData.canOpen
                    onClicked: cardView.controller.openReviewSource(cardView.row, source.index)
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            HalvicButton {
                objectName: "overview.review.refresh." + cardView.recordId
                text: qsTr("Refresh status")
                onClicked: cardView.controller.refreshReview(cardView.row)
            }
            Item { Layout.fillWidth: true }
            PlainButton {
                objectName: "overview.review.undo." + cardView.recordId
                visible: cardView.card.offersUndo === true
                text: cardView.card.undoTitle ?? ""
                enabled: cardView.card.undoEnabled === true
                onClicked: cardView.controller.requestUndo(cardView.row)
            }
        }
        InboxPlainText {
            Layout.fillWidth: true
            visible: cardView.card.offersUndo === true && (cardView.card.availableUntil ?? "") !== ""
            text: cardView.card.availableUntil ?? ""
            font: HalvicDesignTokens.typography.caption
        }
        InboxPlainText {
            Layout.fillWidth: true
            visible: cardView.card.offersUndo === true && (cardView.card.availabilityReason ?? "") !== ""
            text: cardView.card.availabilityReason ?? ""
            font: HalvicDesignTokens.typography.caption
        }
        InboxPlainText {
            Layout.fillWidth: true
            visible: cardView.card.offersUndo === true
            text: qsTr("Undo restores only messages confirmed archived by this review, across the listed accounts.")
            font: HalvicDesignTokens.typography.caption
            color: HalvicThemeManager.palette.textSecondary
        }
        InboxPlainText {
            objectName: "overview.review.error." + cardView.recordId
            Layout.fillWidth: true
            visible: cardView.card.hasError === true
            text: cardView.card.error ?? ""
            font: HalvicDesignTokens.typography.caption
            color: HalvicThemeManager.palette.danger
        }
    }
}
