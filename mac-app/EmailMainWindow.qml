import QtQuick
import QtQuick.Controls
import Halvic.Email

ApplicationWindow {
    id: window
    objectName: "main"
    title: "halvic email"
    width: 1200
    height: 780
    visible: true

    EmailRootView {
        anchors.fill: parent
    }
}
