import QtQuick
import QtQuick.Layouts
import Halvic.AppCore

// One count of the coverage panel: a coloured dot, the number and its label.
RowLayout {
    id: item
    property string label
    property int count: 0
    property color dot: HalvicThemeManager.palette.accent
    spacing: 5
    Rectangle { implicitWidth: 7; implicitHeight: 7; radius: 3.5; color: item.dot }
    Text {
        text: item.count.toString()
        textFormat: Text.PlainText
        font.pixelSize: HalvicDesignTokens.typography.footnote.pixelSize
        font.weight: Font.Bold
        color: HalvicThemeManager.palette.textPrimary
    }
    Text {
        text: item.label
        textFormat: Text.PlainText
        font: HalvicDesignTokens.typography.caption
        color: HalvicThemeManager.palette.textSecondary
    }
}
