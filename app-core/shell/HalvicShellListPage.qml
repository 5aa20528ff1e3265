pragma ComponentBehavior: Bound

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
                id: itemCard
                required property var modelData
                objectName: "shell.item." + itemCard.modelData.id
                Layout.fillWidth: true
                accent: HalvicThemeManager.accents[itemCard.modelData.accent]
                implicitHeight: body.implicitHeight + 28
                ColumnLayout {
                    id: body
                    width: parent.width
                    spacing: 6
                    RowLayout {
                        Layout.fillWidth: true
                        Text { text: itemCard.modelData.title; textFormat: Text.PlainText; font: HalvicDesignTokens.typography.headline; color: HalvicThemeManager.palette.textPrimary }
                        Item { Layout.fillWidth: true }
                        Text {
                            visible: itemCard.modelData.bucket !== undefined
                            text: itemCard.modelData.bucket !== undefined ? itemCard.modelData.bucket : ""
                            textFormat: Text.PlainText
                            font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize; font.bold: true
                            color: HalvicThemeManager.accents[itemCard.modelData.accent]
                        }
                    }
                    Text {
                        visible: itemCard.modelData.subtitle !== undefined
                        text: itemCard.modelData.subtitle !== undefined ? itemCard.modelData.subtitle : ""
                        textFormat: Text.PlainText
                        font.pixelSize: HalvicDesignTokens.typography.subheadline.pixelSize; font.weight: Font.DemiBold
                        color: HalvicThemeManager.palette.textPrimary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: itemCard.modelData.detail; textFormat: Text.PlainText; wrapMode: Text.Wrap
                        font: HalvicDesignTokens.typography.body
                        color: HalvicThemeManager.palette.textSecondary
                    }
                }
            }
        }
        Item { Layout.preferredHeight: 24 }
    }
}
