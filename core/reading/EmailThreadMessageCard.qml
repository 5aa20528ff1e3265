// Not a bound file: Qt 6.4's Loader creates its item in a context of its own, which a bound
// component refuses ("Cannot instantiate bound component outside its creation context"), and
// the body and the attachments would never show. The Loaders' components read this file's
// ids, which Qt 6.4's qmllint reports as unqualified; they are only ever made here.

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// One message of the native thread layout: sender, recipients and date, then the full body
// (or its preview while it loads) in a full card, or a short summary in a summary card, and the
// attachments of a loaded message, or their names from the listing before it is loaded.
Item {
    id: root

    required property string messageID
    required property string sender
    required property string recipientsText
    required property string ccText
    required property string dateText
    required property bool isUnread
    required property bool hasContent
    required property string htmlBody
    required property string plainText
    required property string pendingText
    required property bool showsLoadingText
    required property string summaryText
    required property EmailAttachmentListModel attachments
    required property string attachmentHintsText
    property bool fullCard: false
    readonly property bool showsHTML: root.htmlBody.trim() !== ""

    signal attachmentOpened(string messageID, string attachmentID)
    signal calendarInviteAdded(string messageID, string attachmentID)

    implicitHeight: content.implicitHeight + 20

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: HalvicDesignTokens.surface.raised
        border.width: 1
        border.color: HalvicDesignTokens.surface.border
    }
    Rectangle {
        width: 2
        height: root.height
        color: root.isUnread ? HalvicDesignTokens.textColor.accent : HalvicDesignTokens.surface.border
    }

    ColumnLayout {
        id: content
        x: 12
        y: 10
        width: root.width - 22
        spacing: 9

        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                // A name or address cut at the card's edge shows whole in a tooltip.
                Text {
                    id: senderLine
                    objectName: "thread.message.sender"
                    Layout.fillWidth: true
                    text: root.sender
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: HalvicDesignTokens.typography.headline
                    color: HalvicDesignTokens.textColor.primary
                    PlainToolTip {
                        visible: senderLine.truncated && senderHover.hovered
                        text: root.sender
                        delay: 400
                    }
                    HoverHandler { id: senderHover }
                }
                Text {
                    id: recipientsLine
                    Layout.fillWidth: true
                    visible: root.recipientsText !== ""
                    text: root.recipientsText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: HalvicDesignTokens.typography.footnote
                    color: HalvicDesignTokens.textColor.secondary
                    PlainToolTip {
                        visible: recipientsLine.truncated && recipientsHover.hovered
                        text: root.recipientsText
                        delay: 400
                    }
                    HoverHandler { id: recipientsHover }
                }
                Text {
                    id: ccLine
                    Layout.fillWidth: true
                    visible: root.ccText !== ""
                    text: root.ccText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: HalvicDesignTokens.typography.footnote
                    color: HalvicDesignTokens.textColor.secondary
                    PlainToolTip {
                        visible: ccLine.truncated && ccHover.hovered
                        text: root.ccText
                        delay: 400
                    }
                    HoverHandler { id: ccHover }
                }
            }
            Text {
                Layout.alignment: Qt.AlignTop
                text: root.dateText
                textFormat: Text.PlainText
                font: HalvicDesignTokens.typography.footnote
                color: HalvicDesignTokens.textColor.secondary
            }
        }

        // Selectable with the mouse and the keyboard, and copied as the plain text it is: the
        // Edit menu's Copy acts on it while it holds a selection.
        TextEdit {
            id: plainBody
            objectName: "message.plainBody"
            readonly property bool shown: root.fullCard && root.hasContent && !root.showsHTML

            Layout.fillWidth: true
            visible: plainBody.shown
            // Laid out only when shown: a summary card never needs its whole body's lines.
            text: plainBody.shown ? root.plainText : ""
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            persistentSelection: true
            activeFocusOnTab: true
            font: HalvicDesignTokens.typography.body
            color: HalvicDesignTokens.textColor.primary
            selectionColor: HalvicDesignTokens.textColor.accent
            selectedTextColor: HalvicDesignTokens.textColor.onAccent
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Message from %1").arg(root.sender)
            Accessible.description: plainBody.text
            HalvicFocusRing {
                shown: plainBody.activeFocus
                innerRadius: 4
            }
        }
        // An HTML body's view is made by its URL when one is to be shown, never compiled with
        // the card: its file imports the web engine's module, and the first thread's cards are
        // made in the turn a loaded mailbox's rows reach the list. Made synchronously, so a body
        // shows in the turn its content arrives.
        Loader {
            id: htmlView
            objectName: "message.htmlBody"
            readonly property bool shown: root.fullCard && root.hasContent && root.showsHTML

            Layout.fillWidth: true
            visible: htmlView.shown
            onShownChanged: htmlView.load()
            Component.onCompleted: htmlView.load()

            function load() {
                if (htmlView.shown && htmlView.status === Loader.Null)
                    htmlView.setSource("qrc:/Halvic/Email/EmailRichContentView.qml", { htmlBody: root.htmlBody })
                else if (!htmlView.shown)
                    htmlView.source = ""
            }
        }
        Binding {
            target: htmlView.item
            property: "htmlBody"
            value: root.htmlBody
            when: htmlView.status === Loader.Ready
        }

        Text {
            Layout.fillWidth: true
            visible: root.fullCard && !root.hasContent
            text: root.pendingText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: HalvicDesignTokens.typography.body
            color: HalvicDesignTokens.textColor.primary
        }
        Text {
            objectName: "message.loading"
            visible: root.fullCard && root.showsLoadingText
            text: qsTr("Still loading full body...")
            textFormat: Text.PlainText
            font: HalvicDesignTokens.typography.footnote
            color: HalvicDesignTokens.textColor.secondary
        }

        Text {
            Layout.fillWidth: true
            visible: !root.fullCard
            text: root.summaryText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 8
            elide: Text.ElideRight
            font: HalvicDesignTokens.typography.body
            color: HalvicDesignTokens.textColor.primary
        }

        Text {
            objectName: "message.attachmentHints"
            Layout.fillWidth: true
            visible: text !== ""
            text: root.attachmentHintsText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: HalvicDesignTokens.typography.footnote
            color: HalvicDesignTokens.textColor.secondary
        }

        Loader {
            Layout.fillWidth: true
            active: root.attachments !== null
            visible: active
            // qmllint disable unqualified
            sourceComponent: EmailAttachmentSection {
                attachments: root.attachments
                onAttachmentOpened: attachmentID => root.attachmentOpened(root.messageID, attachmentID)
                onCalendarInviteAdded: attachmentID => root.calendarInviteAdded(root.messageID, attachmentID)
            }
            // qmllint enable unqualified
        }
    }
}
