import QtQuick
import QtQuick.Controls
import Halvic.AppCore

// The theme's plain button, the quieter companion of the filled command button: the raised
// surface inside the theme's strong border, the primary text colour; `highlighted` fills it with
// the accent, and a `flat` one shows its surface only under the pointer. Its label follows the
// palette set here, so every theme draws it in its own colours.
// The label is plain text, as it may come from mail, the cloud or the calendar store: markup in it
// is shown as written and never loaded. `iconName` puts one of the family's symbols before it.
Button {
    id: control
    property string iconName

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

    contentItem: HalvicButtonLabel {
        caption: control.text
        iconName: control.iconName
        font: control.font
        color: control.palette.buttonText
    }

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
               : control.flat ? "transparent"
               : HalvicThemeManager.palette.raised
        border.width: control.highlighted || control.flat ? 0 : HalvicThemeManager.palette.borderWidth
        border.color: HalvicThemeManager.palette.borderStrong

        HalvicFocusRing {
            shown: control.visualFocus
        }
    }
}
