import QtQuick
import QtQuick.Controls
import QtTest
import Halvic.Email
import Halvic.Testing

TestCase {
    id: testCase
    name: "EmailCloudSignInSheet"
    width: 600
    height: 700
    when: windowShown
    visible: true

    Component {
        id: sheetComponent
        EmailCloudSignInSheet {
            anchors.fill: parent
            viewModel: Fixtures.signInViewModel()
        }
    }

    SignalSpy {
        id: dismissedSpy
        signalName: "dismissed"
    }

    function sheet() {
        const created = createTemporaryObject(sheetComponent, testCase)
        dismissedSpy.clear()
        dismissedSpy.target = created
        waitForRendering(created)
        return created
    }

    function type(item, text) {
        mouseClick(item)
        item.text = text
    }

    function test_passwordSignIn() {
        const root = sheet()
        type(findChild(root, "email.signIn.email"), "ada@example.com")
        type(findChild(root, "email.signIn.password"), "wrong")
        mouseClick(findChild(root, "email.signIn.continue"))
        const error = findChild(root, "email.signIn.error")
        tryVerify(() => error.visible)
        compare(error.textFormat, Text.PlainText)
        compare(error.text, "Password is incorrect. Try again, or use another method.")

        type(findChild(root, "email.signIn.password"), "right")
        mouseClick(findChild(root, "email.signIn.continue"))
        tryCompare(dismissedSpy, "count", 1)
        verify(Fixtures.isSignedIn())
        verify(!error.visible)
    }

    function test_emailCode() {
        const root = sheet()
        type(findChild(root, "email.signIn.email"), "ada@example.com")
        mouseClick(findChild(root, "email.signIn.emailCode"))
        const sentTo = findChild(root, "email.signIn.codeSentTo")
        tryVerify(() => sentTo.visible)
        verify(sentTo.text.indexOf("ada@example.com") >= 0)
        verify(!findChild(root, "email.signIn.continue").visible)
        type(findChild(root, "email.signIn.code"), Fixtures.lastEmailCode())
        mouseClick(findChild(root, "email.signIn.verify"))
        tryCompare(dismissedSpy, "count", 1)
    }

    function test_browserSignInWaitsAndCancels() {
        const root = sheet()
        const before = Fixtures.openedUrls.length
        mouseClick(findChild(root, "email.signIn.google"))
        const waiting = findChild(root, "email.signIn.browserWaiting")
        tryVerify(() => waiting.visible)
        compare(Fixtures.openedUrls.length, before + 1)
        mouseClick(findChild(root, "email.signIn.cancelBrowser"))
        tryVerify(() => findChild(root, "email.signIn.continue").visible)
        compare(dismissedSpy.count, 0)
    }

    function test_switchesToSignUp() {
        const root = sheet()
        const title = findChild(root, "email.signIn.title")
        const before = title.text
        mouseClick(findChild(root, "email.signIn.switchMode"))
        verify(title.text !== before)
        compare(root.viewModel.mode, "signUp")
        verify(!findChild(root, "email.signIn.emailCode").visible)
    }
}
