import QtQuick
import Halvic.AppCore

// One placeholder row shaped like a thread row; pulses unless asked not to or motion is reduced.
Item {
    id: root

    property bool shimmer: true
    property bool reduceMotion: false
    readonly property bool pulsing: root.shimmer && !root.reduceMotion

    implicitHeight: bars.implicitHeight + 16
    implicitWidth: 300
    Accessible.ignored: true

    component Bar: Rectangle {
        radius: 4
        color: HalvicDesignTokens.surface.border
    }

    Column {
        id: bars
        x: 22
        y: 8
        width: root.width - 34
        spacing: 4

        Item {
            width: parent.width
            height: 12
            Bar { width: 140; height: 12 }
            Bar { width: 40; height: 10; anchors.right: parent.right }
        }
        Bar { width: 220; height: 12 }
        Bar { width: 260; height: 10 }

        SequentialAnimation on opacity {
            running: root.pulsing && root.visible
            loops: Animation.Infinite
            NumberAnimation { from: 1; to: 0.55; duration: 1100; easing.type: Easing.InOutQuad }
            NumberAnimation { from: 0.55; to: 1; duration: 1100; easing.type: Easing.InOutQuad }
        }
    }
}
