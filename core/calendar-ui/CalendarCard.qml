import QtQuick
import Halvic.AppCore

// The calendar's card: a rounded fill in the window's background with a faint outline.
Rectangle {
    radius: 8
    color: HalvicDesignTokens.surface.raised
    border.width: 1
    border.color: HalvicDesignTokens.surface.border
}
