import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The small rows between cards: a section's title with its count, its Load more button, the
// review history's error line and its "More reviewed summaries" button.
Item {
    id: row
    /// "sectionTitle", "historyTitle", "loadMore", "historyError" or "historyMore".
    property string kind
    property string section
    property var card: ({})
    property EmailOverviewScreenController controller: null

    implicitHeight: layout.implicitHeight

    RowLayout {
        id: layout
        width: parent.width
        spacing: 8

        SectionLabel {
            objectName: "overview.section." + row.section
            visible: row.kind === "sectionTitle" || row.kind === "historyTitle"
            title: row.card.title ?? ""
        }
        Item { Layout.fillWidth: true; visible: row.kind === "sectionTitle" }
        Text {
            objectName: "overview.section.count." + row.section
            visible: row.kind === "sectionTitle" && row.card.hasCount === true
            text: row.card.count ?? ""
            textFormat: Text.PlainText
            font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
            font.weight: row.section === "summaries" ? Font.DemiBold : Font.Bold
            color: HalvicThemeManager.palette.textSecondary
        }
        HalvicButton {
            objectName: "overview.loadMore." + row.section
            visible: row.kind === "loadMore"
            enabled: row.card.enabled === true
            text: row.card.isLoading === true ? "" : qsTr("Load more")
            Accessible.name: row.card.isLoading === true ? qsTr("Loading more") : qsTr("Load more")
            onClicked: row.controller.loadMore(row.section)
            BusyIndicator {
                anchors.centerIn: parent
                width: 18
                height: 18
                visible: row.card.isLoading === true
                running: visible
            }
        }
        InboxPlainText {
            objectName: "overview.history.error"
            Layout.fillWidth: true
            visible: row.kind === "historyError"
            text: row.card.message ?? ""
            font: HalvicDesignTokens.typography.caption
            color: HalvicThemeManager.palette.warning
        }
        HalvicButton {
            visible: row.kind === "historyMore"
            enabled: row.card.enabled === true
            text: qsTr("More reviewed summaries")
            onClicked: row.controller.loadMoreHistory()
        }
    }
}
