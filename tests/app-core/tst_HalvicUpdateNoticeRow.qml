import QtQuick
import QtTest
import Halvic.AppCore

TestCase {
    id: testCase
    name: "HalvicUpdateNoticeRow"
    width: 300
    height: 80
    when: windowShown
    visible: true

    Component {
        id: rowComponent
        HalvicUpdateNoticeRow {
            width: 260
            notice: ({ version: "2.4.0", isReadyToInstall: false, label: "Update available",
                       accessibilityLabel: "Update available, version 2.4.0", helpText: "Version 2.4.0" })
        }
    }
    SignalSpy { id: clicks; signalName: "clicked" }

    function test_showsTheNoticeAndRunsItsAction() {
        const row = createTemporaryObject(rowComponent, testCase)
        compare(row.Accessible.name, "Update available, version 2.4.0")
        compare(findChild(row, "update.notice.label").text, "Update available")
        clicks.target = row
        waitForRendering(row)
        mouseClick(row)
        compare(clicks.count, 1)
        // Without a host action the environment reports that nothing ran.
        compare(HalvicEnvironment.installUpdate(), false)
        compare(HalvicEnvironment.updateNotice, null)
    }
}
