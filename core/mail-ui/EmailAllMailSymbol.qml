import QtQuick
import Halvic.AppCore

// A system symbol of the All Mail screen drawn as a glyph of the bundled fonts, so the screen
// needs no image per symbol; unknown names draw nothing.
Text {
    id: root

    required property string symbol
    property real size: 16

    readonly property var glyphs: ({
        "tray": "\u2709",
        "clock.arrow.2.circlepath": "\u21BB",
        "exclamationmark.triangle": "\u26A0",
        "exclamationmark.triangle.fill": "\u26A0",
        "person.crop.circle.badge.plus": "\u263A",
        "magnifyingglass": "\u2315",
        "arrowshape.turn.up.left": "\u21A9",
        "arrowshape.turn.up.left.2": "\u21C7",
        "arrowshape.turn.up.forward": "\u21AA",
        "envelope.open": "\u2709",
        "envelope.badge": "\u2709",
        "flag": "\u2691",
        "flag.slash": "\u2690",
        "archivebox": "\u25A4",
        "trash": "\u2716",
        "ellipsis.circle": "\u22EF",
        "chevron.down": "\u25BE",
        "chevron.right": "\u203A",
        "xmark.circle.fill": "\u2715",
        "checkmark.circle": "\u2714",
        "circle": "\u25CB",
        "person.2": "\u263A",
        "gearshape": "\u2699",
        "network": "\u25CE"
    })

    text: root.glyphs[root.symbol] || ""
    textFormat: Text.PlainText
    font.pixelSize: root.size
    color: HalvicDesignTokens.textColor.secondary
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
