import QtQuick
import Halvic.AppCore
import Halvic.Email

// The year view: a card per month with a small calendar whose days with events are tinted; a
// click on a day opens the day view on it.
// A year holds some five hundred days, so each is a light item of its own that Tab reaches and
// Space opens, in a grid of fixed cells, rather than a control in a layout.
Flow {
    id: root
    required property EmailCalendarScreen screen
    required property real usableWidth
    // Adaptive columns of at least 220 points.
    readonly property int columnCount: Math.max(1, Math.floor((root.usableWidth + 12) / (220 + 12)))
    readonly property real cardWidth: (root.usableWidth - 12 * (root.columnCount - 1)) / root.columnCount
    readonly property color eventTint: Qt.rgba(HalvicDesignTokens.textColor.accent.r,
                                               HalvicDesignTokens.textColor.accent.g,
                                               HalvicDesignTokens.textColor.accent.b, 0.16)
    // A day's two faces, made once for the year rather than a weight written into each day's font.
    readonly property font dayFont: Qt.font({ family: HalvicDesignTokens.typography.caption2.family,
                                              pixelSize: HalvicDesignTokens.typography.caption2.pixelSize,
                                              weight: Font.Normal })
    readonly property font eventDayFont: Qt.font({ family: HalvicDesignTokens.typography.caption2.family,
                                                   pixelSize: HalvicDesignTokens.typography.caption2.pixelSize,
                                                   weight: Font.DemiBold })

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
            readonly property real cellWidth: (card.width - 20 - 6 * 3) / 7
            width: root.cardWidth
            height: stack.implicitHeight + 20

            Column {
                id: stack
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 8
                Text {
                    text: card.month.title
                    textFormat: Text.PlainText
                    font: HalvicDesignTokens.typography.headline
                    color: HalvicDesignTokens.textColor.primary
                }
                Grid {
                    id: days
                    columns: 7
                    columnSpacing: 3
                    rowSpacing: 3
                    Repeater {
                        model: root.screen.weekdaySymbols
                        delegate: Text {
                            required property string modelData
                            width: card.cellWidth
                            text: modelData.charAt(0)
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            font: HalvicDesignTokens.typography.caption2
                            color: HalvicDesignTokens.textColor.secondary
                        }
                    }
                    Repeater {
                        model: card.month.days
                        delegate: Rectangle {
                            id: day
                            // Each value is a role of its own: a visit that tints a month's days
                            // changes only hasEvents, and only the two bindings that read it run.
                            required property date date
                            required property string number
                            required property bool inMonth
                            required property bool hasEvents
                            objectName: "calendar.yearDay"
                            width: card.cellWidth
                            height: 22
                            radius: 4
                            color: day.hasEvents ? root.eventTint : "transparent"
                            border.width: day.activeFocus ? 1 : 0
                            border.color: HalvicDesignTokens.textColor.accent
                            activeFocusOnTab: true
                            Accessible.role: Accessible.Button
                            Accessible.name: day.number
                            Accessible.onPressAction: root.screen.openDay(day.date)
                            Keys.onSpacePressed: root.screen.openDay(day.date)
                            Text {
                                anchors.fill: parent
                                text: day.number
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                font: day.hasEvents ? root.eventDayFont : root.dayFont
                                color: day.inMonth ? HalvicDesignTokens.textColor.primary
                                                   : HalvicDesignTokens.textColor.tertiary
                            }
                        }
                    }
                }
            }
            // One area over the month's days, not one per day: a click opens the day under it.
            MouseArea {
                x: stack.x + days.x
                y: stack.y + days.y
                width: days.width
                height: days.height
                onClicked: mouse => {
                    const day = days.childAt(mouse.x, mouse.y);
                    if (day && day.objectName === "calendar.yearDay")
                        root.screen.openDay(day.date);
                }
            }
        }
    }
}
