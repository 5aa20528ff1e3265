import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore

// The content of the main window. Until the mail destinations exist it offers a welcome page
// and the settings, so the family's settings and appearance are reachable.
Pane {
    id: root
    objectName: "email.root"
    padding: 0
    background: Rectangle { color: HalvicThemeManager.palette.background }

    /// "welcome" or "settings".
    property string destination: "welcome"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            objectName: "email.root.toolBar"
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                Label {
                    Layout.leftMargin: 12
                    Layout.fillWidth: true
                    text: "halvic email"
                    textFormat: Text.PlainText
                    font.bold: true
                }
                ToolButton {
                    objectName: "email.root.settings"
                    text: qsTr("Settings")
                    highlighted: root.destination === "settings"
                    onClicked: root.destination = root.destination === "settings" ? "welcome" : "settings"
                }
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: root.destination === "settings" ? 1 : 0

            Item {
                Label {
                    objectName: "email.root.placeholder"
                    anchors.centerIn: parent
                    text: "halvic email"
                    textFormat: Text.PlainText
                    font.pixelSize: 24
                    color: HalvicThemeManager.palette.textPrimary
                }
            }

            Loader {
                objectName: "email.root.settingsLoader"
                active: root.destination === "settings"
                sourceComponent: HalvicSettingsView {
                    objectName: "email.settings"
                    HalvicAppearanceSettingsView {
                        onThemeChosen: selection => HalvicThemeManager.selectById(selection)
                    }
                }
            }
        }
    }
}
