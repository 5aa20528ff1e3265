pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The leading column: the wordmark, one row per destination (counts on Mail and Calendar, the
// account scope on Mail), and the update notice pinned below.
ColumnLayout {
    id: rail
    required property EmailAppRootView rootState
    /// The account scope's menu; the All Mail screen provides it.
    property Menu accountScopeMenu: null

    objectName: "email.rail"
    spacing: 0
    Layout.minimumWidth: 192
    Layout.preferredWidth: 200
    Layout.maximumWidth: 216

    ScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        contentWidth: availableWidth

        ColumnLayout {
            width: parent.width
            spacing: 4

            RowLayout {
                objectName: "email.rail.header"
                Layout.topMargin: 12
                Layout.leftMargin: 8 + 12
                Layout.rightMargin: 8
                Layout.bottomMargin: 12
                spacing: 6
                Accessible.role: Accessible.StaticText
                Accessible.name: "halvic email"

                HalvicLogoWordmark {
                    size: 18
                    Accessible.ignored: true
                }
                Text {
                    Layout.fillWidth: true
                    text: "email"
                    textFormat: Text.PlainText
                    font.family: "Trebuchet MS"
                    font.pixelSize: 18
                    font.weight: Font.Black
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 15
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    color: HalvicDesignTokens.designColor.logoGreen
                    Accessible.ignored: true
                }
            }

            Repeater {
                model: rail.rootState.railDestinations
                delegate: EmailRailRow {
                    required property string modelData
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    rootState: rail.rootState
                    destination: modelData
                    accountScopeMenu: rail.accountScopeMenu
                }
            }
        }
    }

    Rectangle {
        visible: HalvicEnvironment.updateNotice !== null && HalvicEnvironment.updateNotice !== undefined
        Layout.fillWidth: true
        implicitHeight: 1
        color: HalvicThemeManager.palette.border
    }
    HalvicUpdateNoticeRow {
        visible: HalvicEnvironment.updateNotice !== null && HalvicEnvironment.updateNotice !== undefined
        notice: HalvicEnvironment.updateNotice
        Layout.fillWidth: true
        Layout.margins: 8
        // Without an install action the notice is shown and its button does nothing.
        onClicked: HalvicEnvironment.installUpdate()
    }
}
