import QtQuick
import Halvic.AppCore

// The coverage panel's total.
Text {
    id: totalText
    property int total: 0
    objectName: "overview.coverage.total"
    text: qsTr("%1 total").arg(totalText.total)
    textFormat: Text.PlainText
    font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
    font.weight: Font.DemiBold
    color: HalvicThemeManager.palette.textSecondary
}
