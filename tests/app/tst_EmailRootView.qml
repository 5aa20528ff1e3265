import QtQuick
import QtTest
import Halvic.Email

TestCase {
    id: testCase
    name: "EmailRootView"
    width: 1200
    height: 780
    when: windowShown
    visible: true

    Component {
        id: rootComponent
        EmailRootView { anchors.fill: parent }
    }

    function test_loadsHeadless() {
        const root = createTemporaryObject(rootComponent, testCase)
        verify(root !== null, "the root view is created")
        compare(root.objectName, "email.root")
        const placeholder = findChild(root, "email.root.placeholder")
        verify(placeholder !== null)
        compare(placeholder.text, "halvic email")
    }

    function test_settingsButtonOpensTheSettingsScreen() {
        const root = createTemporaryObject(rootComponent, testCase)
        const button = findChild(root, "email.root.settings")
        verify(button !== null)
        const loader = findChild(root, "email.root.settingsLoader")
        verify(!loader.active)
        waitForRendering(root)
        mouseClick(button)
        compare(root.destination, "settings")
        tryVerify(() => loader.status === Loader.Ready)
        verify(findChild(loader.item, "appearance.section") !== null)
        mouseClick(button)
        compare(root.destination, "welcome")
        verify(!loader.active)
    }
}
