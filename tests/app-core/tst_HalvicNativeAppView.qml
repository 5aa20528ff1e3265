import QtQuick
import QtQuick.Layouts
import QtTest
import Halvic.AppCore

TestCase {
    id: testCase
    name: "HalvicNativeAppView"
    width: 1100
    height: 760
    when: windowShown
    visible: true

    readonly property string fullModel: JSON.stringify({
        identity: { product: "vettor", platform: "macOS", bundleIdentifier: "com.halvicworks.vettor.mac",
                    appGroupIdentifier: "group.com.halvicworks.halvic" },
        workspaceName: "Atlas <b>team</b>", headline: "Ready", detail: "Everything is in place.",
        statuses: [{ id: "s1", title: "Inbox", value: "12", detail: "new", accent: "green" }],
        workItems: [{ id: "w1", title: "Review", subtitle: "Q3", detail: "Due soon", bucket: "Now", accent: "amber" }],
        capabilities: [{ id: "c1", title: "Search", detail: "Across sources", accent: "slate" }],
        primaryActionTitle: "Start", acceptanceActionTitle: "Accept",
        screenshotItems: [{ id: "p1", title: "Board", subtitle: "Main", detail: "d", sourceURL: "https://example.org/p1", accent: "blue" },
                          { id: "p2", title: "Plain", subtitle: "x", detail: "d", imageURL: "http://example.org/i.png",
                            sourceURL: "file:///etc/passwd", accent: "blue" }],
        comparisonItems: [{ id: "k1", title: "Speed", subtitle: "s", primaryValue: "Fast", comparisonValue: "Slow",
                            evidence: "Measured", accent: "blue" },
                          { id: "k2", title: "Cost", subtitle: "s", primaryValue: "Low", comparisonValue: "High",
                            evidence: "Quoted", sourceURL: "https://example.org/k2", accent: "blue" }]
    })

    Component {
        id: shellComponent
        HalvicNativeAppView {
            anchors.fill: parent
            controller: HalvicNativeAppController {}
            settingsViewModel: HalvicSettingsViewModel { manifestUrl: "" }
        }
    }
    Component {
        id: smallShellComponent
        HalvicNativeAppView {
            width: 600
            height: 400
            controller: HalvicNativeAppController {}
            settingsViewModel: HalvicSettingsViewModel { manifestUrl: "" }
        }
    }
    Component { id: spyComponent; SignalSpy {} }

    function makeShell(json) {
        const shell = createTemporaryObject(shellComponent, testCase)
        shell.controller.modelJson = json
        compare(shell.controller.errorText, "")
        waitForRendering(shell)
        return shell
    }

    function test_startsOnTodayWithEveryModelText() {
        const shell = makeShell(fullModel)
        compare(shell.controller.destination, "today")
        verify(findChild(shell, "shell.sidebar.today").highlighted)
        compare(findChild(shell, "shell.sidebar.title").text, "Vettor")
        // Outside texts are plain: the tags stay visible text.
        const workspace = findChild(shell, "shell.sidebar.workspace")
        compare(workspace.text, "Atlas <b>team</b>")
        compare(workspace.textFormat, Text.PlainText)
        verify(findChild(shell, "shell.status.s1") !== null)
        verify(findChild(shell, "shell.today.screenshots").visible)
        verify(findChild(shell, "shell.today.comparisons").visible)
    }

    function test_symbolsFollowTheTheme() {
        const initial = HalvicThemeManager.selection
        const shell = makeShell(fullModel)
        for (const theme of ["light", "forest"]) {
            HalvicThemeManager.selectById(theme)
            const icon = findChild(shell, "shell.sidebar.icon.settings")
            verify(icon !== null)
            verify(Qt.colorEqual(icon.color, HalvicThemeManager.palette.textSecondary), theme)
        }
        HalvicThemeManager.selectById(initial)
    }

    function test_sidebarChangesThePage() {
        const shell = makeShell(fullModel)
        mouseClick(findChild(shell, "shell.sidebar.wiki"))
        compare(shell.controller.destination, "wiki")
        verify(findChild(shell, "shell.item.c1") !== null)
        mouseClick(findChild(shell, "shell.sidebar.settings"))
        compare(shell.controller.destination, "settings")
        tryVerify(() => findChild(shell, "settings.root") !== null)
        tryCompare(shell.settingsViewModel, "updateKind", "current") // the page appeared and checked
        mouseClick(findChild(shell, "shell.sidebar.today"))
        tryVerify(() => findChild(shell, "settings.root") === null, 1000, "the settings page goes with its destination")
    }

    function test_linksOpenOnlyHttps() {
        const shell = makeShell(fullModel)
        const opened = createTemporaryObject(spyComponent, testCase, { target: shell.controller, signalName: "urlOpened" })
        compare(shell.controller.openSource("file:///etc/passwd"), false)
        compare(opened.count, 0)
        verify(!findChild(shell, "shell.comparison.source.k1").visible, "no link without a source")
        verify(findChild(shell, "shell.comparison.source.k2").visible)
        // Plain-http images are never loaded: the placeholder shows.
        compare(shell.controller.screenshotItems[1].imageSource.toString(), "")
    }

    function test_actionButtonsChangeNothing() {
        const shell = makeShell(fullModel)
        const before = shell.controller.destination
        mouseClick(findChild(shell, "shell.today.primaryAction"))
        mouseClick(findChild(shell, "shell.today.acceptanceAction"))
        compare(shell.controller.destination, before)
    }

    function test_emptyListsKeepTheirTitles() {
        const empty = JSON.parse(fullModel)
        empty.statuses = []; empty.screenshotItems = []; empty.comparisonItems = []; empty.workItems = []
        const shell = makeShell(JSON.stringify(empty))
        verify(!findChild(shell, "shell.today.screenshots").visible)
        verify(!findChild(shell, "shell.today.comparisons").visible)
        shell.controller.choose("work")
        verify(findChild(shell, "shell.page.work").visible)
    }

    function test_neverLaysItselfOutSmallerThanItsMinimum() {
        const shell = createTemporaryObject(smallShellComponent, testCase)
        shell.controller.modelJson = fullModel
        waitForRendering(shell)
        const split = findChild(shell, "shell.split")
        verify(split !== null)
        compare(split.width, 980)
        compare(split.height, 640)
        compare(findChild(shell, "shell.sidebar").height, 640)
        compare(shell.Layout.minimumWidth, 980)
        compare(shell.Layout.minimumHeight, 640)
        shell.width = 1200
        shell.height = 800
        compare(split.width, 1200, "a larger host is filled")
        compare(split.height, 800)
    }

    function test_badModelIsReported() {
        const shell = createTemporaryObject(shellComponent, testCase)
        const broken = JSON.parse(fullModel)
        broken.statuses[0].accent = "Blue"
        shell.controller.modelJson = JSON.stringify(broken)
        verify(shell.controller.errorText.length > 0)
        compare(shell.controller.statuses.length, 0, "nothing of the broken model is shown")
    }
}
