import QtQuick
import QtTest
import Halvic.AppCore

TestCase {
    id: testCase
    name: "HalvicAppearanceSettingsView"
    width: 600
    height: 500
    when: windowShown
    visible: true

    Component {
        id: sectionComponent
        HalvicAppearanceSettingsView { width: 600 }
    }
    SignalSpy { id: chosenSpy; signalName: "themeChosen" }

    property string initialSelection

    function initTestCase() { initialSelection = HalvicThemeManager.selection }
    function cleanup() { HalvicThemeManager.selectById(initialSelection) }

    function cards(section) {
        const ids = ["system", "light", "dark", "paper", "forest", "high-contrast", "aurora"]
        return ids.map(id => findChild(section, "appearance.theme." + id))
    }

    function test_sevenCardsInOrderWithOneRing() {
        HalvicThemeManager.selectById("paper")
        const section = createTemporaryObject(sectionComponent, testCase)
        const all = cards(section)
        compare(all.map(c => c === null).indexOf(true), -1, "every theme has a card")
        compare(all.map(c => c.displayName).join(","), "System,Light,Dark,Paper,Forest,High Contrast,Aurora")
        compare(all.filter(c => c.isSelected).length, 1)
        verify(all[3].isSelected)
        compare(all[5].Accessible.name, "High Contrast theme")
        verify(Qt.colorEqual(all[3].selectionRing, HalvicThemeManager.palette.accent))
    }

    function test_pressingReportsTheChoiceAndChangesNothing() {
        HalvicThemeManager.selectById("light")
        const section = createTemporaryObject(sectionComponent, testCase)
        chosenSpy.target = section
        chosenSpy.clear()
        const forest = findChild(section, "appearance.theme.forest")
        mouseClick(forest)
        compare(chosenSpy.count, 1)
        compare(chosenSpy.signalArguments[0][0], "forest")
        compare(HalvicThemeManager.selection, "light", "the host decides")

        // The card in use reports itself again.
        mouseClick(findChild(section, "appearance.theme.light"))
        compare(chosenSpy.signalArguments[1][0], "light")

        // Once the host selects, the ring follows with the new theme's accent.
        HalvicThemeManager.selectById("forest")
        verify(forest.isSelected)
        verify(!findChild(section, "appearance.theme.light").isSelected)
        verify(Qt.colorEqual(forest.selectionRing, "#1fd29e"))
    }

    function test_columnsFollowTheWidth() {
        const section = createTemporaryObject(sectionComponent, testCase, { width: 444 })
        const grid = findChild(section, "appearance.grid")
        compare(grid.columns, 3)
        section.width = 443
        compare(grid.columns, 2)
    }
}
