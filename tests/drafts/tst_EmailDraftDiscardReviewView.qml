import QtQuick
import QtTest
import Halvic.Email
import Halvic.TestFixtures

TestCase {
    id: testCase
    name: "EmailDraftDiscardReviewView"
    width: 600
    height: 640
    when: windowShown
    visible: true

    Component {
        id: sheet
        EmailDraftDiscardReviewView { anchors.fill: parent }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function open(failure) {
        const view = createTemporaryObject(sheet, testCase, { viewModel: JournalFixtures.discardReview(failure) })
        verify(view !== null)
        waitForRendering(view)
        return view
    }

    function test_showsTheProviderDraftAsPlainText() {
        const view = open("")
        const subject = findChild(view, "discard-review.subject")
        compare(subject.text, "<i>Plan</i> for Q3")
        compare(subject.textFormat, Text.PlainText)
        compare(findChild(view, "discard-review.from").text, "From: sender@example.com")
        compare(findChild(view, "discard-review.to").textFormat, Text.PlainText)
        verify(findChild(view, "discard-review.cc").visible)
        verify(!findChild(view, "discard-review.bcc").visible)
        compare(findChild(view, "discard-review.body").text, "Hello team")
        verify(!findChild(view, "discard-review.error").visible)
    }

    function test_confirmingCloses() {
        const view = open("")
        const spy = createTemporaryObject(spyComponent, testCase,
                                          { target: view.viewModel, signalName: "dismissRequested" })
        mouseClick(findChild(view, "discard-review.confirm"))
        compare(spy.count, 1)
        compare(JournalFixtures.discardCalls(), ["validate", "save", "validate", "discard draft:new:1"])
    }

    function test_aFailureStaysOnTheSheet() {
        const view = open("Halvic Mail cloud returned an invalid response.")
        mouseClick(findChild(view, "discard-review.confirm"))
        const error = findChild(view, "discard-review.error")
        verify(error.visible)
        compare(error.text, "Halvic Mail cloud returned an invalid response.")
        verify(view.closable)
        verify(findChild(view, "discard-review.cancel").enabled)
    }

    function test_cancelCloses() {
        const view = open("")
        const spy = createTemporaryObject(spyComponent, testCase,
                                          { target: view.viewModel, signalName: "dismissRequested" })
        mouseClick(findChild(view, "discard-review.cancel"))
        compare(spy.count, 1)
        compare(JournalFixtures.discardCalls(), [])
    }
}
