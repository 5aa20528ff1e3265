import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The year view: a card per month with a small calendar whose days with events are tinted; a
// click on a day opens the day view on it.
Flow {
    id: root
    required property EmailCalendarScreen screen
    required property real usableWidth
    // Adaptive columns of at least 220 points.
    readonly property int columnCount: Math.max(1, Math.floor((root.usableWidth + 12) / (220 + 12)))
    readonly property real cardWidth: (root.usableWidth - 12 * (root.columnCount - 1)) / root.columnCount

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
            height: stack.implicitHeight + 20

            ColumnLayout {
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
                GridLayout {
                    Layout.fillWidth: true
                    columns: 7
                    columnSpacing: 3
                    rowSpacing: 3
                    Repeater {
                        model: root.screen.weekdaySymbols
                        delegate: Text {
                            required property string modelData
                            Layout.fillWidth: true
                            Layout.preferredWidth: 10
                            text: modelData.charAt(0)
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            font: HalvicDesignTokens.typography.caption2
                            color: HalvicDesignTokens.textColor.secondary
                        }
                    }
                    Repeater {
                        model: card.month.days
                        delegate: AbstractButton {
                            id: day
                            required property var cell
                            Layout.fillWidth: true
                            Layout.preferredWidth: 10
                            implicitHeight: 22
                            focusPolicy: Qt.TabFocus
                            Accessible.name: day.cell.number
                            onClicked: root.screen.openDay(day.cell.date)
                            background: Rectangle {
                                radius: 4
                                color: day.cell.hasEvents
                                       ? Qt.rgba(HalvicDesignTokens.textColor.accent.r,
                                                 HalvicDesignTokens.textColor.accent.g,
                                                 HalvicDesignTokens.textColor.accent.b, 0.16)
                                       : "transparent"
                                border.width: day.visualFocus ? 1 : 0
                                border.color: HalvicDesignTokens.textColor.accent
                            }
                            contentItem: Text {
                                text: day.cell.number
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                font.family: HalvicDesignTokens.typography.caption2.family
                                font.pixelSize: HalvicDesignTokens.typography.caption2.pixelSize
                                font.weight: day.cell.hasEvents ? Font.DemiBold : Font.Normal
                                color: day.cell.inMonth ? HalvicDesignTokens.textColor.primary
                                                             : HalvicDesignTokens.textColor.tertiary
                            }
                        }
                    }
                }
            }
        }
    }
}
