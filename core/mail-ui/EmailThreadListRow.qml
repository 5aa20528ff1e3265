import QtQuick
import Halvic.AppCore
import Halvic.Email

// One thread of the All Mail list: sender, date, subject and snippet, with the unread dot and
// the flag. Every text comes from mail and is shown as plain text. Rows are pooled by the
// list, so everything shown is bound to the row's roles and nothing is kept per row.
// Its texts are drawn from the font's own glyphs (Text.NativeRendering): a row is never scaled,
// and while the list scrolls every frame redraws some 1,000 glyphs, which as distance fields
// took more than twice the rasterising of a frame of one text per row (a software renderer
// pays it on the CPU). A text that looks the same unshaped is laid out without the font's
// shaping (EmailThreadListRowItem.h).
EmailThreadListRowItem {
    id: root

    required threadID
    required subject
    required senderLine
    required preview
    required dateLabel
    required accessibleLabel
    required isUnread
    required isFlagged
    property bool showsAccountIndicator: false
    property color accountColor: "transparent"
    // A reused row takes its new thread's values one role at a time, and a text whose weight and
    // words change in two writes is laid out twice. From the moment the list pools the row until
    // it is reused, its sender and subject are empty (no layout), so each is laid out once, with
    // its new words and weight together.
    ListView.onPooled: root.pooled = true
    ListView.onReused: root.pooled = false
    // A glyph of these fonts is seldom under 4 pixels wide: a head of a text past one character
    // for every 4 pixels of the row is cut short by its item, and the rest never shaped.
    textLimit: Math.ceil(root.width / 4)
    subjectItem: subjectText
    previewItem: previewText

    implicitHeight: 68
    Accessible.role: Accessible.ListItem
    Accessible.name: root.accessibleLabel

    Rectangle {
        width: root.width
        height: root.height
        color: root.isSelected ? Qt.alpha(HalvicThemeManager.palette.accent, 0.16) : "transparent"
    }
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
                objectName: "mail.row.sender"
                width: parent.width - date.implicitWidth - flag.width - 12
                text: root.pooled ? "" : root.senderLine
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: HalvicDesignTokens.typography.subheadline.pixelSize
                font.weight: root.isUnread ? Font.DemiBold : Font.Normal
                font.preferShaping: root.senderNeedsShaping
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
                objectName: "mail.row.date"
                anchors.right: parent.right
                text: root.dateLabel
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font: {
                    const font = HalvicDesignTokens.typography.caption
                    font.preferShaping = root.dateNeedsShaping
                    return font
                }
                color: HalvicDesignTokens.textColor.secondary
            }
        }
        Text {
            id: subjectText
            objectName: "mail.row.subject"
            width: parent.width
            text: root.pooled ? "" : root.shownSubject
            // Named by the whole text when it shows a head.
            Accessible.name: root.subject
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: HalvicDesignTokens.typography.footnote.pixelSize
            font.weight: root.isUnread ? Font.DemiBold : Font.Normal
            font.preferShaping: root.subjectNeedsShaping
            color: HalvicDesignTokens.textColor.primary
        }
        Text {
            id: previewText
            objectName: "mail.row.preview"
            width: parent.width
            text: root.shownPreview
            Accessible.name: root.preview
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            elide: Text.ElideRight
            maximumLineCount: 1
            font: {
                const font = HalvicDesignTokens.typography.footnote
                font.preferShaping = root.previewNeedsShaping
                return font
            }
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
