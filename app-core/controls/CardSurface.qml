import QtQuick
import Halvic.AppCore

// The surface any card can sit on: raised fill, a stroke that marks selection, and a soft
// shadow for prominent cards.
Item {
    id: root
    property bool isSelected: false
    property bool isProminent: false
    default property alias content: body.data

    Rectangle {
        x: 0
        y: 1
        width: parent.width
        height: parent.height
        radius: 12
        color: "black"
        opacity: HalvicDesignTokens.cardShadowOpacity(HalvicThemeManager.palette, root.isProminent)
        visible: opacity > 0
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: HalvicThemeManager.palette.raised
    }
    Item {
        id: body
        anchors.fill: parent
        clip: true
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: HalvicThemeManager.palette.borderWidth
        border.color: HalvicDesignTokens.cardStrokeColor(HalvicThemeManager.palette, root.isSelected)
    }
}
