import QtQuick
import QtQuick.Controls
import QtTest
import Halvic.Email
import Halvic.Testing
import Halvic.TestFixtures

TestCase {
    id: testCase
    name: "EmailRootView"
    width: 1200
    height: 780
    when: windowShown
    visible: true

    Component {
        id: rootComponent
        EmailRootView {
            anchors.fill: parent
        }
    }

    function cleanup() {
        Fixtures.resetSignIn()
    }

    function makeRoot(destination, cloudClient) {
        const state = RootFixtures.rootState(destination, cloudClient === undefined ? true : cloudClient)
        const root = createTemporaryObject(rootComponent, testCase, { rootState: state })
        verify(root !== null)
        waitForRendering(root)
        // What the start-up asked is the business of the start-up's own tests.
        RootFixtures.clearCalls()
        return root
    }

    function test_railRowsSelectDestinations() {
        const root = makeRoot("allMail")
        for (const destination of ["feed", "allMail", "calendar", "settings"])
            verify(findChild(root, "email.rail." + destination) !== null, destination)
        mouseClick(findChild(root, "email.rail.settings.button"))
        compare(RootFixtures.calls(), ["destination:settings"])
        const detail = findChild(root, "email.destination")
        tryVerify(() => detail.item !== null && detail.item.objectName === "email.settings")
        // The account and its connections are on the Sync tab of the settings.
        const settings = findChild(detail.item, "inbox.settings")
        verify(settings !== null)
        verify(findChild(settings, "inbox.settings.tab.sync") !== null)
        settings.state_.selectedTab = "sync"
        tryVerify(() => findChild(detail.item, "email.settings.account") !== null)
        verify(findChild(detail.item, "email.settings.connections") !== null)
        // The header names the destination shown.
        compare(findChild(root, "email.rootHeader.title").text, "Settings")

        mouseClick(findChild(root, "email.rail.calendar.button"))
        tryVerify(() => detail.item.objectName === "email.unavailable")
        compare(findChild(detail.item, "email.unavailable.detail").text,
                "Calendar is not available yet in this version of halvic email.")
        // Clicking the row already shown changes nothing.
        mouseClick(findChild(root, "email.rail.calendar.button"))
        compare(RootFixtures.calls(), ["destination:settings", "destination:calendar"])
    }

    function test_mailBadgeFollowsTheUnreadCount() {
        const root = makeRoot("allMail")
        const badge = findChild(root, "email.rail.allMail.badge")
        verify(!badge.visible)
        RootFixtures.setUnreadCount(3)
        tryVerify(() => badge.visible)
        RootFixtures.setUnreadCount(0)
        tryVerify(() => !badge.visible)
        verify(!findChild(root, "email.rail.calendar.badge").visible)
    }

    function test_unavailableSignInIsShownButDisabled() {
        const root = makeRoot("allMail", false)
        compare(root.rootState.accountState, "unavailable")
        const header = findChild(root, "email.rootHeader")
        verify(header.visible)
        const signIn = findChild(header, "email.signIn")
        verify(signIn.visible)
        verify(!signIn.enabled)
        compare(findChild(signIn, "email.signIn.tip").text,
                "Sign in is unavailable because this build is missing its Halvic Cloud configuration.")
    }

    function test_signedOutHeaderOpensTheSignInSheet() {
        Fixtures.bootstrapSignIn()
        const root = makeRoot("allMail")
        const signIn = findChild(root, "email.signIn")
        verify(signIn.enabled)
        mouseClick(signIn)
        const sheet = findChild(root, "email.signInSheet")
        tryVerify(() => sheet.opened)

        // Signing in closes the sheet and activates the owner after the signed-out hand-over.
        Fixtures.completeAppSignIn()
        tryVerify(() => !sheet.visible)
        tryCompare(root.rootState, "accountState", "ready")
        compare(RootFixtures.calls(), ["signInChanged:false:live", "owner:u1:personal", "signInChanged:true:live"])
        // All Mail in a signed-in state carries the compact controls instead of the header.
        verify(!findChild(root, "email.rootHeader").visible)
    }

    function test_signInSheetIsMadeWhenPresentedAndDismissible() {
        Fixtures.bootstrapSignIn()
        const root = makeRoot("allMail")
        const sheet = findChild(root, "email.signInSheet")
        compare(findChild(sheet.contentItem, "email.signIn.dismiss"), null)
        mouseClick(findChild(root, "email.signIn"))
        tryVerify(() => sheet.opened)
        const dismiss = findChild(sheet.contentItem, "email.signIn.dismiss")
        verify(dismiss !== null)
        verify(dismiss.visible)
        mouseClick(dismiss)
        tryVerify(() => !sheet.visible)
        verify(!root.rootState.isCloudSignInPresented)

        // Presented again, the sheet is made anew and still offers to be dismissed.
        mouseClick(findChild(root, "email.signIn"))
        tryVerify(() => sheet.opened)
        tryVerify(() => findChild(sheet.contentItem, "email.signIn.dismiss") !== null
                  && findChild(sheet.contentItem, "email.signIn.dismiss").visible)
    }
}
