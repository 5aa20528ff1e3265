import QtQuick
import Halvic.AppCore

// A bold footnote text on a capsule of its own colour.
Rectangle {
    id: root

    property alias text: label.text
    property color tint: HalvicDesignTokens.textColor.secondary

    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 6
    radius: height / 2
    color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.12)

    Text {
        id: label
        anchors.centerIn: parent
        textFormat: Text.PlainText
        font.pixelSize: HalvicDesignTokens.typography.footnote.pixelSize
        font.bold: true
        color: root.tint
    }
}
