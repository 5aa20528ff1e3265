import QtQuick
import QtQuick.Layouts
import QtTest
import Halvic.AppCore

// The theme's button is as wide as its whole label, however it is placed and whenever its text
// arrives, and a narrower width given to it cuts the label with an ellipsis inside its edges.
TestCase {
    id: testCase
    name: "HalvicButton"
    width: 600
    height: 200
    when: windowShown
    visible: true

    Component {
        id: inRow
        RowLayout {
            property alias button: button
            property alias text: button.text
            property alias iconName: button.iconName
            HalvicButton { id: button }
        }
    }
    Component {
        id: sizedByContent
        Item {
            property alias button: button
            property alias text: button.text
            property alias iconName: button.iconName
            HalvicButton {
                id: button
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
            }
        }
    }
    Component {
        id: alone
        Item {
            property alias button: button
            property alias text: button.text
            property alias iconName: button.iconName
            HalvicButton { id: button }
        }
    }

    function labelOf(item) {
        if (item.textFormat !== undefined && item.text !== undefined)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = labelOf(item.children[i])
            if (found)
                return found
        }
        return null
    }

    function test_theWholeLabelIsDrawn_data() {
        const rows = []
        for (const [placing, component] of [["row", inRow], ["content", sizedByContent], ["alone", alone]])
            for (const [label, icon] of [["Today", ""], ["Add", ""], ["Try again", "arrow-clockwise"],
                                         ["Export text and references", ""]])
                for (const late of [false, true])
                    rows.push({ tag: placing + ", " + label + (icon ? ", symbol" : "") + (late ? ", text set later" : ""),
                                component: component, label: label, icon: icon, late: late })
        return rows
    }

    function test_theWholeLabelIsDrawn(data) {
        const holder = createTemporaryObject(data.component, testCase,
                                             data.late ? {} : { text: data.label, iconName: data.icon })
        verify(holder)
        if (data.late) {
            waitForRendering(holder)
            holder.iconName = data.icon
            holder.text = data.label
        }
        const button = holder.button
        const label = labelOf(button.contentItem)
        verify(label, "the button has a text label")
        tryVerify(() => label.implicitWidth > 10)
        tryCompare(label, "width", label.implicitWidth)
        verify(button.width >= label.implicitWidth + button.leftPadding + button.rightPadding,
               "button " + button.width + " wide for a label of " + label.implicitWidth)
        // The row of symbol and label is placed at the next polish.
        const inside = () => {
            const left = label.mapToItem(button, 0, 0).x
            return left >= button.leftPadding - 1 && left + label.width <= button.width - button.rightPadding + 1
        }
        tryVerify(inside, 1000, "the label sits inside the button's padding: " + label.mapToItem(button, 0, 0).x
                  + "+" + label.width + " in " + button.width)
    }

    function test_aNarrowButtonElidesInsideItsEdges() {
        const holder = createTemporaryObject(alone, testCase, { text: "Export text and references" })
        const button = holder.button
        button.width = 80
        const label = labelOf(button.contentItem)
        tryVerify(() => label.width <= button.availableWidth + 0.5)
        tryVerify(() => label.truncated, 1000, "the cut label ends in an ellipsis")
        tryVerify(() => {
            const left = label.mapToItem(button, 0, 0).x
            return left >= button.leftPadding - 1 && left + label.width <= button.width - button.rightPadding + 1
        }, 1000, "the cut label stays inside the button")
    }
}
