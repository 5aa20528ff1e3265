import QtQuick
import Halvic.Email

// The All Mail destination: the screen over the window's workspace, with the compact account
// controls at the end of its action strip when the header bar is hidden.
Item {
    id: destination
    property EmailAppRootView rootState: null
    required property EmailAllMailModel model
    readonly property EmailAllMailView screen: view

    objectName: "email.allMail"

    EmailAllMailView {
        id: view
        anchors.fill: parent
        model: destination.model
        trailingAccessory: destination.rootState !== null && !destination.rootState.showsRootHeader
                           ? accountControls : null
    }

    Component {
        id: accountControls
        EmailCompactAccountControls {
            rootState: destination.rootState
        }
    }
}
