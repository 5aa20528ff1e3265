import QtQuick
import QtQuick.Controls
import Halvic.AppCore
import Halvic.Email

// A status message: plain text, or, when it is about lapsed provider access, a button that
// takes the user to where accounts are reconnected. The message is always plain text.
Item {
    id: root

    property string message
    /// The hint the workspace decided for the message; null shows plain text.
    property var issue: null
    /// A reconnect is under way: the link shows but does nothing.
    property bool reconnecting: false
    property font font
    property color plainForeground
    property color linkForeground
    property int lineLimit: 0
    signal activated()

    readonly property string displayedText: EmailReconnectText.displayedText(root.message)

    implicitWidth: root.issue ? link.implicitWidth : plain.implicitWidth
    implicitHeight: root.issue ? link.implicitHeight : plain.implicitHeight

    Text {
        id: plain
        objectName: "reconnect.plain"
        visible: !root.issue
        width: root.width
        text: root.displayedText
        textFormat: Text.PlainText
        font: root.font
        color: root.plainForeground
        wrapMode: Text.Wrap
        maximumLineCount: root.lineLimit > 0 ? root.lineLimit : 2147483647
        elide: root.lineLimit > 0 ? Text.ElideRight : Text.ElideNone
    }

    Button {
        id: link
        objectName: "reconnect.link"
        visible: !!root.issue
        width: root.width
        flat: true
        padding: 0
        enabled: !root.reconnecting
        Accessible.name: root.issue ? root.issue.accessibilityLabel : ""
        PlainToolTip {
            visible: link.hovered && !!root.issue
            text: root.issue ? root.issue.actionTitle : ""
        }
        contentItem: Text {
            text: root.displayedText
            textFormat: Text.PlainText
            font.family: root.font.family
            font.pixelSize: root.font.pixelSize > 0 ? root.font.pixelSize : 13
            font.underline: true
            color: root.linkForeground
            wrapMode: Text.Wrap
            maximumLineCount: root.lineLimit > 0 ? root.lineLimit : 2147483647
            elide: root.lineLimit > 0 ? Text.ElideRight : Text.ElideNone
        }
        background: Item {}
        onClicked: root.activated()
    }
}
