import QtQuick
import QtTest
import Halvic.Email

// The status line beside the sync button at its widest: a text longer than the line keeps its
// beginning, and all of it is in the line's tooltip under the pointer.
TestCase {
    id: testCase
    name: "EmailSyncProgressStripView"
    width: 400
    height: 100
    when: windowShown
    visible: true

    readonly property string whole: "Halvic Mail could not refresh this account; the cloud did not send a response."

    Component {
        id: stripComponent
        EmailSyncProgressStrip {
            width: 132
            statusText: testCase.whole
            showsSpinner: false
        }
    }

    function test_aCutLineKeepsItsBeginningAndShowsWholeInItsTip() {
        const strip = createTemporaryObject(stripComponent, testCase)
        verify(strip !== null)
        const label = findChild(strip, "email.syncStrip.text")
        tryVerify(() => label.width > 0)
        verify(label.truncated, "the text is longer than the line")
        // Cut at its end, not in its middle: what the status is about stays in sight.
        compare(label.elide, Text.ElideRight)
        mouseMove(label, 5, label.height / 2)
        const tip = findChild(strip, "email.syncStrip.tip")
        tryVerify(() => tip.visible, 3000)
        compare(tip.text, testCase.whole)
    }
}
