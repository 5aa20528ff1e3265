import QtQuick
import QtQuick.Controls

// A menu of the menu bar whose items are made the first time it opens: most launches never open
// one, and a window's first frame does not wait for them. The actions themselves belong to the
// bar and exist from the start, so every key works before its menu was ever opened.
Menu {
    id: menu
    /// The menu's entries in order: an Action, or null for a separator.
    property var entries: []
    /// True once the items are made.
    readonly property bool itemsMade: menu.count > 0

    onAboutToShow: {
        if (menu.itemsMade)
            return
        for (let i = 0; i < menu.entries.length; ++i) {
            const entry = menu.entries[i]
            // Made as the menu's children: they live as long as it does.
            menu.addItem(entry === null ? separator.createObject(menu)
                                        : item.createObject(menu, { action: entry }))
        }
    }

    Component {
        id: item
        MenuItem {}
    }
    Component {
        id: separator
        MenuSeparator {}
    }
}
