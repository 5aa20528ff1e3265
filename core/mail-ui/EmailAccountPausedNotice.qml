import QtQuick
import Halvic.AppCore

// Signed in while the local session is not yet authorised.
Text {
    objectName: "email.accountPaused"
    text: "Account paused"
    textFormat: Text.PlainText
    maximumLineCount: 1
    font.family: HalvicDesignTokens.typography.caption.family
    font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
    font.weight: Font.DemiBold
    color: HalvicThemeManager.palette.warning
}
