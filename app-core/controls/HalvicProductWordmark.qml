import QtQuick
import Halvic.AppCore

// The family wordmark followed by the product word, read as one label ("halvic email").
Row {
    id: root
    property string wordmarkName: "email"
    property real size: 18
    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: "halvic " + root.wordmarkName

    HalvicLogoWordmark { size: root.size; Accessible.ignored: true }
    Text {
        text: root.wordmarkName
        textFormat: Text.PlainText
        font: HalvicDesignTokens.wordmarkFont(root.size)
        color: HalvicDesignTokens.designColor.logoGreen
        Accessible.ignored: true
    }
}
