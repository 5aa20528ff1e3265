import QtQuick
import QtTest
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
            plainText: "Hello from the body of m1."; pendingText: ""; showsLoadingText: false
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

    TestCase {
        name: "EmailThreadMessageCard"
        when: windowShown

        function test_aFullCardShowsItsBodyAndRecipients() {
            tryCompare(cards, "count", 2)
            const card = cards.itemAt(0)
            tryVerify(() => harness.visibleText(card, "Hello from the body of m1.") !== null, 5000,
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
