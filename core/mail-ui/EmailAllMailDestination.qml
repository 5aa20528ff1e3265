import QtQuick
import Halvic.Email

// The All Mail destination: the screen over the window's workspace, with the compact account
// controls at the end of its action strip when the header bar is hidden.
Item {
    id: screenRoot
    property EmailAppRootView rootState: null
    required property EmailAllMailModel model
    /// The operations history the screen's "Mail operations" opens.
    property EmailMailCommandHistoryViewModel mailCommandHistory: null
    readonly property EmailAllMailView screen: view

    objectName: "email.allMail"

    EmailAllMailView {
        id: view
        anchors.fill: parent
        model: screenRoot.model
        mailCommandHistory: screenRoot.mailCommandHistory
        trailingAccessory: screenRoot.rootState !== null && !screenRoot.rootState.showsRootHeader
                           ? accountControls : null
    }

    // Made in this file's context; Qt 6.4's lint does not resolve ids from inside a component
    // whose root type has required properties.
    Component {
        id: accountControls
        EmailCompactAccountControls {
            rootState: screenRoot.rootState // qmllint disable unqualified
        }
    }
}
