import QtQuick
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The settings destination: the family's settings screen with the mail application's settings
// in the product tabs (the router, rules and activity of the Overview; the account, connections
// and provider sync; the mail behaviour with the draft recovery and the host's content; the
// appearance).
HalvicSettingsView {
    id: destination
    property EmailAppRootView rootState: null
    /// The workspace model the Sync and Mail tabs read; none leaves them without figures.
    property EmailWorkspaceViewModel workspace: null
    /// The host's own settings content (not the base view's panel slot, which holds the panels below).
    property Component hostContent: null
    /// The draft recovery section; left out while there is none.
    property EmailDraftExportSettingsViewModel draftRecovery: null

    objectName: "email.settings"

    EmailInboxProductSettingsView {
        model: destination.rootState !== null ? destination.rootState.overviewModel : null
        workspace: destination.workspace
        // Qt 6.4's qmllint takes an inline component for one that may be created elsewhere and
        // reports this file's ids in it as unqualified.
        // qmllint disable unqualified
        syncContent: ColumnLayout {
            spacing: 18
            EmailCloudAccountSettingsPanel {
                isCloudBackendAuthorized: destination.rootState !== null && destination.rootState.cloudBackendIsAuthorized
            }
            EmailConnectionsPanel {
                objectName: "email.settings.connections"
                Layout.fillWidth: true
                // With both, a status line about lapsed provider access leads to the reconnect.
                workspaceViewModel: destination.workspace
                identity: destination.viewModel.identity
            }
        }
        mailContent: ColumnLayout {
            spacing: 18
            Loader {
                objectName: "email.settings.draftRecovery"
                Layout.fillWidth: true
                active: destination.draftRecovery !== null
                sourceComponent: EmailDraftExportSettingsView {
                    viewModel: destination.draftRecovery
                }
            }
            Loader {
                Layout.fillWidth: true
                active: destination.hostContent !== null
                sourceComponent: destination.hostContent
            }
        }
        // qmllint enable unqualified
    }
}
