import QtQuick
import QtQuick.Controls
import Halvic.AppCore

// The theme's plain button, the quieter companion of the filled command button: the raised
// surface inside the theme's strong border, the primary text colour; `highlighted` fills it with
// the accent. Its label follows the palette set here, so every theme draws it in its own colours.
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

    // The label's natural width (the symbol's room included) is the button's own, and the label
    // is cut to what the button is given. A width taken from the label as drawn, cut to the
    // button's, itself taken from the label, settled on a button too narrow to show any text.
    contentItem: Text {
        leftPadding: control.iconName !== "" ? 22 : 0
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.palette.buttonText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        // Shrinks with an ellipsis when the button is given less than its natural width.
        elide: Text.ElideRight

        HalvicIcon {
            // Beside the label, the two centred together in a button wider than they are.
            x: Math.max(0, (parent.width - parent.implicitWidth) / 2)
            anchors.verticalCenter: parent.verticalCenter
            visible: control.iconName !== ""
            name: control.iconName
            color: control.palette.buttonText
            implicitWidth: 16
            implicitHeight: 16
        }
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
               : HalvicThemeManager.palette.raised
        border.width: control.highlighted ? 0 : HalvicThemeManager.palette.borderWidth
        border.color: HalvicThemeManager.palette.borderStrong

        HalvicFocusRing {
            shown: control.visualFocus
        }
    }
}
