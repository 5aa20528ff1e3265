import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Halvic.AppCore

// One theme of the appearance section: a miniature window in the theme's own palette, its
// name, and a ring when it is the theme in use.
AbstractButton {
    id: card
    required property string selectionId
    required property string displayName
    property bool isSelected: false
    property color selectionRing: HalvicThemeManager.palette.accent
    // Read again when the desktop's appearance changes what System shows.
    readonly property var preview: HalvicThemeManager.effectiveScheme, HalvicThemeManager.previewPalette(card.selectionId)

    objectName: "appearance.theme." + card.selectionId
    Accessible.role: Accessible.Button
    Accessible.name: card.displayName + " theme"
    Accessible.selected: card.isSelected

    // The ids inside (the swatch and its miniature) make this assignment immediate instead of
    // deferred, which is what a card of seven needs anyway.
    contentItem: Column { // qmllint disable deferred-property-id
        spacing: 8

        Item {
            id: swatch
            width: card.availableWidth
            height: 84

            Rectangle {
                anchors.fill: parent
                radius: 12
                color: card.selectionId === "system" ? Qt.rgba(250 / 255, 250 / 255, 250 / 255, 1) : card.preview.background
            }
            // The system card alone shows the light and dark halves split on the diagonal.
            Shape {
                anchors.fill: parent
                visible: card.selectionId === "system"
                layer.enabled: true
                layer.samples: 4
                ShapePath {
                    fillColor: Qt.rgba(22 / 255, 22 / 255, 22 / 255, 1)
                    strokeWidth: -1
                    // Starts on the rounded corner so the dark half stays inside the card's outline.
                    startX: swatch.width - 3.5; startY: 3.5
                    PathQuad { x: swatch.width; y: 12; controlX: swatch.width - 0.5; controlY: 7 }
                    PathLine { x: swatch.width; y: swatch.height - 12 }
                    PathQuad { x: swatch.width - 12; y: swatch.height; controlX: swatch.width; controlY: swatch.height }
                    PathLine { x: 12; y: swatch.height }
                    PathQuad { x: 0; y: swatch.height - 12; controlX: 0; controlY: swatch.height }
                }
            }
            Rectangle {
                anchors.centerIn: parent
                width: miniature.width + 16
                height: miniature.height + 16
                radius: 8
                color: card.preview.raised
                border.color: card.preview.border
                border.width: card.preview.borderWidth
                Column {
                    id: miniature
                    anchors.centerIn: parent
                    spacing: 5
                    Row {
                        spacing: 5
                        Rectangle { width: 8; height: 8; radius: 4; color: card.preview.accent; anchors.verticalCenter: parent.verticalCenter }
                        Rectangle { width: 44; height: 5; radius: 2; color: card.preview.textPrimary; anchors.verticalCenter: parent.verticalCenter }
                    }
                    Rectangle { width: 62; height: 4; radius: 2; color: card.preview.textSecondary }
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: "transparent"
                border.width: card.isSelected ? 2 : 1
                border.color: card.isSelected ? card.selectionRing : card.preview.borderStrong
            }
        }
        Text {
            width: card.availableWidth
            horizontalAlignment: Text.AlignHCenter
            text: card.displayName
            textFormat: Text.PlainText
            font.family: HalvicDesignTokens.typography.caption.family
            font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
            font.weight: card.isSelected ? Font.Bold : Font.DemiBold
            color: HalvicThemeManager.palette.textPrimary
        }
    }
    background: null
}
