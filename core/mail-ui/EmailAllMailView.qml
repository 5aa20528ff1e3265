import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The All Mail screen: the thread list on the left, the focused thread on the right. It holds
// no mail state: every read and every action goes through `model`; the rules that decide what
// is shown live in EmailAllMailViewModel.
Item {
    id: root

    required property EmailAllMailModel model
    /// Extra controls at the trailing end of the action strip.
    property Component trailingAccessory: null
    /// The operations history shown by "Mail operations"; the button is disabled without one.
    property EmailMailCommandHistoryViewModel mailCommandHistory: null
    property bool showsMailCommands: false
    property real titlebarUnderlap: 0
    readonly property EmailAllMailViewModel screen: screenModel
    readonly property ListView threadList: list
    /// The detail's web views: loaded ahead for the threads around the focus, reused on return;
    /// none made while the start holds them.
    readonly property EmailThreadRenderPool renderPool: EmailThreadRenderPool {
        holdsViews: root.model.holdsWebViews
    }
    readonly property EmailThreadDetailPane detailPane: detail

    objectName: "mail.allMail"
    implicitWidth: 1000
    implicitHeight: 700

    EmailAllMailViewModel {
        id: screenModel
        model: root.model
        // A screenful of rows less one, so the row at the edge stays in sight after the move.
        pageStep: Math.max(1, Math.floor(list.height / 72) - 1)
        // Later, never inside the list's own update (the move would create a row or heading the
        // list is creating already).
        onScrollToThreadRequested: (threadID, animated) => {
            deferredScroll.threadID = threadID
            deferredScroll.animated = animated
            deferredScroll.restart()
        }
        onRenderPoolResetRequested: root.renderPool.reset()
        onDocumentActionRequested: (command) => detail.pane.performDocumentAction(command)
        onIsThreadListFocusedChanged: {
            if (screenModel.isThreadListFocused && !list.activeFocus)
                list.forceActiveFocus()
        }
    }

    Component.onCompleted: {
        screenModel.screenShown()
        screenModel.listShown()
    }

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal

        ColumnLayout {
            id: listColumn
            SplitView.minimumWidth: 220
            // Narrower in a small window, so the reading pane keeps its whole width and action row.
            SplitView.preferredWidth: Math.max(220, Math.min(300, root.width * 0.33))
            SplitView.maximumWidth: 460
            spacing: 0

            EmailTitlebarUnderlapProbe {
                Layout.fillWidth: true
                implicitHeight: 0
                Accessible.ignored: true
                onUnderlapChanged: (underlap) => root.titlebarUnderlap = underlap
            }
            Item { implicitHeight: root.titlebarUnderlap }

            EmailAllMailListHeader {
                id: header
                Layout.fillWidth: true
                model: root.model
                screen: screenModel
                onResultsRequested: {
                    list.forceActiveFocus()
                    screenModel.handleKey(Qt.Key_Home, Qt.NoModifier, "")
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: HalvicDesignTokens.surface.border }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.topMargin: 6
                Layout.bottomMargin: 6
                Item { Layout.fillWidth: true }
                HalvicButton {
                    id: operationsButton
                    objectName: "mail.operations"
                    flat: true
                    text: qsTr("Mail operations")
                    font: HalvicDesignTokens.font.button
                    enabled: root.mailCommandHistory !== null
                    onClicked: root.showsMailCommands = true
                    HalvicFocusRing {
                        shown: operationsButton.visualFocus
                        outset: 0
                        innerRadius: 6
                    }
                }
            }

            Rectangle {
                objectName: "mail.provider.notice"
                visible: screenModel.providerSearchNotice !== ""
                Layout.fillWidth: true
                implicitHeight: noticeText.implicitHeight + 16
                color: Qt.alpha(HalvicDesignTokens.textColor.warning, 0.09)
                Row {
                    x: 12
                    y: 8
                    spacing: 6
                    EmailAllMailSymbol {
                        symbol: "exclamationmark.triangle.fill"
                        size: HalvicDesignTokens.typography.footnote.pixelSize
                        color: HalvicDesignTokens.textColor.warning
                    }
                    Text {
                        id: noticeText
                        width: listColumn.width - 44
                        text: screenModel.providerSearchNotice
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: HalvicDesignTokens.typography.footnote
                        color: HalvicDesignTokens.textColor.warning
                    }
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                // Made by its URL when a provider search first shows it, and kept, so that the
                // window's load does not compile it.
                Loader {
                    id: providerPanel
                    anchors.fill: parent
                    visible: screenModel.showsProviderSearchPanel
                    onVisibleChanged: providerPanel.load()
                    Component.onCompleted: providerPanel.load()

                    function load() {
                        if (providerPanel.visible && providerPanel.status === Loader.Null)
                            providerPanel.setSource("qrc:/Halvic/Email/EmailProviderSearchPanel.qml",
                                                    { model: root.model, screen: screenModel })
                    }
                }

                ListView {
                    id: list
                    objectName: "mail.list"
                    anchors.fill: parent
                    visible: !screenModel.showsProviderSearchPanel
                    clip: true
                    focus: true
                    activeFocusOnTab: true
                    Accessible.role: Accessible.List
                    Accessible.name: qsTr("Threads")
                    keyNavigationEnabled: false
                    reuseItems: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: root.model.threadRows
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                    // The rows' tips (account, state, attachments; over the paperclip, the count of
                    // attachments): one watch of the pointer and one tip for the whole list, made
                    // while the pointer is on the list. A hover handler or a tip in each row would
                    // be walked on every frame the list moves.
                    HoverHandler {
                        id: rowHover
                    }
                    // Only while the list is in a window: a destination left under a resting
                    // pointer takes the list out of the window without the pointer ever leaving
                    // it, and the tip goes with it.
                    // Qt 6.4's lint takes the component for one that may be made elsewhere and
                    // reports this file's ids in it as unqualified; it is only made here.
                    // qmllint disable unqualified
                    Loader {
                        active: rowHover.hovered && list.Window.window !== null
                        sourceComponent: PlainToolTip {
                            id: rowTip
                            objectName: "mail.row.tip"
                            parent: list
                            // The tip's own delay would open it late, after the list may have left
                            // its window; the rest is timed here so that it shows at once or never.
                            delay: 0
                            readonly property point at: rowHover.point.position
                            // A row (with its isOnPaperclip), or nothing (a section heading, the list's end).
                            readonly property var row: list.itemAt(rowTip.at.x + list.contentX, rowTip.at.y + list.contentY)
                            readonly property int rowIndex: rowTip.row
                                ? list.indexAt(rowTip.row.x + 1, rowTip.row.y + rowTip.row.height / 2) : -1
                            x: rowTip.at.x
                            y: rowTip.at.y + 20
                            // Read when the pointer rests, not kept by every row as it is reused.
                            text: rowTip.rowIndex >= 0
                                  ? screenModel.rowTip(rowTip.rowIndex,
                                                       rowTip.row.isOnPaperclip(rowTip.at.x + list.contentX - rowTip.row.x,
                                                                                rowTip.at.y + list.contentY - rowTip.row.y))
                                  : ""
                            // The list can leave its window before the loader above lets the tip go:
                            // a tip asked to show then would find no window to open in.
                            visible: rowTip.rested && list.Window.window !== null && !list.moving && rowTip.text !== ""
                            property bool rested: false
                            onAtChanged: {
                                rowTip.rested = false
                                restTimer.restart()
                            }
                            Timer {
                                id: restTimer
                                interval: 800
                                running: true
                                onTriggered: rowTip.rested = true
                            }
                        }
                    }
                    // qmllint enable unqualified

                    function scrollToThread(threadID, animated) {
                        list.showsResultsFromTop = false
                        const row = screenModel.rowOfThread(threadID)
                        if (row < 0)
                            return
                        scroll.stop()
                        if (!animated) {
                            list.positionViewAtIndex(row, ListView.Center)
                            return
                        }
                        const from = list.contentY
                        list.positionViewAtIndex(row, ListView.Center)
                        const to = list.contentY
                        list.contentY = from
                        scroll.from = from
                        scroll.to = to
                        scroll.start()
                    }

                    NumberAnimation {
                        id: scroll
                        target: list
                        property: "contentY"
                        duration: 350
                        easing.type: Easing.OutCubic
                    }

                    // New search results are shown from their first row and its heading, whatever
                    // the earlier list had scrolled to; the rows come after the text changed.
                    property bool showsResultsFromTop: false
                    // Later, never inside the list's own update: a move made while it creates
                    // a section heading would create that heading a second time.
                    onCountChanged: {
                        if (list.showsResultsFromTop && !list.atYBeginning)
                            toTop.restart()
                    }
                    Timer {
                        id: toTop
                        interval: 0
                        onTriggered: list.positionViewAtBeginning()
                    }
                    Timer {
                        id: deferredScroll
                        property string threadID
                        property bool animated
                        interval: 0
                        onTriggered: list.scrollToThread(deferredScroll.threadID, deferredScroll.animated)
                    }
                    onMovementStarted: list.showsResultsFromTop = false
                    Connections {
                        target: root.model
                        function onSearchTextChanged() {
                            list.showsResultsFromTop = true
                            if (!list.atYBeginning)
                                toTop.restart()
                        }
                    }

                    onActiveFocusChanged: screenModel.isThreadListFocused = list.activeFocus
                    Keys.onShortcutOverride: (event) => {
                        event.accepted = screenModel.claimsKey(event.key, event.modifiers, event.text)
                    }
                    Keys.onPressed: (event) => {
                        event.accepted = screenModel.handleKey(event.key, event.modifiers, event.text)
                    }

                    section.property: "sectionTitle"
                    // The delegates below read this file's ids (list, screenModel, contextMenu). The linter
                    // of Qt 6.4 takes each delegate for a component that might be created elsewhere and
                    // reports those ids as unqualified; they are only ever created here, where they resolve.
                    // qmllint disable unqualified
                    section.delegate: EmailAllMailSectionHeader {
                        required property string section
                        width: list.width
                        title: section
                    }
                    delegate: EmailThreadListRow {
                        id: row
                        width: list.width
                        screen: screenModel
                        showsAccountIndicator: screenModel.showsAccountIndicator
                        TapHandler {
                            acceptedButtons: Qt.LeftButton
                            onTapped: screenModel.rowTapped(row.threadID)
                        }
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            onTapped: contextMenu.openFor(screenModel.contextMenuThreadIDs(row.threadID))
                        }
                    }
                }
                // The list's own ring while it holds the keyboard, inside its edges (the pane clips).
                HalvicFocusRing {
                    anchors.fill: list
                    anchors.margins: 0
                    outset: 0
                    innerRadius: 0
                    shown: list.activeFocus && list.visible
                }

                EmailThreadListSkeletonList {
                    anchors.top: parent.top
                    width: parent.width
                    visible: !screenModel.showsProviderSearchPanel && screenModel.showsThreadListSkeleton
                }
                EmailThreadListEmptyStateView {
                    width: parent.width
                    visible: !screenModel.showsProviderSearchPanel && !screenModel.hasRows
                             && !screenModel.showsThreadListSkeleton
                    symbol: screenModel.emptySymbol
                    title: screenModel.emptyTitle
                    message: screenModel.emptyMessage
                    actionLabel: screenModel.emptyActionLabel
                    onActionTriggered: screenModel.performEmptyStateAction()
                }
            }
        }

        EmailThreadDetailPane {
            id: detail
            SplitView.minimumWidth: 340
            SplitView.preferredWidth: 640
            SplitView.fillWidth: true
            model: root.model
            screen: screenModel
            renderPool: root.renderPool
            trailingAccessory: root.trailingAccessory
            topInset: root.titlebarUnderlap
        }
    }

    // Loads the documents around the focus into the pool, so the next thread shows at once.
    EmailThreadRenderPoolPrewarmView {
        width: 0
        height: 0
        pool: root.renderPool
        preloadDocuments: detail.pane.preloadDocuments
    }

    Menu {
        id: contextMenu
        objectName: "mail.list.contextMenu"
        property var threadIDs: []
        property var titles: []

        function openFor(ids) {
            contextMenu.threadIDs = ids
            contextMenu.titles = screenModel.threadContextMenuTitles(ids)
            if (contextMenu.titles.length > 0)
                contextMenu.popup()
        }

        Instantiator {
            model: contextMenu.titles
            delegate: PlainMenuItem {
                required property string modelData
                text: modelData
                enabled: modelData !== ""
                height: modelData === "" ? 9 : implicitHeight
                onTriggered: screenModel.chooseThreadContextMenuItem(contextMenu.threadIDs, modelData)
            }
            onObjectAdded: (index, object) => contextMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => contextMenu.removeItem(object)
        }
    }

    Popup {
        id: mailCommands
        objectName: "mail.operations.sheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        // A sized sheet stays centred as its content loads; focused, Escape closes it.
        width: Math.min(760, parent.width - 48)
        height: Math.min(720, parent.height - 48)
        modal: true
        Overlay.modal: HalvicSheetDimming {}
        focus: true
        visible: root.showsMailCommands && root.mailCommandHistory !== null
        onClosed: root.showsMailCommands = false
        // The border shows round the content.
        padding: 1
        background: HalvicSheetBackground {}
        // Made by its URL when opened (see the provider panel above). An id here would make the
        // popup's content immediate instead of deferred.
        contentItem: Loader {
            active: mailCommands.visible
            onActiveChanged: load()
            Component.onCompleted: load()

            function load() {
                if (active)
                    setSource("qrc:/Halvic/Email/EmailMailCommandHistoryView.qml",
                              { viewModel: root.mailCommandHistory })
            }
        }
        Connections {
            target: (mailCommands.contentItem as Loader).item
            ignoreUnknownSignals: true
            function onCloseRequested() {
                mailCommands.close()
            }
        }
    }
}
