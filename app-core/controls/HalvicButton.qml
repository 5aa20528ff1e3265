import QtQuick
import QtQuick.Controls
import Halvic.AppCore

// The theme's plain button, the quieter companion of the filled command button: the raised
// surface inside the theme's strong border, the primary text colour; `highlighted` fills it with
// the accent. Its label follows the palette set here, so every theme draws it in its own colours.
Button {
    id: control

    hoverEnabled: true
    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6
    font.family: HalvicDesignTokens.font.button.family
    font.pixelSize: HalvicDesignTokens.typography.footnote.pixelSize
    font.weight: Font.DemiBold
    palette.buttonText: control.highlighted ? HalvicThemeManager.palette.onAccent
                                            : HalvicThemeManager.palette.textPrimary
    palette.brightText: HalvicThemeManager.palette.onAccent
    palette.windowText: HalvicThemeManager.palette.textPrimary
    palette.highlightedText: HalvicThemeManager.palette.onAccent
    palette.highlight: HalvicThemeManager.palette.accent
    opacity: control.enabled ? 1 : 0.55

    background: Rectangle {
        implicitWidth: 28
        implicitHeight: 28
        radius: 8
        color: control.highlighted
               ? HalvicDesignTokens.commandFillColor(HalvicThemeManager.palette, true, control.down,
                                                     HalvicThemeManager.palette.accent)
               : control.down ? HalvicThemeManager.palette.floating
               : control.hovered ? Qt.tint(HalvicThemeManager.palette.raised,
                                           Qt.rgba(HalvicThemeManager.palette.accent.r,
                                                   HalvicThemeManager.palette.accent.g,
                                                   HalvicThemeManager.palette.accent.b, 0.08))
               : HalvicThemeManager.palette.raised
        border.width: control.highlighted ? 0 : HalvicThemeManager.palette.borderWidth
        border.color: HalvicThemeManager.palette.borderStrong

        HalvicFocusRing {
            shown: control.visualFocus
        }
    }
}
