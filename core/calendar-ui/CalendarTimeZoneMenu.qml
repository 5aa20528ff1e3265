import QtQuick
import QtQuick.Controls
import Halvic.AppCore
import Halvic.Email

// The time zone the calendar works in: pinned zones, pinning the chosen one, and common zones.
HalvicButton {
    id: root
    required property EmailCalendarScreen screen

    objectName: "calendar.timeZoneMenu"
    text: "\u25CE " + root.screen.timeZoneTitle
    Accessible.name: qsTr("Time zone")
    onClicked: {
        // As wide as its longest entry, within the window; `inset` is what the menu's frame
        // takes of its width around the entries.
        let widest = 0
        let inset = 0
        for (let i = 0; i < menu.count; ++i) {
            // Every entry counts: a closed menu's entries are not visible yet.
            const entry = menu.itemAt(i)
            if (entry !== null) {
                widest = Math.max(widest, entry.implicitWidth)
                inset = Math.max(inset, menu.width - entry.width)
            }
        }
        const room = root.Window.window !== null ? root.Window.window.width - 16 : widest + inset
        menu.width = Math.min(Math.max(200, widest + inset), Math.max(200, room))
        menu.open()
    }

    // Below the button, never over it, and gone while the menu is open.
    PlainToolTip {
        objectName: root.objectName + ".tip"
        parent: root
        x: 0
        y: root.height + 4
        delay: 600
        visible: root.hovered && !menu.visible
        // A title cut short in a narrow window shows whole here.
        text: root.implicitWidth > root.width + 0.5 ? qsTr("Time zone") + ": " + root.screen.timeZoneTitle : qsTr("Time zone")
    }

    component ZoneItem: PlainMenuItem {
        id: zone
        required property var modelData
        required property EmailCalendarScreen screen
        objectName: "calendar.zone." + zone.modelData.id
        text: (zone.modelData.checked ? "\u25C9 " : "\u25F7 ") + zone.modelData.title
        onTriggered: zone.screen.selectTimeZone(zone.modelData.id)
    }

    Menu {
        id: menu
        objectName: "calendar.timeZoneMenu.menu"
        y: root.height
        MenuItem { text: qsTr("Pinned"); enabled: false }
        Repeater {
            model: root.screen.pinnedZoneItems
            // The delegate reads this file's ids; Qt 6.4's qmllint takes it for a component that
            // might be created elsewhere, though only this file makes it.
            // qmllint disable unqualified
            delegate: ZoneItem { screen: root.screen }
        }
        MenuSeparator {}
        PlainMenuItem {
            objectName: "calendar.zone.pin"
            text: root.screen.selectedZonePinned ? "\u25B5 " + qsTr("Unpin selected time zone")
                                                 : "\u25B4 " + qsTr("Pin selected time zone")
            onTriggered: root.screen.togglePinnedTimeZone()
        }
        MenuSeparator {}
        MenuItem { text: qsTr("Common"); enabled: false }
        Repeater {
            model: root.screen.commonZoneItems
            delegate: ZoneItem { screen: root.screen }
        }
    }
}
