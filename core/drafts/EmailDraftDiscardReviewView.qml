import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The provider's copy of a draft, reviewed before it is deleted at the provider. Every text from
// the provider is plain text; the body is shown as plain text. While a confirmation runs, both
// buttons are disabled and the presenter must not close the sheet (see `closable`).
Rectangle {
    id: root

    required property EmailDraftDiscardReviewViewModel viewModel
    /// Whether the presenter may close the sheet by itself (Escape, clicking outside).
    readonly property bool closable: !root.viewModel.confirming

    objectName: "discard-review"
    implicitWidth: 580
    implicitHeight: 600
    color: HalvicThemeManager.palette.background

    component Line: Text {
        Layout.fillWidth: true
        visible: text !== ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: HalvicDesignTokens.typography.body
        color: HalvicThemeManager.palette.textPrimary
    }

    ScrollView {
        id: scroll
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: footer.top
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            x: 16
            y: 16
            width: scroll.availableWidth - 32
            spacing: 12

            Line {
                text: qsTr("Review provider draft")
                font.family: HalvicDesignTokens.typography.title2.family
                font.pixelSize: HalvicDesignTokens.typography.title2.pixelSize
                font.bold: true
            }
            Line {
                text: qsTr("Discard removes this reviewed version from your provider. Your local edits remain saved and available for export.")
            }
            Line { objectName: "discard-review.from"; text: root.viewModel.senderText }
            Line { objectName: "discard-review.to"; text: root.viewModel.toText }
            Line { objectName: "discard-review.cc"; text: root.viewModel.ccText }
            Line { objectName: "discard-review.bcc"; text: root.viewModel.bccText }
            Line {
                objectName: "discard-review.subject"
                text: root.viewModel.subject
                font: HalvicDesignTokens.typography.headline
            }
            Line {
                objectName: "discard-review.body"
                text: root.viewModel.bodyText
                color: HalvicThemeManager.palette.textSecondary
            }
            Repeater {
                model: root.viewModel.attachmentLines
                delegate: Line {
                    required property string modelData
                    text: modelData
                }
            }
            Line {
                objectName: "discard-review.error"
                text: root.viewModel.error
                color: HalvicThemeManager.palette.warning
            }
            Item { implicitHeight: 16 }
        }
    }

    Rectangle {
        id: footer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        implicitHeight: footerRow.implicitHeight + 32
        color: HalvicThemeManager.palette.raised

        RowLayout {
            id: footerRow
            anchors.fill: parent
            anchors.margins: 16
            enabled: !root.viewModel.confirming
            CommandButton {
                objectName: "discard-review.cancel"
                text: qsTr("Cancel")
                onClicked: root.viewModel.cancel()
            }
            Item { Layout.fillWidth: true }
            CommandButton {
                objectName: "discard-review.confirm"
                text: qsTr("Discard reviewed provider draft")
                fill: HalvicThemeManager.palette.danger
                onClicked: root.viewModel.confirm()
            }
        }
    }
}
