import QtQuick
import QtQuick.Controls
import Halvic.AppCore

// Sync now; a spinner and no second click while the workspace syncs.
AbstractButton {
    id: button
    property bool compact: false
    property bool syncing: false
    readonly property string helpText: button.syncing ? "Syncing mail" : "Sync mail"

    objectName: button.compact ? "email.sync.compact" : "email.sync"
    enabled: !button.syncing
    implicitWidth: button.compact ? 28 : 22 + 16
    implicitHeight: button.compact ? 28 : 22 + 8
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: button.helpText
    ToolTip.visible: button.hovered
    ToolTip.text: button.helpText
    ToolTip.delay: 600

    contentItem: Item {
        BusyIndicator {
            anchors.centerIn: parent
            visible: button.syncing
            running: button.syncing
            width: 18
            height: 18
            padding: 0
        }
        HalvicIcon {
            anchors.centerIn: parent
            visible: !button.syncing
            width: 18
            height: 18
            name: "arrow-clockwise"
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
