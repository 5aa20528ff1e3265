import QtQuick
import QtQuick.Controls
import QtTest
import Halvic.Email
import Halvic.Testing

TestCase {
    id: testCase
    name: "EmailConnectionsPanel"
    width: 900
    height: 700
    when: windowShown
    visible: true

    // Cloud records, as the fake cloud lists them.
    readonly property string accounts: JSON.stringify([
        { id: "a1", provider: "gmail", email: "ok@example.com", status: "connected", lastSuccessAt: 1700000000000 },
        { id: "a2", provider: "outlook", email: "<b>tag</b>@example.com", status: "connected", needsReconnect: true }
    ])

    Component {
        id: panelComponent
        EmailConnectionsPanel {
            width: 800
            viewModel: Fixtures.connectionsViewModel(testCase.accounts)
        }
    }

    function panel() {
        const created = createTemporaryObject(panelComponent, testCase)
        waitForRendering(created)
        return created
    }

    function test_rowsAndButtons() {
        const root = panel()
        tryVerify(() => findChild(root, "email.connections.row.a1") !== null)
        verify(findChild(root, "email.connections.row.a2") !== null)
        verify(!findChild(root, "email.connections.reconnect.a1").visible)
        verify(findChild(root, "email.connections.reconnect.a2").visible)
        verify(findChild(root, "email.connections.disconnect.a1").visible)
        compare(findChild(root, "email.connections.value").text, "1 Synced / 1 Attention")
        const status = findChild(root, "email.connections.status")
        compare(status.message, "<b>tag</b>@example.com: Reconnect required; provider authorization has expired.")
        const plain = findChild(status, "reconnect.plain")
        verify(plain.visible)
        compare(plain.textFormat, Text.PlainText)
    }

    function test_colourPickerStoresAndCloses() {
        const root = panel()
        tryVerify(() => findChild(root, "email.connections.color.a1") !== null)
        mouseClick(findChild(root, "email.connections.color.a1"))
        compare(root.colorPickerAccountID, "a1")
        const picker = findChild(root, "email.connections.row.a1").picker
        tryVerify(() => picker.opened)
        verify(!findChild(root, "email.connections.row.a2").picker.visible)
        const violet = findChild(picker.contentItem, "email.connections.option.violet")
        verify(violet !== null)
        mouseClick(violet)
        compare(root.colorPickerAccountID, "")
        compare(Fixtures.storedColorCode("a1"), "violet")
        tryVerify(() => !picker.visible)
    }

    function test_openEmailAccounts() {
        const root = panel()
        const before = Fixtures.openedUrls.length
        mouseClick(findChild(root, "email.connections.open"))
        compare(Fixtures.openedUrls.length, before + 1)
        compare(Fixtures.openedUrls[before], "https://cloud.example.com/settings/integrations")
    }
}
