import QtQuick

// A grid of the calendar's grid area: made the first time its mode is shown, or ahead of that
// while the window is idle, then kept (hidden) while another mode shows.
Loader {
    id: root
    /// Whether the grid's mode is the current one.
    required property bool shown
    /// Whether the grid may be made ahead: its items are then incubated a little at a time
    /// between frames, and a visit before they are all made finishes them at once.
    property bool ahead: false
    property bool made: false

    visible: root.shown
    active: root.shown || root.made || root.ahead
    asynchronous: !root.shown
    onLoaded: root.made = true
}
