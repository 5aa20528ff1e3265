import QtQuick
import Halvic.AppCore

// A button whose label may come from mail or the cloud. It is the theme's button (one look for
// every button of the app), whose label is always plain text: markup in it is shown as written
// and never loaded. `iconName` puts one of the family's symbols before it.
HalvicButton {
}
