pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Halvic.AppCore

// One attachment as a card: a page glyph with its kind's badge, the file name and the size.
// A click opens it; an invitation also gets a button that adds it to the calendar.
Item {
    id: root

    required property string fileName
    required property string sizeText
    required property string badgeLabel
    required property color badgeColor
    required property bool showsCalendarButton

    signal opened()
    signal calendarInviteAdded()

    implicitWidth: 148
    implicitHeight: column.implicitHeight + 24

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: HalvicDesignTokens.surface.raised
        border.width: 1
        border.color: hover.hovered ? HalvicDesignTokens.surface.borderStrong : HalvicDesignTokens.surface.border

        Rectangle {
            anchors.fill: parent
            radius: 12
            visible: hover.hovered
            color: Qt.rgba(0.5, 0.5, 0.5, 0.05)
        }
    }

    HoverHandler {
        id: hover
    }

    TapHandler {
        onTapped: root.opened()
    }

    PlainToolTip {
        visible: hover.hovered
        delay: 600
        text: root.fileName
    }

    Column {
        id: column
        x: 10
        y: 12
        width: root.width - 20
        spacing: 6

        // The page glyph: a white sheet with its top-right corner folded.
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 44
            height: 56

            Canvas {
                anchors.fill: parent
                onPaint: {
                    const ctx = getContext("2d")
                    const r = 4
                    const fold = Math.min(12, Math.min(width, height) * 0.5)
                    ctx.reset()
                    ctx.beginPath()
                    ctx.moveTo(r, 0)
                    ctx.lineTo(width - fold, 0)
                    ctx.lineTo(width, fold)
                    ctx.lineTo(width, height - r)
                    ctx.quadraticCurveTo(width, height, width - r, height)
                    ctx.lineTo(r, height)
                    ctx.quadraticCurveTo(0, height, 0, height - r)
                    ctx.lineTo(0, r)
                    ctx.quadraticCurveTo(0, 0, r, 0)
                    ctx.closePath()
                    ctx.fillStyle = "#ffffff"
                    ctx.fill()
                    ctx.strokeStyle = Qt.rgba(0, 0, 0, 0.16)
                    ctx.lineWidth = 1
                    ctx.stroke()
                    ctx.beginPath()
                    ctx.moveTo(width - fold, 0)
                    ctx.lineTo(width, fold)
                    ctx.lineTo(width - fold, fold)
                    ctx.closePath()
                    ctx.fillStyle = Qt.rgba(0, 0, 0, 0.14)
                    ctx.fill()
                }
            }

            Rectangle {
                anchors.centerIn: parent
                width: badge.implicitWidth + 10
                height: badge.implicitHeight + 6
                radius: 4
                color: root.badgeColor

                Text {
                    id: badge
                    anchors.centerIn: parent
                    text: root.badgeLabel
                    textFormat: Text.PlainText
                    color: "#ffffff"
                    font.pixelSize: 10
                    font.weight: Font.Black
                    font.letterSpacing: 0.4
                }
            }
        }

        Text {
            width: parent.width
            text: root.fileName
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 4
            elide: Text.ElideRight
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: HalvicDesignTokens.textColor.primary
        }

        Text {
            width: parent.width
            visible: root.sizeText !== ""
            text: root.sizeText
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            font: HalvicDesignTokens.typography.caption2
            color: HalvicDesignTokens.textColor.secondary
        }
    }

    HalvicButton {
        id: addToCalendar
        objectName: "attachment.addToCalendar"
        visible: root.showsCalendarButton
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 6
        text: "+"
        PlainToolTip {
            visible: addToCalendar.hovered
            text: qsTr("Add %1 to Calendar").arg(root.fileName)
        }
        Accessible.name: qsTr("Add %1 to Calendar").arg(root.fileName)
        onClicked: root.calendarInviteAdded()
    }
}
