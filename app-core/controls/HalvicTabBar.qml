import QtQuick
import QtQuick.Controls
import Halvic.AppCore

// The theme's tab bar: its HalvicTabButtons side by side on the header surface, over a hairline
// of the theme's border.
TabBar {
    id: control
    spacing: 2

    background: Item {
        implicitHeight: 30
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: HalvicThemeManager.palette.borderWidth
            color: HalvicThemeManager.palette.border
        }
    }
}
