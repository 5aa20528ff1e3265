import QtQuick
import QtQuick.Layouts
import Halvic.AppCore

// One status tile of the shell's Today page.
BorderedInfoCard {
    id: tile
    required property var item
    objectName: "shell.status." + tile.item.id
    accent: HalvicThemeManager.accents[tile.item.accent]
    implicitHeight: column.implicitHeight + 28

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 6
        Text {
            text: tile.item.title; textFormat: Text.PlainText
            font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize; font.bold: true
            color: HalvicThemeManager.palette.textSecondary
        }
        Text {
            text: tile.item.value; textFormat: Text.PlainText
            font.pixelSize: HalvicDesignTokens.typography.title3.pixelSize; font.bold: true
            color: HalvicThemeManager.palette.textPrimary
        }
        Text {
            Layout.fillWidth: true
            text: tile.item.detail; textFormat: Text.PlainText; wrapMode: Text.Wrap
            font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
            color: HalvicThemeManager.palette.textSecondary
        }
    }
}
