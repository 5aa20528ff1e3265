import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The content of the main window: the destinations rail beside the selected destination, under
// the header bar of account controls; the sign-in and keyboard-shortcut sheets.
Pane {
    id: root
    /// The root view's state over the window's workspace model; the application makes it.
    property EmailAppRootView rootState: null
    /// The workspace model the mail screens read; none in views shown without mail.
    property EmailWorkspaceViewModel workspace: null
    /// The All Mail screen, given the root view's state; the screen over `workspace` when none
    /// is given, a plain page without a workspace.
    property Component allMailScreen: null
    /// Extra settings content, shown as the last settings panel.
    property Component supplementaryContent: null
    /// The operations history that All Mail's "Mail operations" opens; none leaves the button disabled.
    property EmailMailCommandHistoryViewModel mailCommandHistory: null
    /// The settings' unsent draft recovery section; none leaves it out.
    property EmailDraftExportSettingsViewModel draftRecovery: null
    /// The All Mail screen's model over `workspace`: one per window, so that a toast raised by a
    /// mail action outlives a change of destination and shows over whichever one is current.
    readonly property EmailWorkspaceAllMailModel allMailModel: EmailWorkspaceAllMailModel {
        workspace: root.workspace
    }

    objectName: "email.root"
    padding: 0
    implicitWidth: 1200
    implicitHeight: 780
    readonly property int minimumWidth: 900
    // Fits a 1366 x 768 screen with a panel and the window's title bar.
    readonly property int minimumHeight: 560
    background: Rectangle { color: HalvicThemeManager.palette.background }

    Component.onCompleted: {
        if (root.rootState)
            root.rootState.startUp()
    }

    RowLayout {
        anchors.fill: parent
        // A small window gives the rail less room and the destination more.
        anchors.leftMargin: root.width < 1100 ? 8 : 24
        spacing: 0
        visible: root.rootState !== null

        EmailMacLensRail {
            rootState: root.rootState
            accountScopeMenu: root.workspace !== null ? railScopeMenu : null
            Layout.fillHeight: true
            Layout.preferredWidth: root.width < 1100 ? 192 : 216
            Layout.maximumWidth: 216
        }
        Rectangle {
            Layout.fillHeight: true
            implicitWidth: 1
            color: HalvicThemeManager.palette.border
        }
        ColumnLayout {
            objectName: "email.detailColumn"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 0
            spacing: 0

            EmailRootHeader {
                visible: root.rootState !== null && root.rootState.showsRootHeader
                rootState: root.rootState
                Layout.fillWidth: true
            }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                Loader {
                    id: detail
                    objectName: "email.destination"
                    anchors.fill: parent
                    clip: true
                    // A change of destination builds a new screen instead of updating the old one.
                    sourceComponent: {
                        if (root.rootState === null)
                            return null
                        switch (root.rootState.destination) {
                        case "allMail":
                            if (root.allMailScreen !== null)
                                return root.allMailScreen
                            return root.workspace !== null ? allMailDestination : allMailPlaceholder
                        case "settings": return root.screenComponent("EmailSettingsDestination.qml")
                        case "feed": return root.screenComponent("EmailZoomableInboxView.qml")
                        case "calendar":
                            return root.workspace !== null ? root.screenComponent("EmailCalendarView.qml")
                                                           : unavailableDestination
                        default: return unavailableDestination
                        }
                    }
                }
                Loader {
                    objectName: "email.statusToast"
                    anchors.fill: parent
                    active: root.workspace !== null
                    // Inline components are made in this file's context; Qt 6.4's lint does not
                    // resolve ids from one whose root type has required properties.
                    sourceComponent: EmailStatusToastView {
                        model: root.allMailModel // qmllint disable unqualified
                    }
                }
            }
        }
    }

    // The rail's "Choose accounts": the same account items as the list's title menu, over the
    // window's All Mail model, made the first time it opens.
    Menu {
        id: railScopeMenu
        objectName: "email.rail.scopeMenu"
        onAboutToShow: {
            if (railScopeMenu.count === 0)
                railScopeItems.createObject(railScopeMenu, { menu: railScopeMenu, model: root.allMailModel })
        }
        Component {
            id: railScopeItems
            EmailInboxScopeMenuItems {}
        }
    }

    Component {
        id: unavailableDestination
        EmailUnavailableDestination {}
    }
    Component {
        id: allMailPlaceholder
        EmailAllMailPlaceholder {}
    }
    Component {
        id: allMailDestination
        // Made in this file's context (see the toast above).
        EmailAllMailDestination {
            // qmllint disable unqualified
            model: root.allMailModel
            mailCommandHistory: root.mailCommandHistory
            // qmllint enable unqualified
        }
    }
    // Screens the window does not show at first are made from their URL on first use, so that
    // the window's load does not compile their types; each component is kept for the next use.
    readonly property var screenComponents: ({})
    function screenComponent(file: string): Component {
        if (!(file in root.screenComponents))
            root.screenComponents[file] = Qt.createComponent("qrc:/Halvic/Email/" + file,
                                                             Component.PreferSynchronous, root)
        return root.screenComponents[file]
    }
    // Every destination's screen reads the root view's state; the settings also take the extra content.
    Binding {
        target: detail.item
        property: "rootState"
        value: root.rootState
        when: detail.status === Loader.Ready
    }
    // Aimed at the screens themselves: when the destination changes, the destination and the
    // Loader's item change in no fixed order, and a binding aimed at whichever item is loaded
    // would write to the next screen a property it does not have.
    function loadedScreen(name) {
        return detail.status === Loader.Ready && detail.item !== null && detail.item.objectName === name
            ? detail.item : null
    }
    readonly property QtObject settingsScreen: root.loadedScreen("email.settings")
    readonly property QtObject overviewScreen: root.loadedScreen("overview.screen")
    readonly property QtObject calendarScreen: root.loadedScreen("calendar.view")
    // The Overview reads the window's one Overview model and the workspace; the settings read the
    // workspace too (the inbox assistant's tabs).
    Binding {
        target: root.overviewScreen
        property: "workspace"
        value: root.workspace
        when: root.overviewScreen !== null
    }
    Binding {
        target: root.calendarScreen
        property: "workspace"
        value: root.workspace
        when: root.calendarScreen !== null
    }
    Binding {
        target: root.overviewScreen
        property: "overviewModel"
        value: root.rootState !== null ? root.rootState.overviewModel : null
        when: root.overviewScreen !== null
    }
    Binding {
        target: root.settingsScreen
        property: "workspace"
        value: root.workspace
        when: root.settingsScreen !== null
    }
    Binding {
        target: root.settingsScreen
        property: "draftRecovery"
        value: root.draftRecovery
        when: root.settingsScreen !== null
    }
    Binding {
        target: root.settingsScreen
        property: "hostContent"
        value: root.supplementaryContent
        when: root.settingsScreen !== null
    }

    // An attachment that could run a program is opened once the user says so.
    EmailAttachmentOpenConfirmation {
        workspace: root.workspace
    }

    Popup {
        objectName: "email.signInSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: HalvicSheetDimming {}
        // Focused when open: Escape closes it, and typing goes to its first field.
        focus: true
        visible: root.rootState !== null && root.rootState.isCloudSignInPresented
        onClosed: {
            if (root.rootState)
                root.rootState.isCloudSignInPresented = false
        }
        width: Math.min(480, root.width - 48)
        height: Math.min(640, root.height - 48)
        background: HalvicSheetBackground {}
        Loader {
            id: signInLoader
            anchors.fill: parent
            focus: true
            active: root.rootState !== null && root.rootState.isCloudSignInPresented
            // Made by its URL when presented (see screenComponent).
            onActiveChanged: signInLoader.load()
            Component.onCompleted: signInLoader.load()

            function load() {
                if (signInLoader.active)
                    signInLoader.setSource("qrc:/Halvic/Email/EmailCloudSignInSheet.qml", { dismissible: true })
            }
        }
        Connections {
            target: signInLoader.item
            ignoreUnknownSignals: true
            function onDismissed() {
                root.rootState.isCloudSignInPresented = false
            }
        }
    }
    Popup {
        id: shortcutsSheet
        objectName: "email.keyboardShortcutsSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: HalvicSheetDimming {}
        // Focused when open: Escape closes it, and no key reaches the thread list meanwhile.
        focus: true
        padding: 0
        visible: root.rootState !== null && root.rootState.isKeyboardShortcutsPresented
        onClosed: {
            if (root.rootState)
                root.rootState.isKeyboardShortcutsPresented = false
        }
        width: Math.min(520, root.width - 48)
        height: Math.min(640, root.height - 48)
        background: HalvicSheetBackground {}
        Loader {
            anchors.fill: parent
            anchors.margins: 1
            active: shortcutsSheet.visible
            // Made by its URL when first presented (see screenComponent).
            sourceComponent: active ? root.screenComponent("EmailKeyboardShortcutsView.qml") : null
            onLoaded: item.destinationTitles = Qt.binding(() => root.rootState
                                                          ? root.rootState.railDestinations.map(
                                                                d => root.rootState.titleOf(d))
                                                          : [])
        }
    }
}
