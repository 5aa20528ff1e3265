import QtQuick
import Halvic.AppCore

// The header of one dated section of the thread list, drawn as its rows' texts are.
Item {
    id: root

    required property string title

    implicitWidth: label.implicitWidth + 42
    implicitHeight: label.implicitHeight + 12

    Text {
        id: label
        x: 30
        y: 8
        width: root.width - 42
        text: root.title
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
        font.weight: Font.DemiBold
        color: HalvicDesignTokens.textColor.secondary
    }
}
