import QtQuick
import Halvic.AppCore

// A small coloured status label; its text is shown verbatim.
Rectangle {
    id: root
    property string text
    /// A text colour token of the design tokens.
    property string tone: "secondary"

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    radius: height / 2
    color: Qt.alpha(HalvicDesignTokens.textColor[root.tone], 0.14)
    Accessible.name: root.text

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        font: HalvicDesignTokens.typography.caption2
        color: HalvicDesignTokens.textColor[root.tone]
    }
}
