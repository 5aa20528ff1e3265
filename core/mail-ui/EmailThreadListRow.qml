import QtQuick
import Halvic.AppCore
import Halvic.Email

// One thread of the All Mail list: the unread dot, the flag and the last reply or forward beside
// three lines (sender and date, subject and account, preview and paperclip). Every text comes
// from mail and is shown as plain text. Rows are pooled by the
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
    required accountIndicator
    required accountColor
    required lastUserAction
    required attachmentCount
    // The list shows every row's account while more than one account is in scope.
    property bool showsAccountIndicator: false
    // Whether a point of the row is on its paperclip, whose tip is the count of attachments (the
    // row's own is its help text). The list shows the tips: one watch of the pointer for the
    // whole list, where one per row would be walked on every frame the list moves.
    function isOnPaperclip(x: real, y: real): bool {
        return paperclip.visible && paperclip.contains(paperclip.mapFromItem(root, x, y))
    }
    // A reused row takes its new thread's values one role at a time, and a text whose weight (the
    // sender) or width (the subject, beside the account) and words change in two writes is laid
    // out twice. From the moment the list pools the row until it is reused, its sender, subject
    // and account are empty (no layout), so each is laid out once, with all its new values.
    ListView.onPooled: root.pooled = true
    ListView.onReused: root.pooled = false
    // A glyph of these fonts is seldom under 4 pixels wide: a head of a text past one character
    // for every 4 pixels of the row is cut short by its item, and the rest never shaped.
    textLimit: Math.ceil(root.width / 4)
    subjectItem: subjectText
    previewItem: previewText

    implicitHeight: 72
    Accessible.role: Accessible.ListItem
    Accessible.name: root.accessibleLabel

    Rectangle {
        width: root.width
        height: root.height
        color: root.isSelected ? Qt.alpha(HalvicThemeManager.palette.accent, 0.16) : "transparent"
    }

    // The markers beside the texts, one above the other: the unread dot keeps its place on a
    // read row (drawn in no colour), so the flag and the last action's arrow sit where they sit
    // on an unread one.
    Rectangle {
        id: dot
        objectName: "mail.row.unreadDot"
        x: 12 + 1.5
        y: lines.y + 3
        width: 7
        height: 7
        radius: 3.5
        color: root.isUnread ? HalvicDesignTokens.textColor.accent : "transparent"
    }
    Text {
        id: flag
        objectName: "mail.row.flag"
        visible: root.isFlagged
        x: 12 + (10 - width) / 2
        y: dot.y + dot.height + 4
        text: "\u2691"
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: 9
        color: HalvicDesignTokens.textColor.warning
    }
    Text {
        objectName: "mail.row.lastAction"
        visible: root.lastUserAction !== ""
        x: 12 + (10 - width) / 2
        y: root.isFlagged ? flag.y + flag.height + 4 : flag.y
        text: root.lastUserAction === "forwarded" ? "\u21AA" : "\u21A9"
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: 9
        font.weight: Font.DemiBold
        color: HalvicDesignTokens.textColor.secondary
    }

    Column {
        id: lines
        x: 30
        y: Math.round((root.height - height) / 2)
        width: root.width - 42
        spacing: 4

        Item {
            width: parent.width
            height: senderText.implicitHeight
            Text {
                id: senderText
                objectName: "mail.row.sender"
                width: parent.width - date.implicitWidth - 8
                text: root.pooled ? "" : root.senderLine
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                font.weight: root.isUnread ? Font.Bold : Font.Medium
                font.preferShaping: root.senderNeedsShaping
                color: HalvicDesignTokens.textColor.primary
            }
            Text {
                id: date
                objectName: "mail.row.date"
                anchors.right: parent.right
                anchors.baseline: senderText.baseline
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
        Item {
            width: parent.width
            height: subjectText.implicitHeight
            Text {
                id: subjectText
                objectName: "mail.row.subject"
                width: parent.width - (account.visible ? account.width + 6 : 0)
                text: root.pooled ? "" : root.shownSubject
                // Named by the whole text when it shows a head.
                Accessible.name: root.subject
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                font.preferShaping: root.subjectNeedsShaping
                color: HalvicDesignTokens.textColor.primary
            }
            // The account of the thread, at the end of the subject line: a swatch in its colour
            // and the part of its label after the last "@", at most 130 pixels.
            Item {
                id: account
                objectName: "mail.row.account"
                visible: root.showsAccountIndicator
                anchors.right: parent.right
                width: Math.min(130, 7 + accountText.implicitWidth)
                height: parent.height
                Accessible.ignored: true
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 3
                    height: 9
                    radius: 1.5
                    color: root.accountColor
                }
                Text {
                    id: accountText
                    objectName: "mail.row.accountText"
                    x: 7
                    width: parent.width - 7
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.showsAccountIndicator && !root.pooled ? root.accountIndicator : ""
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font: HalvicDesignTokens.typography.caption2
                    color: HalvicDesignTokens.textColor.tertiary
                }
            }
        }
        Item {
            width: parent.width
            height: previewText.implicitHeight
            Text {
                id: previewText
                objectName: "mail.row.preview"
                width: parent.width - (paperclip.visible ? paperclip.width + 6 : 0)
                text: root.shownPreview
                Accessible.name: root.preview
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                elide: Text.ElideRight
                maximumLineCount: 1
                font: {
                    const font = HalvicDesignTokens.typography.caption
                    font.preferShaping = root.previewNeedsShaping
                    return font
                }
                color: HalvicDesignTokens.textColor.secondary
            }
            // Its tip ("2 attachments") is the list's, which knows where the pointer is.
            // Drawn, not an image: the list's first image would load the image readers, some
            // 9 MB, for a symbol of 12 pixels.
            Item {
                id: paperclip
                objectName: "mail.row.paperclip"
                visible: root.attachmentCount >= 1
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 12
                Accessible.ignored: true
                Rectangle {
                    width: 7
                    height: 12
                    radius: 3.5
                    color: "transparent"
                    border.width: 1.2
                    border.color: HalvicDesignTokens.textColor.secondary
                }
                Rectangle {
                    x: 2.2
                    y: 2.6
                    width: 2.6
                    height: 7
                    radius: 1.3
                    color: "transparent"
                    border.width: 1.2
                    border.color: HalvicDesignTokens.textColor.secondary
                }
            }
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
