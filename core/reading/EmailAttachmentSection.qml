pragma ComponentBehavior: Bound

import QtQuick
import Halvic.AppCore
import Halvic.Email

// The attachments of one loaded message: a titled summary and a grid of cards.
Column {
    id: root

    required property EmailAttachmentListModel attachments

    signal attachmentOpened(string attachmentID)
    signal calendarInviteAdded(string attachmentID)

    spacing: 10

    Row {
        spacing: 8

        Text {
            text: qsTr("ATTACHMENTS")
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.Black
            font.letterSpacing: 0.6
            bottomPadding: 3
            color: HalvicDesignTokens.textColor.primary

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 2
                color: HalvicDesignTokens.textColor.accent
            }
        }

        Text {
            text: root.attachments.summary
            textFormat: Text.PlainText
            font: HalvicDesignTokens.typography.caption
            color: HalvicDesignTokens.textColor.secondary
        }
    }

    Flow {
        id: grid
        width: root.width
        spacing: 10

        // Adaptive columns at least 148 wide that share the row's width.
        readonly property int columns: Math.max(1, Math.floor((grid.width + 10) / (148 + 10)))
        readonly property real cellWidth: (grid.width - (grid.columns - 1) * 10) / grid.columns

        Repeater {
            model: root.attachments

            EmailAttachmentCardView {
                required property string attachmentID
                required property bool isCalendarInvite
                width: grid.cellWidth
                showsCalendarButton: isCalendarInvite
                onOpened: root.attachmentOpened(attachmentID)
                onCalendarInviteAdded: root.calendarInviteAdded(attachmentID)
            }
        }
    }
}
