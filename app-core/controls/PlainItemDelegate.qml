import QtQuick
import QtQuick.Controls

// A list or pop-up row whose text comes from outside (a calendar's title): plain text.
ItemDelegate {
    id: control

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.highlighted ? control.palette.highlightedText : control.palette.text
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}
