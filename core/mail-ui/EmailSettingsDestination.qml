import QtQuick
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The settings destination: the family's settings screen with the mail application's panels in
// their order, then the host's supplementary content and the appearance.
HalvicSettingsView {
    id: destination
    property EmailAppRootView rootState: null
    /// The host's own settings content (not the base view's panel slot, which holds the panels below).
    property Component hostContent: null
    /// The draft recovery section; left out while there is none.
    property EmailDraftExportSettingsViewModel draftRecovery: null

    objectName: "email.settings"

    Loader {
        objectName: "email.settings.draftRecovery"
        Layout.fillWidth: true
        active: destination.draftRecovery !== null
        sourceComponent: EmailDraftExportSettingsView {
            // Qt 6.4's qmllint takes an inline component for one that may be created elsewhere
            // and reports this file's ids in it as unqualified.
            viewModel: destination.draftRecovery // qmllint disable unqualified
        }
    }
    EmailCloudAccountSettingsPanel {
        isCloudBackendAuthorized: destination.rootState !== null && destination.rootState.cloudBackendIsAuthorized
    }
    EmailConnectionsPanel {
        objectName: "email.settings.connections"
        Layout.fillWidth: true
    }
    EmailProductSettingsPanel {}
    Loader {
        Layout.fillWidth: true
        active: destination.hostContent !== null
        sourceComponent: destination.hostContent
    }
    HalvicAppearanceSettingsView {
        onThemeChosen: selection => HalvicThemeManager.selectById(selection)
    }
}
