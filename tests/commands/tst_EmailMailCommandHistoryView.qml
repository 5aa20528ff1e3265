import QtQuick
import QtTest
import Halvic.Email
import Halvic.TestFixtures

TestCase {
    id: testCase
    name: "EmailMailCommandHistoryView"
    width: 700
    height: 900
    when: windowShown
    visible: true

    Component {
        id: sheet
        EmailMailCommandHistoryView { anchors.fill: parent }
    }

    function open(empty) {
        const view = createTemporaryObject(sheet, testCase, { viewModel: JournalFixtures.history(empty) })
        verify(view !== null)
        waitForRendering(view)
        return view
    }

    function test_emptyJournal() {
        const view = open(true)
        verify(findChild(view, "mail.command.empty").visible)
        verify(!findChild(view, "mail.command.older").visible)
        compare(JournalFixtures.calls(), ["load first"])
    }

    function test_cardsShowTheirOwnWords() {
        const view = open(false)
        verify(!findChild(view, "mail.command.empty").visible)
        compare(findChild(view, "mail.command.status.op-archive").text, "Confirmed")
        compare(findChild(view, "mail.command.status.op-send").text, "Uncertain")
        compare(findChild(view, "mail.command.error.op-trash").text,
                "The result is unconfirmed. Check status asks the cloud for it; if the cloud has no record of it, Halvic sends it again under the same id.")
        // Only an archive with an open window offers the undo; only an uncertain send the evidence.
        verify(findChild(view, "mail.command.undo.op-archive").visible)
        verify(!findChild(view, "mail.command.undo.op-trash").visible)
        verify(findChild(view, "mail.command.reconcile.op-send").visible)
        verify(!findChild(view, "mail.command.reconcile.op-archive").visible)
    }

    function test_dataIsNeverRichText() {
        const view = open(false)
        const list = findChild(view, "mail.command.list")
        list.positionViewAtEnd()
        waitForRendering(view)
        const card = findChild(view, "mail.command.card.op-discard")
        verify(card !== null)
        compare(card.draftSubject, "<b>Quarterly plan</b>")
        const texts = []
        const collect = (item) => {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.textFormat !== undefined && child.text === "<b>Quarterly plan</b>")
                    texts.push(child)
                collect(child)
            }
        }
        collect(card)
        compare(texts.length, 1)
        compare(texts[0].textFormat, Text.PlainText)
    }

    function test_buttonsAskTheWorkspace() {
        const view = open(false)
        mouseClick(findChild(view, "mail.command.refresh.op-archive"))
        mouseClick(findChild(view, "mail.command.undo.op-archive"))
        mouseClick(findChild(view, "mail.command.reconcile.op-send"))
        // "status op-read" is the first polling pass: the read change is still in flight.
        compare(JournalFixtures.calls(), ["load first", "status op-read", "status op-archive", "undo op-archive",
                                          "status op-send reconciling"])
    }

    function test_messageLineOpensTheProviderThread() {
        const view = open(false)
        const spy = createTemporaryObject(signalSpyComponent, testCase,
                                          { target: view.viewModel, signalName: "providerThreadRequested" })
        mouseClick(findChild(view, "mail.command.message.op-archive.1"))
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "m2")
        compare(spy.signalArguments[0][2], "pm-m2")
    }

    function test_closeAsksThePresenter() {
        const view = open(false)
        const spy = createTemporaryObject(signalSpyComponent, testCase, { target: view, signalName: "closeRequested" })
        const close = findChild(view, "mail.command.close")
        mouseClick(close)
        compare(spy.count, 1)
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }
}
