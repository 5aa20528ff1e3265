import QtQuick
import QtQuick.Layouts
import Halvic.Email

// The account controls that a signed-in All Mail carries at the end of its own toolbar.
RowLayout {
    id: controls
    required property EmailAppRootView rootState
    readonly property string state_: controls.rootState.accountState

    objectName: "email.compactAccountControls"
    spacing: 8
    visible: controls.state_ === "paused" || controls.state_ === "ready" || controls.state_ === "syncing"

    EmailAccountPausedNotice {
        visible: controls.state_ === "paused"
    }
    EmailSyncProgressStrip {
        visible: controls.state_ !== "paused" && controls.rootState.isSyncing
        statusText: controls.rootState.syncStatusText
        showsSpinner: controls.rootState.showsSyncSpinner
    }
    EmailComposeButton {
        compact: true
        onClicked: controls.rootState.composeNewMessage()
    }
    EmailSyncButton {
        visible: controls.state_ !== "paused"
        compact: true
        syncing: controls.rootState.isSyncing
        onClicked: controls.rootState.syncNow()
    }
    EmailAccountButton {
        visible: controls.rootState.isCloudAuthAvailable
        size: 28
    }
}
