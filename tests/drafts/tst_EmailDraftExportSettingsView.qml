import QtQuick
import QtTest
import Halvic.Email
import Halvic.TestFixtures

TestCase {
    id: testCase
    name: "EmailDraftExportSettingsView"
    width: 700
    height: 600
    when: windowShown
    visible: true

    Component {
        id: section
        EmailDraftExportSettingsView { width: 640 }
    }

    function test_backupOpensTheSavePanelAndCancelShowsNothing() {
        const view = createTemporaryObject(section, testCase, { viewModel: JournalFixtures.exportSection() })
        verify(view !== null)
        waitForRendering(view)
        verify(!findChild(view, "draft-export.status").visible)
        mouseClick(findChild(view, "draft-backup.prepare"))
        verify(!findChild(view, "draft-export.prepare").enabled)
        tryCompare(findChild(view, "draft-export.status"), "text", "Ready to export 1 unsent drafts.")
        const dialog = findChild(view, "draft-export.saveDialog")
        tryVerify(() => dialog.visible)
        verify(String(dialog.selectedFile).endsWith("Halvic-draft-backup.json"))
        dialog.reject()
        tryVerify(() => !findChild(view, "draft-export.status").visible)
        verify(!findChild(view, "draft-export.error").visible)
        verify(findChild(view, "draft-export.prepare").enabled)
        // Texts that come from files and failures are never read as markup.
        compare(findChild(view, "draft-export.status").textFormat, Text.PlainText)
        compare(findChild(view, "draft-export.error").textFormat, Text.PlainText)
    }
}
