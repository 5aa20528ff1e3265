import QtQuick
import QtQuick.Controls

// The dimming behind a modal sheet, set as its `Overlay.modal`: the window below its menu bar.
// A press outside a modal sheet's dimming is not held back, so the bar stays open to the pointer
// while the sheet is open; the window reads from this dimming that a sheet covers its content.
Rectangle {
    objectName: "halvic.sheetDimming"
    y: ApplicationWindow.menuBar ? ApplicationWindow.menuBar.height : 0
    color: Qt.rgba(0, 0, 0, 0.35)
}
