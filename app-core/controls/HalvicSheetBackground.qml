pragma ComponentBehavior: Bound

import QtQuick
import Halvic.AppCore

// The surface of a sheet over the dimmed window: the theme's background inside its strong border,
// with the floating shadow around it. On a dark theme the shadow hardly shows against the dimmed
// window, so the border, not the shadow, is what sets the sheet apart; it is never thinner than
// one pixel.
Item {
    id: root
    property real radius: 12

    objectName: "halvic.sheetBackground"

    // The floating shadow, drawn as rings that fade outwards (y offset 4, radius 16).
    Repeater {
        model: 4
        Rectangle {
            required property int index
            readonly property real spread: 4 * (index + 1)
            x: -spread
            y: -spread + 4
            width: root.width + 2 * spread
            height: root.height + 2 * spread
            radius: root.radius + spread
            color: "transparent"
            border.width: 4
            border.color: Qt.rgba(0, 0, 0, Math.min(1, 2 * HalvicThemeManager.palette.shadowOpacity + 0.12)
                                            * (1 - index / 4) * 0.5)
        }
    }
    Rectangle {
        objectName: "halvic.sheetBackground.surface"
        anchors.fill: parent
        radius: root.radius
        color: HalvicThemeManager.palette.background
        border.width: Math.max(1, HalvicThemeManager.palette.borderWidth)
        border.color: HalvicThemeManager.palette.borderStrong
    }
}
