import QtQuick
import QtQuick.Layouts
import Halvic.AppCore

// A caption line of a card that shows only when it has text.
InboxPlainText {
    id: note
    property color tint: HalvicThemeManager.palette.textPrimary
    property font size: HalvicDesignTokens.typography.caption
    Layout.fillWidth: true
    visible: note.text !== ""
    font: note.size
    color: note.tint
}
