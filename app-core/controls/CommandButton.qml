import QtQuick
import QtQuick.Controls
import Halvic.AppCore

// The family's command button: filled with `fill` (the accent when unset), quieter and dimmed
// when disabled. Its label is plain text.
Button {
    id: control
    property color fill: "transparent"
    readonly property color effectiveFill: HalvicDesignTokens.commandFillColor(
        HalvicThemeManager.palette, control.enabled, control.down, control.fill)

    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    Accessible.name: control.text
    // Dimmed as the plain button is: a theme whose quiet colours are still strong (high contrast)
    // would otherwise draw a disabled button as an enabled outlined one.
    opacity: control.enabled ? 1 : 0.55

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: HalvicDesignTokens.font.button
        color: HalvicDesignTokens.commandLabelColor(HalvicThemeManager.palette, control.enabled)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: 30
        radius: 8
        color: control.effectiveFill
        border.width: HalvicDesignTokens.commandBorderWidth(HalvicThemeManager.palette, control.enabled)
        border.color: HalvicThemeManager.palette.border
        HalvicFocusRing {
            shown: control.visualFocus
        }
    }
}
