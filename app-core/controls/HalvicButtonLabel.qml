import QtQuick
import Halvic.AppCore

// The label of the theme's button: one of the family's symbols, when named, before plain text.
// Its natural size is the whole text's, never the width it is given: tying the two makes the
// button as wide as a label it has already cut, and it settles at nothing. Given less, the text
// ends in an ellipsis.
Item {
    id: content
    property string caption
    property string iconName
    property font font
    property color color

    implicitWidth: (symbol.visible ? symbol.implicitWidth + row.spacing : 0) + label.implicitWidth
    implicitHeight: Math.max(symbol.visible ? symbol.implicitHeight : 0, label.implicitHeight)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        HalvicIcon {
            id: symbol
            anchors.verticalCenter: parent.verticalCenter
            visible: content.iconName !== ""
            name: content.iconName
            color: content.color
            implicitWidth: 16
            implicitHeight: 16
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, Math.min(implicitWidth, content.width - (symbol.visible ? symbol.implicitWidth + row.spacing : 0)))
            text: content.caption
            textFormat: Text.PlainText
            font: content.font
            color: content.color
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }
    }
}
