import QtQuick
import Halvic.AppCore

// A system symbol of the calendar: drawn from the app's bundled icons where one exists, else as a
// glyph of the bundled fonts; unknown names draw nothing.
Item {
    id: root

    required property string symbol
    property real size: 14
    property color color: HalvicDesignTokens.textColor.secondary

    // The bundled icons by symbol name.
    readonly property var icons: ({
        "mappin.and.ellipse": "mappin-and-ellipse",
        "calendar": "calendar",
        "calendar.badge.clock": "calendar",
        "tray": "tray-full",
        "arrow.clockwise": "arrow-clockwise",
        "exclamationmark.triangle": "exclamationmark-triangle",
        "calendar.badge.exclamationmark": "exclamationmark-triangle",
        "checkmark.circle.fill": "checkmark-circle-fill",
        "circle": "circle",
        "chevron.right": "chevron-right"
    })
    readonly property var glyphs: ({
        "chevron.left": "\u2039",
        "plus": "+",
        "sidebar.trailing": "\u25EB",
        "calendar.badge.gearshape": "\u2699",
        "person.crop.circle": "\u263A",
        "globe": "\u25CE",
        "clock": "\u25F7",
        "pin": "\u25B4",
        "pin.slash": "\u25B5",
        "lock": "\u26BF"
    })
    readonly property string icon: root.icons[root.symbol] || ""

    implicitWidth: root.icon !== "" ? root.size : glyph.implicitWidth
    implicitHeight: root.icon !== "" ? root.size : glyph.implicitHeight
    Accessible.ignored: true

    HalvicIcon {
        anchors.centerIn: parent
        width: root.size
        height: root.size
        visible: root.icon !== ""
        name: root.icon
        color: root.color
    }
    Text {
        id: glyph
        anchors.centerIn: parent
        visible: root.icon === ""
        text: root.icon === "" ? (root.glyphs[root.symbol] || "") : ""
        textFormat: Text.PlainText
        font.pixelSize: root.size
        color: root.color
    }
}
