import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore

// One product screenshot: the image (https only; a placeholder otherwise or on failure) and
// its texts with the source link.
BorderedInfoCard {
    id: card
    required property var item
    required property HalvicNativeAppController controller
    objectName: "shell.screenshot." + card.item.id
    accent: HalvicThemeManager.accents[card.item.accent]
    implicitHeight: column.implicitHeight + 28

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 10

        Rectangle {
            id: imageArea
            Layout.fillWidth: true
            Layout.preferredHeight: 150
            radius: 8
            color: HalvicThemeManager.palette.floating
            border.color: HalvicThemeManager.palette.border
            border.width: 1
            clip: true
            Accessible.name: card.item.title

            Image {
                id: image
                anchors.fill: parent
                anchors.margins: 1
                asynchronous: true
                fillMode: Image.PreserveAspectFit
                source: card.item.imageSource
                visible: status === Image.Ready
            }
            BusyIndicator {
                anchors.centerIn: parent
                running: image.status === Image.Loading
                visible: running
            }
            Column {
                objectName: "shell.screenshot.placeholder"
                anchors.centerIn: parent
                spacing: 8
                visible: image.status !== Image.Ready && image.status !== Image.Loading
                HalvicIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "photo"
                    width: 22
                    height: 22
                    color: HalvicThemeManager.palette.textSecondary
                }
                Text {
                    text: qsTr("Screenshot source"); textFormat: Text.PlainText
                    font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize; font.weight: Font.DemiBold
                    color: HalvicThemeManager.palette.textSecondary
                }
            }
        }
        ColumnLayout {
            spacing: 5
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: card.item.title; textFormat: Text.PlainText
                maximumLineCount: 2; wrapMode: Text.Wrap; elide: Text.ElideRight
                font: HalvicDesignTokens.typography.headline
                color: HalvicThemeManager.palette.textPrimary
            }
            Text {
                text: card.item.subtitle; textFormat: Text.PlainText
                font.pixelSize: HalvicDesignTokens.typography.subheadline.pixelSize; font.weight: Font.DemiBold
                color: HalvicThemeManager.accents[card.item.accent]
            }
            Text {
                Layout.fillWidth: true
                text: card.item.detail; textFormat: Text.PlainText; wrapMode: Text.Wrap
                font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
                color: HalvicThemeManager.palette.textSecondary
            }
            AbstractButton {
                objectName: "shell.screenshot.source." + card.item.id
                Accessible.name: qsTr("Open source")
                onClicked: card.controller.openSource(card.item.sourceURL)
                contentItem: Row {
                    spacing: 4
                    HalvicIcon {
                        name: "arrow-up-right-square"; width: 12; height: 12
                        anchors.verticalCenter: parent.verticalCenter
                        color: HalvicThemeManager.palette.accent
                    }
                    Text {
                        text: qsTr("Open source"); textFormat: Text.PlainText
                        font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize; font.weight: Font.DemiBold
                        color: HalvicThemeManager.palette.accent
                    }
                }
            }
        }
    }
}
