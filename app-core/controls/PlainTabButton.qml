import QtQuick
import QtQuick.Controls
import Halvic.AppCore

// A tab whose title is not a fixed text: plain text, with one of the family's symbols before it
// when `iconName` is set.
TabButton {
    id: control
    property string iconName

    contentItem: Row {
        spacing: 6
        HalvicIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.iconName !== ""
            name: control.iconName
            color: control.palette.buttonText
            implicitWidth: 16
            implicitHeight: 16
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: control.palette.buttonText
            elide: Text.ElideRight
        }
    }
}
