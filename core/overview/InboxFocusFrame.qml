import QtQuick
import Halvic.AppCore

// The keyboard's mark on a card control drawn without chrome (a summary's disclosure, a cited
// message, the sources toggle, an answer option): a ring while the control has visual focus.
Rectangle {
    property bool shown: false

    color: "transparent"
    radius: 6
    border.width: shown ? 2 : 0
    border.color: HalvicThemeManager.palette.accent
}
