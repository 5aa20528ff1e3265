import QtQuick
import Halvic.Email

// All Mail until its screen is placed: the compact account controls where its toolbar ends.
Item {
    id: placeholder
    property EmailAppRootView rootState: null

    objectName: "email.allMail.placeholder"

    EmailCompactAccountControls {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        visible: placeholder.rootState !== null && !placeholder.rootState.showsRootHeader
        rootState: placeholder.rootState
    }
}
