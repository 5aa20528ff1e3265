import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Halvic.Email

// A menu of the menu bar whose items are made the first time it opens: most launches never open
// one, and a window's first frame does not wait for them. The actions themselves belong to the
// bar and exist from the start, so every key works before its menu was ever opened.
//
// An action's text marks its mnemonic with "&" ("&Quit"): the item draws that letter underlined,
// and while the menu is open the letter alone triggers it, as desktop menus do. The item's own
// text is the plain title, so the item registers no Alt key of its own (Alt closes an open menu,
// and Alt with a letter belongs to the bar's titles) and is named without the mark.
Menu {
    id: menu
    /// The menu's entries in order: an Action, or null for a separator.
    property var entries: []
    /// True once the items are made.
    readonly property bool itemsMade: menu.count > 0
    /// While true, Alt with the title's marked letter is this menu's key here, not the title's:
    /// the bar sets it while a sheet holds the title's own key back.
    property bool takesTitleKey: false
    /// Alt with the title's letter was pressed while the menu takes it.
    signal titleKeyPressed()

    Shortcut {
        // The letter after the "&" that is not a doubled one: "F" of "&File".
        sequence: "Alt+" + (menu.title.replace(/&&/g, "").match(/&(.)/) ?? ["", ""])[1].toUpperCase()
        context: Qt.ApplicationShortcut
        enabled: menu.takesTitleKey
        onActivated: menu.titleKeyPressed()
    }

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
            /// The action's text with its mnemonic marked: "&Quit".
            readonly property string markedText: menuItem.action ? menuItem.action.text : ""
            /// The marked letter, upper case: "Q"; empty for a text without a mark.
            readonly property string mnemonic: (menuItem.markedText.replace(/&&/g, "").match(/&(.)/) ?? ["", ""])[1].toUpperCase()
            text: menuItem.markedText.replace(/&(.)/g, "$1")
            readonly property string shortcutText: menuItem.action && menuItem.action.shortcut
                                                   ? EmailAppCommandSender.shortcutText(String(menuItem.action.shortcut))
                                                   : menuItem.keyHint
            // A destination the rail does not show (no Overview) leaves its item out.
            visible: menuItem.text !== ""
            height: visible ? implicitHeight : 0
            contentItem: RowLayout {
                spacing: 32
                opacity: menuItem.enabled ? 1 : 0.45
                MnemonicLabel {
                    objectName: "menu.item.title"
                    Layout.fillWidth: true
                    text: menuItem.markedText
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
            // Only while this menu is open, so the letter is the list's and the fields' otherwise.
            Shortcut {
                sequence: menuItem.mnemonic
                enabled: menuItem.mnemonic !== "" && menuItem.menu !== null && menuItem.menu.opened
                         && menuItem.visible && menuItem.enabled
                // As a click does: the menu closes, then the item acts (it may open a sheet).
                onActivated: {
                    menuItem.menu.dismiss()
                    menuItem.action.trigger(menuItem)
                }
            }
        }
    }
    Component {
        id: separator
        MenuSeparator {}
    }
}
