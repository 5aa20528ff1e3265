import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore

// One all-day event in a day column: a dot and the title on a thin tinted line.
AbstractButton {
    id: root
    required property var event
    readonly property color tint: root.event.hasColor ? root.event.color : HalvicDesignTokens.textColor.accent

    objectName: "calendar.allDay." + root.event.id
    Accessible.name: root.event.title
    focusPolicy: Qt.StrongFocus
    implicitHeight: 22
    leftPadding: 7
    rightPadding: 7
    // The title in full under the pointer, as the line may cut it short.
    hoverEnabled: true
    PlainToolTip {
        objectName: "calendar.allDay.tip"
        visible: root.hovered
        text: root.event.title
    }

    background: Rectangle {
        radius: 6
        color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.13)
        border.width: root.visualFocus ? 2 : 1
        border.color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, root.event.isInvitation ? 0.7 : 0.24)
        clip: true
        CalendarHatchBackground {
            anchors.fill: parent
            visible: root.event.isInvitation
            color: root.tint
        }
    }
    contentItem: RowLayout {
        spacing: 6
        Rectangle {
            implicitWidth: 7
            implicitHeight: 7
            radius: 3.5
            color: root.tint
        }
        Text {
            Layout.fillWidth: true
            text: root.event.title
            textFormat: Text.PlainText
            font.family: HalvicDesignTokens.typography.caption.family
            font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            maximumLineCount: 1
            color: HalvicDesignTokens.textColor.primary
        }
    }
}
