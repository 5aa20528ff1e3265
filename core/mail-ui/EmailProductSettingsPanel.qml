import QtQuick
import QtQuick.Layouts
import Halvic.AppCore

// The Overview's inbox and router settings; they arrive with the Overview itself.
ColumnLayout {
    id: panel
    objectName: "email.settings.product"
    Layout.fillWidth: true
    spacing: 10

    SectionLabel {
        title: "Overview"
    }
    BorderedInfoCard {
        Layout.fillWidth: true
        implicitHeight: note.implicitHeight + 28
        Text {
            id: note
            width: parent.width
            text: qsTr("The Overview's inbox and router settings are not available yet in this version of halvic email.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: HalvicDesignTokens.typography.body
            color: HalvicThemeManager.palette.textSecondary
        }
    }
}
