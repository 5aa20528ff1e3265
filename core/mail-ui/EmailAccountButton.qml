import QtQuick
import QtQuick.Controls
import Halvic.AppCore
import Halvic.Email

// The signed-in account: the user's initial in a circle; its menu names the account and signs out.
AbstractButton {
    id: button
    property real size: 36
    property EmailCloudSessionModel session: EmailCloudSessionModel {}

    objectName: "email.accountButton"
    implicitWidth: button.size
    implicitHeight: button.size
    hoverEnabled: true
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: "Manage Halvic account"
    ToolTip.visible: button.hovered
    ToolTip.text: "Manage Halvic account"
    ToolTip.delay: 600
    onClicked: menu.popup(button, 0, button.height)

    contentItem: Text {
        text: button.session.signedInLabel.length > 0 ? button.session.signedInLabel.charAt(0).toUpperCase() : "?"
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: button.size * 0.42
        font.weight: Font.DemiBold
        color: HalvicThemeManager.palette.onAccent
    }
    background: Rectangle {
        radius: width / 2
        color: HalvicThemeManager.palette.accent
        opacity: button.down ? 0.8 : 1
        HalvicFocusRing {
            shown: button.visualFocus
            innerRadius: button.size / 2
        }
    }

    Menu {
        id: menu
        // The items are made the first time the menu opens: the window's first frame does not
        // wait for a menu it does not show.
        onAboutToShow: {
            if (menu.count > 0)
                return
            menu.addItem(accountLabel.createObject(menu.contentItem))
            menu.addItem(separator.createObject(menu.contentItem))
            menu.addItem(signOut.createObject(menu.contentItem))
        }

        // The items below read this file's button; the linter of Qt 6.4 takes a component for one
        // that might be made elsewhere and reports the id as unqualified. They are only made
        // here, where it resolves.
        // qmllint disable unqualified
        Component {
            id: accountLabel
            MenuItem {
                id: labelItem
                objectName: "email.accountButton.label"
                enabled: false
                readonly property string label: button.session.organizationName.length > 0
                    ? button.session.signedInLabel + " (" + button.session.organizationName + ")"
                    : button.session.signedInLabel
                // Its text is drawn below, plain; the item itself is named by it.
                Accessible.name: labelItem.label
                contentItem: Text {
                    text: labelItem.label
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    color: HalvicThemeManager.palette.textSecondary
                }
            }
        }
        Component {
            id: separator
            MenuSeparator {}
        }
        Component {
            id: signOut
            MenuItem {
                objectName: "email.accountButton.signOut"
                text: qsTr("Sign Out")
                enabled: !button.session.signingOut
                onTriggered: button.session.signOut()
            }
        }
        // qmllint enable unqualified
    }
}
