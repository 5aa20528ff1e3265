import QtQuick
import QtQuick.Controls
import Halvic.AppCore
import Halvic.Email

// The status toast at the bottom of its parent: each new event of the model shows for a few
// seconds; an event with an Undo label offers Undo, which undoes the newest undo-stack entry.
Item {
    id: root

    required property EmailAllMailModel model
    readonly property EmailStatusToastHost host: toastHost

    anchors.fill: parent

    EmailStatusToastHost {
        id: toastHost
        onUndoRequested: root.model.undoLastAction()
        onAnnouncement: (message) => announcer.text = message
    }

    Component.onCompleted: toastHost.prime(root.model.statusToastEvent)
    Component.onDestruction: toastHost.disappeared()

    Connections {
        target: root.model
        function onStatusToastEventChanged() { toastHost.present(root.model.statusToastEvent) }
    }

    // Read by assistive technology as an alert whenever a toast is shown.
    Text {
        id: announcer
        visible: false
        textFormat: Text.PlainText
        Accessible.role: Accessible.AlertMessage
        Accessible.name: announcer.text
    }

    Rectangle {
        id: toast
        objectName: "mail.toast"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: toastHost.shown ? 16 : -toast.hiddenOffset
        width: Math.min(row.implicitWidth + 32, parent.width - 32)
        height: row.implicitHeight + 20
        radius: 12
        visible: opacity > 0
        opacity: toastHost.shown ? 1 : 0
        color: HalvicDesignTokens.surface.floating
        border.color: HalvicDesignTokens.surface.border
        border.width: HalvicDesignTokens.surface.borderWidth
        Accessible.role: Accessible.StaticText
        Accessible.name: toastHost.message

        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
        Behavior on anchors.bottomMargin { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }

        // Hidden, the toast waits below the edge by its height as last seen. Its texts' metrics
        // change while nobody sees it (the fonts load after the first frame): following them
        // would slide an invisible toast, and the window would draw frames for it all the while.
        // Its height when made, then taken again only while it shows (the same value once made,
        // so that no slide starts then).
        property real hiddenOffset: height
        Component.onCompleted: toast.hiddenOffset = toast.height
        onHeightChanged: {
            if (toast.visible || toastHost.shown)
                toast.hiddenOffset = toast.height
        }

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 12

            Text {
                objectName: "mail.toast.message"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, root.width - 140)
                text: toastHost.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: HalvicDesignTokens.typography.footnote
                color: HalvicDesignTokens.textColor.primary
            }
            HalvicButton {
                id: undoButton
                objectName: "mail.toast.undo"
                anchors.verticalCenter: parent.verticalCenter
                visible: toastHost.undoLabel !== ""
                flat: true
                text: qsTr("Undo")
                font.pixelSize: HalvicDesignTokens.typography.footnote.pixelSize
                font.weight: Font.DemiBold
                palette.buttonText: HalvicDesignTokens.urgency.watch
                PlainToolTip {
                    visible: undoButton.hovered
                    text: toastHost.undoLabel
                }
                Accessible.name: toastHost.undoLabel
                onClicked: toastHost.undo()
            }
        }
    }
}
