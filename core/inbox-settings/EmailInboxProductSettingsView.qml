import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email
// Lines marked "qmllint disable" are sound: Qt 6.4's lint misreads the attached enums of
// DialogButtonBox, the methods of a string list, qint64 properties, ids inside components and
// deferred contentItems.

// The product settings: the router, rules, activity, sync, mail and appearance tabs over the
// Overview model and the workspace model. The cloud tabs are left out while the Overview service
// is unavailable.
ColumnLayout {
    id: root
    property EmailZoomableInboxViewModel model: null
    property EmailWorkspaceViewModel workspace: null
    /// The host's own panels of the Sync and Mail tabs, below the tab's own content.
    property Component syncContent: null
    property Component mailContent: null
    readonly property EmailInboxProductSettingsState state_: EmailInboxProductSettingsState {
        model: root.model
        workspace: root.workspace
    }

    objectName: "inbox.settings"
    Layout.fillWidth: true
    Layout.minimumWidth: 600
    Layout.minimumHeight: 500
    spacing: 16

    Component.onCompleted: root.state_.start()
    // Ctrl+Tab and Ctrl+Shift+Tab change the tab from anywhere in the page; the open sheets sit on
    // the overlay, outside this item, and keep the keys to themselves.
    Keys.onPressed: event => {
        if ((event.modifiers & Qt.ControlModifier) && (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab)) {
            root.stepTab(event.key === Qt.Key_Backtab || (event.modifiers & Qt.ShiftModifier) ? -1 : 1)
            event.accepted = true
        }
    }

    HalvicTabBar {
        id: tabs
        objectName: "inbox.settings.tabs"
        Layout.fillWidth: true
        // The selection is a tab's raw value, not an index: tabs come and go with the service.
        currentIndex: root.state_.visibleTabs.indexOf(root.state_.selectedTab) // qmllint disable
        Repeater {
            id: tabButtons
            model: root.state_.visibleTabs
            HalvicTabButton {
                required property string modelData
                objectName: "inbox.settings.tab." + modelData
                text: root.titleOf(modelData) // qmllint disable
                iconName: root.symbolOf(modelData) // qmllint disable
                // Only the chosen tab is a stop of Tab; the arrows move between the tabs.
                focusPolicy: modelData === root.state_.selectedTab ? Qt.StrongFocus : Qt.ClickFocus // qmllint disable
                onClicked: root.state_.selectedTab = modelData // qmllint disable
                Keys.onLeftPressed: root.stepTab(-1) // qmllint disable
                Keys.onRightPressed: root.stepTab(1) // qmllint disable
            }
        }
    }

    // One page at a time: a page that goes takes its typed text (the sender key among it) along.
    // Until the start-up load moves a selection whose tab is not offered, no page is shown.
    Loader {
        id: page
        objectName: "inbox.settings.page"
        Layout.fillWidth: true
        active: root.state_.visibleTabs.indexOf(root.state_.selectedTab) >= 0 // qmllint disable
        sourceComponent: {
            switch (root.state_.selectedTab) {
            case "zovo": return routerPage
            case "rules": return rulesPage
            case "activity": return activityPage
            case "sync": return syncPage
            case "mail": return mailPage
            default: return appearancePage
            }
        }
    }

    // A view given more height than its page needs keeps the page under the tab bar.
    Item {
        Layout.fillHeight: true
    }

    Component {
        id: routerPage
        EmailRouterSettingsView {
            model: root.model // qmllint disable
        }
    }
    Component {
        id: rulesPage
        EmailInboxRulesSettingsView {
            model: root.model // qmllint disable
        }
    }
    Component {
        id: activityPage
        EmailInboxActivitySettingsView {
            model: root.model // qmllint disable
        }
    }
    Component {
        id: syncPage
        ColumnLayout {
            objectName: "inbox.settings.sync"
            spacing: 16
            EmailInboxSyncSection {
                state_: root.state_ // qmllint disable
            }
            Loader {
                Layout.fillWidth: true
                active: root.syncContent !== null // qmllint disable
                sourceComponent: root.syncContent // qmllint disable
            }
        }
    }
    Component {
        id: mailPage
        ColumnLayout {
            objectName: "inbox.settings.mail"
            spacing: 16
            EmailInboxMailSection {
                state_: root.state_ // qmllint disable
            }
            Loader {
                Layout.fillWidth: true
                active: root.mailContent !== null // qmllint disable
                sourceComponent: root.mailContent // qmllint disable
            }
        }
    }
    Component {
        id: appearancePage
        HalvicAppearanceSettingsView {
            onThemeChosen: selection => root.state_.chooseTheme(selection)
        }
    }

    /// Chooses the tab `by` places from the chosen one, round the ends, and puts the keyboard on it.
    function stepTab(by: int) {
        const shown = root.state_.visibleTabs
        if (shown.length === 0)
            return
        const at = Math.max(0, shown.indexOf(root.state_.selectedTab)) // qmllint disable
        const next = (at + by + shown.length) % shown.length
        root.state_.selectedTab = shown[next]
        const button = tabButtons.itemAt(next)
        if (button !== null)
            button.forceActiveFocus(Qt.TabFocusReason)
    }

    function symbolOf(tab: string): string {
        switch (tab) {
        case "zovo": return "point-3-connected-trianglepath-dotted"
        case "rules": return "line-3-horizontal-decrease-circle"
        case "activity": return "clock-arrow-circlepath"
        case "sync": return "arrow-clockwise"
        case "mail": return "envelope"
        default: return "paintbrush"
        }
    }

    function titleOf(tab: string): string {
        switch (tab) {
        case "zovo": return qsTr("Zovo")
        case "rules": return qsTr("Rules")
        case "activity": return qsTr("Activity")
        case "sync": return qsTr("Sync")
        case "mail": return qsTr("Mail")
        default: return qsTr("Appearance")
        }
    }
}
