import QtQuick
import Halvic.AppCore

// The small coloured capsule at the end of a card's header row; its text in capitals.
Rectangle {
    id: chip
    property string text
    property color tint: HalvicThemeManager.palette.accent

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 8
    radius: height / 2
    color: Qt.rgba(chip.tint.r, chip.tint.g, chip.tint.b, 0.1)
    Accessible.role: Accessible.StaticText
    Accessible.name: label.text

    Text {
        id: label
        anchors.centerIn: parent
        text: chip.text.toUpperCase()
        textFormat: Text.PlainText
        font.pixelSize: HalvicDesignTokens.typography.caption2.pixelSize
        font.weight: Font.Bold
        color: chip.tint
    }
}
