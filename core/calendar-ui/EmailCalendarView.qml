import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The calendar destination: the toolbar and filter bar over the grids (or the access panel), and
// the inspector column at the trailing edge while it is shown.
Rectangle {
    id: root
    /// The window's workspace model, whose calendar this shows.
    property EmailWorkspaceViewModel workspace: null
    /// The root view's state (the destination's title); unused here.
    property EmailAppRootView rootState: null
    /// The screen's state; made over `workspace` unless one is given.
    property EmailCalendarScreen screen: EmailCalendarScreen { workspace: root.workspace }
    /// The inspector's width: a third of the destination in a small window, 330 from a large one.
    readonly property real inspectorWidth: Math.round(Math.min(330, Math.max(240, root.width * 0.34)))

    objectName: "calendar.view"
    color: HalvicDesignTokens.surface.background

    Component.onCompleted: root.screen.appear()

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 0
            spacing: 0

            ColumnLayout {
                Layout.fillWidth: true
                Layout.margins: 12
                spacing: 10

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    // The buttons are as wide as their labels (the style's 80 px each would leave
                    // the title no room in the smallest window with the inspector open).
                    HalvicButton {
                        objectName: "calendar.today"
                        implicitWidth: implicitContentWidth + leftPadding + rightPadding
                        text: qsTr("Today")
                        onClicked: root.screen.today()
                    }
                    HalvicButton {
                        id: previousButton
                        objectName: "calendar.previous"
                        implicitWidth: Math.max(implicitHeight, implicitContentWidth + leftPadding + rightPadding)
                        text: "\u2039"
                        Accessible.name: qsTr("Previous")
                        ToolTip.visible: previousButton.hovered
                        ToolTip.text: qsTr("Previous")
                        onClicked: root.screen.previous()
                    }
                    HalvicButton {
                        id: nextButton
                        objectName: "calendar.next"
                        implicitWidth: Math.max(implicitHeight, implicitContentWidth + leftPadding + rightPadding)
                        text: "\u203A"
                        Accessible.name: qsTr("Next")
                        ToolTip.visible: nextButton.hovered
                        ToolTip.text: qsTr("Next")
                        onClicked: root.screen.next()
                    }
                    Text {
                        objectName: "calendar.title"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: root.screen.titleText
                        textFormat: Text.PlainText
                        font: HalvicDesignTokens.typography.headline
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: Math.round(HalvicDesignTokens.typography.headline.pixelSize * 0.85)
                        // A narrow toolbar breaks a week's range over two lines rather than cut it.
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        maximumLineCount: 2
                        color: HalvicDesignTokens.textColor.primary
                    }
                    HalvicButton {
                        id: newEventButton
                        objectName: "calendar.newEvent"
                        implicitWidth: Math.max(implicitHeight, implicitContentWidth + leftPadding + rightPadding)
                        text: "+"
                        highlighted: true
                        Accessible.name: qsTr("New event")
                        ToolTip.visible: newEventButton.hovered
                        ToolTip.text: qsTr("New event")
                        onClicked: root.screen.newEvent()
                    }
                    HalvicButton {
                        id: inspectorToggle
                        objectName: "calendar.inspectorToggle"
                        implicitWidth: Math.max(implicitHeight, implicitContentWidth + leftPadding + rightPadding)
                        text: "\u25EB"
                        readonly property string help: root.screen.inspectorVisible ? qsTr("Hide inspector")
                                                                                   : qsTr("Show inspector")
                        Accessible.name: inspectorToggle.help
                        ToolTip.visible: inspectorToggle.hovered
                        ToolTip.text: inspectorToggle.help
                        onClicked: root.screen.toggleInspector()
                    }
                }

                // The filter bar: one row while it fits, else two: the view switch and the search
                // field, then the three menus, which share the row and cut their titles (each
                // shows its whole title in its tooltip) rather than take a third row.
                GridLayout {
                    id: filterBar
                    objectName: "calendar.filterBar"
                    readonly property real usable: root.width - (root.screen.inspectorVisible ? root.inspectorWidth + 1 : 0) - 24
                    readonly property bool wide: filterBar.usable
                                                 >= modes.implicitWidth + filterMenu.implicitWidth
                                                    + zoneMenu.implicitWidth + pendingMenu.implicitWidth + 240 + 40
                    Layout.fillWidth: true
                    columns: filterBar.wide ? 5 : 3
                    columnSpacing: 10
                    rowSpacing: 8

                    HalvicTabBar {
                        id: modes
                        objectName: "calendar.viewMode"
                        Accessible.name: qsTr("View")
                        Layout.columnSpan: filterBar.wide ? 1 : 2
                        currentIndex: root.screen.viewMode
                        Repeater {
                            model: root.screen.viewModeTitles
                            // The delegate reads this file's ids; Qt 6.4's qmllint takes it for a component that
                            // might be created elsewhere, though only this file makes it.
                            // qmllint disable unqualified
                            delegate: HalvicTabButton {
                                id: modeButton
                                required property string modelData
                                required property int index
                                objectName: "calendar.viewMode." + modeButton.index
                                text: modeButton.modelData
                                width: modeButton.implicitWidth
                                onClicked: root.screen.viewMode = modeButton.index
                            }
                        }
                    }
                    CalendarFilterMenu {
                        id: filterMenu
                        screen: root.screen
                        Layout.row: filterBar.wide ? 0 : 1
                        Layout.column: filterBar.wide ? 1 : 0
                        Layout.fillWidth: !filterBar.wide
                        Layout.maximumWidth: filterMenu.implicitWidth
                        Layout.minimumWidth: 64
                    }
                    CalendarTimeZoneMenu {
                        id: zoneMenu
                        screen: root.screen
                        Layout.row: filterBar.wide ? 0 : 1
                        Layout.column: filterBar.wide ? 2 : 1
                        Layout.fillWidth: !filterBar.wide
                        Layout.maximumWidth: zoneMenu.implicitWidth
                        Layout.minimumWidth: 64
                    }
                    CalendarPendingMenu {
                        id: pendingMenu
                        screen: root.screen
                        Layout.row: filterBar.wide ? 0 : 1
                        Layout.column: filterBar.wide ? 3 : 2
                        Layout.fillWidth: !filterBar.wide
                        Layout.maximumWidth: pendingMenu.implicitWidth
                        Layout.minimumWidth: 64
                    }
                    // The search field ends the first row in either arrangement: its cell takes
                    // what the row leaves (a field held to 240 points cannot, and the row's spare
                    // width then stayed after it), and the field keeps to the cell's end.
                    Item {
                        Layout.row: 0
                        Layout.column: filterBar.wide ? 4 : 2
                        Layout.fillWidth: true
                        Layout.preferredWidth: 240
                        implicitHeight: search.implicitHeight
                        TextField {
                            id: search
                            objectName: "calendar.search"
                            anchors.right: parent.right
                            width: Math.min(240, parent.width)
                            placeholderText: qsTr("Search")
                            Accessible.name: qsTr("Search")
                            text: root.screen.searchText
                            onTextEdited: root.screen.searchText = search.text
                            HalvicFocusRing {
                                shown: search.activeFocus
                                outset: 1
                                innerRadius: 4
                            }
                        }
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: HalvicDesignTokens.surface.border
            }
            Loader {
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: root.screen.hasFullAccess ? gridArea : accessPanel
            }
        }

        Rectangle {
            Layout.fillHeight: true
            visible: root.screen.inspectorVisible
            implicitWidth: 1
            color: HalvicDesignTokens.surface.border
        }
        Rectangle {
            objectName: "calendar.inspectorColumn"
            Layout.fillHeight: true
            Layout.preferredWidth: root.inspectorWidth
            Layout.minimumWidth: root.inspectorWidth
            Layout.maximumWidth: root.inspectorWidth
            visible: root.screen.inspectorVisible
            color: HalvicDesignTokens.surface.floating

            Loader {
                anchors.fill: parent
                anchors.margins: root.screen.inspectorContent === "editor" ? 0 : 16
                sourceComponent: root.screen.inspectorContent === "editor" ? editor
                                 : root.screen.inspectorContent === "event" ? inspector : pendingPanel
            }
        }
    }

    Component {
        id: editor
        EmailCalendarEventEditor { screen: root.screen }
    }
    Component {
        id: inspector
        Item {
            CalendarEventDetailsPanel {
                width: parent.width
                event: root.screen.selectedEvent
            }
        }
    }
    Component {
        id: pendingPanel
        Item {
            CalendarPendingInvitesPanel {
                width: parent.width
                screen: root.screen
            }
        }
    }
    Component {
        id: accessPanel
        Item {
            ColumnLayout {
                objectName: "calendar.accessPanel"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 460)
                spacing: 12
                CalendarSymbol {
                    Layout.alignment: Qt.AlignHCenter
                    symbol: "calendar.badge.exclamationmark"
                    size: 42
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: root.screen.accessStatusText
                    textFormat: Text.PlainText
                    font: HalvicDesignTokens.typography.headline
                    color: HalvicDesignTokens.textColor.primary
                }
                HalvicButton {
                    objectName: "calendar.allowAccess"
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("Allow Calendar Access")
                    highlighted: true
                    onClicked: root.screen.requestAccess()
                }
            }
        }
    }
    Component {
        id: gridArea
        ScrollView {
            id: area
            readonly property real usableWidth: Math.max(0, area.width - 28)
            /// The grids of the other modes are made ahead, once the first one has been shown.
            property bool ahead: false
            readonly property bool sideways: root.screen.viewMode !== 0 && root.screen.viewMode !== 3
                                             && root.screen.scrollsSideways(area.usableWidth)
            contentWidth: area.sideways ? root.screen.contentWidth(area.usableWidth) + 28 : area.availableWidth
            contentHeight: column.implicitHeight + 28
            clip: true

            // A first visit of a mode then only fills cells made while the window was idle,
            // instead of making a month's or a year's items while the user waits. The pause lets
            // the first grid reach the screen before the others' making begins.
            Timer {
                interval: 100
                running: !area.ahead
                onTriggered: {
                    root.screen.prepareGrids();
                    area.ahead = true;
                }
            }
            ColumnLayout {
                id: column
                x: 14
                y: 14
                width: area.contentWidth - 28
                spacing: 14
                Rectangle {
                    id: banner
                    objectName: "calendar.banner"
                    Layout.fillWidth: true
                    visible: root.screen.bannerText !== ""
                    readonly property color tone: root.screen.bannerIsError ? "#e8890c" : "#2f7ae5"
                    implicitHeight: bannerText.implicitHeight + 16
                    radius: 8
                    color: Qt.rgba(banner.tone.r, banner.tone.g, banner.tone.b, 0.12)
                    Text {
                        id: bannerText
                        x: 8
                        y: 8
                        width: parent.width - 16
                        wrapMode: Text.Wrap
                        text: (root.screen.bannerIsError ? "\u26A0 " : "\u21BB ") + root.screen.bannerText
                        textFormat: Text.PlainText
                        font.family: HalvicDesignTokens.typography.caption.family
                        font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
                        font.weight: Font.DemiBold
                        color: banner.tone
                    }
                }
                // One grid per kind of view, made when its mode is first shown and kept while
                // another mode shows, so that switching back finds its cells and only updates them.
                CalendarGridLoader {
                    Layout.fillWidth: true
                    ahead: area.ahead
                    shown: root.screen.viewMode === 0
                    sourceComponent: CalendarDayColumns {
                        screen: root.screen
                        days: root.screen.dayColumns
                        usableWidth: column.width
                    }
                }
                CalendarGridLoader {
                    Layout.fillWidth: true
                    ahead: area.ahead
                    shown: root.screen.viewMode === 1
                    sourceComponent: CalendarDayColumns {
                        screen: root.screen
                        days: root.screen.weekColumns
                        usableWidth: column.width
                    }
                }
                CalendarGridLoader {
                    Layout.fillWidth: true
                    ahead: area.ahead
                    shown: root.screen.viewMode === 2
                    sourceComponent: CalendarMonthGrid { screen: root.screen; usableWidth: column.width }
                }
                CalendarGridLoader {
                    Layout.fillWidth: true
                    ahead: area.ahead
                    shown: root.screen.viewMode === 3
                    sourceComponent: CalendarYearGrid { screen: root.screen; usableWidth: column.width }
                }
            }
        }
    }
}
