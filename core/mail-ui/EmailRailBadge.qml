import QtQuick
import Halvic.AppCore

// A count on a rail row, in the user's locale, tinted like the row.
Rectangle {
    id: badge
    required property string text
    required property color tint

    implicitWidth: label.implicitWidth + 12
    implicitHeight: Math.max(18, label.implicitHeight)
    radius: height / 2
    color: Qt.rgba(badge.tint.r, badge.tint.g, badge.tint.b, 0.14)

    Text {
        id: label
        anchors.centerIn: parent
        text: badge.text
        textFormat: Text.PlainText
        font.family: HalvicDesignTokens.typography.caption2.family
        font.pixelSize: HalvicDesignTokens.typography.caption2.pixelSize
        font.weight: Font.Bold
        color: badge.tint
    }
}
