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
        // As wide as its longest entry, within the window; `inset` is what the menu's frame
        // takes of its width around the entries.
        let widest = 0
        let inset = 0
        for (let i = 0; i < menu.count; ++i) {
            // Every entry counts: a closed menu's entries are not visible yet.
            const entry = menu.itemAt(i)
            if (entry !== null) {
                widest = Math.max(widest, entry.implicitWidth)
                inset = Math.max(inset, menu.width - entry.width)
            }
        }
        const room = root.Window.window !== null ? root.Window.window.width - 16 : widest + inset
        menu.width = Math.min(Math.max(200, widest + inset), Math.max(200, room))
        menu.open()
    }

    // Below the button, never over it, and gone while the menu is open.
    PlainToolTip {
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
        // Each submenu's item carries an invitation's title.
        delegate: PlainMenuItem {}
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
                MenuItem {
                    text: qsTr("Add")
                    enabled: !root.screen.addingInvite
                    onTriggered: root.screen.addInvite(submenu.inviteId)
                }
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
                PlainMenuItem {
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
