import QtQuick
import QtQuick.Controls
import Halvic.AppCore
import Halvic.Email

// "Provider thread": the live reader in a sheet with a Done button.
Dialog {
    id: root
    objectName: "provider.sheet"

    required property EmailProviderThreadReaderModel reader

    title: qsTr("Provider thread")
    modal: true
    Overlay.modal: HalvicSheetDimming {}
    width: Math.max(720, implicitWidth)
    height: Math.max(620, implicitHeight)
    footer: DialogButtonBox {
        HalvicButton {
            objectName: "provider.sheet.done"
            text: qsTr("Done")
            onClicked: root.accept()
        }
    }

    contentItem: EmailProviderThreadReader {
        reader: root.reader
    }
}
