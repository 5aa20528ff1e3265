pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore

// One feature comparison: the product's value beside the comparator's, stacked when narrow.
BorderedInfoCard {
    id: card
    required property var item
    required property HalvicNativeAppController controller
    objectName: "shell.comparison." + card.item.id
    accent: HalvicThemeManager.accents[card.item.accent]
    implicitHeight: column.implicitHeight + 28
    readonly property bool sideBySide: sideBySideMeasure.implicitWidth <= column.width

    // Measures the side-by-side arrangement without showing it.
    Row {
        id: sideBySideMeasure
        visible: false
        spacing: 18
        Text { text: card.controller.productDisplayName + "\n" + card.item.primaryValue; textFormat: Text.PlainText; font: HalvicDesignTokens.typography.body }
        Text { text: "Comparator\n" + card.item.comparisonValue; textFormat: Text.PlainText; font: HalvicDesignTokens.typography.body }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                spacing: 3
                Layout.fillWidth: true
                Text { text: card.item.title; textFormat: Text.PlainText; font: HalvicDesignTokens.typography.headline; color: HalvicThemeManager.palette.textPrimary }
                Text {
                    text: card.item.subtitle; textFormat: Text.PlainText
                    font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize; font.bold: true
                    color: HalvicThemeManager.accents[card.item.accent]
                }
            }
            AbstractButton {
                objectName: "shell.comparison.source." + card.item.id
                visible: card.item.hasSource
                Accessible.name: qsTr("Open comparison source")
                onClicked: card.controller.openSource(card.item.sourceURL)
                contentItem: HalvicIcon {
                    name: "arrow-up-right-square"
                    implicitWidth: 14
                    implicitHeight: 14
                    color: HalvicThemeManager.palette.accent
                }
            }
        }
        GridLayout {
            objectName: "shell.comparison.values"
            Layout.fillWidth: true
            columns: card.sideBySide ? 2 : 1
            columnSpacing: 18
            rowSpacing: 8
            Repeater {
                model: [{ label: card.controller.productDisplayName, value: card.item.primaryValue },
                        { label: "Comparator", value: card.item.comparisonValue }]
                ColumnLayout {
                    id: valueColumn
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: 4
                    Text {
                        text: valueColumn.modelData.label; textFormat: Text.PlainText
                        font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize; font.bold: true
                        color: HalvicThemeManager.palette.textSecondary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: valueColumn.modelData.value; textFormat: Text.PlainText; wrapMode: Text.Wrap
                        font: HalvicDesignTokens.typography.body
                        color: HalvicThemeManager.palette.textPrimary
                    }
                }
            }
        }
        Text {
            Layout.fillWidth: true
            text: card.item.evidence; textFormat: Text.PlainText; wrapMode: Text.Wrap
            font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
            color: HalvicThemeManager.palette.textSecondary
        }
    }
}
