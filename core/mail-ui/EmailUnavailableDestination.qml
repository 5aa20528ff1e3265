import QtQuick
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// A destination whose screen this version does not have yet.
Item {
    id: page
    property EmailAppRootView rootState: null
    readonly property string title: page.rootState !== null ? page.rootState.destinationTitle : ""

    objectName: "email.unavailable"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 8
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: page.title
            textFormat: Text.PlainText
            font: HalvicDesignTokens.typography.title2
            color: HalvicThemeManager.palette.textPrimary
        }
        Text {
            objectName: "email.unavailable.detail"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("%1 is not available yet in this version of halvic email.").arg(page.title)
            textFormat: Text.PlainText
            font: HalvicDesignTokens.typography.body
            color: HalvicThemeManager.palette.textSecondary
        }
    }
}
