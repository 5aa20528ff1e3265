import QtQuick
import Halvic.AppCore

// A system symbol of the calendar drawn as a glyph of the bundled fonts; unknown names draw nothing.
Text {
    id: root

    required property string symbol
    property real size: 14

    readonly property var glyphs: ({
        "chevron.left": "\u2039",
        "chevron.right": "\u203A",
        "plus": "+",
        "sidebar.trailing": "\u25EB",
        "calendar": "\u25A6",
        "calendar.badge.clock": "\u25F7",
        "calendar.badge.gearshape": "\u2699",
        "calendar.badge.exclamationmark": "\u26A0",
        "checkmark.circle.fill": "\u25C9",
        "circle": "\u25CB",
        "person.crop.circle": "\u263A",
        "globe": "\u25CE",
        "clock": "\u25F7",
        "pin": "\u25B4",
        "pin.slash": "\u25B5",
        "tray": "\u2709",
        "mappin.and.ellipse": "\u2316",
        "lock": "\u26BF",
        "exclamationmark.triangle": "\u26A0",
        "arrow.clockwise": "\u21BB"
    })

    text: root.glyphs[root.symbol] || ""
    textFormat: Text.PlainText
    font.pixelSize: root.size
    color: HalvicDesignTokens.textColor.secondary
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
