import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore

// One timed event in a day column or month cell: a coloured bar, the title, the times and the
// location; a pending invitation is striped and outlined more strongly.
AbstractButton {
    id: root
    /// The event as the screen gives it (id, title, timeText, location, hasColor, color, isInvitation).
    required property var event
    readonly property color tint: root.event.hasColor ? root.event.color : HalvicDesignTokens.textColor.accent

    objectName: "calendar.event." + root.event.id
    Accessible.name: root.event.title
    focusPolicy: Qt.StrongFocus
    padding: 8

    background: Rectangle {
        radius: 8
        color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.14)
        border.width: root.visualFocus ? 2 : 1
        border.color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, root.event.isInvitation ? 0.7 : 0.3)
        clip: true
        CalendarHatchBackground {
            anchors.fill: parent
            visible: root.event.isInvitation
            color: root.tint
        }
    }
    contentItem: RowLayout {
        spacing: 8
        Rectangle {
            Layout.fillHeight: true
            implicitWidth: 4
            radius: 3
            color: root.tint
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                Layout.fillWidth: true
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
                Layout.fillWidth: true
                text: root.event.timeText
                textFormat: Text.PlainText
                font: HalvicDesignTokens.typography.caption
                // A narrow column puts the end time under the start rather than cutting it off.
                wrapMode: Text.WordWrap
                color: HalvicDesignTokens.textColor.secondary
            }
            RowLayout {
                visible: root.event.location !== ""
                spacing: 4
                CalendarSymbol { symbol: "mappin.and.ellipse"; size: 12 }
                Text {
                    Layout.fillWidth: true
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
}
