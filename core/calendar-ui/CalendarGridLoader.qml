import QtQuick

// A grid of the calendar's grid area: made the first time its mode is shown, then kept (hidden)
// while another mode shows.
Loader {
    id: root
    /// Whether the grid's mode is the current one.
    required property bool shown
    property bool made: false

    visible: root.shown
    active: root.shown || root.made
    onLoaded: root.made = true
}
