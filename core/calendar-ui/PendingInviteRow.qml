import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// One pending invitation with Add, the three replies and Dismiss. Replies cannot be sent yet, so
// their buttons are disabled and say why.
CalendarCard {
    id: root
    required property EmailCalendarScreen screen
    required property string inviteId
    required property string title
    required property string startText

    implicitHeight: stack.implicitHeight + 16

    ColumnLayout {
        id: stack
        x: 8
        y: 8
        width: parent.width - 16
        spacing: 7
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            CalendarSymbol { symbol: "calendar.badge.clock" }
            Text {
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                font.family: HalvicDesignTokens.typography.subheadline.family
                font.pixelSize: HalvicDesignTokens.typography.subheadline.pixelSize
                font.weight: Font.DemiBold
                maximumLineCount: 2
                wrapMode: Text.WordWrap
                elide: Text.ElideRight
                color: HalvicDesignTokens.textColor.primary
            }
        }
        Text {
            text: root.startText
            textFormat: Text.PlainText
            font: HalvicDesignTokens.typography.caption
            color: HalvicDesignTokens.textColor.secondary
        }
        Flow {
            Layout.fillWidth: true
            spacing: 6
            HalvicButton {
                objectName: "calendar.invite.add." + root.inviteId
                text: qsTr("Add")
                enabled: !root.screen.addingInvite
                onClicked: root.screen.addInvite(root.inviteId)
            }
            Repeater {
                model: [{ text: qsTr("Accept"), action: "accept" },
                        { text: qsTr("Tentative"), action: "tentative" },
                        { text: qsTr("Decline"), action: "decline" }]
                // The delegate reads this file's ids; Qt 6.4's qmllint takes it for a component that
                // might be created elsewhere, though only this file makes it.
                // qmllint disable unqualified
                delegate: PlainButton {
                    id: reply
                    required property var modelData
                    objectName: "calendar.invite." + reply.modelData.action + "." + root.inviteId
                    text: reply.modelData.text
                    enabled: root.screen.repliesAvailable
                    onClicked: root.screen.respond(root.inviteId, reply.modelData.action)
                    // A disabled button gets no hover of its own: the hint is the row's.
                    PlainToolTip {
                        text: root.screen.replyUnavailableReason
                    }
                }
            }
            HalvicButton {
                objectName: "calendar.invite.dismiss." + root.inviteId
                text: qsTr("Dismiss")
                onClicked: root.screen.dismissInvite(root.inviteId)
            }
        }
        Text {
            objectName: "calendar.invite.replyReason"
            Layout.fillWidth: true
            visible: !root.screen.repliesAvailable
            text: root.screen.replyUnavailableReason
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: HalvicDesignTokens.typography.caption2
            color: HalvicDesignTokens.textColor.tertiary
        }
    }
}
