import QtQuick
import QtTest
import Halvic.AppCore
import Halvic.Email

// A row gives a long subject or preview to its item by a head of it: the row must look exactly
// as with the whole text, be named by the whole text, and take the whole text whenever the head
// would fit.
Item {
    id: root
    width: 400
    height: 300

    Rectangle {
        anchors.fill: parent
        color: "white"
    }

    Component {
        id: rowComponent
        EmailThreadListRow {
            width: 300
            threadID: "t1"
            senderLine: "Ada Lovelace"
            dateLabel: "09:41"
            accessibleLabel: "Ada Lovelace"
            isUnread: false
            isFlagged: false
            accountIndicator: "example.com"
            accountColor: "#2f7de1"
            lastUserAction: ""
            attachmentCount: 0
        }
    }

    TestCase {
        name: "EmailThreadListRow"
        when: windowShown
        visible: true

        function latin(words) {
            const pool = ["planning", "notes", "for", "the", "quarter", "with", "minutes", "and", "a", "draft"]
            let text = ""
            for (let i = 0; i < words; ++i)
                text += (i > 0 ? " " : "") + pool[(i * 7) % pool.length]
            return text
        }

        function repeated(piece, times) {
            let text = ""
            for (let i = 0; i < times; ++i)
                text += piece
            return text
        }

        function test_aLongTextShowsAsWhole_data() {
            return [
                { tag: "a long text", text: latin(40), head: true },
                // Zero-width accents: the head fits, so the whole text is given.
                { tag: "a head that fits", text: repeated("e\u0301\u0301\u0301 ", 90), head: false },
                { tag: "right to left", text: repeated("\u05E9\u05DC\u05D5\u05DD ", 50), head: false },
                { tag: "a line break past the head", text: latin(30) + "\n" + latin(10), head: false },
                { tag: "a short text", text: "Lunch?", head: false },
            ]
        }

        function checkShown(row, objectName, whole, head) {
            const shown = findChild(row, objectName)
            verify(shown !== null, objectName)
            compare(shown.Accessible.name, whole, "named by the whole text")
            compare(shown.text.length < whole.length, head, "given by a head: " + shown.text)
            if (head)
                verify(shown.truncated, "the head is cut short")
        }

        // The row beside one that is given every text whole.
        function checkDrawn(row, wholeRow) {
            waitForRendering(row)
            compare(findChild(row, "mail.row.preview").truncated, findChild(wholeRow, "mail.row.preview").truncated)
            verify(grabImage(row).equals(grabImage(wholeRow)), "drawn as with the whole texts")
        }

        function show(rows, text) {
            for (const row of rows) {
                row.pooled = true
                row.subject = text
                row.preview = text
                row.pooled = false
            }
        }

        function shaping(row) {
            return ["mail.row.sender", "mail.row.date", "mail.row.subject", "mail.row.preview"].map(
                name => findChild(row, name).font.preferShaping)
        }

        // Text that looks the same unshaped is laid out without shaping; any text of the row that
        // needs it keeps it, also after the row is reused for another thread.
        function test_eachTextIsShapedWhereItNeedsIt() {
            const row = createTemporaryObject(rowComponent, root, { subject: latin(12), preview: latin(30) })
            verify(row !== null)
            compare(shaping(row), [false, false, false, false])
            row.pooled = true
            row.senderLine = "\u0645\u0631\u062D\u0628\u0627"
            row.dateLabel = "\u0664:\u0663\u0660"
            row.subject = "Launch \uD83D\uDC69\u200D\uD83D\uDCBB"
            row.preview = "Cafe\u0301 " + latin(30)
            row.pooled = false
            compare(shaping(row), [true, true, true, true])
            row.pooled = true
            row.senderLine = "Ada Lovelace"
            row.dateLabel = "09:41"
            row.subject = latin(12)
            row.preview = "Caf\u00E9 " + latin(30)
            row.pooled = false
            compare(shaping(row), [false, false, false, false])
            // Every other part of the font is the design's own.
            for (const [name, token] of [["mail.row.preview", HalvicDesignTokens.typography.caption],
                                         ["mail.row.date", HalvicDesignTokens.typography.caption]]) {
                const font = findChild(row, name).font
                compare(font.family, token.family, name)
                compare(font.pixelSize, token.pixelSize, name)
                compare(font.weight, token.weight, name)
            }
        }

        // The markers stand one above the other beside the texts: the dot keeps its place on a
        // read row (in no colour), the flag comes under it, the last action's arrow under the
        // flag or, without one, where the flag would be.
        function test_theMarkers_data() {
            return [
                { tag: "read, nothing else", unread: false, flagged: false, action: "", arrow: "" },
                { tag: "read, flagged, forwarded", unread: false, flagged: true, action: "forwarded", arrow: "\u21AA" },
                { tag: "unread, replied", unread: true, flagged: false, action: "replied", arrow: "\u21A9" },
                { tag: "unread, flagged", unread: true, flagged: true, action: "", arrow: "" },
            ]
        }

        function test_theMarkers(data) {
            const plain = createTemporaryObject(rowComponent, root, { subject: "Lunch?", preview: "At noon" })
            const row = createTemporaryObject(rowComponent, root, {
                subject: "Lunch?", preview: "At noon", isUnread: data.unread, isFlagged: data.flagged,
                lastUserAction: data.action, y: 100
            })
            verify(plain !== null && row !== null)
            const dot = findChild(row, "mail.row.unreadDot")
            const flag = findChild(row, "mail.row.flag")
            const arrow = findChild(row, "mail.row.lastAction")
            verify(dot.visible, "the dot keeps its place")
            compare(dot.y, findChild(plain, "mail.row.unreadDot").y)
            verify(Qt.colorEqual(dot.color, data.unread ? HalvicDesignTokens.textColor.accent : "transparent"))
            compare(flag.visible, data.flagged)
            verify(flag.y >= dot.y + dot.height, "the flag is under the dot")
            compare(arrow.visible, data.action !== "")
            if (data.action !== "") {
                compare(arrow.text, data.arrow)
                compare(arrow.y, data.flagged ? flag.y + flag.height + 4 : flag.y)
            }
            // Every marker sits in the column beside the texts.
            const sender = findChild(row, "mail.row.sender")
            for (const marker of [dot, flag, arrow])
                verify(marker.mapToItem(row, marker.width, 0).x <= sender.mapToItem(row, 0, 0).x - 8)
        }

        // The account shows at the end of the subject line only while the list asks for it, at
        // most 130 pixels wide, and the subject gives it room.
        function test_theAccountIndicator_data() {
            return [
                { tag: "not asked", shows: false, label: "example.com" },
                { tag: "asked", shows: true, label: "example.com" },
                { tag: "a long label", shows: true, label: "a-very-long-subdomain.of-a-long-organisation.example.com" },
            ]
        }

        function test_theAccountIndicator(data) {
            const row = createTemporaryObject(rowComponent, root, {
                subject: latin(12), preview: "At noon", showsAccountIndicator: data.shows, accountIndicator: data.label,
                accountColor: "#d03050"
            })
            verify(row !== null)
            const account = findChild(row, "mail.row.account")
            const text = findChild(row, "mail.row.accountText")
            const subject = findChild(row, "mail.row.subject")
            const line = subject.parent
            compare(account.visible, data.shows)
            if (!data.shows) {
                compare(text.text, "", "no account text is laid out")
                compare(subject.width, line.width)
                return
            }
            compare(text.text, data.label)
            verify(account.width <= 130)
            compare(subject.width + 6 + account.width, line.width)
            compare(text.truncated, data.label.length > 20)
            const swatch = account.children[0]
            verify(Qt.colorEqual(swatch.color, "#d03050"))
            compare([swatch.width, swatch.height], [3, 9])
            // Pooled and taken for a row of another account, it shows the new one.
            row.pooled = true
            row.accountIndicator = "example.org"
            row.pooled = false
            compare(text.text, "example.org")
        }

        // With attachments the preview line ends in a paperclip, which has a tip of its own (the
        // list shows it, asking the row where the paperclip is).
        function test_thePaperclip() {
            const row = createTemporaryObject(rowComponent, root, {
                subject: "Lunch?", preview: latin(30), attachmentCount: 2
            })
            verify(row !== null)
            const clip = findChild(row, "mail.row.paperclip")
            const preview = findChild(row, "mail.row.preview")
            verify(clip.visible)
            verify(preview.width + 6 + clip.width <= preview.parent.width + 0.5)
            const centre = clip.mapToItem(row, clip.width / 2, clip.height / 2)
            verify(row.isOnPaperclip(centre.x, centre.y))
            const sender = findChild(row, "mail.row.sender")
            const onSender = sender.mapToItem(row, 4, sender.height / 2)
            verify(!row.isOnPaperclip(onSender.x, onSender.y))
            row.attachmentCount = 0
            verify(!clip.visible)
            compare(preview.width, preview.parent.width)
            verify(!row.isOnPaperclip(centre.x, centre.y))
        }

        function test_aLongTextShowsAsWhole(data) {
            const row = createTemporaryObject(rowComponent, root, {
                subject: data.text, preview: data.text
            })
            const wholeRow = createTemporaryObject(rowComponent, root, {
                subject: data.text, preview: data.text, textLimit: 0, y: 100
            })
            verify(row !== null && wholeRow !== null)
            checkShown(row, "mail.row.subject", data.text, data.head)
            checkShown(row, "mail.row.preview", data.text, data.head)
            checkDrawn(row, wholeRow)
            // Given another text and then this one again, as a pooled row is reused.
            show([row, wholeRow], latin(35))
            checkShown(row, "mail.row.preview", latin(35), true)
            show([row, wholeRow], data.text)
            checkShown(row, "mail.row.subject", data.text, data.head)
            checkShown(row, "mail.row.preview", data.text, data.head)
            checkDrawn(row, wholeRow)
        }
    }
}
