import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore

// One line of live-refresh status beside the sync button; the text comes from the root view's
// state, and the whole text stays in the tooltip when the line is cut.
RowLayout {
    id: strip
    required property string statusText
    required property bool showsSpinner

    objectName: "email.syncStrip"
    spacing: 5
    Layout.minimumWidth: 46
    Layout.preferredWidth: 108
    Layout.maximumWidth: 132
    Accessible.name: strip.statusText

    BusyIndicator {
        objectName: "email.syncStrip.spinner"
        visible: strip.showsSpinner
        running: strip.showsSpinner
        implicitWidth: 12
        implicitHeight: 12
        padding: 0
    }
    Text {
        id: label
        objectName: "email.syncStrip.text"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignRight
        text: strip.statusText
        textFormat: Text.PlainText
        maximumLineCount: 1
        // A cut line keeps its beginning, which says what the status is about; the tooltip holds
        // the rest.
        elide: Text.ElideRight
        font.family: HalvicDesignTokens.typography.caption2.family
        font.pixelSize: HalvicDesignTokens.typography.caption2.pixelSize
        color: HalvicThemeManager.palette.textSecondary

        HoverHandler { id: hover }
        PlainToolTip {
            objectName: "email.syncStrip.tip"
            visible: hover.hovered && label.text !== ""
            text: label.text
        }
    }
}
