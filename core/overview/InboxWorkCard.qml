import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// Qt 6.4's qmllint does not resolve the file's ids inside delegates with required properties.
// qmllint disable unqualified

// One piece of bot work: its status, the answer it sent, the approval it asks for, its sources
// and results, and the user's actions on it.
BorderedInfoCard {
    id: cardView
    property var card: ({})
    property int row: -1
    property EmailOverviewScreenController controller: null
    readonly property string recordId: cardView.card.id ?? ""
    readonly property var approval: cardView.card.approval ?? ({})

    objectName: "overview.work." + cardView.recordId
    implicitHeight: column.implicitHeight + 28
    accent: tone.color
    // Whatever the cloud's texts hold, nothing is drawn outside the card.
    clip: true

    EmailOverviewTone { id: tone; tone: cardView.card.tone ?? "" }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            InboxPlainText {
                Layout.fillWidth: true
                text: cardView.card.headline ?? ""
                font: HalvicDesignTokens.typography.headline
            }
            InboxStatusChip {
                objectName: "overview.work.status." + cardView.recordId
                text: cardView.card.statusText ?? ""
                tint: tone.color
            }
        }
        InboxPlainText {
            Layout.fillWidth: true
            visible: (cardView.card.summary ?? "") !== ""
            text: cardView.card.summary ?? ""
            color: HalvicThemeManager.palette.textSecondary
        }
        InboxObligationAnswerSummary {
            Layout.fillWidth: true
            visible: cardView.card.hasAnswer === true
            title: cardView.card.answerTitle ?? ""
            prompt: cardView.card.answerPrompt ?? ""
            lines: cardView.card.answerLines ?? []
        }
        ColumnLayout {
            Layout.fillWidth: true
            visible: cardView.card.hasApproval === true
            spacing: 4
            Text {
                text: cardView.approval.title ?? ""
                textFormat: Text.PlainText
                font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
                font.weight: Font.Bold
                color: HalvicThemeManager.palette.textSecondary
            }
            EmailWorkProposalView {
                Layout.fillWidth: true
                visible: cardView.approval.proposal !== undefined
                eventId: cardView.recordId
                proposal: cardView.approval.proposal ?? ({})
            }
            EmailOverviewNote { text: cardView.approval.missingProposalText ?? ""; tint: HalvicThemeManager.palette.warning }
            EmailOverviewNote { text: cardView.approval.instruction ?? ""; size: HalvicDesignTokens.typography.footnote }
            EmailOverviewNote { text: cardView.approval.note ?? ""; size: HalvicDesignTokens.typography.footnote }
            EmailOverviewNote { text: cardView.approval.accountLine ?? "" }
            EmailOverviewNote { text: cardView.approval.botLine ?? "" }
            EmailOverviewNote { text: cardView.approval.proposalLine ?? ""; tint: HalvicThemeManager.palette.textSecondary }
            EmailOverviewNote { text: cardView.approval.invalidationText ?? ""; tint: HalvicThemeManager.palette.warning }
            EmailOverviewNote { text: cardView.approval.changedText ?? ""; tint: HalvicThemeManager.palette.warning }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            HalvicButton {
                visible: cardView.card.showsSourceEmail === true
                text: qsTr("Source email")
                onClicked: cardView.controller.openSource(cardView.row, "")
            }
            HalvicButton {
                objectName: "overview.work.why." + cardView.recordId
                text: qsTr("Why is this here?")
                onClicked: cardView.controller.showWhy(cardView.row)
            }
            Repeater {
                model: cardView.card.resultLinks ?? []
                // The host a link leads to is written beside it, not only in its tooltip.
                delegate: Row {
                    id: link
                    required property var modelData
                    spacing: 4
                    HalvicButton {
                        id: resultButton
                        objectName: "overview.work.result." + link.modelData.host
                        text: qsTr("Result")
                        PlainToolTip {
                            visible: resultButton.hovered
                            text: link.modelData.url
                        }
                        Accessible.description: link.modelData.host
                        onClicked: cardView.controller.openResultLink(cardView.row, link.modelData.url)
                    }
                    // A host is one unbroken word: it breaks anywhere rather than run past the card.
                    InboxPlainText {
                        objectName: "overview.work.host." + link.modelData.host
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, column.width - resultButton.width - link.spacing)
                        wrapMode: Text.WrapAnywhere
                        text: link.modelData.host
                        font: HalvicDesignTokens.typography.caption
                        color: HalvicThemeManager.palette.textSecondary
                    }
                }
            }
            InboxPlainText {
                objectName: "overview.work.bot." + cardView.recordId
                visible: cardView.card.hasTargetBot === true
                width: Math.min(implicitWidth, column.width)
                text: cardView.card.targetBotLabel ?? ""
                font: HalvicDesignTokens.typography.caption
                color: HalvicThemeManager.palette.textSecondary
            }
        }
        RowLayout {
            visible: cardView.card.hasActions === true
            spacing: 8
            PlainButton {
                objectName: "overview.draft." + cardView.recordId
                visible: cardView.card.showsDraft === true
                text: cardView.card.draftTitle ?? ""
                enabled: cardView.card.draftEnabled === true
                onClicked: cardView.controller.reviewDraft(cardView.row)
            }
            CommandButton {
                objectName: "overview.work.approve." + cardView.recordId
                visible: cardView.card.showsApprove === true
                text: cardView.card.approveTitle ?? ""
                fill: HalvicThemeManager.palette.success
                enabled: cardView.card.approveEnabled === true
                onClicked: cardView.controller.approveWork(cardView.row)
            }
            PlainButton {
                objectName: "overview.work.stop." + cardView.recordId
                visible: cardView.card.showsCancel === true
                text: cardView.card.cancelTitle ?? ""
                enabled: cardView.card.cancelEnabled === true
                onClicked: cardView.controller.requestWorkStop(cardView.row)
            }
        }
        InboxPlainText {
            objectName: "overview.work.error." + cardView.recordId
            Layout.fillWidth: true
            visible: (cardView.card.error ?? "") !== ""
            text: cardView.card.error ?? ""
            font: HalvicDesignTokens.typography.caption
            color: HalvicThemeManager.palette.danger
        }
    }
}
