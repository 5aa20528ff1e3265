import QtQuick
import Halvic.AppCore
import Halvic.Email

// The year view: a card per month with a small calendar whose days with events are tinted; a
// click on a day opens the day view on it.
// Each month's days are one drawn item rather than an item per day: the year's five hundred
// days as items took longer to make and draw than a visit may. Tab goes from month to month,
// the arrows from day to day (into the next month past a month's last day), Space opens one.
Flow {
    id: root
    required property EmailCalendarScreen screen
    required property real usableWidth
    // Adaptive columns of at least 220 points, in whole pixels so that the months' drawn days
    // land on the pixel grid.
    readonly property int columnCount: Math.max(1, Math.floor((root.usableWidth + 12) / (220 + 12)))
    readonly property real cardWidth: Math.floor((root.usableWidth - 12 * (root.columnCount - 1)) / root.columnCount)
    readonly property color eventTint: Qt.rgba(HalvicDesignTokens.textColor.accent.r,
                                               HalvicDesignTokens.textColor.accent.g,
                                               HalvicDesignTokens.textColor.accent.b, 0.16)

    /// Asks the month that holds `date` to take the keyboard focus on that day.
    signal focusRequested(date date)

    objectName: "calendar.yearGrid"
    spacing: 12

    Repeater {
        model: root.screen.yearMonths
        // The delegate reads this file's ids; Qt 6.4's qmllint takes it for a component that
        // might be created elsewhere, though only this file makes it.
        // qmllint disable unqualified
        delegate: CalendarCard {
            id: card
            required property var month
            width: root.cardWidth
            height: monthDays.y + monthDays.height + 10

            Text {
                id: title
                x: 10
                y: 10
                text: card.month.title
                textFormat: Text.PlainText
                font: HalvicDesignTokens.typography.headline
                color: HalvicDesignTokens.textColor.primary
            }
            CalendarYearMonthGrid {
                id: monthDays
                objectName: "calendar.yearMonth"
                x: 10
                y: title.y + Math.ceil(title.height) + 8
                width: card.width - 20
                height: monthDays.implicitHeight
                days: card.month.days
                weekdaySymbols: root.screen.weekdaySymbols
                font: HalvicDesignTokens.typography.caption2
                headerFont: HalvicDesignTokens.typography.caption2
                textColor: HalvicDesignTokens.textColor.primary
                dimmedTextColor: HalvicDesignTokens.textColor.tertiary
                headerColor: HalvicDesignTokens.textColor.secondary
                eventTint: root.eventTint
                focusColor: HalvicDesignTokens.textColor.accent
                Accessible.role: Accessible.Button
                Accessible.name: monthDays.focusedDayNumber
                Accessible.onPressAction: monthDays.activate()
                onActivated: date => root.screen.openDay(date)
                onLeftGrid: date => root.focusRequested(date)
            }
            Connections {
                target: root
                function onFocusRequested(date: date) {
                    if (monthDays.focusDate(date))
                        monthDays.forceActiveFocus(Qt.TabFocusReason);
                }
            }
        }
    }
}
