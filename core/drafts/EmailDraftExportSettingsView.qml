import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The settings section that saves this device's unsent drafts to a file and restores a backup.
// The files hold unencrypted mail: the section says so, and the document writes them readable
// by their owner only.
BorderedInfoCard {
    id: root

    required property EmailDraftExportSettingsViewModel viewModel

    objectName: "draft-export"
    implicitHeight: column.implicitHeight + 28
    accent: HalvicDesignTokens.urgency.watch

    component Note: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: HalvicDesignTokens.typography.caption
        color: HalvicThemeManager.palette.textSecondary
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 8

        Text {
            Layout.fillWidth: true
            text: qsTr("Unsent draft recovery")
            textFormat: Text.PlainText
            font: HalvicDesignTokens.typography.headline
            color: HalvicThemeManager.palette.textPrimary
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("Back up this device’s unsent drafts and attachment files, including disconnected mail accounts. Restore adds missing drafts to the same Halvic account and preserves existing drafts.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: HalvicDesignTokens.typography.footnote
            color: HalvicThemeManager.palette.textPrimary
        }
        Note {
            text: qsTr("Downloads are unencrypted and contain private message text and files. Keep them in a secure location. Restoring sends nothing; pending sends require their original status check. Backups hold up to 1,000 drafts and 64 MiB of attachment files.")
        }
        CommandButton {
            objectName: "draft-backup.prepare"
            text: qsTr("Back up drafts and files")
            fill: HalvicDesignTokens.urgency.watch
            enabled: !root.viewModel.preparing
            onClicked: root.viewModel.prepare(true)
        }
        CommandButton {
            objectName: "draft-backup.restore"
            text: qsTr("Restore a draft backup")
            fill: HalvicDesignTokens.urgency.watch
            enabled: !root.viewModel.preparing
            onClicked: root.viewModel.chooseBackup()
        }
        Note {
            text: qsTr("If attachment files are unavailable, export draft text and references for recovery. That export cannot be restored as a full backup.")
        }
        HalvicButton {
            objectName: "draft-export.prepare"
            text: qsTr("Export text and references")
            enabled: !root.viewModel.preparing
            onClicked: root.viewModel.prepare(false)
        }
        RowLayout {
            visible: root.viewModel.preparing
            BusyIndicator {
                running: root.viewModel.preparing
                implicitWidth: 20
                implicitHeight: 20
            }
            Text {
                text: qsTr("Preparing draft recovery…")
                textFormat: Text.PlainText
                color: HalvicThemeManager.palette.textPrimary
            }
        }
        Text {
            objectName: "draft-export.status"
            Layout.fillWidth: true
            visible: root.viewModel.status !== ""
            text: root.viewModel.status
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: HalvicDesignTokens.typography.caption
            color: HalvicThemeManager.palette.textPrimary
        }
        Text {
            objectName: "draft-export.error"
            Layout.fillWidth: true
            visible: root.viewModel.error !== ""
            text: root.viewModel.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: HalvicDesignTokens.typography.caption
            color: HalvicThemeManager.palette.warning
        }
    }

    // Qt's own panels, opened only where the desktop has no file chooser portal.
    FileDialog {
        id: exporter
        objectName: "draft-export.saveDialog"
        fileMode: FileDialog.SaveFile
        currentFolder: root.viewModel.dialogFolder
        nameFilters: [qsTr("JSON (*.json)")]
        defaultSuffix: "json"
        onAccepted: root.viewModel.exportFinished(exporter.selectedFile)
        onRejected: root.viewModel.exportFinished("")
    }
    FileDialog {
        id: importer
        objectName: "draft-export.openDialog"
        fileMode: FileDialog.OpenFile
        currentFolder: root.viewModel.dialogFolder
        nameFilters: [qsTr("JSON (*.json)")]
        onAccepted: root.viewModel.importFinished(importer.selectedFile)
        onRejected: root.viewModel.importFinished("")
    }
    Connections {
        target: root.viewModel
        function onStateChanged() {
            if (root.viewModel.presentsExporter && !exporter.visible) {
                exporter.selectedFile = root.viewModel.defaultFileName + ".json"
                exporter.open()
            }
            else if (!root.viewModel.presentsExporter && exporter.visible)
                exporter.close()
            if (root.viewModel.presentsImporter && !importer.visible)
                importer.open()
            else if (!root.viewModel.presentsImporter && importer.visible)
                importer.close()
        }
    }
}
