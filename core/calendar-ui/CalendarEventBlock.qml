import QtQuick
import QtQuick.Controls
import Halvic.AppCore

// One timed event in a day column or month cell: a coloured bar, the title, the times and the
// location; a pending invitation is striped and outlined more strongly.
// Grids hold many of these and refill them on every move, so the block is a column of texts over
// a drawn background rather than nested layouts, and the stripes are made only for an invitation.
AbstractButton {
    id: root
    /// The event as the screen gives it (id, title, timeText, location, hasColor, color, isInvitation).
    required property var event
    readonly property color tint: root.event.hasColor ? root.event.color : HalvicDesignTokens.textColor.accent

    objectName: "calendar.event." + root.event.id
    Accessible.name: root.event.title
    focusPolicy: Qt.StrongFocus
    padding: 8
    // The bar and the gap after it come before the texts.
    leftPadding: 8 + 4 + 8

    background: Rectangle {
        radius: 8
        color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.14)
        border.width: root.visualFocus ? 2 : 1
        border.color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, root.event.isInvitation ? 0.7 : 0.3)
        clip: root.event.isInvitation
        Loader {
            anchors.fill: parent
            active: root.event.isInvitation
            // The stripes read this file's ids; Qt 6.4's qmllint takes the component for one that
            // might be created elsewhere, though only this file makes it.
            // qmllint disable unqualified
            sourceComponent: CalendarHatchBackground { color: root.tint }
            // qmllint enable unqualified
        }
        Rectangle {
            x: root.topPadding
            y: root.topPadding
            width: 4
            height: parent.height - root.topPadding - root.bottomPadding
            radius: 3
            color: root.tint
        }
    }
    contentItem: Column {
        spacing: 3
        Text {
            width: root.availableWidth
            text: root.event.title
            textFormat: Text.PlainText
            font.family: HalvicDesignTokens.typography.subheadline.family
            font.pixelSize: HalvicDesignTokens.typography.subheadline.pixelSize
            font.weight: Font.DemiBold
            maximumLineCount: 2
            // Breaks between words only; what does not fit is elided, never split mid-word.
            wrapMode: Text.WordWrap
            elide: Text.ElideRight
            color: HalvicDesignTokens.textColor.primary
        }
        Text {
            width: root.availableWidth
            text: root.event.timeText
            textFormat: Text.PlainText
            font: HalvicDesignTokens.typography.caption
            // A narrow column puts the end time under the start rather than cutting it off.
            wrapMode: Text.WordWrap
            color: HalvicDesignTokens.textColor.secondary
        }
        Row {
            visible: root.event.location !== ""
            spacing: 4
            CalendarSymbol {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "mappin.and.ellipse"
                size: 12
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: root.availableWidth - 12 - 4
                text: root.event.location
                textFormat: Text.PlainText
                font: HalvicDesignTokens.typography.caption2
                elide: Text.ElideRight
                maximumLineCount: 1
                color: HalvicDesignTokens.textColor.secondary
            }
        }
    }
}
