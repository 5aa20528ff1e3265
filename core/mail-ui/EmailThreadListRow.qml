import QtQuick
import Halvic.AppCore

// One thread of the All Mail list: sender, date, subject and snippet, with the unread dot and
// the flag. Every text comes from mail and is shown as plain text. Rows are pooled by the
// list, so everything shown is bound to the row's roles and nothing is kept per row.
// Its texts are drawn from the font's own glyphs (Text.NativeRendering): a row is never scaled,
// and while the list scrolls every frame redraws some 1,000 glyphs, which as distance fields
// took more than twice the rasterising of a frame of one text per row (a software renderer
// pays it on the CPU).
Rectangle {
    id: root

    required property string threadID
    required property string subject
    required property string senderLine
    required property string preview
    required property string dateLabel
    required property string accessibleLabel
    required property bool isUnread
    required property bool isFlagged
    property bool isSelected: false
    property bool showsAccountIndicator: false
    property color accountColor: "transparent"

    implicitHeight: 68
    color: root.isSelected ? Qt.alpha(HalvicThemeManager.palette.accent, 0.16) : "transparent"
    Accessible.role: Accessible.ListItem
    Accessible.name: root.accessibleLabel

    Rectangle {
        visible: root.isUnread
        x: 12
        y: 14
        width: 8
        height: 8
        radius: 4
        color: HalvicThemeManager.palette.accent
    }
    Rectangle {
        visible: root.showsAccountIndicator
        x: 3
        y: 8
        width: 3
        height: root.height - 16
        radius: 1.5
        color: root.accountColor
    }

    Column {
        x: 30
        y: 8
        width: root.width - 42
        spacing: 2

        Item {
            width: parent.width
            height: senderText.implicitHeight
            Text {
                id: senderText
                width: parent.width - date.implicitWidth - flag.width - 12
                text: root.senderLine
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: HalvicDesignTokens.typography.subheadline.pixelSize
                font.weight: root.isUnread ? Font.DemiBold : Font.Normal
                color: HalvicDesignTokens.textColor.primary
            }
            Text {
                id: flag
                anchors.right: date.left
                anchors.rightMargin: 6
                visible: root.isFlagged
                width: root.isFlagged ? 12 : 0
                text: "\u2691"
                renderType: Text.NativeRendering
                color: HalvicDesignTokens.textColor.warning
                font: HalvicDesignTokens.typography.caption
            }
            Text {
                id: date
                anchors.right: parent.right
                text: root.dateLabel
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font: HalvicDesignTokens.typography.caption
                color: HalvicDesignTokens.textColor.secondary
            }
        }
        Text {
            width: parent.width
            text: root.subject
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: HalvicDesignTokens.typography.footnote.pixelSize
            font.weight: root.isUnread ? Font.DemiBold : Font.Normal
            color: HalvicDesignTokens.textColor.primary
        }
        Text {
            width: parent.width
            text: root.preview
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            elide: Text.ElideRight
            maximumLineCount: 1
            font: HalvicDesignTokens.typography.footnote
            color: HalvicDesignTokens.textColor.secondary
        }
    }

    // The row separator: none under a selected row.
    Rectangle {
        visible: !root.isSelected
        x: 30
        anchors.bottom: parent.bottom
        width: root.width - 30
        height: HalvicDesignTokens.surface.borderWidth
        color: HalvicDesignTokens.surface.border
    }
}
