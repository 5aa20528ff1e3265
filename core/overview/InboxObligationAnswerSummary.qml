import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore

// A recorded answer in a group that starts collapsed.
ColumnLayout {
    id: summary
    property string title
    property string prompt
    property var lines: []
    property bool expanded: false
    spacing: 4

    PlainButton {
        flat: true
        text: summary.title
        iconName: summary.expanded ? "chevron-down" : "chevron-right"
        Accessible.description: summary.expanded ? qsTr("Expanded") : qsTr("Collapsed")
        onClicked: summary.expanded = !summary.expanded
    }
    InboxPlainText {
        Layout.fillWidth: true
        visible: summary.expanded
        text: summary.prompt
    }
    Repeater {
        model: summary.expanded ? summary.lines : []
        delegate: InboxPlainText {
            required property string modelData
            Layout.fillWidth: true
            text: modelData
        }
    }
}
