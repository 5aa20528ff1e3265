import QtQuick
import QtTest
import Halvic.Email

TestCase {
    id: testCase
    name: "EmailRootView"
    width: 1200
    height: 780
    when: windowShown

    Component {
        id: rootComponent
        EmailRootView { anchors.fill: parent }
    }

    function test_loadsHeadless() {
        const root = createTemporaryObject(rootComponent, testCase)
        verify(root !== null, "the root view is created")
        compare(root.objectName, "email.root")
        verify(root.width > 0 && root.height > 0)
        const placeholder = findChild(root, "email.root.placeholder")
        verify(placeholder !== null)
        compare(placeholder.text, "halvic email")
    }
}
