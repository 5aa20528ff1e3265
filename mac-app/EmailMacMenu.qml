import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.Email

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
            // Made inside the menu's list, so each is an item of the scene from the start; the
            // menu then owns it.
            // A key that no shortcut of the action carries (the list's own keys, the
            // application-wide Quit) is given as the action's hint.
            menu.addItem(entry === null ? separator.createObject(menu.contentItem)
                                        : item.createObject(menu.contentItem, {
                                                                action: entry,
                                                                keyHint: entry.keyHint === undefined ? "" : entry.keyHint
                                                            }))
        }
        // Wide enough for the longest title beside its key: the style's fixed width elides them.
        let widest = 0
        for (let n = 0; n < menu.count; ++n)
            widest = Math.max(widest, menu.itemAt(n).implicitWidth)
        menu.width = Math.max(menu.implicitWidth, widest + menu.leftPadding + menu.rightPadding)
    }

    Component {
        id: item
        // The title, and the key that triggers it at the trailing edge as desktop menus show it.
        MenuItem {
            id: menuItem
            property string keyHint: ""
            readonly property string shortcutText: menuItem.action && menuItem.action.shortcut
                                                   ? EmailAppCommandSender.shortcutText(String(menuItem.action.shortcut))
                                                   : menuItem.keyHint
            // A destination the rail does not show (no Overview) leaves its item out.
            visible: menuItem.text !== ""
            height: visible ? implicitHeight : 0
            contentItem: RowLayout {
                spacing: 32
                opacity: menuItem.enabled ? 1 : 0.45
                Text {
                    Layout.fillWidth: true
                    text: menuItem.text
                    textFormat: Text.PlainText
                    font: menuItem.font
                    elide: Text.ElideRight
                    color: menuItem.highlighted ? menuItem.palette.highlightedText : menuItem.palette.windowText
                }
                Text {
                    objectName: "menu.item.shortcut"
                    visible: text !== ""
                    text: menuItem.shortcutText
                    textFormat: Text.PlainText
                    font: menuItem.font
                    color: menuItem.highlighted ? menuItem.palette.highlightedText : menuItem.palette.placeholderText
                }
            }
        }
    }
    Component {
        id: separator
        MenuSeparator {}
    }
}
