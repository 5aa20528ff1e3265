import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore

// One operation's card in the operations history. Every text comes from the row model; an empty
// text leaves its line out. Texts taken from mail or the cloud are shown as plain text.
Rectangle {
    id: card

    required property int index
    required property string entryId
    required property string title
    required property string statusText
    required property string createdText
    required property string draftSubject
    required property string sendingAccountText
    required property string acceptedNote
    required property string evidenceReason
    required property var messageSubjects
    required property var messageDetails
    required property string relatedNote
    required property string discardNote
    required property string reconciliationNote
    required property string errorText
    required property string undoNote
    required property bool canUndo
    required property bool canReconcile
    required property bool canOpenDraft
    required property bool busy

    signal checkStatusRequested(string id)
    signal sentEvidenceRequested(string id)
    signal undoRequested(string id)
    signal draftRequested(string id)
    signal messageRequested(int row, int messageIndex)

    objectName: "mail.command.card." + card.entryId
    implicitHeight: column.implicitHeight + 28
    radius: 12
    color: HalvicThemeManager.palette.raised
    clip: true

    component Line: Text {
        Layout.fillWidth: true
        visible: text !== ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HalvicThemeManager.palette.textPrimary
        font: HalvicDesignTokens.typography.body
    }

    ColumnLayout {
        id: column
        x: 14
        y: 14
        width: card.width - 28
        spacing: 9

        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: card.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: HalvicDesignTokens.typography.headline
                color: HalvicThemeManager.palette.textPrimary
            }
            Text {
                objectName: "mail.command.status." + card.entryId
                Layout.alignment: Qt.AlignTop
                text: card.statusText
                textFormat: Text.PlainText
                font.family: HalvicDesignTokens.typography.caption.family
                font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
                font.bold: true
                color: HalvicThemeManager.palette.textPrimary
            }
        }
        Line {
            text: card.createdText
            font: HalvicDesignTokens.typography.caption
            color: HalvicThemeManager.palette.textSecondary
        }
        Line {
            text: card.draftSubject
            font.family: HalvicDesignTokens.typography.subheadline.family
            font.pixelSize: HalvicDesignTokens.typography.subheadline.pixelSize
            font.bold: true
        }
        Line {
            text: card.sendingAccountText
            font: HalvicDesignTokens.typography.caption
        }
        Line { text: card.acceptedNote }
        Line {
            text: card.evidenceReason
            font: HalvicDesignTokens.typography.caption
        }
        Repeater {
            model: card.messageSubjects.length
            // The message lines read the card's and their own ids from inside their delegate; Qt
            // 6.4's qmllint cannot see those as bound (see EmailMailCommandHistoryView.qml).
            // qmllint disable unqualified
            delegate: ColumnLayout {
                id: messageLine
                required property int index
                Layout.fillWidth: true
                spacing: 3
                AbstractButton {
                    objectName: "mail.command.message." + card.entryId + "." + messageLine.index
                    Layout.fillWidth: true
                    implicitHeight: subject.implicitHeight
                    Accessible.name: subject.text
                    contentItem: Text { // qmllint disable deferred-property-id
                        id: subject
                        text: card.messageSubjects[messageLine.index]
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: HalvicDesignTokens.typography.body
                        color: HalvicThemeManager.palette.accent
                    }
                    onClicked: card.messageRequested(card.index, messageLine.index)
                }
                Line {
                    text: card.messageDetails[messageLine.index]
                    font: HalvicDesignTokens.typography.caption
                    color: HalvicThemeManager.palette.textSecondary
                }
            }
        }
        Line { text: card.relatedNote }
        Line { text: card.discardNote }
        Line {
            text: card.reconciliationNote
            font: HalvicDesignTokens.typography.caption
            color: HalvicThemeManager.palette.textSecondary
        }
        Line {
            objectName: "mail.command.error." + card.entryId
            text: card.errorText
            color: HalvicThemeManager.palette.warning
        }
        Line {
            text: card.undoNote
            font: HalvicDesignTokens.typography.caption
            color: HalvicThemeManager.palette.textSecondary
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            enabled: !card.busy
            CommandButton {
                objectName: "mail.command.refresh." + card.entryId
                text: qsTr("Check status")
                onClicked: card.checkStatusRequested(card.entryId)
            }
            CommandButton {
                objectName: "mail.command.undo." + card.entryId
                visible: card.canUndo
                text: qsTr("Undo archive")
                onClicked: card.undoRequested(card.entryId)
            }
            CommandButton {
                objectName: "mail.command.open-draft." + card.entryId
                visible: card.canOpenDraft
                text: qsTr("Open draft")
                onClicked: card.draftRequested(card.entryId)
            }
            CommandButton {
                objectName: "mail.command.reconcile." + card.entryId
                visible: card.canReconcile
                text: qsTr("Check Sent evidence")
                onClicked: card.sentEvidenceRequested(card.entryId)
            }
            BusyIndicator {
                objectName: "mail.command.busy." + card.entryId
                visible: card.busy
                running: card.busy
                implicitWidth: 20
                implicitHeight: 20
            }
        }
    }
}
