import QtQuick
import QtQuick.Window
import Halvic.AppCore
import Halvic.Email

// One compose window; the presenter makes it, titles it and places it.
Window {
    id: root

    required property EmailDraftComposer composer
    /// "halvic-email-compose." followed by the draft id.
    property string identifier

    width: 820
    height: 760
    minimumWidth: 560
    minimumHeight: 480
    color: HalvicThemeManager.palette.raised

    EmailDraftComposerView {
        anchors.fill: parent
        composer: root.composer
    }

    // Close Window, as in the main window's File menu: the presenter saves the draft on the way.
    Shortcut {
        sequence: "Ctrl+W"
        onActivated: root.close()
    }
}
