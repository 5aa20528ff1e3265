import QtQuick
import QtQuick.Controls

// A plain-text prompt field of the settings. Tab and Shift+Tab move to the next and previous
// field, as in the rest of the form: a prompt has no use for a typed tab, and a field that kept
// the key would trap the keyboard.
TextArea {
    id: area
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    Keys.onTabPressed: area.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
    Keys.onBacktabPressed: area.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
}
