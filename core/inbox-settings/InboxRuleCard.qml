import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// One view or focus of the rules tab: name, owner and revision, prompt, lifecycle chip, and
// its actions.
BorderedInfoCard {
    id: root
    required property string name
    required property string detail
    required property string owner
    required property string chipText
    required property string chipColor
    required property bool isUserManaged
    signal editRequested()
    /// `state` is "active", "paused", "completed" or "expired".
    signal lifecycleRequested(string state)
    signal handBackRequested()

    Layout.fillWidth: true
    implicitHeight: body.implicitHeight + 28
    accent: HalvicDesignTokens.textColor[root.chipColor]

    ColumnLayout {
        id: body
        width: parent.width
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            InboxSettingsLabel {
                Layout.fillWidth: true
                text: root.name
                textStyle: "headline"
            }
            InboxSettingsLabel {
                text: root.owner
                textStyle: "caption2"
                font.bold: true
                tone: "secondary"
                wrapMode: Text.NoWrap
            }
        }
        InboxSettingsLabel {
            Layout.fillWidth: true
            text: root.detail
            tone: "secondary"
            maximumLineCount: 4
            elide: Text.ElideRight
        }
        RowLayout {
            InboxStatusChip {
                text: root.chipText
                tint: HalvicDesignTokens.textColor[root.chipColor]
            }
            HalvicButton {
                objectName: root.objectName + ".edit"
                text: qsTr("Edit")
                onClicked: root.editRequested()
            }
            HalvicButton {
                id: lifecycleButton
                objectName: root.objectName + ".lifecycle"
                text: qsTr("Lifecycle")
                onClicked: lifecycleMenu.open()
                Menu {
                    id: lifecycleMenu
                    y: lifecycleButton.height
                    MenuItem { text: qsTr("Activate"); onTriggered: root.lifecycleRequested("active") }
                    MenuItem { text: qsTr("Pause"); onTriggered: root.lifecycleRequested("paused") }
                    MenuItem { text: qsTr("Complete"); onTriggered: root.lifecycleRequested("completed") }
                    MenuItem { text: qsTr("Expire"); onTriggered: root.lifecycleRequested("expired") }
                }
            }
            HalvicButton {
                objectName: root.objectName + ".handBack"
                visible: root.isUserManaged
                text: qsTr("Let Zovo manage")
                onClicked: root.handBackRequested()
            }
        }
    }
}
