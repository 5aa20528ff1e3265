import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// One request that needs the user: its source's state, a recorded answer, the answer form and
// Mark done.
BorderedInfoCard {
    id: cardView
    property var card: ({})
    property int row: -1
    property EmailOverviewScreenController controller: null
    readonly property string recordId: cardView.card.id ?? ""

    objectName: "overview.obligation." + cardView.recordId
    implicitHeight: column.implicitHeight + 28
    // Whatever the cloud's texts hold, nothing is drawn outside the card.
    clip: true
    accent: HalvicThemeManager.palette.accent

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 8

        InboxPlainText {
            objectName: "overview.obligation.title." + cardView.recordId
            Layout.fillWidth: true
            text: cardView.card.title ?? ""
            font: HalvicDesignTokens.typography.headline
        }
        // Shown also when empty: the card keeps its shape whatever the request says.
        InboxPlainText {
            objectName: "overview.obligation.detail." + cardView.recordId
            Layout.fillWidth: true
            text: cardView.card.detail ?? ""
            color: HalvicThemeManager.palette.textSecondary
        }
        RowLayout {
            objectName: "overview.obligation.source." + cardView.recordId
            visible: cardView.card.showsSourceLine === true
            spacing: 4
            HalvicIcon {
                name: "exclamationmark-circle"
                color: HalvicThemeManager.palette.warning
                implicitWidth: 14
                implicitHeight: 14
            }
            InboxPlainText {
                Layout.fillWidth: true
                text: cardView.card.sourceStatusText ?? ""
                font: HalvicDesignTokens.typography.caption
                color: HalvicThemeManager.palette.warning
            }
        }
        InboxPlainText {
            Layout.fillWidth: true
            visible: cardView.card.showsCompletionNote === true
            text: qsTr("This request needs an updated Halvic client before its completion can change.")
            font: HalvicDesignTokens.typography.caption
        }
        // One row with Mark done at its trailing edge where the card is wide enough; otherwise
        // Mark done under the other two.
        GridLayout {
            id: actions
            readonly property bool fits: sources.implicitWidth + resolve.implicitWidth + actions.columnSpacing
                                         <= column.width
            Layout.fillWidth: true
            columns: actions.fits ? 3 : 1
            columnSpacing: 8
            rowSpacing: 8
            RowLayout {
                id: sources
                spacing: 8
                HalvicButton {
                    objectName: "overview.obligation.openSource." + cardView.recordId
                    text: qsTr("Source email")
                    enabled: cardView.card.canOpenSource === true
                    onClicked: cardView.controller.openSource(cardView.row, "")
                }
                HalvicButton {
                    objectName: "overview.obligation.why." + cardView.recordId
                    text: qsTr("Why is this here?")
                    onClicked: cardView.controller.showWhy(cardView.row)
                }
            }
            Item {
                visible: actions.fits
                Layout.fillWidth: true
            }
            CommandButton {
                id: resolve
                objectName: "overview.obligation.resolve." + cardView.recordId
                text: cardView.card.isCompleting === true ? qsTr("Saving…") : qsTr("Mark done")
                fill: HalvicThemeManager.palette.success
                enabled: cardView.card.markDoneEnabled === true
                Accessible.description: qsTr("Completes this request independently of mail and delegated work")
                onClicked: cardView.controller.markDone(cardView.row)
            }
        }
        InboxObligationAnswerSummary {
            Layout.fillWidth: true
            visible: cardView.card.hasAnswer === true
            title: cardView.card.answerTitle ?? ""
            prompt: cardView.card.answerPrompt ?? ""
            lines: cardView.card.answerLines ?? []
        }
        InboxObligationResponseForm {
            Layout.fillWidth: true
            visible: cardView.card.showsForm === true
            formState: cardView.card.form ?? null
            disabled: cardView.card.formEnabled !== true
        }
        InboxPlainText {
            objectName: "overview.obligation.blocked." + cardView.recordId
            Layout.fillWidth: true
            visible: (cardView.card.formBlockedText ?? "") !== ""
            text: cardView.card.formBlockedText ?? ""
            font: HalvicDesignTokens.typography.caption
            color: HalvicThemeManager.palette.warning
        }
        InboxPlainText {
            objectName: "overview.obligation.error." + cardView.recordId
            Layout.fillWidth: true
            visible: cardView.card.hasError === true
            text: cardView.card.error ?? ""
            font: HalvicDesignTokens.typography.caption
            color: HalvicThemeManager.palette.danger
        }
    }
}
