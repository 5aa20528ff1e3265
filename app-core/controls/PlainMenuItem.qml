import QtQuick
import QtQuick.Controls

// A menu item whose text may come from mail, the cloud or the calendar store: drawn as plain text.
// A menu whose submenus carry such titles uses it as its delegate too.
MenuItem {
    id: control
    readonly property real indicatorPadding: control.checkable && control.indicator
                                             ? control.indicator.width + control.spacing : 0
    readonly property real arrowPadding: control.subMenu && control.arrow ? control.arrow.width + control.spacing : 0

    contentItem: Text {
        leftPadding: control.mirrored ? control.arrowPadding : control.indicatorPadding
        rightPadding: control.mirrored ? control.indicatorPadding : control.arrowPadding
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.highlighted ? control.palette.highlightedText : control.palette.windowText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}
