import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The Overview's header: title, checkpoint line, Refresh, the coverage counts, the checkpoint
// actions and the status line.
ColumnLayout {
    id: header
    property var card: ({})
    property EmailOverviewScreenController controller: null
    readonly property bool loading: header.card.isLoading === true
    // Which of Refresh and the progress indicator shows: it follows `loading` once the keyboard
    // focus has been handed over, so a user who pressed Refresh keeps the focus through the load.
    property bool showsLoading: false

    objectName: "overview.header"
    spacing: 16

    Component.onCompleted: header.showsLoading = header.loading
    onLoadingChanged: {
        const refreshHadFocus = refresh.activeFocus
        const indicatorHadFocus = loadingIndicator.activeFocus
        // The focus goes on as it came, so a click leaves no keyboard mark and a key keeps it.
        const reason = refreshHadFocus ? refresh.focusReason : loadingIndicator.focusReason
        header.showsLoading = header.loading
        if (header.loading && refreshHadFocus)
            loadingIndicator.forceActiveFocus(reason)
        else if (!header.loading && indicatorHadFocus)
            refresh.forceActiveFocus(reason)
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 16
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            InboxPlainText {
                Layout.fillWidth: true
                text: qsTr("Your inbox, at the level you need")
                font: HalvicDesignTokens.typography.title1
            }
            InboxPlainText {
                objectName: "overview.checkpointLine"
                Layout.fillWidth: true
                text: header.card.checkpointLine ?? ""
                color: HalvicThemeManager.palette.textSecondary
            }
        }
        BusyIndicator {
            id: loadingIndicator
            objectName: "overview.loading"
            visible: header.showsLoading
            running: visible
            implicitWidth: 24
            implicitHeight: 24
            Accessible.name: qsTr("Loading Overview")
        }
        HalvicButton {
            id: refresh
            objectName: "overview.refresh"
            visible: !header.showsLoading
            text: qsTr("Refresh")
            icon.source: "qrc:/Halvic/AppCore/icons/arrow-clockwise.svg"
            onClicked: header.controller.startReload()
        }
    }

    Rectangle {
        id: coverage
        objectName: "overview.coverage"
        Layout.fillWidth: true
        readonly property bool wide: wideRow.implicitWidth + 24 <= coverage.width
        implicitHeight: counts.implicitHeight + 24
        radius: 12
        color: HalvicThemeManager.palette.headerSurface
        border.color: HalvicThemeManager.palette.headerBorder
        border.width: HalvicThemeManager.palette.borderWidth
        Accessible.role: Accessible.StaticText
        Accessible.name: header.card.coverageLabel ?? ""

        Item {
            id: counts
            anchors.fill: parent
            anchors.margins: 12
            implicitHeight: coverage.wide ? wideRow.implicitHeight : narrow.implicitHeight
            RowLayout {
                width: parent.width
                visible: coverage.wide
                spacing: 8
                EmailOverviewCount { label: qsTr("Assessed"); count: header.card.assessed ?? 0; dot: HalvicThemeManager.palette.success }
                EmailOverviewCount { label: qsTr("Processing"); count: header.card.processing ?? 0; dot: HalvicThemeManager.palette.accent }
                EmailOverviewCount { label: qsTr("Failed"); count: header.card.failed ?? 0; dot: HalvicThemeManager.palette.danger }
                EmailOverviewCount { label: qsTr("New"); count: header.card.newlyArrived ?? 0; dot: HalvicThemeManager.palette.warning }
                Item { Layout.fillWidth: true }
                EmailOverviewTotal { total: header.card.total ?? 0 }
            }
            ColumnLayout {
                id: narrow
                width: parent.width
                visible: !coverage.wide
                spacing: 8
                RowLayout {
                    spacing: 8
                    EmailOverviewCount { label: qsTr("Assessed"); count: header.card.assessed ?? 0; dot: HalvicThemeManager.palette.success }
                    EmailOverviewCount { label: qsTr("Processing"); count: header.card.processing ?? 0; dot: HalvicThemeManager.palette.accent }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    EmailOverviewCount { label: qsTr("Failed"); count: header.card.failed ?? 0; dot: HalvicThemeManager.palette.danger }
                    EmailOverviewCount { label: qsTr("New"); count: header.card.newlyArrived ?? 0; dot: HalvicThemeManager.palette.warning }
                    Item { Layout.fillWidth: true }
                    EmailOverviewTotal { total: header.card.total ?? 0 }
                }
            }
        }
        // The width the single row needs, measured apart from the grid that shows it.
        Row {
            id: wideRow
            visible: false
            spacing: 8
            EmailOverviewCount { label: qsTr("Assessed"); count: header.card.assessed ?? 0 }
            EmailOverviewCount { label: qsTr("Processing"); count: header.card.processing ?? 0 }
            EmailOverviewCount { label: qsTr("Failed"); count: header.card.failed ?? 0 }
            EmailOverviewCount { label: qsTr("New"); count: header.card.newlyArrived ?? 0 }
            EmailOverviewTotal { total: header.card.total ?? 0 }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        CommandButton {
            objectName: "overview.newMail"
            visible: header.card.showsNewMail === true
            text: qsTr("%1 new").arg(header.card.newlyArrived ?? 0)
            fill: HalvicThemeManager.palette.accent
            enabled: header.card.newMailEnabled === true
            Accessible.description: qsTr("Completes this checkpoint and shows newly arrived mail")
            onClicked: header.controller.startNextCheckpoint()
        }
        Item { Layout.fillWidth: true }
        CommandButton {
            id: checkpointButton
            objectName: "overview.checkpoint"
            visible: (header.card.checkpointAction ?? "") !== ""
            text: header.card.checkpointAction === "start" ? qsTr("Start next checkpoint") : qsTr("Complete checkpoint")
            fill: header.card.checkpointAction === "start" ? HalvicThemeManager.palette.accent
                                                            : HalvicThemeManager.palette.success
            enabled: header.card.checkpointEnabled === true
            PlainToolTip {
                visible: checkpointButton.hovered && (header.card.checkpointHelp ?? "") !== ""
                text: header.card.checkpointHelp ?? ""
            }
            onClicked: {
                if (header.card.checkpointAction === "start")
                    header.controller.startNextCheckpoint()
                else
                    header.controller.completeCurrentCheckpoint()
            }
        }
    }

    InboxPlainText {
        objectName: "overview.status"
        Layout.fillWidth: true
        visible: header.card.hasStatus === true
        text: header.card.statusMessage ?? ""
        font: HalvicDesignTokens.typography.caption
        color: HalvicThemeManager.palette.textSecondary
    }
}
