import QtQuick
import Halvic.AppCore

// The theme's keyboard focus ring around its parent. The owner says when it shows (a control's
// visualFocus: focus that came from Tab, Backtab or a shortcut, not from a click). It stands
// `outset` outside the parent's edges, with a one-pixel gap, so that it reads on a filled button
// as well as on a bare row; a parent that clips its children takes an outset of 0 or less.
Rectangle {
    id: ring
    property bool shown: false
    property real outset: 3
    /// The corner radius of what the ring goes round.
    property real innerRadius: 8

    objectName: "halvic.focusRing"
    anchors.fill: parent
    anchors.margins: -ring.outset
    radius: ring.innerRadius + Math.max(0, ring.outset)
    color: "transparent"
    border.width: 2
    border.color: HalvicThemeManager.palette.accent
    visible: ring.shown
    z: 100
    Accessible.ignored: true
}
