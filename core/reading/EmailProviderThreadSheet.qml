import QtQuick
import QtQuick.Controls
import Halvic.Email

// "Provider thread": the live reader in a sheet with a Done button.
Dialog {
    id: root
    objectName: "provider.sheet"

    required property EmailProviderThreadReaderModel reader

    title: qsTr("Provider thread")
    modal: true
    width: Math.max(720, implicitWidth)
    height: Math.max(620, implicitHeight)
    standardButtons: Dialog.Done

    contentItem: EmailProviderThreadReader {
        reader: root.reader
    }
}
