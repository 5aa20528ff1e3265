import QtQuick
import Halvic.AppCore

// A raised card with a coloured bar on its leading edge; it takes the full width offered.
Item {
    id: root
    property color accent: HalvicThemeManager.palette.accent
    default property alias content: body.data

    implicitWidth: body.childrenRect.width + 3 + 28
    implicitHeight: body.childrenRect.height + 28

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 12
        color: HalvicThemeManager.palette.raised
    }
    Item {
        id: body
        x: 3 + 14
        y: 14
        width: root.width - 3 - 28
        height: root.height - 28
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.color: HalvicThemeManager.palette.border
        border.width: HalvicThemeManager.palette.borderWidth
    }
    // Over the outline, so all three pixels of the bar show whatever the outline's width. The
    // bar is the left edge of a rounded shape, so the card's outer corners round it too.
    Item {
        objectName: "card.accentBar"
        width: 3
        height: parent.height
        clip: true
        Rectangle {
            width: 24
            height: parent.height
            radius: 12
            color: root.accent
        }
    }
}
