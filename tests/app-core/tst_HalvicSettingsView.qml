import QtQuick
import QtTest
import Halvic.AppCore

TestCase {
    id: testCase
    name: "HalvicSettingsView"
    width: 900
    height: 700
    when: windowShown
    visible: true

    Component {
        id: mailSettings
        // No feed: a check answers at once, without any network traffic.
        HalvicSettingsView {
            anchors.fill: parent
            viewModel: HalvicSettingsViewModel { manifestUrl: "" }
            Rectangle { objectName: "host.panel"; implicitWidth: 100; implicitHeight: 40 }
        }
    }
    Component {
        id: siblingSettings
        HalvicSettingsView {
            anchors.fill: parent
            viewModel: HalvicSettingsViewModel { identityId: "com.halvicworks.vettor.mac"; manifestUrl: "" }
        }
    }

    function test_mailClientScreen() {
        const view = createTemporaryObject(mailSettings, testCase)
        compare(findChild(view, "settings.headerDetail").text, "halvic email uses provider sign-in and Halvic Cloud.")
        tryCompare(view.viewModel, "updateKind", "current")
        compare(findChild(view, "settings.updates.detail").text,
                "Current version 0.1.0 (build 1). You are up to date.")
        verify(findChild(view, "settings.companion").visible)
        verify(!findChild(view, "settings.storage").visible)
        verify(!findChild(view, "settings.updates.install").visible, "no install button unless an update is available")
        verify(findChild(view, "host.panel") !== null, "the host's panels sit in the last section")
    }

    function test_checkButtonRunsAForcedCheck() {
        const view = createTemporaryObject(mailSettings, testCase)
        tryCompare(view.viewModel, "updateKind", "current")
        const spy = createTemporaryObject(signalSpy, testCase, { target: view.viewModel, signalName: "updateStateChanged" })
        const check = findChild(view, "settings.updates.check")
        verify(check.enabled)
        waitForRendering(view) // the layout settles before the click lands
        mouseClick(check)
        tryCompare(spy, "count", 1)
        // Appearing again with a current answer fetches nothing.
        view.viewModel.appeared()
        compare(spy.count, 1)
    }

    function test_siblingProductsShowStorageNotCompanion() {
        const view = createTemporaryObject(siblingSettings, testCase)
        compare(findChild(view, "settings.headerDetail").text, "Halvic Vettor uses provider sign-in and Halvic Cloud.")
        verify(!findChild(view, "settings.companion").visible)
        verify(findChild(view, "settings.storage").visible)
    }

    Component { id: signalSpy; SignalSpy {} }
}
