import QtQuick
import QtQuick.Controls

// The content of the main window. The mail screens take this place as they are built.
Pane {
    id: root
    objectName: "email.root"

    Label {
        objectName: "email.root.placeholder"
        anchors.centerIn: parent
        text: qsTr("halvic email")
        font.pixelSize: 24
    }
}
