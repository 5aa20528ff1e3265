import QtQuick
import QtTest
import Halvic.AppCore

// A command button reads as available or not in every theme: its label, as drawn, stands out
// from its fill when it is enabled and is dimmed when it is not.
Rectangle {
    id: page
    width: 360
    height: 80
    color: HalvicThemeManager.palette.background

    Component {
        id: buttonComponent
        CommandButton {
            x: 20
            y: 20
            width: 180
            text: "Sign In / Sign Up"
            fill: HalvicThemeManager.palette.accent
        }
    }

    function contrast(a, b) {
        const channel = v => v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
        const luminance = c => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
        const la = luminance(a), lb = luminance(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }

    TestCase {
        name: "CommandButton"
        when: windowShown

        function cleanup() {
            HalvicThemeManager.selectById("system")
        }

        // The strongest contrast of any pixel of the label's box with the fill beside it.
        function drawnLabelContrast(button) {
            waitForRendering(button)
            const image = grabImage(button)
            const fill = image.pixel(4, Math.floor(button.height / 2))
            const label = button.contentItem
            let strongest = 1
            for (let x = Math.ceil(label.x); x < label.x + label.width; ++x)
                for (let y = Math.ceil(label.y); y < label.y + label.height; ++y)
                    strongest = Math.max(strongest, page.contrast(image.pixel(x, y), fill))
            return strongest
        }

        function test_disabledLooksDisabled_data() {
            return [{ tag: "light", theme: "light" }, { tag: "dark", theme: "dark" },
                    { tag: "high contrast", theme: "high-contrast" }, { tag: "paper", theme: "paper" },
                    { tag: "forest", theme: "forest" }, { tag: "aurora", theme: "aurora" }]
        }

        function test_disabledLooksDisabled(data) {
            HalvicThemeManager.selectById(data.theme)
            const enabled = createTemporaryObject(buttonComponent, page)
            const enabledContrast = drawnLabelContrast(enabled)
            verify(enabledContrast >= 4.5, "enabled: " + enabledContrast)
            enabled.enabled = false
            const disabledContrast = drawnLabelContrast(enabled)
            verify(disabledContrast < 4.5 && disabledContrast < enabledContrast * 0.7,
                   "disabled: " + disabledContrast + ", enabled: " + enabledContrast)
        }
    }
}
