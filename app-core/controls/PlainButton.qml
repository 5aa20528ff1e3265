import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore

// A button whose label may come from mail or the cloud: the label is always plain text, so markup
// in it is shown as written and never loaded. `iconName` puts one of the family's symbols before it.
Button {
    id: control
    property string iconName

    contentItem: RowLayout {
        spacing: control.spacing
        HalvicIcon {
            Layout.alignment: Qt.AlignVCenter
            visible: control.iconName !== ""
            name: control.iconName
            color: control.palette.buttonText
            implicitWidth: 16
            implicitHeight: 16
        }
        Text {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: control.palette.buttonText
            horizontalAlignment: control.iconName === "" ? Text.AlignHCenter : Text.AlignLeft
            elide: Text.ElideRight
        }
    }
}
