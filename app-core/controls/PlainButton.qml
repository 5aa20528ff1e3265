import QtQuick
import QtQuick.Controls
import Halvic.AppCore

// A button whose label may come from mail or the cloud: the label is always plain text, so markup
// in it is shown as written and never loaded. `iconName` puts one of the family's symbols before it.
Button {
    id: control
    property string iconName

    contentItem: Row {
        spacing: control.spacing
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
            width: Math.min(implicitWidth,
                            control.availableWidth - (control.iconName !== "" ? 16 + control.spacing : 0))
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: control.palette.buttonText
            elide: Text.ElideRight
        }
    }
}
