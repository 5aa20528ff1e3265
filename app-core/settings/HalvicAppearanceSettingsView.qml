pragma ComponentBehavior: Bound

import QtQuick
import Halvic.AppCore

// The theme picker: one card per theme. It never changes the theme itself; the host does,
// on `themeChosen`.
Column {
    id: root
    signal themeChosen(string selection)

    objectName: "appearance.section"
    spacing: 12

    SectionLabel { title: qsTr("Appearance") }

    Grid {
        id: grid
        objectName: "appearance.grid"
        width: root.width
        columns: HalvicDesignTokens.adaptiveColumns(grid.width, 140, 12)
        columnSpacing: 12
        rowSpacing: 12
        readonly property real cellWidth: (grid.width - (grid.columns - 1) * 12) / grid.columns

        Repeater {
            model: HalvicThemeManager.selections
            HalvicThemeSwatchCard {
                required property var modelData
                width: grid.cellWidth
                selectionId: modelData.id
                displayName: modelData.displayName
                isSelected: HalvicThemeManager.selection === modelData.id
                selectionRing: HalvicThemeManager.palette.accent
                onClicked: root.themeChosen(modelData.id)
            }
        }
    }
}
