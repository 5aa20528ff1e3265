import QtQuick
import Halvic.AppCore

// The family word in the brand font; it keeps its width and never wraps.
Row {
    id: root
    property real size: 18
    spacing: 0
    Accessible.role: Accessible.StaticText
    Accessible.name: "halvic"

    Text { text: "h"; textFormat: Text.PlainText; font: HalvicDesignTokens.wordmarkFont(root.size); color: HalvicDesignTokens.designColor.logoBlue }
    Text { text: "a"; textFormat: Text.PlainText; font: HalvicDesignTokens.wordmarkFont(root.size); color: HalvicDesignTokens.designColor.logoGreen }
    Text { text: "lvic"; textFormat: Text.PlainText; font: HalvicDesignTokens.wordmarkFont(root.size); color: HalvicDesignTokens.designColor.logoBlue }
}
