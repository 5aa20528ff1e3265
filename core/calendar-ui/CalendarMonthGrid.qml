import QtQuick
import Halvic.AppCore
import Halvic.Email

// The month view: weekday initials over whole weeks of day cells, each with its day number, up to
// three events and a count of the rest.
Grid {
    id: root
    required property EmailCalendarScreen screen
    required property real usableWidth
    readonly property int columnWidth: root.screen.monthColumnWidth(root.usableWidth)
    // What a cell's block without an event shows (nothing: it is hidden).
    readonly property var blankEvent: ({ id: "", title: "", timeText: "", location: "", hasColor: false,
                                         color: "transparent", isInvitation: false, isAllDay: false })

    objectName: "calendar.monthGrid"
    columns: 7
    columnSpacing: 8
    rowSpacing: 8

    Repeater {
        model: root.screen.weekdaySymbols
        // The delegate reads this file's ids; Qt 6.4's qmllint takes it for a component that
        // might be created elsewhere, though only this file makes it.
        // qmllint disable unqualified
        delegate: Text {
            required property string modelData
            width: root.columnWidth
            text: modelData
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            font.family: HalvicDesignTokens.typography.caption.family
            font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
            font.weight: Font.DemiBold
            color: HalvicDesignTokens.textColor.secondary
        }
    }
    Repeater {
        model: root.screen.monthDays
        delegate: Item {
            id: cell
            required property string dayNumber
            required property bool inVisibleMonth
            required property bool isToday
            /// The first three events; a cell keeps three blocks and hides those it has no event
            /// for, so that moving a month only refills blocks and never makes or removes them.
            required property var cellEvents
            required property string overflowText

            width: root.columnWidth
            height: Math.max(146, stack.implicitHeight + 14)

            CalendarCard {
                anchors.fill: parent
                opacity: cell.inVisibleMonth ? 1 : 0.55
                border.width: 0
            }
            Column {
                id: stack
                x: 7
                y: 7
                width: parent.width - 14
                spacing: 5
                opacity: cell.inVisibleMonth ? 1 : 0.55
                Rectangle {
                    implicitWidth: Math.max(number.implicitWidth, number.implicitHeight)
                    implicitHeight: number.implicitHeight
                    radius: height / 2
                    color: cell.isToday ? Qt.rgba(HalvicDesignTokens.textColor.accent.r,
                                                  HalvicDesignTokens.textColor.accent.g,
                                                  HalvicDesignTokens.textColor.accent.b, 0.18)
                                        : "transparent"
                    Text {
                        id: number
                        objectName: "calendar.dayNumber"
                        anchors.centerIn: parent
                        padding: 4
                        text: cell.dayNumber
                        textFormat: Text.PlainText
                        font.family: HalvicDesignTokens.typography.caption.family
                        font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
                        font.bold: cell.isToday
                        color: cell.inVisibleMonth ? HalvicDesignTokens.textColor.primary
                                                   : HalvicDesignTokens.textColor.tertiary
                    }
                }
                Repeater {
                    model: 3
                    delegate: CalendarEventBlock {
                        id: block
                        required property int index
                        width: stack.width
                        visible: block.index < cell.cellEvents.length
                        event: block.visible ? cell.cellEvents[block.index] : root.blankEvent
                        onClicked: root.screen.select(block.event.id)
                    }
                }
                Text {
                    visible: cell.overflowText !== ""
                    text: cell.overflowText
                    textFormat: Text.PlainText
                    font: HalvicDesignTokens.typography.caption2
                    color: HalvicDesignTokens.textColor.secondary
                }
            }
            // The outline stays at full strength over a dimmed cell of a neighbouring month.
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: HalvicDesignTokens.surface.border
            }
        }
    }
}
