import QtQuick
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The inspector column with neither a draft nor a selected event: the invitations still waiting.
ColumnLayout {
    id: root
    required property EmailCalendarScreen screen

    objectName: "calendar.pendingPanel"
    spacing: 12

    RowLayout {
        spacing: 6
        CalendarSymbol { symbol: "tray"; size: 16 }
        Text {
            text: qsTr("Pending")
            textFormat: Text.PlainText
            font: HalvicDesignTokens.typography.headline
            color: HalvicDesignTokens.textColor.primary
        }
    }
    Text {
        visible: invites.count === 0
        text: qsTr("No pending invitations")
        textFormat: Text.PlainText
        font: HalvicDesignTokens.typography.caption
        color: HalvicDesignTokens.textColor.secondary
    }
    Repeater {
        id: invites
        model: root.screen.pendingInvites
        // The delegate reads this file's ids; Qt 6.4's qmllint takes it for a component that
        // might be created elsewhere, though only this file makes it.
        // qmllint disable unqualified
        delegate: PendingInviteRow {
            Layout.fillWidth: true
            screen: root.screen
        }
    }
}
