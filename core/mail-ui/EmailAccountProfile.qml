import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The signed-in account with its organisation, and Sign Out.
ColumnLayout {
    id: profile
    property EmailCloudSessionModel session: EmailCloudSessionModel {}

    objectName: "email.accountProfile"
    spacing: 12

    Text {
        text: qsTr("Halvic Account")
        textFormat: Text.PlainText
        font: HalvicDesignTokens.typography.headline
        color: HalvicThemeManager.palette.textPrimary
    }
    Text {
        objectName: "email.accountProfile.label"
        Layout.maximumWidth: 420
        text: profile.session.signedInLabel
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        font: HalvicDesignTokens.typography.body
        color: HalvicThemeManager.palette.textPrimary
    }
    Text {
        visible: profile.session.organizationName.length > 0
        Layout.maximumWidth: 420
        text: profile.session.organizationName
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font: HalvicDesignTokens.typography.body
        color: HalvicThemeManager.palette.textSecondary
    }
    CommandButton {
        objectName: "email.accountProfile.signOut"
        text: qsTr("Sign Out")
        enabled: profile.session.isSignedIn && !profile.session.signingOut
        onClicked: profile.session.signOut()
    }
}
