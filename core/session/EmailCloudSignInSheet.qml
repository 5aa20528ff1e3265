import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.Email

// Our own sign-in view: e-mail and password, an e-mailed code, or a provider's page in the
// browser. Coloured by the sign-in theme; every text from the service is plain text.
Pane {
    id: root
    objectName: "email.signIn"

    /// The steps and their state; the application's own when none is given.
    property EmailCloudSignInViewModel viewModel: EmailCloudSignInViewModel {}
    /// Offers a way to close the view (when shown as a sheet).
    property bool dismissible: false
    signal dismissed()

    padding: 24
    // Focused as its sheet opens: the first field takes what is typed.
    focus: true
    onActiveFocusChanged: {
        if (root.activeFocus && emailField.visible)
            emailField.forceActiveFocus()
    }
    font.family: EmailCloudSignInTheme.fontFamily
    background: Rectangle {
        color: EmailCloudSignInTheme.background
        radius: EmailCloudSignInTheme.cornerRadius
    }

    component ThemedField: TextField {
        color: EmailCloudSignInTheme.inputForeground
        placeholderTextColor: EmailCloudSignInTheme.mutedForeground
        Layout.fillWidth: true
        background: Rectangle {
            implicitHeight: 34
            radius: EmailCloudSignInTheme.cornerRadius
            color: EmailCloudSignInTheme.inputBackground
            border.width: parent.activeFocus ? 2 : 1
            border.color: parent.activeFocus ? EmailCloudSignInTheme.ring : EmailCloudSignInTheme.inputBorder
        }
    }

    component ThemedButton: Button {
        id: button
        property bool primary: false
        Layout.fillWidth: true
        Accessible.name: button.text
        contentItem: Text {
            text: button.text
            textFormat: Text.PlainText
            font.family: EmailCloudSignInTheme.fontFamily
            font.bold: button.primary
            color: button.primary ? EmailCloudSignInTheme.primaryForeground : EmailCloudSignInTheme.secondaryButtonForeground
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            opacity: button.enabled ? 1 : 0.5
        }
        background: Rectangle {
            implicitHeight: 34
            radius: EmailCloudSignInTheme.cornerRadius
            color: button.primary ? EmailCloudSignInTheme.primary : EmailCloudSignInTheme.secondaryButtonBackground
            border.width: 1
            border.color: EmailCloudSignInTheme.buttonBorder
            opacity: button.down ? 0.8 : 1
        }
    }

    component LinkButton: Button {
        id: link
        flat: true
        Accessible.name: link.text
        contentItem: Text {
            text: link.text
            textFormat: Text.PlainText
            font.family: EmailCloudSignInTheme.fontFamily
            font.underline: link.hovered
            color: EmailCloudSignInTheme.primary
            horizontalAlignment: Text.AlignHCenter
        }
        background: Item {}
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(360, root.availableWidth)
        spacing: 12

        Label {
            objectName: "email.signIn.title"
            Layout.fillWidth: true
            text: root.viewModel.mode === "signUp" ? qsTr("Create your Halvic account") : qsTr("Sign in to Halvic")
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.bold: true
            color: EmailCloudSignInTheme.foreground
            horizontalAlignment: Text.AlignHCenter
        }

        Label {
            objectName: "email.signIn.unavailable"
            visible: !root.viewModel.isAvailable
            Layout.fillWidth: true
            text: qsTr("Sign-in is not configured for this build.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: EmailCloudSignInTheme.mutedForeground
            horizontalAlignment: Text.AlignHCenter
        }

        // E-mail and password, or a code by e-mail.
        ColumnLayout {
            visible: root.viewModel.isAvailable && root.viewModel.stage === "credentials"
            Layout.fillWidth: true
            spacing: 10

            ThemedField {
                id: emailField
                objectName: "email.signIn.email"
                placeholderText: qsTr("Email address")
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                enabled: !root.viewModel.busy
                onAccepted: passwordField.forceActiveFocus()
            }
            ThemedField {
                id: passwordField
                objectName: "email.signIn.password"
                placeholderText: qsTr("Password")
                echoMode: TextInput.Password
                enabled: !root.viewModel.busy
                onAccepted: root.viewModel.submitPassword(emailField.text, passwordField.text)
            }
            ThemedButton {
                objectName: "email.signIn.continue"
                primary: true
                text: root.viewModel.mode === "signUp" ? qsTr("Sign up") : qsTr("Continue")
                enabled: !root.viewModel.busy
                onClicked: root.viewModel.submitPassword(emailField.text, passwordField.text)
            }
            LinkButton {
                objectName: "email.signIn.emailCode"
                visible: root.viewModel.mode === "signIn"
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Email me a sign-in code instead")
                enabled: !root.viewModel.busy
                onClicked: root.viewModel.sendEmailCode(emailField.text)
            }

            Label {
                Layout.fillWidth: true
                text: qsTr("or")
                textFormat: Text.PlainText
                color: EmailCloudSignInTheme.mutedForeground
                horizontalAlignment: Text.AlignHCenter
            }
            ThemedButton {
                objectName: "email.signIn.google"
                text: qsTr("Continue with Google")
                enabled: !root.viewModel.busy
                onClicked: root.viewModel.continueWith("google")
            }
            ThemedButton {
                objectName: "email.signIn.microsoft"
                text: qsTr("Continue with Microsoft")
                enabled: !root.viewModel.busy
                onClicked: root.viewModel.continueWith("microsoft")
            }
            LinkButton {
                objectName: "email.signIn.switchMode"
                Layout.alignment: Qt.AlignHCenter
                text: root.viewModel.mode === "signUp" ? qsTr("Already have an account? Sign in")
                                                       : qsTr("No account yet? Sign up")
                enabled: !root.viewModel.busy
                onClicked: root.viewModel.mode = root.viewModel.mode === "signUp" ? "signIn" : "signUp"
            }
        }

        // The code that was e-mailed.
        ColumnLayout {
            visible: root.viewModel.stage === "emailCode"
            Layout.fillWidth: true
            spacing: 10

            Label {
                objectName: "email.signIn.codeSentTo"
                Layout.fillWidth: true
                text: qsTr("Enter the code sent to %1.").arg(root.viewModel.codeSentTo)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: EmailCloudSignInTheme.foreground
            }
            ThemedField {
                id: codeField
                objectName: "email.signIn.code"
                placeholderText: qsTr("Code")
                inputMethodHints: Qt.ImhDigitsOnly
                enabled: !root.viewModel.busy
                onAccepted: root.viewModel.submitCode(codeField.text)
            }
            ThemedButton {
                objectName: "email.signIn.verify"
                primary: true
                text: qsTr("Verify")
                enabled: !root.viewModel.busy
                onClicked: root.viewModel.submitCode(codeField.text)
            }
            LinkButton {
                objectName: "email.signIn.back"
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Back")
                onClicked: {
                    codeField.clear()
                    root.viewModel.cancel()
                }
            }
        }

        // Waiting for the browser to come back.
        ColumnLayout {
            visible: root.viewModel.stage === "browser"
            Layout.fillWidth: true
            spacing: 10

            Label {
                objectName: "email.signIn.browserWaiting"
                Layout.fillWidth: true
                text: qsTr("Finish signing in in your browser. This window continues on its own.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: EmailCloudSignInTheme.foreground
                horizontalAlignment: Text.AlignHCenter
            }
            ThemedButton {
                objectName: "email.signIn.cancelBrowser"
                text: qsTr("Cancel")
                onClicked: root.viewModel.cancel()
            }
        }

        BusyIndicator {
            objectName: "email.signIn.busy"
            Layout.alignment: Qt.AlignHCenter
            running: root.viewModel.busy
            visible: root.viewModel.busy
        }

        Label {
            objectName: "email.signIn.error"
            visible: root.viewModel.errorMessage !== ""
            Layout.fillWidth: true
            text: root.viewModel.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: EmailCloudSignInTheme.danger
            horizontalAlignment: Text.AlignHCenter
        }

        LinkButton {
            objectName: "email.signIn.dismiss"
            visible: root.dismissible
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Close")
            onClicked: {
                root.viewModel.cancel()
                root.dismissed()
            }
        }
    }

    Connections {
        target: root.viewModel
        function onSignedIn() {
            passwordField.clear()
            codeField.clear()
            root.dismissed()
        }
    }
}
