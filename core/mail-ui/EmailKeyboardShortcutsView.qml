import QtQuick
import QtQuick.Controls
import Halvic.AppCore
import Halvic.Email

// The read-only reference of the thread list's keys, as the list itself reads them.
Rectangle {
    id: root

    /// The titles of the destinations in the rail's order, whose keys the last group lists.
    property var destinationTitles: []
    // Made from the key table the thread list routes its keys by.
    readonly property var groups: EmailKeyboardShortcutReference.groupsWithDestinations(root.destinationTitles)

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
                                    objectName: "mail.shortcuts.row.keys"
                                    width: Math.max(120, implicitWidth + 16)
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
