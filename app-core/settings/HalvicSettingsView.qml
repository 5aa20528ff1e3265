import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore

// The family settings page: header, updates, the companion app, storage, then the host's own
// panels (children of this view).
ScrollView {
    id: root
    /// Made once with the view and kept while it is shown; a host may hand in its own.
    property HalvicSettingsViewModel viewModel: HalvicSettingsViewModel {}
    default property alias supplementaryContent: slot.data

    objectName: "settings.root"
    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AsNeeded
    background: Rectangle { color: HalvicThemeManager.palette.background }

    Component.onCompleted: root.viewModel.appeared()

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: Math.min(root.availableWidth - 48, 880)
        spacing: 18

        ColumnLayout {
            spacing: 8
            Text {
                objectName: "settings.title"
                text: qsTr("Settings")
                textFormat: Text.PlainText
                font.family: HalvicDesignTokens.typography.title1.family
                font.pixelSize: HalvicDesignTokens.typography.title1.pixelSize
                font.weight: Font.Bold
                color: HalvicThemeManager.palette.textPrimary
            }
            Text {
                objectName: "settings.headerDetail"
                Layout.fillWidth: true
                text: root.viewModel.headerDetail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: HalvicDesignTokens.typography.body
                color: HalvicThemeManager.palette.textSecondary
            }
        }

        BorderedInfoCard {
            objectName: "settings.updates"
            Layout.fillWidth: true
            implicitHeight: updatesRow.implicitHeight + 28
            accent: HalvicThemeManager.palette.accent
            RowLayout {
                id: updatesRow
                width: parent.width
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        text: qsTr("Updates")
                        textFormat: Text.PlainText
                        font: HalvicDesignTokens.typography.headline
                        color: HalvicThemeManager.palette.textPrimary
                    }
                    Text {
                        id: updateDetail
                        objectName: "settings.updates.detail"
                        Layout.fillWidth: true
                        text: root.viewModel.updateDetail
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: HalvicDesignTokens.typography.body
                        color: HalvicThemeManager.palette.textSecondary
                        // A check that could not reach the server keeps the transport's words here.
                        PlainToolTip {
                            visible: root.viewModel.updateFailureDetail !== "" && updateDetailHover.hovered
                            text: root.viewModel.updateFailureDetail
                            delay: 400
                        }
                        HoverHandler { id: updateDetailHover }
                    }
                    Text {
                        objectName: "settings.updates.installStatus"
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: root.viewModel.installStatus
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: HalvicDesignTokens.typography.footnote
                        color: HalvicThemeManager.palette.textSecondary
                    }
                }
                CommandButton {
                    objectName: "settings.updates.install"
                    visible: root.viewModel.showsInstallButton
                    enabled: root.viewModel.installEnabled
                    text: qsTr("Install Update")
                    fill: HalvicThemeManager.palette.success
                    onClicked: root.viewModel.installUpdate()
                }
                CommandButton {
                    objectName: "settings.updates.check"
                    enabled: !root.viewModel.isCheckingUpdates
                    text: qsTr("Check for Updates")
                    fill: HalvicThemeManager.palette.accent
                    onClicked: root.viewModel.checkNow()
                }
            }
        }

        BorderedInfoCard {
            objectName: "settings.companion"
            visible: root.viewModel.showsCompanionCard
            Layout.fillWidth: true
            implicitHeight: companionRow.implicitHeight + 28
            accent: HalvicThemeManager.palette.success
            RowLayout {
                id: companionRow
                width: parent.width
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        text: qsTr("Halvic Email for iPhone & iPad")
                        textFormat: Text.PlainText
                        font: HalvicDesignTokens.typography.headline
                        color: HalvicThemeManager.palette.textPrimary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Join the mobile beta with one tap. No redeem code is required.")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: HalvicDesignTokens.typography.body
                        color: HalvicThemeManager.palette.textSecondary
                    }
                }
                CommandButton {
                    objectName: "settings.companion.install"
                    text: qsTr("Install from TestFlight")
                    fill: HalvicThemeManager.palette.success
                    onClicked: root.viewModel.openCompanionInstall()
                }
            }
        }

        BorderedInfoCard {
            objectName: "settings.storage"
            visible: root.viewModel.showsStorageCard
            Layout.fillWidth: true
            implicitHeight: storageColumn.implicitHeight + 28
            accent: HalvicThemeManager.palette.success
            ColumnLayout {
                id: storageColumn
                width: parent.width
                spacing: 4
                Text {
                    text: qsTr("Storage")
                    textFormat: Text.PlainText
                    font: HalvicDesignTokens.typography.headline
                    color: HalvicThemeManager.palette.textPrimary
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("App metadata can use private iCloud storage. Shareable workspaces should keep durable source files, wiki pages, exports, and derived artifacts in the selected filesystem folder.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: HalvicDesignTokens.typography.body
                    color: HalvicThemeManager.palette.textSecondary
                }
            }
        }

        ColumnLayout {
            id: slot
            objectName: "settings.supplementary"
            Layout.fillWidth: true
            spacing: 18
        }
        Item { Layout.preferredHeight: 24 }
    }
}
