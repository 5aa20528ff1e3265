import QtQuick
import QtQuick.Controls
import Halvic.AppCore
import Halvic.Email

// The time zone the calendar works in: pinned zones, pinning the chosen one, and common zones.
PlainButton {
    id: root
    required property EmailCalendarScreen screen

    objectName: "calendar.timeZoneMenu"
    text: "\u25CE " + root.screen.timeZoneTitle
    Accessible.name: qsTr("Time zone")
    ToolTip.visible: root.hovered
    ToolTip.text: qsTr("Time zone")
    onClicked: menu.open()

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
