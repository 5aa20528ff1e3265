import QtQuick
import QtQuick.Layouts
import Halvic.AppCore

// The selected event, read only: calendar, title, start, location, attendees and notes.
ColumnLayout {
    id: root
    /// The screen's selectedEvent.
    required property var event
    readonly property color tint: root.event.hasColor ? root.event.color : HalvicDesignTokens.textColor.accent

    objectName: "calendar.inspector"
    spacing: 12

    RowLayout {
        spacing: 6
        CalendarSymbol {
            symbol: root.event.isInvitation ? "calendar.badge.clock" : "calendar"
            color: root.tint
        }
        Text {
            Layout.fillWidth: true
            text: root.event.calendarTitle
            textFormat: Text.PlainText
            font.family: HalvicDesignTokens.typography.caption.family
            font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
            font.weight: Font.DemiBold
            color: root.tint
            elide: Text.ElideRight
        }
    }
    Text {
        Layout.fillWidth: true
        text: root.event.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: HalvicDesignTokens.typography.title3
        color: HalvicDesignTokens.textColor.primary
    }
    Text {
        objectName: "calendar.inspector.start"
        text: root.event.startText
        textFormat: Text.PlainText
        font: HalvicDesignTokens.typography.body
        color: HalvicDesignTokens.textColor.secondary
    }
    RowLayout {
        visible: root.event.location !== ""
        spacing: 6
        CalendarSymbol { symbol: "mappin.and.ellipse" }
        Text {
            Layout.fillWidth: true
            text: root.event.location
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: HalvicDesignTokens.typography.body
            color: HalvicDesignTokens.textColor.primary
        }
    }
    Rectangle {
        Layout.fillWidth: true
        visible: root.event.attendees.length > 0
        implicitHeight: 1
        color: HalvicDesignTokens.surface.border
    }
    Text {
        visible: root.event.attendees.length > 0
        text: qsTr("Attendees")
        textFormat: Text.PlainText
        font: HalvicDesignTokens.typography.headline
        color: HalvicDesignTokens.textColor.primary
    }
    Repeater {
        model: root.event.attendees
        delegate: RowLayout {
            id: attendee
            required property var modelData
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: attendee.modelData.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: HalvicDesignTokens.typography.body
                color: HalvicDesignTokens.textColor.primary
            }
            Text {
                text: attendee.modelData.status
                textFormat: Text.PlainText
                font: HalvicDesignTokens.typography.caption
                color: HalvicDesignTokens.textColor.secondary
            }
        }
    }
    Rectangle {
        Layout.fillWidth: true
        visible: root.event.notes !== ""
        implicitHeight: 1
        color: HalvicDesignTokens.surface.border
    }
    Text {
        Layout.fillWidth: true
        visible: root.event.notes !== ""
        text: root.event.notes
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: HalvicDesignTokens.typography.footnote
        color: HalvicDesignTokens.textColor.secondary
    }
}
