import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The "Mail operations" sheet: the journal's operations of the connected accounts, one card each.
// Nothing here sends an operation again: every button asks for a status or records a new,
// separate operation through the view model.
Rectangle {
    id: root

    required property EmailMailCommandHistoryViewModel viewModel
    /// The presenter closes the sheet.
    signal closeRequested()

    objectName: "mail.command.history"
    implicitWidth: 660
    implicitHeight: 650
    color: HalvicThemeManager.palette.background

    Component.onCompleted: root.viewModel.appeared()
    Component.onDestruction: root.viewModel.disappeared()

    Binding {
        target: root.viewModel
        property: "windowActive"
        value: root.Window.active
        when: root.Window.window !== null
    }

    // The sheet's toolbar: its one confirmation action.
    CommandButton {
        id: close
        objectName: "mail.command.close"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 12
        text: qsTr("Close")
        onClicked: root.closeRequested()
    }

    ListView {
        id: list
        objectName: "mail.command.list"
        anchors.fill: parent
        anchors.margins: 16
        anchors.topMargin: close.height + 20
        currentIndex: -1
        spacing: 14
        clip: true
        // The rows' model type is registered from C++ with the view model; Qt 6.4's qmllint
        // does not follow a pointer property's type into that registration.
        model: root.viewModel.rows // qmllint disable type
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Timer {
            id: toTop
            interval: 0
            onTriggered: list.positionViewAtBeginning()
        }

        // The header, delegate and footer read this file's ids (list, root). Qt 6.4's qmllint takes
        // each for a component that might be created elsewhere and reports those ids as
        // unqualified; they are only ever created by this list, where the ids resolve (6.5 says
        // so with "pragma ComponentBehavior: Bound", which 6.4 does not know).
        // qmllint disable unqualified
        header: ColumnLayout {
            width: list.width
            spacing: 14
            // The header's height settles only once its texts are laid out at the list's width;
            // the list would otherwise keep its first guess and hide the title under its edge.
            // The move waits for the list: the first change comes while the list is still
            // creating this header, and a move then would have it create the header again.
            onHeightChanged: toTop.restart()
            Text {
                Layout.fillWidth: true
                text: qsTr("Mail operations")
                textFormat: Text.PlainText
                font.family: HalvicDesignTokens.typography.title2.family
                font.pixelSize: HalvicDesignTokens.typography.title2.pixelSize
                font.bold: true
                color: HalvicThemeManager.palette.textPrimary
            }
            Text {
                Layout.fillWidth: true
                text: qsTr("Provider confirmations are recorded separately for each message. An operation the cloud has no record of is sent again under its own id, so it is carried out once; one the cloud refused for good is never sent again.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: HalvicDesignTokens.typography.body
                color: HalvicThemeManager.palette.textSecondary
            }
            Text {
                objectName: "mail.command.error"
                Layout.fillWidth: true
                visible: root.viewModel.error !== ""
                text: root.viewModel.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HalvicThemeManager.palette.danger
            }
            Text {
                objectName: "mail.command.finding"
                Layout.fillWidth: true
                visible: root.viewModel.checkFinding !== ""
                text: root.viewModel.checkFinding
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: HalvicDesignTokens.typography.body
                color: HalvicThemeManager.palette.textPrimary
            }
            Text {
                objectName: "mail.command.empty"
                Layout.fillWidth: true
                visible: root.viewModel.empty
                text: qsTr("No saved mail operations for these connected accounts.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HalvicThemeManager.palette.textSecondary
            }
            // The list's spacing lies between rows only: this keeps the same gap under the header,
            // so the description does not sit on the first card.
            Item {
                objectName: "mail.command.headerEnd"
                implicitHeight: 0
            }
        }

        delegate: EmailMailCommandRow {
            width: list.width
            onCheckStatusRequested: (id) => root.viewModel.checkStatus(id)
            onSentEvidenceRequested: (id) => root.viewModel.checkSentEvidence(id)
            onUndoRequested: (id) => root.viewModel.undoArchive(id)
            onDraftRequested: (id) => root.viewModel.openDraft(id)
            onMessageRequested: (row, messageIndex) => root.viewModel.openMessage(row, messageIndex)
        }

        footer: Item {
            width: list.width
            implicitHeight: older.visible ? older.implicitHeight + 14 : 0
            CommandButton {
                id: older
                objectName: "mail.command.older"
                y: 14
                visible: root.viewModel.hasMore
                text: qsTr("Older operations")
                onClicked: root.viewModel.loadOlder()
            }
        }
    }
}
