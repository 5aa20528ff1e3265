import QtQuick
import Halvic.AppCore

// A text of the inbox settings: always plain text (record and cloud texts may look like markup),
// wrapping, in a type style and a text colour token of the design tokens.
Text {
    id: root
    /// A type style of the design tokens: "headline", "footnote", "caption", "caption2", …
    property string textStyle: "footnote"
    /// A text colour token: "primary", "secondary", "accent", "success", "warning" or "danger".
    property string tone: "primary"

    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font: HalvicDesignTokens.typography[root.textStyle]
    color: HalvicDesignTokens.textColor[root.tone]
}
