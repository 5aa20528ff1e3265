import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore

// The family's ready-made main screen: a sidebar of four destinations beside the page of the
// one chosen. Every text comes from the controller's model; every colour from the theme.
//
// The delegates below declare required properties and read this file's ids (root, the grids).
// Qt 6.4's qmllint then takes each delegate for a component that might be created elsewhere and
// reports those ids as unqualified; these delegates are only ever created here, where the ids
// resolve (6.5 states this with "pragma ComponentBehavior: Bound", which 6.4 does not know), so
// the check is off from the first delegate to the end of the file.
Item {
    id: root
    required property HalvicNativeAppController controller
    /// The host's extra panel, built at the end of the settings page.
    property Component supplementaryContent: null
    /// The settings page's model; by default one for the model's identity, made when the page
    /// is first shown.
    property HalvicSettingsViewModel settingsViewModel: null

    objectName: "shell.root"
    implicitWidth: 980
    implicitHeight: 640

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "shell.sidebar"
            Layout.preferredWidth: 230
            Layout.fillHeight: true
            color: HalvicThemeManager.palette.background
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: header.implicitHeight + 24
                    color: HalvicThemeManager.palette.floating
                    ColumnLayout {
                        id: header
                        x: 16
                        y: 12
                        width: parent.width - 32
                        spacing: 4
                        HalvicProductWordmark { wordmarkName: root.controller.wordmarkName; size: 18 }
                        Text {
                            objectName: "shell.sidebar.workspace"
                            Layout.fillWidth: true
                            text: root.controller.workspaceName; textFormat: Text.PlainText
                            maximumLineCount: 1; elide: Text.ElideRight
                            font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize; font.weight: Font.DemiBold
                            color: HalvicThemeManager.palette.textSecondary
                        }
                    }
                }
                Text {
                    objectName: "shell.sidebar.title"
                    Layout.margins: 12
                    text: root.controller.productShortName; textFormat: Text.PlainText
                    font: HalvicDesignTokens.typography.headline
                    color: HalvicThemeManager.palette.textPrimary
                }
                // qmllint disable unqualified
                Repeater {
                    model: root.controller.destinations
                    ItemDelegate {
                        id: row
                        required property var modelData
                        objectName: "shell.sidebar." + row.modelData.id
                        Layout.fillWidth: true
                        Layout.leftMargin: 8
                        Layout.rightMargin: 8
                        topPadding: 3 + 6
                        bottomPadding: 3 + 6
                        highlighted: root.controller.destination === row.modelData.id
                        Accessible.name: row.modelData.title
                        Accessible.selected: highlighted
                        onClicked: root.controller.choose(row.modelData.id)
                        contentItem: Row {
                            spacing: 8
                            Image {
                                source: Qt.resolvedUrl("icons/" + row.modelData.icon + ".svg")
                                sourceSize.width: 16; sourceSize.height: 16
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                text: row.modelData.title; textFormat: Text.PlainText
                                font: HalvicDesignTokens.typography.body
                                color: HalvicThemeManager.palette.textPrimary
                            }
                        }
                        background: Rectangle {
                            radius: 6
                            color: row.highlighted ? Qt.rgba(HalvicThemeManager.palette.accent.r, HalvicThemeManager.palette.accent.g,
                                                                HalvicThemeManager.palette.accent.b, 0.16) : "transparent"
                        }
                    }
                }
                Item { Layout.fillHeight: true }
            }
        }
        Rectangle {
            Layout.fillHeight: true
            implicitWidth: 1
            color: HalvicThemeManager.palette.border
        }
        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: root.controller.destinationIndex

            ScrollView {
                id: todayPage
                objectName: "shell.page.today"
                contentWidth: availableWidth
                background: Rectangle { color: HalvicThemeManager.palette.background }
                ColumnLayout {
                    x: 24; y: 24
                    width: Math.min(todayPage.availableWidth - 48, 1080)
                    spacing: 22
                    ColumnLayout {
                        spacing: 8
                        Layout.fillWidth: true
                        Text {
                            text: root.controller.workspaceName; textFormat: Text.PlainText
                            font.pixelSize: HalvicDesignTokens.typography.title1.pixelSize; font.bold: true
                            color: HalvicThemeManager.palette.textPrimary
                        }
                        Text {
                            text: root.controller.headline; textFormat: Text.PlainText
                            font: HalvicDesignTokens.typography.title3
                            color: HalvicThemeManager.palette.textPrimary
                        }
                        Text {
                            Layout.fillWidth: true
                            text: root.controller.detail; textFormat: Text.PlainText; wrapMode: Text.Wrap
                            font: HalvicDesignTokens.typography.body
                            color: HalvicThemeManager.palette.textSecondary
                        }
                    }
                    RowLayout {
                        spacing: 10
                        // The shell offers no action for these: pressing them changes nothing.
                        CommandButton { objectName: "shell.today.primaryAction"; text: root.controller.primaryActionTitle; fill: HalvicThemeManager.palette.accent }
                        CommandButton { objectName: "shell.today.acceptanceAction"; text: root.controller.acceptanceActionTitle; fill: HalvicThemeManager.palette.success }
                    }
                    ColumnLayout {
                        spacing: 10
                        Layout.fillWidth: true
                        SectionLabel { title: qsTr("State") }
                        Grid {
                            id: statusGrid
                            Layout.fillWidth: true
                            columns: HalvicDesignTokens.adaptiveColumns(width, 220, 12)
                            columnSpacing: 12; rowSpacing: 12
                            Repeater {
                                model: root.controller.statuses
                                HalvicShellStatusTile {
                                    required property var modelData
                                    item: modelData
                                    width: (statusGrid.width - (statusGrid.columns - 1) * 12) / statusGrid.columns
                                }
                            }
                        }
                    }
                    ColumnLayout {
                        objectName: "shell.today.screenshots"
                        visible: root.controller.screenshotItems.length > 0
                        spacing: 10
                        Layout.fillWidth: true
                        SectionLabel { title: qsTr("Product Screenshots") }
                        Grid {
                            id: screenshotGrid
                            Layout.fillWidth: true
                            columns: HalvicDesignTokens.adaptiveColumns(width, 250, 12)
                            columnSpacing: 12; rowSpacing: 12
                            Repeater {
                                model: root.controller.screenshotItems
                                HalvicShellScreenshotCard {
                                    required property var modelData
                                    item: modelData
                                    controller: root.controller
                                    width: (screenshotGrid.width - (screenshotGrid.columns - 1) * 12) / screenshotGrid.columns
                                }
                            }
                        }
                    }
                    ColumnLayout {
                        objectName: "shell.today.comparisons"
                        visible: root.controller.comparisonItems.length > 0
                        spacing: 10
                        Layout.fillWidth: true
                        SectionLabel { title: qsTr("Feature Comparisons") }
                        Repeater {
                            model: root.controller.comparisonItems
                            HalvicShellComparisonCard {
                                required property var modelData
                                item: modelData
                                controller: root.controller
                                Layout.fillWidth: true
                            }
                        }
                    }
                    Item { Layout.preferredHeight: 24 }
                }
            }

            HalvicShellListPage {
                objectName: "shell.page.work"
                title: qsTr("Work")
                items: root.controller.workItems
            }
            HalvicShellListPage {
                objectName: "shell.page.wiki"
                title: qsTr("Knowledge")
                items: root.controller.capabilities
            }
            // Built while shown: the settings page checks the release feed when it appears.
            Loader {
                objectName: "shell.page.settings"
                active: root.controller.destination === "settings"
                sourceComponent: HalvicSettingsView {
                    viewModel: root.settingsViewModel ? root.settingsViewModel : ownViewModel
                    HalvicSettingsViewModel { id: ownViewModel; identityId: root.controller.identityId }
                    Loader { sourceComponent: root.supplementaryContent }
                }
            }
        }
    }
}
