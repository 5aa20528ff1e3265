import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The request marked done or answered last, with the button that reopens it.
ColumnLayout {
    id: lastRow
    property var card: ({})
    property EmailOverviewScreenController controller: null

    objectName: "overview.obligation.lastResolved"
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        InboxPlainText {
            Layout.fillWidth: true
            text: lastRow.card.statusText ?? ""
        }
        PlainButton {
            objectName: "overview.obligation.undo"
            text: lastRow.card.buttonTitle ?? ""
            enabled: lastRow.card.enabled === true
            onClicked: lastRow.controller.reopenLastResolved()
        }
    }
    InboxPlainText {
        Layout.fillWidth: true
        visible: lastRow.card.isAnswered === true
        text: qsTr("Reopening this request keeps the submitted answer and Router work.")
        font: HalvicDesignTokens.typography.caption
    }
    InboxPlainText {
        Layout.fillWidth: true
        visible: lastRow.card.hasError === true
        text: lastRow.card.error ?? ""
        font: HalvicDesignTokens.typography.caption
        color: HalvicThemeManager.palette.danger
    }
}
