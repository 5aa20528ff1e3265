import QtQuick
import QtQuick.Controls

// A tool tip whose text may come from mail, the cloud or the calendar store. The attached
// ToolTip draws its text as styled text and cannot be told otherwise; this one is plain. Declared
// inside the item it explains, with `visible` bound to that item's hover.
ToolTip {
    id: control
    delay: 600

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        wrapMode: Text.Wrap
        color: control.palette.toolTipText
    }
}
