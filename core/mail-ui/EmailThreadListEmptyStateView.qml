import QtQuick
import QtQuick.Controls
import Halvic.AppCore

// Why the thread list is empty, and the one thing the user can do about it.
Item {
    id: root

    required property string symbol
    required property string title
    required property string message
    /// Empty when the panel has no button.
    property string actionLabel: ""
    signal actionTriggered()

    objectName: "mail.list.empty"
    implicitHeight: Math.max(220, content.implicitHeight) + 64
    Accessible.role: Accessible.StaticText
    Accessible.name: root.title + ". " + root.message

    Column {
        id: content
        anchors.centerIn: parent
        width: Math.min(parent.width - 24, 360)
        spacing: 14

        EmailAllMailSymbol {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: root.symbol
            size: 40
            color: HalvicDesignTokens.urgency.calm
        }
        Text {
            objectName: "mail.list.empty.title"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.title
            textFormat: Text.PlainText
            font: HalvicDesignTokens.typography.headline
            color: HalvicDesignTokens.textColor.primary
        }
        Text {
            objectName: "mail.list.empty.message"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.message
            textFormat: Text.PlainText
            font: HalvicDesignTokens.typography.subheadline
            color: HalvicDesignTokens.textColor.secondary
        }
        PlainButton {
            objectName: "mail.list.empty.action"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.actionLabel !== ""
            text: root.actionLabel
            highlighted: true
            font.pixelSize: HalvicDesignTokens.typography.subheadline.pixelSize
            font.weight: Font.DemiBold
            leftPadding: 16
            rightPadding: 16
            topPadding: 8
            bottomPadding: 8
            onClicked: root.actionTriggered()
        }
    }
}
