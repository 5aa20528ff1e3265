pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The seven account colours of the connections panel; the chosen one is ticked.
ColumnLayout {
    id: picker
    objectName: "email.connections.colorPicker"
    property string selectedCode
    signal select(string code)
    width: 132
    spacing: 4
    Repeater {
        model: EmailAccountAccentOptions {}
        delegate: Button {
            id: entry
            required property string code
            required property string name
            required property color color
            objectName: "email.connections.option." + entry.code
            Layout.fillWidth: true
            flat: true
            leftPadding: 8
            rightPadding: 8
            topPadding: 5
            bottomPadding: 5
            Accessible.name: entry.name
            contentItem: RowLayout {
                spacing: 8
                Rectangle {
                    implicitWidth: 18
                    implicitHeight: 18
                    radius: 2
                    color: entry.color
                    border.width: 1
                    border.color: Qt.rgba(0, 0, 0, 0.18)
                }
                Text {
                    Layout.minimumWidth: 52
                    text: entry.name
                    textFormat: Text.PlainText
                    color: HalvicDesignTokens.textColor.primary
                }
                Item { Layout.minimumWidth: 10; Layout.fillWidth: true }
                Text {
                    visible: entry.code === picker.selectedCode
                    text: "\u2713"
                    textFormat: Text.PlainText
                    color: HalvicDesignTokens.urgency.watch
                }
            }
            background: Rectangle {
                radius: 6
                color: entry.code === picker.selectedCode
                       ? Qt.rgba(HalvicDesignTokens.urgency.watch.r, HalvicDesignTokens.urgency.watch.g,
                                 HalvicDesignTokens.urgency.watch.b, 0.12)
                       : "transparent"
            }
            onClicked: picker.select(entry.code)
        }
    }
}
