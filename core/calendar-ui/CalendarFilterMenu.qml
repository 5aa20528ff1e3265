import QtQuick
import QtQuick.Controls
import Halvic.AppCore
import Halvic.Email

// The calendar filter: all calendars, one account's, or single calendars on and off.
HalvicButton {
    id: root
    required property EmailCalendarScreen screen

    objectName: "calendar.filterMenu"
    text: "\u2699 " + root.screen.calendarSummary
    Accessible.name: qsTr("Calendar filter")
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
        text: root.implicitWidth > root.width + 0.5 ? qsTr("Calendar filter") + ": " + root.screen.calendarSummary : qsTr("Calendar filter")
    }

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
