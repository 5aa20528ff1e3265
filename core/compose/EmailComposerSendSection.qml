import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The end of the composer's content: what became of the draft's recorded send, with the status
// check, the provider-draft discard and a new attempt where the cloud permits one.
ColumnLayout {
    id: root

    required property EmailDraftComposer composer

    /// A control of the section took the keyboard's focus: the window scrolls it into view.
    signal revealRequested(Item item)

    spacing: 8

    component Note: Text {
        Layout.fillWidth: true
        visible: text !== ""
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: HalvicDesignTokens.typography.footnote
        color: HalvicDesignTokens.textColor.warning
    }

    HalvicButton {
        id: checkWithoutEntry
        objectName: "composer.check-send-without-entry"
        visible: root.composer.showsEntrylessStatusCheck
        text: qsTr("Check send status")
        onClicked: root.composer.checkSendStatusWithoutEntry()
        font: HalvicDesignTokens.font.button
        onActiveFocusChanged: if (activeFocus) root.revealRequested(checkWithoutEntry)
    }

    ColumnLayout {
        visible: root.composer.hasSendEntry
        enabled: !root.composer.sendEntryBusy
        Layout.fillWidth: true
        spacing: 8

        Note {
            objectName: "composer.related-send"
            text: root.composer.relatedSendText
        }
        HalvicButton {
            id: checkButton
            objectName: root.composer.discardRecorded ? "composer.check-discard" : "composer.check-send"
            visible: root.composer.showsStatusCheck
            text: root.composer.discardRecorded ? qsTr("Check discard status") : qsTr("Check send status")
            onClicked: root.composer.checkSendStatus()
            font: HalvicDesignTokens.font.button
            onActiveFocusChanged: if (activeFocus) root.revealRequested(checkButton)
        }
        Text {
            objectName: "composer.check-finding"
            visible: text !== ""
            Layout.fillWidth: true
            text: root.composer.checkFinding
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            wrapMode: Text.Wrap
            font: HalvicDesignTokens.typography.caption
            color: HalvicThemeManager.palette.textSecondary
        }
        Note {
            objectName: "composer.discard-status"
            text: root.composer.discardOutcome
            color: HalvicThemeManager.palette.textPrimary
        }
        HalvicButton {
            id: reviewButton
            objectName: "composer.review-discard"
            visible: root.composer.allowsDiscardReview
            text: qsTr("Review provider draft for discard")
            onClicked: root.composer.reviewProviderDraftForDiscard()
            font: HalvicDesignTokens.font.button
            onActiveFocusChanged: if (activeFocus) root.revealRequested(reviewButton)
        }
        Note { text: root.composer.discardError }
        HalvicButton {
            id: retryButton
            objectName: "composer.prepare-retry"
            visible: root.composer.showsPrepareRetry
            text: qsTr("Prepare new send attempt")
            onClicked: root.composer.prepareSendRetry()
            font: HalvicDesignTokens.font.button
            onActiveFocusChanged: if (activeFocus) root.revealRequested(retryButton)
        }
        Text {
            objectName: "composer.retry-ready"
            visible: root.composer.showsRetryReady
            Layout.fillWidth: true
            text: qsTr("A new attempt is prepared. Review the current recipients, content, and attachments before sending.")
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            wrapMode: Text.Wrap
            font: HalvicDesignTokens.typography.caption
            color: HalvicThemeManager.palette.textSecondary
        }
    }
}
