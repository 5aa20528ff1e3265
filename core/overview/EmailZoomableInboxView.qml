import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Halvic.AppCore
import Halvic.Email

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
        keyNavigationEnabled: true
        activeFocusOnTab: true
        model: screen.controller.rows
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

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
            Binding { target: rowLoader.item; property: "card"; value: rowLoader.card; when: rowLoader.status === Loader.Ready }
            Binding { target: rowLoader.item; property: "controller"; value: screen.controller; when: rowLoader.status === Loader.Ready }
            Binding {
                target: rowLoader.item; property: "row"; value: rowLoader.index
                when: rowLoader.status === Loader.Ready && rowLoader.item.hasOwnProperty("row")
            }
            Binding {
                target: rowLoader.item; property: "kind"; value: rowLoader.kind
                when: rowLoader.status === Loader.Ready && rowLoader.item.hasOwnProperty("kind")
            }
            Binding {
                target: rowLoader.item; property: "section"; value: rowLoader.section
                when: rowLoader.status === Loader.Ready && rowLoader.item.hasOwnProperty("section")
            }
        }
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
            if (typeof whySheet.item.open === "function")
                whySheet.item.open()
        }
        Connections {
            target: whySheet.item
            ignoreUnknownSignals: true
            function onDismissed() { screen.controller.dismissWhy() }
        }
    }

    // The provider-thread sheet, up exactly while the screen has a source thread.
    Loader {
        id: threadSheet
        objectName: "overview.threadSheet"
        active: screen.controller.sourceThreadId !== ""
        sourceComponent: EmailProviderThreadSheet {
            reader: screen.controller.makeSourceThreadReader(threadSheet) // qmllint disable unqualified
            parent: Overlay.overlay
            anchors.centerIn: parent
            Component.onCompleted: open()
            onClosed: screen.controller.dismissSourceThread() // qmllint disable unqualified
        }
    }

    Dialog {
        id: draftAlert
        objectName: "overview.draftUnavailable"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: qsTr("Draft unavailable")
        visible: screen.controller.hasDraftReviewError
        standardButtons: Dialog.Ok
        onClosed: screen.controller.dismissDraftReviewError()
        contentItem: InboxPlainText {
            width: 360
            text: screen.controller.hasDraftReviewError ? screen.controller.draftReviewError
                                                        : qsTr("The draft could not be loaded.")
        }
    }
}
