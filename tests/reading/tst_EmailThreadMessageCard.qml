import QtQuick
import QtTest
import Halvic.AppCore
import Halvic.Email

// A message card of the native thread layout shows its loaded body and its recipients: the
// body's Loader must be able to make its view where the card is made (a Repeater's delegate).
Item {
    id: harness
    width: 640
    height: 480

    ListModel {
        id: messages
        ListElement { messageID: "m1"; sender: "Ann <ann@example.com>"; recipientsText: "To: Bob <bob@example.com>"
            ccText: "Cc: Cy <cy@example.com>"; dateText: "Today"; isUnread: true; hasContent: true; htmlBody: ""
            plainText: "Hello from the body of m1.\nCode: <b>X-42</b>"; pendingText: ""; showsLoadingText: false
            summaryText: "Hello"; attachmentHintsText: "" }
        ListElement { messageID: "m2"; sender: "Bob <bob@example.com>"; recipientsText: ""; ccText: ""
            dateText: "Today"; isUnread: false; hasContent: false; htmlBody: ""; plainText: ""
            pendingText: "Pending m2"; showsLoadingText: false; summaryText: "Pending m2"
            attachmentHintsText: "Attachments: <b>a</b>.pdf, b.csv" }
    }

    Column {
        width: parent.width
        Repeater {
            id: cards
            model: messages
            delegate: EmailThreadMessageCard {
                width: harness.width
                fullCard: true
                attachments: null
            }
        }
    }

    function visibleText(item, text) {
        if (item.visible === false)
            return null
        if (item.text === text)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = visibleText(item.children[i], text)
            if (found)
                return found
        }
        return null
    }

    // Where pasted text lands: what the clipboard holds, as plain text.
    TextEdit {
        id: pasteTarget
        textFormat: TextEdit.PlainText
        visible: false
    }

    function findByObjectName(item, name) {
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findByObjectName(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    // WCAG's contrast ratio of two opaque colours.
    function contrast(a, b) {
        const channel = v => v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
        const luminance = c => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
        const la = luminance(a), lb = luminance(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }

    TestCase {
        name: "EmailThreadMessageCard"
        when: windowShown

        function cleanup() {
            HalvicThemeManager.selectById("system")
        }

        function test_bodyTextIsSelectedAndCopiedAsPlainText() {
            tryCompare(cards, "count", 2)
            const body = harness.findByObjectName(cards.itemAt(0), "message.plainBody")
            verify(body !== null)
            tryVerify(() => body.visible && body.height > 0)
            // A drag over the first line selects its text.
            mouseDrag(body, 1, body.height / 4, body.width - 2, 0)
            verify(body.selectedText.startsWith("Hello"), "selected: " + body.selectedText)
            keyClick(Qt.Key_C, Qt.ControlModifier)
            pasteTarget.text = ""
            pasteTarget.paste()
            compare(pasteTarget.text, body.selectedText)

            // The keyboard selects the whole body, and it is copied as the text it is.
            body.forceActiveFocus()
            keyClick(Qt.Key_A, Qt.ControlModifier)
            compare(body.selectedText, "Hello from the body of m1.\nCode: <b>X-42</b>")
            keyClick(Qt.Key_C, Qt.ControlModifier)
            pasteTarget.text = ""
            pasteTarget.paste()
            compare(pasteTarget.text, "Hello from the body of m1.\nCode: <b>X-42</b>")
            verify(body.readOnly)
            verify(body.Accessible.name !== "")
        }

        function test_bodyTextIsReadableOnItsCard_data() {
            return [{ tag: "light", theme: "light" }, { tag: "dark", theme: "dark" },
                    { tag: "high contrast", theme: "high-contrast" }, { tag: "paper", theme: "paper" },
                    { tag: "forest", theme: "forest" }, { tag: "aurora", theme: "aurora" }]
        }

        function test_bodyTextIsReadableOnItsCard(data) {
            HalvicThemeManager.selectById(data.theme)
            tryCompare(cards, "count", 2)
            const card = HalvicDesignTokens.surface.raised
            const body = harness.findByObjectName(cards.itemAt(0), "message.plainBody")
            const pending = harness.visibleText(cards.itemAt(1), "Pending m2")
            verify(body !== null && pending !== null)
            for (const text of [body, pending])
                verify(harness.contrast(text.color, card) >= 4.5,
                       text.text + ": " + text.color + " on " + card + " is " + harness.contrast(text.color, card))
        }

        function test_aFullCardShowsItsBodyAndRecipients() {
            tryCompare(cards, "count", 2)
            const card = cards.itemAt(0)
            tryVerify(() => harness.visibleText(card, "Hello from the body of m1.\nCode: <b>X-42</b>") !== null, 5000,
                      "the body is shown")
            verify(harness.visibleText(card, "To: Bob <bob@example.com>") !== null)
            verify(harness.visibleText(card, "Cc: Cy <cy@example.com>") !== null)
            verify(card.height > 60)
        }

        function test_aCardWithoutItsBodyNamesItsAttachmentsAsPlainText() {
            tryCompare(cards, "count", 2)
            const hints = harness.visibleText(cards.itemAt(1), "Attachments: <b>a</b>.pdf, b.csv")
            verify(hints !== null, "the names from the listing are shown")
            compare(hints.textFormat, Text.PlainText)
            verify(hints.height > 0)
        }
    }
}
