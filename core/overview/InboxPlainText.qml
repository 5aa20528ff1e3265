import QtQuick
import Halvic.AppCore

// A line of text from the cloud, the assistant or mail: always plain text, wrapped to its width.
Text {
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font: HalvicDesignTokens.typography.footnote
    color: HalvicThemeManager.palette.textPrimary
}
