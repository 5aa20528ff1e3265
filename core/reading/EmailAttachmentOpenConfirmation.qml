import QtQuick
import QtQuick.Controls
import Halvic.AppCore
import Halvic.Email

// Asks before a downloaded attachment that could run a program is opened: Open hands it to the
// desktop, Cancel leaves it in the private download folder. Files that arrive while it is open
// wait their turn.
Dialog {
    id: root

    /// The workspace model whose downloads it asks about.
    property EmailWorkspaceViewModel workspace: null
    /// {file, fileName} of the downloads not yet answered, the one asked about first.
    property var pending: []
    readonly property string fileName: root.pending.length > 0 ? root.pending[0].fileName : ""

    objectName: "email.attachmentOpenConfirmation"
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: HalvicSheetDimming {}
    focus: true
    // Escape answers Cancel; a click beside it answers nothing, so it stays.
    closePolicy: Popup.CloseOnEscape
    title: qsTr("Open “%1”?").arg(root.fileName)
    // A dialog of its own width, the window's when that is narrower; its height follows its
    // wrapped text. Neither its header nor its text sets its width: the text's own width is that of
    // its unwrapped line, and the title's follows the dialog's.
    width: Math.min(460, parent ? parent.width - 48 : 460)
    // The title holds the attachment's name, as the mail named it.
    header: Label {
        text: root.title
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        font.bold: true
        padding: 12
    }
    // Two buttons of the dialog itself, at its trailing edge: a button box would hand them to
    // assistive technology as the tabs of a page list.
    footer: Item {
        implicitHeight: buttons.implicitHeight + 24
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            HalvicButton {
                objectName: "email.attachmentOpenConfirmation.cancel"
                text: qsTr("Cancel")
                onClicked: root.reject()
            }
            HalvicButton {
                objectName: "email.attachmentOpenConfirmation.open"
                text: qsTr("Open")
                onClicked: root.accept()
            }
        }
    }

    Connections {
        // Qt 6.4's lint takes the model for no QObject; it is one.
        target: root.workspace // qmllint disable type
        function onAttachmentOpenConfirmationRequested(file: url, fileName: string) {
            root.pending = root.pending.concat([{ file: file, fileName: fileName }])
            if (!root.opened)
                root.open()
        }
    }

    function answer(opens: bool) {
        if (root.pending.length === 0)
            return
        const file = root.pending[0].file
        root.pending = root.pending.slice(1)
        if (root.workspace !== null) {
            if (opens)
                root.workspace.openConfirmedAttachment(file)
            else
                root.workspace.declineAttachment(file)
        }
    }

    onAccepted: root.answer(true)
    onRejected: root.answer(false)
    // The next download waits until this one's dialog has gone.
    onClosed: {
        if (root.pending.length > 0)
            root.open()
    }

    Text {
        objectName: "email.attachmentOpenConfirmation.reason"
        width: root.availableWidth
        text: qsTr("“%1” could run a program on your computer. Open it only if you trust its sender; "
                   + "Cancel keeps it in the download folder, unopened.").arg(root.fileName)
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: HalvicDesignTokens.typography.body
        color: HalvicDesignTokens.textColor.primary
    }
}
