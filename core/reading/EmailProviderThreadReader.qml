pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// A conversation read live from the provider: loading, the failure, or the thread with a
// warning when the provider returned only part of it.
Item {
    id: root
    objectName: "provider.reader"

    required property EmailProviderThreadReaderModel reader

    ColumnLayout {
        anchors.fill: parent
        visible: root.reader.hasResponse
        spacing: 0

        Rectangle {
            objectName: "provider.partialBanner"
            Layout.fillWidth: true
            visible: root.reader.partialBannerText !== ""
            implicitHeight: banner.implicitHeight + 24
            color: Qt.rgba(HalvicDesignTokens.textColor.warning.r, HalvicDesignTokens.textColor.warning.g,
                           HalvicDesignTokens.textColor.warning.b, 0.09)
            Accessible.role: Accessible.StaticText
            Accessible.name: root.reader.partialBannerAccessibleText

            Text {
                id: banner
                x: 12
                y: 12
                width: parent.width - 24
                text: "\u26A0 " + root.reader.partialBannerText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: HalvicDesignTokens.typography.footnote
                color: HalvicDesignTokens.textColor.warning
            }
        }

        EmailThreadDetailView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            viewModel: root.reader.detail
            renderPool: root.reader.renderPool
        }
    }

    ColumnLayout {
        objectName: "provider.unavailable"
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 420)
        visible: !root.reader.hasResponse && root.reader.errorMessage !== ""
        spacing: 8
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Thread unavailable")
            textFormat: Text.PlainText
            font: HalvicDesignTokens.typography.title3
            color: HalvicDesignTokens.textColor.primary
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.reader.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HalvicDesignTokens.textColor.secondary
        }
    }

    ColumnLayout {
        objectName: "provider.loading"
        anchors.centerIn: parent
        visible: root.reader.isLoading
        spacing: 12
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: root.reader.isLoading
        }
        Text {
            text: qsTr("Fetching the current thread from the mail provider…")
            textFormat: Text.PlainText
            font: HalvicDesignTokens.typography.footnote
            color: HalvicDesignTokens.textColor.secondary
        }
    }

    Dialog {
        objectName: "provider.attachmentAlert"
        anchors.centerIn: parent
        modal: true
        Overlay.modal: HalvicSheetDimming {}
        visible: root.reader.attachmentError !== ""
        title: qsTr("Attachment unavailable")
        standardButtons: Dialog.Ok
        onClosed: root.reader.clearAttachmentError()
        Text {
            text: root.reader.attachmentError !== "" ? root.reader.attachmentError : qsTr("The attachment could not be opened.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
    }

    Dialog {
        id: confirmOpen
        objectName: "provider.confirmOpen"
        anchors.centerIn: parent
        modal: true
        Overlay.modal: HalvicSheetDimming {}
        visible: root.reader.pendingOpenFileName !== ""
        title: qsTr("Open %1?").arg(root.reader.pendingOpenFileName)
        standardButtons: Dialog.Open | Dialog.Cancel
        // The title holds the attachment's name, as the mail named it.
        header: Label {
            text: confirmOpen.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.bold: true
            padding: 12
        }
        onAccepted: root.reader.confirmPendingOpen()
        onRejected: root.reader.cancelPendingOpen()
        Text {
            text: qsTr("This file can run programs on your computer. Open it only if you trust the sender.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
    }
}
