import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The page's banners and panels: the saved copy, why the Overview is unavailable, paused
// analysis, and "Checkpoint clear".
BorderedInfoCard {
    id: panel
    /// "savedCopy", "cacheError", "error", "analysisPaused" or "checkpointClear".
    property string kind
    property var card: ({})
    property EmailOverviewScreenController controller: null
    readonly property bool unavailable: panel.kind === "cacheError" || panel.kind === "error"

    objectName: "overview." + panel.kind
    implicitHeight: column.implicitHeight + 28
    accent: panel.unavailable ? HalvicThemeManager.palette.warning
          : panel.kind === "checkpointClear" ? HalvicThemeManager.palette.success
          : HalvicThemeManager.palette.textSecondary

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 8

        // Saved copy.
        InboxPlainText {
            objectName: "overview.offline"
            visible: panel.kind === "savedCopy"
            text: qsTr("Saved Overview")
            font: HalvicDesignTokens.typography.headline
        }
        InboxPlainText {
            Layout.fillWidth: true
            visible: panel.kind === "savedCopy"
            text: qsTr("Review actions need a fresh connection. Your saved summaries and requests remain available.")
        }
        InboxPlainText {
            Layout.fillWidth: true
            visible: panel.kind === "savedCopy" && panel.card.hasLastRefresh === true
            text: panel.card.lastRefreshText ?? ""
            font: HalvicDesignTokens.typography.caption
        }

        // Unavailable.
        InboxPlainText {
            visible: panel.unavailable
            text: qsTr("Overview is temporarily unavailable")
            font: HalvicDesignTokens.typography.headline
        }
        InboxPlainText {
            visible: panel.kind === "analysisPaused"
            text: qsTr("New analysis paused")
            font: HalvicDesignTokens.typography.headline
        }
        InboxPlainText {
            objectName: "overview.unavailable.message"
            Layout.fillWidth: true
            visible: panel.unavailable || panel.kind === "analysisPaused"
            text: panel.card.message ?? ""
            color: HalvicThemeManager.palette.textSecondary
        }
        RowLayout {
            visible: panel.unavailable
            CommandButton {
                objectName: "overview.openMail"
                text: qsTr("Open Mail")
                fill: HalvicThemeManager.palette.accent
                onClicked: panel.controller.openMail()
            }
            HalvicButton {
                objectName: "overview.openSettings"
                text: qsTr("Zovo settings")
                onClicked: panel.controller.openSettings()
            }
        }

        // Checkpoint clear.
        RowLayout {
            visible: panel.kind === "checkpointClear"
            spacing: 6
            HalvicIcon {
                name: "checkmark-circle-fill"
                color: HalvicThemeManager.palette.success
                implicitWidth: 18
                implicitHeight: 18
            }
            InboxPlainText {
                text: qsTr("Checkpoint clear")
                font: HalvicDesignTokens.typography.headline
                color: HalvicThemeManager.palette.success
            }
        }
        InboxPlainText {
            Layout.fillWidth: true
            visible: panel.kind === "checkpointClear"
            text: qsTr("There are no items in this review set. New mail will stay behind the checkpoint until you choose to see it.")
            color: HalvicThemeManager.palette.textSecondary
        }
    }
}
