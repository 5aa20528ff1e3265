import QtQuick
import QtQuick.Controls
import Halvic.AppCore
import Halvic.Email

// The toolbar's pending invitations: one submenu per invitation with the panel's five actions.
HalvicButton {
    id: root
    required property EmailCalendarScreen screen

    objectName: "calendar.pendingMenu"
    text: "\u2709 " + root.screen.pendingMenuTitle
    Accessible.name: qsTr("Pending invitations")
    onClicked: {
        // As wide as its longest entry, within the window.
        let widest = 0
        for (let i = 0; i < menu.count; ++i) {
            const entry = menu.itemAt(i)
            if (entry !== null && entry.visible)
                widest = Math.max(widest, entry.implicitWidth)
        }
        menu.width = Math.min(Math.max(200, widest + menu.leftPadding + menu.rightPadding),
                              Math.max(200, root.Window.width - 16))
        menu.open()
    }

    // Below the button, never over it, and gone while the menu is open.
    ToolTip {
        objectName: root.objectName + ".tip"
        parent: root
        x: 0
        y: root.height + 4
        delay: 600
        visible: root.hovered && !menu.visible
        // A title cut short in a narrow window shows whole here.
        text: root.implicitWidth > root.width + 0.5 ? qsTr("Pending invitations") + ": " + root.screen.pendingMenuTitle : qsTr("Pending invitations")
    }

    Menu {
        id: menu
        objectName: "calendar.pendingMenu.menu"
        y: root.height
        MenuItem {
            id: empty
            text: qsTr("No pending invitations")
            enabled: false
            visible: invites.count === 0
            height: empty.visible ? empty.implicitHeight : 0
        }
        Instantiator {
            id: invites
            model: root.screen.pendingInvites
            // The delegate reads this file's ids; Qt 6.4's qmllint takes it for a component that
            // might be created elsewhere, though only this file makes it.
            // qmllint disable unqualified
            delegate: Menu {
                id: submenu
                required property string inviteId
                required property var model
                title: submenu.model.title
                MenuItem { text: qsTr("Add"); onTriggered: root.screen.addInvite(submenu.inviteId) }
                MenuItem {
                    text: qsTr("Accept")
                    enabled: root.screen.repliesAvailable
                    onTriggered: root.screen.respond(submenu.inviteId, "accept")
                }
                MenuItem {
                    text: qsTr("Tentative")
                    enabled: root.screen.repliesAvailable
                    onTriggered: root.screen.respond(submenu.inviteId, "tentative")
                }
                MenuItem {
                    text: qsTr("Decline")
                    enabled: root.screen.repliesAvailable
                    onTriggered: root.screen.respond(submenu.inviteId, "decline")
                }
                MenuItem {
                    text: root.screen.replyUnavailableReason
                    enabled: false
                    visible: !root.screen.repliesAvailable
                }
                MenuItem { text: qsTr("Dismiss"); onTriggered: root.screen.dismissInvite(submenu.inviteId) }
            }
            onObjectAdded: function(index, object) { menu.insertMenu(index + 1, object) }
            onObjectRemoved: function(index, object) { menu.removeMenu(object) }
        }
    }
}
