import QtQuick
import QtQuick.Controls
import Halvic.AppCore

// The read-only reference of the thread list's keys. Key labels name the Linux keys: the
// list's Command shortcuts are taken with Ctrl.
Rectangle {
    id: root

    readonly property var groups: [
        { title: "Navigation", bindings: [
            { keys: "J / \u2193", description: "Next thread" },
            { keys: "K / \u2191", description: "Previous thread" },
            { keys: "Shift + \u2193 / \u2191", description: "Extend selection" },
            { keys: "X", description: "Toggle thread selection" },
            { keys: "Esc", description: "Clear selection" },
            { keys: "/", description: "Focus ask box" } ] },
        { title: "Composition", bindings: [
            { keys: "C", description: "Compose new message" },
            { keys: "R", description: "Reply" },
            { keys: "Return", description: "Reply all" },
            { keys: "F", description: "Forward" } ] },
        { title: "Actions", bindings: [
            { keys: "E / [", description: "Archive (advance to next)" },
            { keys: "]", description: "Archive (back to previous)" },
            { keys: "Delete", description: "Archive" },
            { keys: "#", description: "Move to Trash" },
            { keys: "S", description: "Toggle flag" },
            { keys: "U", description: "Toggle read / unread" },
            { keys: "Ctrl+Z", description: "Undo last action" } ] },
        { title: "Selection", bindings: [
            { keys: "Ctrl+A", description: "Select from focused thread to end" },
            { keys: "Ctrl+Shift+A", description: "Select all visible threads" } ] },
        { title: "Help", bindings: [
            { keys: "?", description: "Show this keyboard reference" } ] }
    ]

    objectName: "mail.shortcuts"
    implicitWidth: 420
    implicitHeight: 480
    color: HalvicThemeManager.palette.background
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Keyboard shortcut reference")

    Text {
        id: header
        x: 24
        y: 20
        text: "Keyboard shortcuts"
        textFormat: Text.PlainText
        font.pixelSize: HalvicDesignTokens.typography.title2.pixelSize
        font.weight: Font.DemiBold
        color: HalvicDesignTokens.textColor.primary
    }
    Rectangle {
        id: divider
        anchors.top: header.bottom
        anchors.topMargin: 12
        width: parent.width
        height: 1
        color: HalvicDesignTokens.surface.border
    }
    ScrollView {
        objectName: "mail.shortcuts.scroll"
        anchors.top: divider.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        Column {
            x: 24
            y: 24
            width: parent.width - 48
            spacing: 24
            bottomPadding: 48

            Repeater {
                model: root.groups
                delegate: Column {
                    id: group
                    required property var modelData
                    objectName: "mail.shortcuts.group"
                    width: parent.width
                    spacing: 8

                    Text {
                        text: group.modelData.title
                        textFormat: Text.PlainText
                        font: HalvicDesignTokens.typography.headline
                        color: HalvicDesignTokens.textColor.secondary
                    }
                    Column {
                        width: parent.width
                        spacing: 6
                        Repeater {
                            model: group.modelData.bindings
                            delegate: Row {
                                id: binding
                                required property var modelData
                                objectName: "mail.shortcuts.row"
                                topPadding: 4
                                bottomPadding: 4
                                spacing: 8
                                Text {
                                    width: Math.max(120, implicitWidth)
                                    text: binding.modelData.keys
                                    textFormat: Text.PlainText
                                    font.family: "monospace"
                                    font.pixelSize: HalvicDesignTokens.typography.body.pixelSize
                                    font.weight: Font.DemiBold
                                    color: HalvicDesignTokens.textColor.primary
                                    Accessible.name: "Keys: " + binding.modelData.keys
                                }
                                Text {
                                    text: binding.modelData.description
                                    textFormat: Text.PlainText
                                    font.pixelSize: HalvicDesignTokens.typography.body.pixelSize
                                    color: HalvicDesignTokens.textColor.primary
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
