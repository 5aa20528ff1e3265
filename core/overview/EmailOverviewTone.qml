import QtQuick
import Halvic.AppCore

// The theme colour of a tone name ("watch", "warning", "success", "danger").
QtObject {
    property string tone
    readonly property color color: {
        switch (tone) {
        case "warning": return HalvicThemeManager.palette.warning
        case "success": return HalvicThemeManager.palette.success
        case "danger": return HalvicThemeManager.palette.danger
        default: return HalvicThemeManager.palette.accent
        }
    }
}
