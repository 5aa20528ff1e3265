import QtQuick
import QtQuick.Controls
import Halvic.AppCore

// New message: a filled command button in the header bar, borderless in compact controls.
AbstractButton {
    id: button
    property bool compact: false

    objectName: button.compact ? "email.compose.compact" : "email.compose"
    implicitWidth: button.compact ? 28 : 22 + 16
    implicitHeight: button.compact ? 28 : 22 + 8
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: "Compose"
    ToolTip.visible: button.hovered
    ToolTip.text: "Compose"
    ToolTip.delay: 600

    contentItem: Item {
        HalvicIcon {
            anchors.centerIn: parent
            width: 18
            height: 18
            name: "square-and-pencil"
            color: button.compact ? HalvicThemeManager.palette.accent
                                  : HalvicDesignTokens.commandLabelColor(HalvicThemeManager.palette, button.enabled)
        }
    }
    background: Item {
        Rectangle {
            anchors.fill: parent
            visible: !button.compact
            radius: 8
            color: HalvicDesignTokens.commandFillColor(HalvicThemeManager.palette, button.enabled, button.down,
                                                       HalvicThemeManager.palette.accent)
        }
        HalvicFocusRing {
            shown: button.visualFocus
            outset: button.compact ? 0 : 3
        }
    }
}
