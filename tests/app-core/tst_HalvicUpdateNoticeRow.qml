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

    function test_iconWearsTheThemeAccent_data() {
        return [{ tag: "paper", theme: "paper" }, { tag: "forest", theme: "forest" }, { tag: "aurora", theme: "aurora" }]
    }

    function test_iconWearsTheThemeAccent(data) {
        const initial = HalvicThemeManager.selection
        HalvicThemeManager.selectById(data.theme)
        const row = createTemporaryObject(rowComponent, testCase)
        const icon = findChild(row, "update.notice.icon")
        verify(icon !== null)
        verify(Qt.colorEqual(icon.color, HalvicThemeManager.palette.accent))
        waitForRendering(row)
        // The circle's rim, away from the arrow cut out of it.
        const image = grabImage(row)
        const rimPoint = icon.mapToItem(row, icon.width / 2, Math.floor(icon.height * 0.18))
        const rim = image.pixel(rimPoint.x, rimPoint.y)
        const accent = HalvicThemeManager.palette.accent
        verify(Math.abs(rim.r - accent.r) < 0.08 && Math.abs(rim.g - accent.g) < 0.08 && Math.abs(rim.b - accent.b) < 0.08,
               "drawn " + rim + ", accent " + accent)
        HalvicThemeManager.selectById(initial)
    }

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
