import QtQuick
import Halvic.AppCore

// A section caption in capitals with an accent line under its full width.
Item {
    id: root
    property string title

    implicitWidth: caption.implicitWidth
    implicitHeight: caption.implicitHeight + 4
    Accessible.role: Accessible.Heading
    Accessible.name: root.title

    Text {
        id: caption
        text: HalvicDesignTokens.sectionTitle(root.title)
        textFormat: Text.PlainText
        font: HalvicDesignTokens.font.sectionLabel
        color: HalvicThemeManager.palette.textPrimary
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 2
        color: HalvicThemeManager.palette.accent
    }
}
