import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The content of one compose window. Layout only: every decision comes from the composer.
Rectangle {
    id: root

    required property EmailDraftComposer composer

    color: HalvicThemeManager.palette.raised

    // What became of a send is the window's news: its section is scrolled into view when it
    // appears for a send that is unconfirmed, sent or failed, and a control of it that takes the
    // keyboard's focus is too.
    readonly property bool sendNewsShown: composer.hasSendEntry
        && (composer.locked || composer.compactStatus === "failed")

    // Held while the content has no size yet: the window lays itself out after it opens.
    property Item pendingReveal: null

    function reveal(item) {
        const flick = scroll.contentItem
        if (flick.height <= 0) {
            pendingReveal = item
            return
        }
        pendingReveal = null
        const top = item.mapToItem(flick.contentItem, 0, 0).y
        const bottom = top + item.height
        if (top < flick.contentY)
            flick.contentY = top
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.max(0, bottom - flick.height)
    }

    // The section stays in view while the window lays itself out, until the user scrolls.
    property bool followsSendNews: false

    function revealSendNews() {
        followsSendNews = true
        reveal(sendSection)
    }

    onSendNewsShownChanged: if (sendNewsShown) root.revealSendNews()
    Component.onCompleted: if (sendNewsShown) root.revealSendNews()

    Connections {
        target: scroll.contentItem
        function onHeightChanged() {
            if (root.pendingReveal)
                root.reveal(root.pendingReveal)
            else if (root.followsSendNews)
                root.reveal(sendSection)
        }
        function onContentHeightChanged() {
            if (root.followsSendNews)
                root.reveal(sendSection)
        }
        function onMovementStarted() {
            root.followsSendNews = false
        }
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: HalvicThemeManager.palette.border
    }

    EmailRichTextEditor {
        id: editor
        textArea: body
        textDocument: body.textDocument
        plainText: root.composer.plainText
        htmlBody: root.composer.htmlBody
        enabled: !root.composer.locked
        autofocus: root.composer.editorAutofocus
        onEdited: (plainText, htmlBody) => root.composer.setBody(plainText, htmlBody)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ScrollView {
            id: scroll
            objectName: "composer.content"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                width: scroll.availableWidth
                spacing: 0

                Rectangle {
                    objectName: "composer.banner"
                    visible: root.composer.showsApprovalBanner
                    Layout.fillWidth: true
                    implicitHeight: banner.implicitHeight + 20
                    color: HalvicThemeManager.palette.background
                    ColumnLayout {
                        id: banner
                        x: 16
                        y: 10
                        width: parent.width - 32
                        spacing: 6
                        Text {
                            objectName: "composer.banner.message"
                            Layout.fillWidth: true
                            text: (root.composer.approvalSymbol === "sparkles" ? "\u2726 " : "\u2714 ")
                                  + root.composer.approvalMessage
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: HalvicDesignTokens.typography.footnote
                            color: root.composer.approvalTone === "success" ? HalvicDesignTokens.textColor.success
                                                                           : HalvicDesignTokens.urgency.watch
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: root.composer.contextSummary
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: HalvicDesignTokens.typography.caption
                            color: HalvicThemeManager.palette.textSecondary
                        }
                        Repeater {
                            model: root.composer.evidencePaths
                            delegate: Text {
                                required property string modelData
                                Layout.fillWidth: true
                                text: "\u2630 " + modelData
                                textFormat: Text.PlainText
                                elide: Text.ElideMiddle
                                font: HalvicDesignTokens.typography.caption
                                color: HalvicThemeManager.palette.textSecondary
                            }
                        }
                    }
                }
                Divider { visible: root.composer.showsApprovalBanner }

                EmailComposerHeader {
                    Layout.fillWidth: true
                    composer: root.composer
                    enabled: !root.composer.locked
                }
                Divider {}
                EmailComposerToolbar {
                    Layout.fillWidth: true
                    composer: root.composer
                    editor: editor
                    enabled: !root.composer.locked
                }
                Divider {}
                TextArea {
                    id: body
                    objectName: "composer.body"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 200
                    Layout.preferredHeight: Math.max(200, scroll.height - 300)
                    textFormat: TextEdit.RichText
                    wrapMode: TextEdit.Wrap
                    readOnly: !editor.enabled
                    enabled: !root.composer.locked
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 12
                    bottomPadding: 12
                    color: HalvicThemeManager.palette.textPrimary
                    background: null
                    Accessible.name: qsTr("Message body")
                    // The style keys act on the selection, as the toolbar's buttons do; the text
                    // area would otherwise take them as nothing.
                    Keys.onPressed: event => {
                        if (event.modifiers !== Qt.ControlModifier)
                            return
                        if (event.key === Qt.Key_B)
                            editor.toggleBoldface()
                        else if (event.key === Qt.Key_I)
                            editor.toggleItalics()
                        else if (event.key === Qt.Key_U)
                            editor.toggleUnderline()
                        else
                            return
                        event.accepted = true
                    }
                }
                Label {
                    objectName: "composer.bodyNotice"
                    visible: editor.notice.length > 0
                    Layout.fillWidth: true
                    leftPadding: 12
                    rightPadding: 12
                    text: editor.notice
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: HalvicThemeManager.palette.textSecondary
                    Accessible.role: Accessible.AlertMessage
                }

                Flickable {
                    objectName: "composer.attachments"
                    visible: root.composer.attachments.count > 0
                    enabled: !root.composer.locked
                    Layout.fillWidth: true
                    implicitHeight: chips.implicitHeight + 16
                    contentWidth: chips.implicitWidth + 32
                    flickableDirection: Flickable.HorizontalFlick
                    clip: true
                    Row {
                        id: chips
                        x: 16
                        y: 8
                        spacing: 8
                        Repeater {
                            model: root.composer.attachments
                            // The chips read this file's root id; Qt 6.4's qmllint takes the delegate
                            // for a component that might be created elsewhere (see the header's rows).
                            // qmllint disable unqualified
                            delegate: Rectangle {
                                id: chip
                                required property string key
                                required property string title
                                required property int index
                                readonly property EmailDraftComposer composer: root.composer
                                objectName: "composer.attachment." + index
                                implicitWidth: chipRow.implicitWidth + 18
                                implicitHeight: chipRow.implicitHeight + 10
                                radius: height / 2
                                color: HalvicThemeManager.palette.floating
                                Row {
                                    id: chipRow
                                    x: 9
                                    y: 5
                                    spacing: 6
                                    Text {
                                        text: chip.title
                                        textFormat: Text.PlainText
                                        elide: Text.ElideMiddle
                                        width: Math.min(implicitWidth, 240)
                                        font: HalvicDesignTokens.typography.caption
                                        color: HalvicThemeManager.palette.textPrimary
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                    ToolButton {
                                        objectName: "composer.attachment.remove." + chip.index
                                        implicitWidth: 18
                                        implicitHeight: 18
                                        text: "\u00D7"
                                        ToolTip.visible: hovered
                                        ToolTip.text: qsTr("Remove attachment")
                                        Accessible.name: qsTr("Remove attachment")
                                        onClicked: chip.composer.removeAttachment(chip.key)
                                    }
                                }
                            }
                        }
                    }
                }

                Text {
                    objectName: "composer.error"
                    visible: root.composer.showsErrorLine
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                    text: root.composer.errorMessage
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    wrapMode: Text.Wrap
                    font: HalvicDesignTokens.typography.caption
                    color: HalvicDesignTokens.textColor.danger
                }
                Text {
                    objectName: "composer.unsaved"
                    visible: text !== ""
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    text: root.composer.unsavedNotice
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: HalvicDesignTokens.typography.caption
                    color: HalvicDesignTokens.textColor.warning
                }
                EmailComposerSendSection {
                    id: sendSection
                    Layout.fillWidth: true
                    Layout.margins: 10
                    composer: root.composer
                    onRevealRequested: (item) => root.reveal(item)
                }
            }
        }
        Divider {}
        EmailComposerActionBar {
            Layout.fillWidth: true
            composer: root.composer
        }
    }

    FileDialog {
        id: importer
        objectName: "composer.importer"
        // Qt's own dialog, only where the desktop has no file chooser portal.
        fileMode: FileDialog.OpenFiles
        nameFilters: [qsTr("All files (*)")]
        currentFolder: root.composer.attachmentFolder
        visible: root.composer.isImporterPresented
        onAccepted: {
            root.composer.isImporterPresented = false
            root.composer.attachFiles(selectedFiles)
        }
        onRejected: root.composer.isImporterPresented = false
    }

    // The one question before a send with an empty subject or body. The keys stay with the field
    // that had them, so a subject typed now fills the subject, and the question goes once
    // nothing is left to ask.
    Popup {
        id: sendQuestion
        objectName: "composer.sendQuestion"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 20
        visible: root.composer.sendQuestion !== ""
        closePolicy: Popup.CloseOnEscape
        onClosed: root.composer.cancelSend()
        // Escape answers "Don't Send" wherever the focus is: the popup itself does not hold it.
        Shortcut {
            sequence: "Escape"
            enabled: sendQuestion.visible
            onActivated: root.composer.cancelSend()
        }
        background: Rectangle {
            color: HalvicThemeManager.palette.background
            radius: 10
            border.width: 1
            border.color: HalvicThemeManager.palette.border
        }
        ColumnLayout {
            spacing: 14
            Text {
                objectName: "composer.sendQuestion.text"
                Layout.maximumWidth: 360
                text: root.composer.sendQuestion
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: HalvicDesignTokens.typography.body
                color: HalvicThemeManager.palette.textPrimary
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                HalvicButton {
                    objectName: "composer.sendQuestion.cancel"
                    text: qsTr("Don't Send")
                    font: HalvicDesignTokens.font.button
                    onClicked: root.composer.cancelSend()
                }
                HalvicButton {
                    objectName: "composer.sendQuestion.send"
                    text: qsTr("Send Anyway")
                    font: HalvicDesignTokens.font.button
                    focus: true
                    onClicked: root.composer.confirmSend()
                }
            }
        }
    }

    // The provider draft's review, as a sheet over the window; while a confirmation runs only its
    // outcome closes it.
    Popup {
        id: discardSheet
        objectName: "composer.discardReviewSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        visible: root.composer.discardReviewModel !== null
        closePolicy: root.composer.discardReviewModel !== null && root.composer.discardReviewModel.confirming
                     ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)
        onClosed: {
            if (root.composer.discardReviewModel !== null)
                root.composer.discardReviewModel.cancel()
        }

        Loader {
            active: root.composer.discardReviewModel !== null
            sourceComponent: EmailDraftDiscardReviewView {
                viewModel: root.composer.discardReviewModel
            }
        }
    }
}
