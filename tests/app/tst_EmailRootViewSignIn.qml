import QtQuick
import QtTest
import Halvic.Email
import Halvic.Testing

TestCase {
    id: testCase
    name: "EmailRootViewSignIn"
    width: 1200
    height: 780
    when: windowShown
    visible: true

    Component {
        id: rootComponent
        EmailRootView { anchors.fill: parent }
    }

    function cleanup() {
        Fixtures.resetSignIn()
    }

    function test_signedOutShowsSignInThenTheAccount() {
        Fixtures.bootstrapSignIn()
        const root = createTemporaryObject(rootComponent, testCase)
        const signIn = findChild(root, "email.root.signInLoader")
        tryVerify(() => signIn.status === Loader.Ready)
        verify(signIn.visible)
        verify(!findChild(root, "email.root.settings").visible)
        verify(!findChild(root, "email.root.signOut").visible)

        Fixtures.completeAppSignIn()
        tryVerify(() => !signIn.active)
        const label = findChild(root, "email.root.signedInLabel")
        verify(label.visible)
        compare(label.text, "ada@example.com")
        compare(label.textFormat, Text.PlainText)
        verify(findChild(root, "email.root.settings").visible)

        waitForRendering(root)
        mouseClick(findChild(root, "email.root.signOut"))
        tryVerify(() => signIn.active)
        compare(Fixtures.appSignOutCount(), 1)
        verify(!label.visible)
    }

    function test_settingsHoldTheConnectionsPanel() {
        Fixtures.bootstrapSignIn()
        Fixtures.completeAppSignIn()
        const root = createTemporaryObject(rootComponent, testCase)
        waitForRendering(root)
        mouseClick(findChild(root, "email.root.settings"))
        const loader = findChild(root, "email.root.settingsLoader")
        tryVerify(() => loader.status === Loader.Ready)
        verify(findChild(loader.item, "email.settings.connections") !== null)
    }
}
