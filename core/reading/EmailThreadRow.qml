pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore

// One row of the thread list: unread dot, flag and reply or forward arrow beside three lines
// (sender and date, subject and account, preview and paperclip). It reads the roles of the
// thread row list model and draws nothing else; selection and clicks belong to the list.
Item {
    id: root

    required property string senderLine
    required property string subject
    required property string preview
    required property string dateLabel
    required property string accountIndicator
    required property color accountColor
    required property bool isUnread
    required property bool isFlagged
    required property string lastUserAction
    required property int attachmentCount
    required property string attachmentText
    required property string helpText
    required property string accessibleLabel
    property bool isSelected: false
    property bool showsAccountIndicator: false

    implicitHeight: Math.max(72, lines.implicitHeight + 16)
    implicitWidth: 320

    Accessible.role: Accessible.ListItem
    Accessible.name: root.accessibleLabel

    HoverHandler {
        id: rowHover
    }
    // The tip holds the sender and the subject as the mail wrote them, so it is a plain one; a
    // pop-up in every row would cost the list, so it is made only while the pointer is on the row.
    Loader {
        anchors.fill: parent
        active: rowHover.hovered && root.helpText !== ""
        sourceComponent: Item {
            PlainToolTip {
                objectName: "row.tip"
                visible: true
                delay: 800
                text: root.helpText
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 8

        Column {
            objectName: "row.markers"
            Layout.preferredWidth: 10
            Layout.alignment: Qt.AlignTop
            topPadding: 3
            spacing: 4

            Rectangle {
                objectName: "row.unreadDot"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 7
                height: 7
                radius: 3.5
                // A read row keeps the dot's place so its other markers line up.
                color: root.isUnread ? HalvicDesignTokens.textColor.accent : "transparent"
            }
            Text {
                objectName: "row.flag"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.isFlagged
                text: "\u2691"
                textFormat: Text.PlainText
                font.pixelSize: 9
                color: HalvicDesignTokens.textColor.warning
            }
            Text {
                objectName: "row.lastAction"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.lastUserAction !== ""
                text: root.lastUserAction === "forwarded" ? "\u21AA" : "\u21A9"
                textFormat: Text.PlainText
                font.pixelSize: 9
                font.weight: Font.DemiBold
                color: HalvicDesignTokens.textColor.secondary
            }
        }

        ColumnLayout {
            id: lines
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    objectName: "row.sender"
                    Layout.fillWidth: true
                    text: root.senderLine
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 13
                    font.weight: root.isUnread ? Font.Bold : Font.Medium
                    color: HalvicDesignTokens.textColor.primary
                }
                Text {
                    text: root.dateLabel
                    textFormat: Text.PlainText
                    font: HalvicDesignTokens.typography.caption
                    color: HalvicDesignTokens.textColor.secondary
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    Layout.fillWidth: true
                    text: root.subject
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 13
                    color: HalvicDesignTokens.textColor.primary
                }
                Row {
                    objectName: "row.account"
                    visible: root.showsAccountIndicator
                    Layout.maximumWidth: 130
                    spacing: 4
                    Accessible.ignored: true
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 3
                        height: 9
                        radius: 2
                        color: root.accountColor
                    }
                    Text {
                        width: Math.min(implicitWidth, 130 - 7)
                        text: root.accountIndicator
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font: HalvicDesignTokens.typography.caption2
                        color: HalvicDesignTokens.textColor.tertiary
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    Layout.fillWidth: true
                    text: root.preview
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: HalvicDesignTokens.typography.caption
                    color: HalvicDesignTokens.textColor.secondary
                }
                Text {
                    objectName: "row.paperclip"
                    visible: root.attachmentCount >= 1
                    text: "\uD83D\uDCCE"
                    textFormat: Text.PlainText
                    font: HalvicDesignTokens.typography.caption
                    color: HalvicDesignTokens.textColor.secondary
                    HoverHandler {
                        id: clipHover
                    }
                    Loader {
                        anchors.fill: parent
                        active: clipHover.hovered
                        sourceComponent: Item {
                            PlainToolTip {
                                visible: true
                                text: root.attachmentText
                            }
                        }
                    }
                }
            }
        }
    }
}
