import QtQuick
import QtQuick.Controls
import QtTest
import Halvic.AppCore
import Halvic.Email
import Halvic.TestFixtures

// Drives the All Mail screen from the keyboard over a fake mailbox of a few hundred threads,
// with the toast host and the shortcuts sheet attached as the root view attaches them.
Item {
    id: harness
    width: 1100
    height: 720

    property var fake: null

    Rectangle {
        anchors.fill: parent
        color: HalvicThemeManager.palette.background
    }

    Loader {
        id: loader
        anchors.fill: parent
        active: harness.fake !== null
        sourceComponent: Item {
            readonly property alias view: screen
            EmailAllMailView {
                id: screen
                anchors.fill: parent
                model: harness.fake
            }
            EmailStatusToastView {
                model: harness.fake
            }
        }
    }

    Popup {
        id: sheet
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        contentItem: EmailKeyboardShortcutsView {}
    }

    // What the root view does with the command.
    Connections {
        target: AllMailFixtures
        function onPostedCommandsChanged() {
            const commands = AllMailFixtures.postedCommands
            if (commands[commands.length - 1] === "showKeyboardShortcuts")
                sheet.open()
        }
    }

    TestCase {
        id: test
        name: "EmailAllMailView"
        when: windowShown
        visible: true

        function init() {
            AllMailFixtures.selectTheme("light")
            harness.fake = AllMailFixtures.model(300)
            tryCompare(loader, "status", Loader.Ready)
            const list = loader.item.view.threadList
            tryVerify(() => list.activeFocus, 2000, "the list takes focus when shown")
            harness.fake.clearCalls()
        }

        function cleanup() {
            sheet.close()
            harness.fake = null
        }

        function screenOf() { return loader.item.view }

        function test_jAndKMoveTheFocus() {
            harness.fake.focus("t0")
            keyClick(Qt.Key_J)
            keyClick(Qt.Key_J)
            compare(harness.fake.selectedThreadID, "t2")
            keyClick(Qt.Key_K)
            compare(harness.fake.selectedThreadID, "t1")
            keyClick(Qt.Key_Down)
            compare(harness.fake.selectedThreadID, "t2")
            // Moves far down keep the focused row on screen.
            for (let i = 0; i < 40; ++i)
                keyClick(Qt.Key_J)
            compare(harness.fake.selectedThreadID, "t42")
            const list = screenOf().threadList
            const row = list.itemAtIndex(42)
            verify(row !== null, "the focused row is built")
            verify(row.y + row.height > list.contentY && row.y < list.contentY + list.height,
                   "the focused row is on screen")
        }

        // The list reuses its rows for other threads as it moves: each shown row has its own
        // thread's texts, in its weight, and its selection, whatever thread the row showed before.
        function test_reusedRowsShowTheirOwnThread() {
            const list = screenOf().threadList
            const senders = ["Ada Lovelace", "Grace Hopper", "Alan Turing", "Edsger Dijkstra", "Barbara Liskov"]
            const checkRows = (first, selected) => {
                for (let i = first; i < first + 8; ++i) {
                    const row = list.itemAtIndex(i)
                    verify(row !== null, "row " + i + " is built")
                    compare(row.threadID, "t" + i)
                    const weight = i % 3 === 0 ? Font.Bold : Font.Medium
                    const sender = findChild(row, "mail.row.sender")
                    compare(sender.text, senders[i % senders.length])
                    compare(sender.font.weight, weight, "the sender's weight in row " + i)
                    const subject = findChild(row, "mail.row.subject")
                    compare(subject.text, "Thread " + i + ": quarterly planning notes")
                    compare(subject.font.weight, Font.Normal, "the subject's weight in row " + i)
                    compare(row.isSelected, i === selected, "the selection of row " + i)
                }
            }
            harness.fake.focus("t41")
            list.positionViewAtIndex(151, ListView.Beginning)
            list.positionViewAtIndex(40, ListView.Beginning)
            wait(50)
            verify(AllMailFixtures.saveScreenshot(harness, "all-mail-reused-light"))
            // Each jump pools the shown rows and takes them again for rows of other weights.
            for (const first of [40, 151, 41, 200, 42]) {
                list.positionViewAtIndex(first, ListView.Beginning)
                checkRows(first, 41)
            }
            // A shown row follows its thread's changes in place.
            harness.fake.focus("t43")
            checkRows(42, 43)
            keyClick(Qt.Key_U)
            verify(harness.fake.isUnread("t43"))
            compare(findChild(list.itemAtIndex(43), "mail.row.sender").font.weight, Font.Bold)
            verify(Qt.colorEqual(findChild(list.itemAtIndex(43), "mail.row.unreadDot").color,
                                 HalvicDesignTokens.textColor.accent))
        }

        // With more than one account in scope every row shows its account.
        function test_rowsShowTheirAccount() {
            const list = screenOf().threadList
            verify(!findChild(list.itemAtIndex(1), "mail.row.account").visible)
            harness.fake.setAccountsInScope(2)
            tryVerify(() => findChild(list.itemAtIndex(1), "mail.row.account").visible)
            compare(findChild(list.itemAtIndex(1), "mail.row.accountText").text, "acct-1")
            verify(AllMailFixtures.saveScreenshot(harness, "all-mail-accounts-light"))
            harness.fake.setAccountsInScope(1)
            tryVerify(() => !findChild(list.itemAtIndex(1), "mail.row.account").visible)
        }

        // The pointer resting on a row shows the row's tip, its help text; on its paperclip, the
        // count of its attachments. No tip is made before the pointer comes.
        function test_rowsShowTheirTips() {
            const list = screenOf().threadList
            const row = list.itemAtIndex(1)
            verify(findChild(list, "mail.row.tip") === null, "no tip is made before the pointer comes")
            const sender = findChild(row, "mail.row.sender")
            const onSender = sender.mapToItem(list, 10, sender.height / 2)
            mouseMove(list, onSender.x, onSender.y)
            tryVerify(() => findChild(list, "mail.row.tip") !== null && findChild(list, "mail.row.tip").visible, 3000,
                      "the row's tip shows")
            const tip = findChild(list, "mail.row.tip")
            compare(tip.text, "acct-1 - Read - 2 attachments")
            // Drawn in the list's window, by the pointer.
            verify(tip.contentItem.Window.window === list.Window.window)
            const clip = findChild(row, "mail.row.paperclip")
            verify(clip.visible)
            const onClip = clip.mapToItem(list, clip.width / 2, clip.height / 2)
            mouseMove(list, onClip.x, onClip.y)
            tryCompare(tip, "text", "2 attachments")
            // A row without attachments has no paperclip; its tip is its own.
            const other = list.itemAtIndex(2)
            verify(!findChild(other, "mail.row.paperclip").visible)
            const onOther = findChild(other, "mail.row.subject").mapToItem(list, 10, 5)
            mouseMove(list, onOther.x, onOther.y)
            tryCompare(tip, "text", "acct-1 - Read")
            // The pointer leaves the list for the reader: the tip goes.
            mouseMove(harness, harness.width - 20, harness.height / 2)
            tryVerify(() => findChild(list, "mail.row.tip") === null, 3000, "the tip goes with the pointer")
        }

        // A destination left while the pointer rests on the list takes the list out of the
        // window, the pointer never leaving it: the tip goes with the list, and no pop-up is left
        // looking for a window to open in.
        function test_leavingTheDestinationClosesTheTip() {
            failOnWarning(/cannot find any window/)
            const list = screenOf().threadList
            const subject = findChild(list.itemAtIndex(1), "mail.row.subject")
            const onSubject = subject.mapToItem(list, 10, 5)
            mouseMove(list, onSubject.x, onSubject.y)
            tryVerify(() => findChild(list, "mail.row.tip") !== null && findChild(list, "mail.row.tip").visible, 3000)
            // As the root view's loader does with the screen it replaces.
            screenOf().parent = null
            tryVerify(() => findChild(list, "mail.row.tip") === null, 3000, "the tip goes with the list")
        }

        function test_xTogglesTheSelection() {
            harness.fake.focus("t2")
            keyClick(Qt.Key_X)
            compare(harness.fake.selectedThreadIDs, ["t2"])
            // The header counts the selection in words, not as a bare number beside the title.
            const count = findChild(screenOf(), "mail.list.selectedCount")
            tryVerify(() => count.visible)
            compare(count.text, "1 selected")
            keyClick(Qt.Key_X)
            compare(harness.fake.selectedThreadIDs, [])
            // Shift is no part of "x".
            keyClick(Qt.Key_X, Qt.ShiftModifier)
            compare(harness.fake.selectedThreadIDs, [])
        }

        function test_eArchivesAndTheToastUndoes() {
            harness.fake.focus("t3")
            keyClick(Qt.Key_E)
            verify(harness.fake.isArchived("t3"))
            compare(harness.fake.selectedThreadID, "t4")
            const undo = findChild(harness, "mail.toast.undo")
            tryVerify(() => undo.visible)
            AllMailFixtures.saveScreenshot(harness, "all-mail-toast-light")
            mouseClick(undo)
            verify(!harness.fake.isArchived("t3"))
            compare(harness.fake.calls.filter(c => c === "undoLastAction").length, 1)
        }

        function test_aHiddenToastKeepsItsPlaceUntilShown() {
            const toast = findChild(harness, "mail.toast")
            const message = findChild(harness, "mail.toast.message")
            verify(!toast.visible, "no toast before an event")
            const hidden = toast.anchors.bottomMargin
            verify(hidden < 0, "a hidden toast waits below the edge")
            // Fonts that load after the first frame change the metrics of a toast nobody sees.
            message.text = "Measured"
            message.font.pixelSize = 48
            tryVerify(() => toast.height > -hidden, 1000, "the texts grow")
            wait(300)
            compare(toast.anchors.bottomMargin, hidden)
            // Shown, it still slides in from below the edge.
            harness.fake.focus("t3")
            keyClick(Qt.Key_E)
            verify(toast.anchors.bottomMargin < 0, "the toast slides in rather than jumps")
            tryCompare(toast.anchors, "bottomMargin", 16)
        }

        function test_ctrlZUndoesFromTheList() {
            harness.fake.focus("t5")
            keyClick(Qt.Key_E)
            verify(harness.fake.isArchived("t5"))
            keyClick(Qt.Key_Z, Qt.ControlModifier)
            verify(!harness.fake.isArchived("t5"))
        }

        function test_slashFocusesTheSearchField() {
            harness.fake.focus("t1")
            keyClick(Qt.Key_Slash, Qt.NoModifier)
            const field = findChild(harness, "mail.list.search")
            tryVerify(() => field.activeFocus)
            verify(harness.fake.allMailSearchIsFocused)
            verify(!screenOf().screen.isThreadListFocused)
            // Letters now reach the field, not the list.
            keyClick(Qt.Key_J)
            compare(harness.fake.searchText, "j")
            compare(harness.fake.selectedThreadID, "t1")
        }

        function test_questionMarkOpensTheSheet() {
            keyClick(Qt.Key_Question, Qt.ShiftModifier)
            tryVerify(() => sheet.opened)
            compare(sheet.contentItem.objectName, "mail.shortcuts")
            compare(findChild(sheet.contentItem, "mail.shortcuts.group") !== null, true)
        }

        function test_rowClickFocusesAndListTakesKeys() {
            const list = screenOf().threadList
            const row = list.itemAtIndex(3)
            mouseClick(row)
            compare(harness.fake.selectedThreadID, "t3")
            keyClick(Qt.Key_J)
            compare(harness.fake.selectedThreadID, "t4")
        }

        function test_screenshots_data() {
            return [{ tag: "light", theme: "light" }, { tag: "dark", theme: "dark" }, { tag: "paper", theme: "paper" }]
        }

        function test_screenshots(data) {
            AllMailFixtures.selectTheme(data.theme)
            harness.fake.focus("t1")
            keyClick(Qt.Key_X)
            wait(50)
            verify(AllMailFixtures.saveScreenshot(harness, "all-mail-" + data.theme))

            harness.fake.setProviderSearch("planning", 4, ["Token expired"], false)
            harness.fake.searchText = "planning"
            // The panel is made when a provider search first shows it.
            tryVerify(() => findChild(harness, "mail.provider.panel") !== null
                      && findChild(harness, "mail.provider.panel").visible)
            verify(AllMailFixtures.saveScreenshot(harness, "all-mail-search-" + data.theme))
            harness.fake.searchText = ""

            harness.fake.setThreadCount(0)
            harness.fake.setLoading(true)
            tryVerify(() => findChild(harness, "mail.list.skeleton").visible)
            verify(AllMailFixtures.saveScreenshot(harness, "all-mail-loading-" + data.theme))
            harness.fake.setLoading(false)
            tryVerify(() => findChild(harness, "mail.list.empty").visible)
            verify(AllMailFixtures.saveScreenshot(harness, "all-mail-empty-" + data.theme))

            keyClick(Qt.Key_Question)
            tryVerify(() => sheet.opened)
            verify(AllMailFixtures.saveScreenshot(harness, "all-mail-shortcuts-" + data.theme))
        }
    }
}
