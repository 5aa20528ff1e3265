import QtQuick
import QtQuick.Controls
import Halvic.Email

// The mailbox items of a menu ("View"): Inbox, Everything, Trash, the shown one checked.
QtObject {
    id: root

    required property Menu menu
    required property EmailAllMailModel model

    readonly property list<QtObject> items: [
        MenuSeparator {},
        MenuItem {
            enabled: false
            text: qsTr("View")
        },
        MenuItem {
            objectName: "mail.view.combinedInbox"
            text: (root.model.mailboxFilter === "combinedInbox" ? "\u2714 " : "") + "Inbox"
            onTriggered: root.model.selectMailbox("combinedInbox")
        },
        MenuItem {
            objectName: "mail.view.all"
            text: (root.model.mailboxFilter === "all" ? "\u2714 " : "") + "Everything"
            onTriggered: root.model.selectMailbox("all")
        },
        MenuItem {
            objectName: "mail.view.trash"
            text: (root.model.mailboxFilter === "trash" ? "\u2714 " : "") + "Trash"
            onTriggered: root.model.selectMailbox("trash")
        }
    ]

    Component.onCompleted: {
        for (let i = 0; i < root.items.length; ++i)
            root.menu.addItem(root.items[i])
    }
}
