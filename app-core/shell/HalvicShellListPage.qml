import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore

// The Work and Knowledge pages: a section title over one card per item. Items with a bucket
// (work items) show it at the trailing edge of their title row.
ScrollView {
    id: page
    property string title
    property var items: []

    contentWidth: availableWidth
    background: Rectangle { color: HalvicThemeManager.palette.background }

    ColumnLayout {
        x: 24; y: 24
        width: Math.min(page.availableWidth - 48, 1080)
        spacing: 10
        SectionLabel { title: page.title }
        Repeater {
            model: page.items
            BorderedInfoCard {
                required property var modelData
                objectName: "shell.item." + modelData.id
                Layout.fillWidth: true
                accent: HalvicThemeManager.accents[modelData.accent]
                implicitHeight: body.implicitHeight + 28
                ColumnLayout {
                    id: body
                    width: parent.width
                    spacing: 6
                    RowLayout {
                        Layout.fillWidth: true
                        Text { text: modelData.title; textFormat: Text.PlainText; font: HalvicDesignTokens.typography.headline; color: HalvicThemeManager.palette.textPrimary }
                        Item { Layout.fillWidth: true }
                        Text {
                            visible: modelData.bucket !== undefined
                            text: modelData.bucket !== undefined ? modelData.bucket : ""
                            textFormat: Text.PlainText
                            font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize; font.bold: true
                            color: HalvicThemeManager.accents[modelData.accent]
                        }
                    }
                    Text {
                        visible: modelData.subtitle !== undefined
                        text: modelData.subtitle !== undefined ? modelData.subtitle : ""
                        textFormat: Text.PlainText
                        font.pixelSize: HalvicDesignTokens.typography.subheadline.pixelSize; font.weight: Font.DemiBold
                        color: HalvicThemeManager.palette.textPrimary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: modelData.detail; textFormat: Text.PlainText; wrapMode: Text.Wrap
                        font: HalvicDesignTokens.typography.body
                        color: HalvicThemeManager.palette.textSecondary
                    }
                }
            }
        }
        Item { Layout.preferredHeight: 24 }
    }
}
