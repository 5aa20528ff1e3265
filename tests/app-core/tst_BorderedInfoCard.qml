import QtQuick
import QtTest
import Halvic.AppCore

TestCase {
    id: testCase
    name: "BorderedInfoCard"
    width: 300
    height: 140
    when: windowShown
    visible: true

    Component {
        id: cardComponent
        BorderedInfoCard {
            width: 240
            height: 100
            accent: "#ff0000"
            Text { text: "Updates" }
        }
    }

    property string initialSelection
    function initTestCase() { initialSelection = HalvicThemeManager.selection }
    function cleanupTestCase() { HalvicThemeManager.selectById(initialSelection) }

    function near(color, expected) {
        return Math.abs(color.r - expected.r) < 0.06 && Math.abs(color.g - expected.g) < 0.06
            && Math.abs(color.b - expected.b) < 0.06
    }

    function test_accentBarKeepsItsThreePixels_data() {
        return HalvicThemeManager.selections.map(selection => ({ tag: selection.id, theme: selection.id }))
    }

    function test_accentBarKeepsItsThreePixels(data) {
        HalvicThemeManager.selectById(data.theme)
        const card = createTemporaryObject(cardComponent, testCase)
        waitForRendering(card)
        const image = grabImage(card)
        const middle = card.height / 2
        for (let x = 0; x < 3; ++x)
            verify(near(image.pixel(x, middle), Qt.color("#ff0000")), "column " + x + " of the bar shows its accent")
        verify(near(image.pixel(3, middle), HalvicThemeManager.palette.raised), "the surface starts after the bar")
        // The outline still runs along the other edges.
        verify(near(image.pixel(card.width / 2, 0), HalvicThemeManager.palette.border))
        verify(near(image.pixel(card.width - 1, middle), HalvicThemeManager.palette.border))
    }
}
