import QtQuick
import QtQuick.Controls
import Halvic.AppCore
import Halvic.Email

// The calendar filter: all calendars, one account's, or single calendars on and off.
PlainButton {
    id: root
    required property EmailCalendarScreen screen

    objectName: "calendar.filterMenu"
    text: "\u2699 " + root.screen.calendarSummary
    Accessible.name: qsTr("Calendar filter")
    ToolTip.visible: root.hovered
    ToolTip.text: qsTr("Calendar filter")
    onClicked: menu.open()

    Menu {
        id: menu
        objectName: "calendar.filterMenu.menu"
        y: root.height
        PlainMenuItem {
            objectName: "calendar.filter.all"
            text: (root.screen.allCalendarsChecked ? "\u25C9 " : "\u25CB ") + qsTr("All calendars")
            onTriggered: root.screen.selectAllCalendars()
        }
        MenuSeparator {}
        Repeater {
            model: root.screen.accountNames
            // The delegate reads this file's ids; Qt 6.4's qmllint takes it for a component that
            // might be created elsewhere, though only this file makes it.
            // qmllint disable unqualified
            delegate: PlainMenuItem {
                required property string modelData
                text: "\u263A " + modelData
                onTriggered: root.screen.selectAccount(modelData)
            }
        }
        MenuSeparator {}
        Repeater {
            model: root.screen.calendarItems
            delegate: PlainMenuItem {
                required property var modelData
                objectName: "calendar.filter.calendar." + modelData.id
                text: (modelData.checked ? "\u25C9 " : "\u25CB ") + modelData.title
                onTriggered: root.screen.toggleCalendar(modelData.id)
            }
        }
    }
}
