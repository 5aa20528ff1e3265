import QtQuick
import QtQuick.Controls
import Halvic.AppCore
import Halvic.Email

// The account-scope items of a menu, without a menu of their own, so that the root's account
// menu can carry the same items: "All Accounts", one item per connected account, "Email Accounts…".
QtObject {
    id: root

    required property Menu menu
    required property EmailAllMailModel model
    /// Where in the menu the first item goes.
    property int firstIndex: 0

    readonly property list<QtObject> fixed: [
        MenuItem {
            objectName: "mail.scope.all"
            text: (root.model.allAccountsInScope ? "\u2714 " : "") + qsTr("All Accounts")
            onTriggered: root.model.showAllAccounts()
        },
        MenuSeparator {},
        MenuItem {
            objectName: "mail.scope.none"
            enabled: false
            text: qsTr("No connected accounts")
        },
        MenuSeparator {},
        MenuItem {
            objectName: "mail.scope.settings"
            text: qsTr("Email Accounts\u2026")
            onTriggered: root.model.openSettings()
        }
    ]

    // The delegate reads this file's root, which qmllint 6.4 reports as unqualified inside a
    // delegate; it is only ever created by this instantiator, where root resolves.
    // qmllint disable unqualified
    readonly property Instantiator accounts: Instantiator {
        model: root.model.connectedAccountIDs
        delegate: PlainMenuItem {
            required property string modelData
            objectName: "mail.scope.account"
            // "All Accounts" alone carries the tick while every account is shown.
            text: (!root.model.allAccountsInScope && root.model.isAccountInInboxScope(modelData) ? "\u2714 " : "\u25CB ")
                  + root.model.accountMenuTitle(modelData)
            onTriggered: root.model.toggleInboxAccountScope(modelData)
        }
        onObjectAdded: (index, object) => root.menu.insertItem(root.firstIndex + 2 + index, object)
        onObjectRemoved: (index, object) => root.menu.removeItem(object)
    }

    Component.onCompleted: {
        for (let i = 0; i < root.fixed.length; ++i)
            root.menu.insertItem(root.firstIndex + i, root.fixed[i])
        root.fixed[2].visible = Qt.binding(() => root.model.connectedAccountIDs.length === 0)
        root.fixed[2].height = Qt.binding(() => root.fixed[2].visible ? root.fixed[2].implicitHeight : 0)
    }
}
