import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// A date, and unless `showsTime` is false an hour and a minute, in the zone the calendar works
// in. The date opens a month to pick from: arrows move by a day or a week, Page Up and Page Down
// by a month, Return picks, Escape closes.
RowLayout {
    id: root
    required property EmailCalendarScreen screen
    /// year, month, day, hour, minute.
    required property var parts
    property bool showsTime: true
    property string label: ""

    signal edited(int year, int month, int day, int hour, int minute)

    spacing: 6

    function emitWith(year: int, month: int, day: int, hour: int, minute: int) {
        root.edited(year, month, day, hour, minute)
    }

    HalvicButton {
        id: dateButton
        objectName: "calendar.dateField." + root.label
        Layout.fillWidth: true
        Accessible.name: root.label
        text: root.screen.dateText(root.parts.year, root.parts.month, root.parts.day)
        onClicked: picker.openAt(root.parts.year, root.parts.month, root.parts.day)
    }
    SpinBox {
        id: hour
        objectName: "calendar.hourField." + root.label
        Layout.preferredWidth: 64
        visible: root.showsTime
        from: 0
        to: 23
        editable: true
        value: root.parts.hour
        Accessible.name: root.label + " " + qsTr("hour")
        textFromValue: function(value) { return (value < 10 ? "0" : "") + value }
        onValueModified: root.emitWith(root.parts.year, root.parts.month, root.parts.day, hour.value, root.parts.minute)
        HalvicFocusRing { shown: hour.activeFocus; outset: 1; innerRadius: 4 }
    }
    SpinBox {
        id: minute
        objectName: "calendar.minuteField." + root.label
        Layout.preferredWidth: 64
        visible: root.showsTime
        from: 0
        to: 59
        editable: true
        value: root.parts.minute
        Accessible.name: root.label + " " + qsTr("minute")
        textFromValue: function(value) { return (value < 10 ? "0" : "") + value }
        onValueModified: root.emitWith(root.parts.year, root.parts.month, root.parts.day, root.parts.hour, minute.value)
        HalvicFocusRing { shown: minute.activeFocus; outset: 1; innerRadius: 4 }
    }

    Popup {
        id: picker
        objectName: "calendar.datePicker." + root.label
        y: dateButton.height
        focus: true
        padding: 10
        property int year: 2026
        property int month: 1
        property int day: 1
        readonly property var cells: root.screen.monthCells(picker.year, picker.month)

        function openAt(year: int, month: int, day: int) {
            picker.year = year
            picker.month = month
            picker.day = day
            picker.open()
            grid.forceActiveFocus()
        }
        function move(days: int) {
            const moved = new Date(Date.UTC(picker.year, picker.month - 1, picker.day + days))
            picker.year = moved.getUTCFullYear()
            picker.month = moved.getUTCMonth() + 1
            picker.day = moved.getUTCDate()
        }
        function moveMonth(months: int) {
            const first = new Date(Date.UTC(picker.year, picker.month - 1 + months, 1))
            const last = new Date(Date.UTC(first.getUTCFullYear(), first.getUTCMonth() + 1, 0)).getUTCDate()
            picker.year = first.getUTCFullYear()
            picker.month = first.getUTCMonth() + 1
            picker.day = Math.min(picker.day, last)
        }
        function pick(year: int, month: int, day: int) {
            root.emitWith(year, month, day, root.parts.hour, root.parts.minute)
            picker.close()
        }

        ColumnLayout {
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                ToolButton {
                    text: "\u2039"
                    Accessible.name: qsTr("Previous month")
                    onClicked: picker.moveMonth(-1)
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: root.screen.monthYearTitle(picker.year, picker.month)
                    textFormat: Text.PlainText
                    font: HalvicDesignTokens.typography.headline
                    color: HalvicDesignTokens.textColor.primary
                }
                ToolButton {
                    text: "\u203A"
                    Accessible.name: qsTr("Next month")
                    onClicked: picker.moveMonth(1)
                }
            }
            Grid {
                id: grid
                columns: 7
                spacing: 2
                focus: true
                Keys.onLeftPressed: picker.move(-1)
                Keys.onRightPressed: picker.move(1)
                Keys.onUpPressed: picker.move(-7)
                Keys.onDownPressed: picker.move(7)
                Keys.onPressed: function(event) {
                    if (event.key === Qt.Key_PageUp) {
                        picker.moveMonth(-1)
                        event.accepted = true
                    } else if (event.key === Qt.Key_PageDown) {
                        picker.moveMonth(1)
                        event.accepted = true
                    } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                        picker.pick(picker.year, picker.month, picker.day)
                        event.accepted = true
                    }
                }
                Repeater {
                    model: root.screen.weekdaySymbols
                    delegate: Text {
                        required property string modelData
                        width: 30
                        text: modelData
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        font: HalvicDesignTokens.typography.caption2
                        color: HalvicDesignTokens.textColor.secondary
                    }
                }
                Repeater {
                    model: picker.cells
                    // The delegate reads this file's ids; Qt 6.4's qmllint takes it for a component that
                    // might be created elsewhere, though only this file makes it.
                    // qmllint disable unqualified
                    delegate: AbstractButton {
                        id: cell
                        required property var modelData
                        readonly property bool current: cell.modelData.year === picker.year
                                                        && cell.modelData.month === picker.month
                                                        && cell.modelData.day === picker.day
                        width: 30
                        height: 26
                        focusPolicy: Qt.NoFocus
                        onClicked: picker.pick(cell.modelData.year, cell.modelData.month, cell.modelData.day)
                        background: Rectangle {
                            radius: 4
                            color: cell.current ? HalvicDesignTokens.textColor.accent : "transparent"
                        }
                        contentItem: Text {
                            text: cell.modelData.number
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            font: HalvicDesignTokens.typography.caption
                            color: cell.current ? HalvicDesignTokens.textColor.onAccent
                                                : cell.modelData.inMonth ? HalvicDesignTokens.textColor.primary
                                                                         : HalvicDesignTokens.textColor.tertiary
                        }
                    }
                }
            }
        }
    }
}
