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

    spacing: 8

    component Note: Text {
        Layout.fillWidth: true
        visible: text !== ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: HalvicDesignTokens.typography.footnote
        color: HalvicDesignTokens.textColor.warning
    }

    HalvicButton {
        objectName: "composer.check-send-without-entry"
        visible: root.composer.showsEntrylessStatusCheck
        text: qsTr("Check send status")
        font: HalvicDesignTokens.font.button
        onClicked: root.composer.checkSendStatusWithoutEntry()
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
            objectName: root.composer.discardRecorded ? "composer.check-discard" : "composer.check-send"
            visible: root.composer.showsStatusCheck
            text: root.composer.discardRecorded ? qsTr("Check discard status") : qsTr("Check send status")
            font: HalvicDesignTokens.font.button
            onClicked: root.composer.checkSendStatus()
        }
        Note {
            objectName: "composer.discard-status"
            text: root.composer.discardOutcome
            color: HalvicThemeManager.palette.textPrimary
        }
        HalvicButton {
            objectName: "composer.review-discard"
            visible: root.composer.allowsDiscardReview
            text: qsTr("Review provider draft for discard")
            font: HalvicDesignTokens.font.button
            onClicked: root.composer.reviewProviderDraftForDiscard()
        }
        Note { text: root.composer.discardError }
        HalvicButton {
            objectName: "composer.prepare-retry"
            visible: root.composer.showsPrepareRetry
            text: qsTr("Prepare new send attempt")
            font: HalvicDesignTokens.font.button
            onClicked: root.composer.prepareSendRetry()
        }
        Text {
            objectName: "composer.retry-ready"
            visible: root.composer.showsRetryReady
            Layout.fillWidth: true
            text: qsTr("A new attempt is prepared. Review the current recipients, content, and attachments before sending.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: HalvicDesignTokens.typography.caption
            color: HalvicThemeManager.palette.textSecondary
        }
    }
}
