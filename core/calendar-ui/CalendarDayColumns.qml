import QtQuick
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The day and week views: one card per day with its all-day lines and its events one below the
// other, in the order of the model's visible events.
Row {
    id: root
    required property EmailCalendarScreen screen
    /// The screen's days for this view, the day's or the week's.
    required property var days
    /// The grid area's usable width.
    required property real usableWidth
    readonly property int columnWidth: columns.count === 1 ? Math.max(80, root.usableWidth)
                                                           : root.screen.dayColumnWidth(columns.count, root.usableWidth)
    // A column too narrow for the widest weekday the titles begin with ("Wednesday," in English)
    // titles every day with the short weekday: no name runs into its card's edge, and the days
    // of a week read alike.
    readonly property bool shortTitles: {
        let widest = 0;
        for (const word of root.screen.weekdayTitleWords)
            widest = Math.max(widest, titleMetrics.advanceWidth(word));
        return widest > root.columnWidth - 20;
    }

    objectName: "calendar.dayColumns"
    spacing: 10

    FontMetrics {
        id: titleMetrics
        font: HalvicDesignTokens.typography.headline
    }

    Repeater {
        id: columns
        model: root.days
        // The delegate reads this file's ids; Qt 6.4's qmllint takes it for a component that
        // might be created elsewhere, though only this file makes it.
        // qmllint disable unqualified
        delegate: CalendarCard {
            id: column
            required property string title
            required property string shortTitle
            required property var allDayEventList
            required property var timedEventList

            width: root.columnWidth
            height: Math.max(380, stack.implicitHeight + 20)

            ColumnLayout {
                id: stack
                // The narrowest columns give their text the card's margins but a few points.
                x: root.columnWidth < 70 ? 4 : 10
                y: 10
                width: parent.width - 2 * stack.x
                spacing: 8
                Text {
                    objectName: "calendar.dayTitle"
                    Layout.fillWidth: true
                    text: root.shortTitles ? column.shortTitle : column.title
                    textFormat: Text.PlainText
                    // The narrowest week columns (the smallest window's, beside the inspector) set
                    // the title a size smaller, so that a two-digit day stays inside its card.
                    font.family: HalvicDesignTokens.typography.headline.family
                    font.weight: HalvicDesignTokens.typography.headline.weight
                    font.pixelSize: root.columnWidth < 70 ? HalvicDesignTokens.typography.caption.pixelSize
                                                          : HalvicDesignTokens.typography.headline.pixelSize
                    // A narrow week column puts the date under the weekday rather than cutting it.
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: HalvicDesignTokens.textColor.primary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    visible: column.allDayEventList.count > 0
                    spacing: 4
                    Text {
                        text: qsTr("All day")
                        textFormat: Text.PlainText
                        font.family: HalvicDesignTokens.typography.caption2.family
                        font.pixelSize: HalvicDesignTokens.typography.caption2.pixelSize
                        font.weight: Font.DemiBold
                        color: HalvicDesignTokens.textColor.secondary
                    }
                    Repeater {
                        model: column.allDayEventList
                        delegate: CalendarAllDayEventLine {
                            id: line
                            Layout.fillWidth: true
                            onClicked: root.screen.select(line.event.id)
                        }
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    visible: column.allDayEventList.count > 0 && column.timedEventList.count > 0
                    implicitHeight: 1
                    color: HalvicDesignTokens.surface.border
                }
                Repeater {
                    model: column.timedEventList
                    delegate: CalendarEventBlock {
                        id: block
                        Layout.fillWidth: true
                        onClicked: root.screen.select(block.event.id)
                    }
                }
                Text {
                    Layout.fillWidth: true
                    Layout.minimumHeight: 80
                    visible: column.allDayEventList.count === 0 && column.timedEventList.count === 0
                    text: qsTr("No events")
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font: HalvicDesignTokens.typography.caption
                    color: HalvicDesignTokens.textColor.secondary
                    verticalAlignment: Text.AlignTop
                }
            }
        }
    }
}
