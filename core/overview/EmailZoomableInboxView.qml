import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Halvic.AppCore
import Halvic.Email

// Qt 6.4's qmllint does not resolve the file's ids inside delegates with required properties.
// qmllint disable unqualified

// The Overview destination: the assistant's page of what needs the user, what it handled and
// what it summarised, in one lazily built column, with the routing-details and provider-thread
// sheets and the "Draft unavailable" alert.
Item {
    id: screen
    property EmailAppRootView rootState: null
    property EmailWorkspaceViewModel workspace: null
    property EmailZoomableInboxViewModel overviewModel: null
    readonly property EmailOverviewScreenController controller: EmailOverviewScreenController {
        workspace: screen.workspace
        model: screen.overviewModel
        // A hidden or minimised window, or one in the background, polls nothing.
        sceneActive: screen.visible && screen.Window.active && screen.Window.visibility !== Window.Minimized
                     && screen.Window.visibility !== Window.Hidden
    }
    readonly property string title: qsTr("Overview")

    objectName: "overview.screen"

    Rectangle {
        anchors.fill: parent
        color: HalvicThemeManager.palette.background
    }

    ListView {
        id: column
        objectName: "overview.column"
        anchors.fill: parent
        clip: true
        spacing: 24
        topMargin: 24
        bottomMargin: 24
        boundsBehavior: Flickable.StopAtBounds
        // The arrows move between rows; Tab goes through the rows' controls. The list itself is
        // no stop of its own: it would take the focus back into its current row on every Shift+Tab.
        keyNavigationEnabled: true
        // The rows a screen above and below are kept made, so that Tab and Shift+Tab find the
        // next row's controls whatever the height of the card they leave.
        cacheBuffer: Math.max(320, column.height)
        model: screen.controller.rows
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        // The row that holds the keyboard focus, outlined while the focus is in the page.
        highlightFollowsCurrentItem: true
        highlightMoveDuration: 0
        highlightResizeDuration: 0
        highlight: Rectangle {
            objectName: "overview.focusRing"
            z: 2
            // Only for the keyboard: a control a click gave the focus to (Refresh, a card's
            // button) shows no mark, as everywhere else.
            readonly property Item focused: column.Window.activeFocusItem
            visible: column.activeFocus
                     && (focused === null || focused.visualFocus === undefined || focused.visualFocus)
            radius: 12
            color: "transparent"
            border.color: HalvicThemeManager.palette.accent
            border.width: 2
        }

        delegate: Loader {
            id: rowLoader
            required property int index
            required property string kind
            required property string section
            required property var card
            readonly property real columnWidth: Math.min(980, column.width - 48)

            x: (column.width - rowLoader.columnWidth) / 2
            width: rowLoader.columnWidth
            focus: rowLoader.ListView.isCurrentItem
            // Tab moves through the buttons of one row after another; the row that takes the
            // focus becomes the list's current row, so the list brings it into view and the
            // arrows move on from there.
            onActiveFocusChanged: {
                if (rowLoader.activeFocus && column.currentIndex !== rowLoader.index)
                    column.currentIndex = rowLoader.index
            }
            sourceComponent: {
                switch (rowLoader.kind) {
                case "header": return headerRow
                case "savedCopy":
                case "cacheError":
                case "error":
                case "analysisPaused":
                case "checkpointClear": return panelRow
                case "analysis": return analysisRow
                case "lastResolved": return lastResolvedRow
                case "obligation": return obligationRow
                case "digest": return digestRow
                case "review": return reviewRow
                case "work": return workRow
                default: return sectionRow
                }
            }
            // Each row's view takes what it declares of the row.
            onLoaded: {
                const view = rowLoader.item
                view.card = Qt.binding(() => rowLoader.card)
                view.controller = screen.controller
                if ("row" in view)
                    view.row = Qt.binding(() => rowLoader.index)
                if ("kind" in view)
                    view.kind = Qt.binding(() => rowLoader.kind)
                if ("section" in view)
                    view.section = Qt.binding(() => rowLoader.section)
            }
        }
    }

    // A control that takes the keyboard focus inside a tall card is scrolled into view itself,
    // after the list has brought its row in.
    Connections {
        target: screen.Window.window
        function onActiveFocusItemChanged() { revealLater.restart() }
    }
    Timer {
        id: revealLater
        interval: 0
        onTriggered: screen.revealFocusedControl()
    }
    function revealFocusedControl() {
        const focused = screen.Window.activeFocusItem
        if (!focused || focused === column)
            return
        let inside = false
        for (let item = focused.parent; item && !inside; item = item.parent)
            inside = item === column.contentItem
        if (!inside)
            return
        const area = focused.mapToItem(column.contentItem, 0, 0, focused.width, focused.height)
        const margin = 12
        if (area.y - margin < column.contentY)
            column.contentY = area.y - margin
        else if (area.y + area.height + margin > column.contentY + column.height)
            column.contentY = area.y + area.height + margin - column.height
    }

    Component { id: headerRow; EmailOverviewHeaderPanel {} }
    Component { id: panelRow; EmailOverviewPanel {} }
    Component { id: sectionRow; EmailOverviewSectionRow {} }
    Component { id: analysisRow; InboxAnalysisCard {} }
    Component { id: lastResolvedRow; EmailOverviewLastResolvedRow {} }
    Component { id: obligationRow; InboxObligationCard {} }
    Component { id: digestRow; InboxDigestCard {} }
    Component { id: reviewRow; InboxReviewArchiveCard {} }
    Component { id: workRow; InboxWorkCard {} }

    // The routing-details sheet, up exactly while the screen has a "why" target; a new target
    // makes a new sheet.
    Loader {
        id: whySheet
        objectName: "overview.whySheet"
        active: screen.controller.whyTargetId !== ""
        onActiveChanged: whySheet.load()
        Connections {
            target: screen.controller
            function onWhyTargetChanged() { whySheet.load() }
        }
        function load() {
            if (!whySheet.active)
                return
            whySheet.setSource("EmailRoutingDetailsSheet.qml", {
                target: screen.controller.whyTarget,
                overviewModel: screen.overviewModel,
                workspace: screen.workspace
            })
        }
        onLoaded: {
            // The sheet may be a popup, which shows once opened, or an item, which shows as made.
            const sheet = whySheet.item
            if (typeof sheet["open"] === "function")
                sheet["open"]()
        }
        Connections {
            target: whySheet.item
            ignoreUnknownSignals: true
            function onDismissed() { screen.controller.dismissWhy() }
        }
    }

    // The provider-thread sheet, up exactly while the screen has a source thread. Its reader
    // belongs to the sheet: asked to load as the sheet opens, it goes with it.
    Loader {
        id: threadSheet
        objectName: "overview.threadSheet"
        active: screen.controller.sourceThreadId !== ""
        sourceComponent: EmailProviderThreadSheet {
            id: sourceSheet
            reader: screen.controller.makeSourceThreadReader(sourceSheet) // qmllint disable unqualified
            parent: Overlay.overlay
            anchors.centerIn: parent
            Component.onCompleted: {
                if (sourceSheet.reader)
                    sourceSheet.reader.load()
                sourceSheet.open()
            }
            onClosed: screen.controller.dismissSourceThread() // qmllint disable unqualified
        }
    }

    // The "Draft unavailable" alert, made only while there is an error to show: made but
    // closed, its button row keeps an animation ticking, and the window drawing frame after frame.
    Loader {
        id: draftAlert
        active: screen.controller.hasDraftReviewError
        sourceComponent: Dialog {
            objectName: "overview.draftUnavailable"
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            Overlay.modal: HalvicSheetDimming {}
            title: qsTr("Draft unavailable")
            standardButtons: Dialog.Ok
            width: 420
            Component.onCompleted: open()
            onClosed: screen.controller.dismissDraftReviewError() // qmllint disable unqualified
            contentItem: InboxPlainText {
                text: screen.controller.draftReviewError // qmllint disable unqualified
            }
        }
    }
}
