import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The formatting toolbar: bold, italic and underline act on the body's selection; the snippet
// buttons append to the body through the editor; the last button opens the file chooser.
Rectangle {
    id: root

    required property EmailDraftComposer composer
    required property EmailRichTextEditor editor

    implicitHeight: row.implicitHeight + 12
    color: HalvicThemeManager.palette.background
    Accessible.role: Accessible.ToolBar
    Accessible.name: qsTr("Formatting toolbar")

    component ToolbarButton: ToolButton {
        id: button
        required property string glyph
        required property string help
        implicitWidth: 28
        implicitHeight: 24
        focusPolicy: Qt.NoFocus // the body keeps its selection while a style is applied
        contentItem: Text {
            text: button.glyph
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font: HalvicDesignTokens.typography.subheadline
            color: button.enabled ? HalvicThemeManager.palette.textPrimary : HalvicThemeManager.palette.textTertiary
        }
        background: null
        PlainToolTip {
            visible: button.hovered
            text: button.help
        }
        Accessible.name: help
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 6

        ToolbarButton {
            objectName: "composer.format.bold"
            glyph: "B"
            help: qsTr("Bold (Ctrl+B)")
            font.bold: true
            onClicked: root.editor.toggleBoldface()
        }
        ToolbarButton {
            objectName: "composer.format.italic"
            glyph: "I"
            help: qsTr("Italic (Ctrl+I)")
            onClicked: root.editor.toggleItalics()
        }
        ToolbarButton {
            objectName: "composer.format.underline"
            glyph: "U"
            help: qsTr("Underline (Ctrl+U)")
            onClicked: root.editor.toggleUnderline()
        }
        Rectangle {
            Layout.leftMargin: 2
            Layout.rightMargin: 2
            implicitWidth: 1
            implicitHeight: 16
            color: HalvicThemeManager.palette.border
        }
        ToolbarButton {
            objectName: "composer.format.link"
            glyph: "\u2197"
            help: qsTr("Link")
            onClicked: root.editor.insertMarkdownSnippet("[link text](https://example.com)", false)
        }
        ToolbarButton {
            objectName: "composer.format.quote"
            glyph: "\u201C"
            help: qsTr("Quote")
            onClicked: root.editor.insertMarkdownSnippet("\n> quoted text", true)
        }
        ToolbarButton {
            objectName: "composer.format.list"
            glyph: "\u2022"
            help: qsTr("List item")
            onClicked: root.editor.insertMarkdownSnippet("\n- list item", true)
        }
        ToolbarButton {
            objectName: "composer.format.code"
            glyph: "</>"
            help: qsTr("Code")
            onClicked: root.editor.insertMarkdownSnippet("`code`", false)
        }
        Item { Layout.fillWidth: true }
        ToolbarButton {
            objectName: "composer.attach"
            glyph: "+"
            help: qsTr("Attach files")
            onClicked: root.composer.chooseAttachments()
        }
    }
}
