pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls

// A pick list whose rows may come from outside (account addresses, calendar titles): every row of
// its pop-up is plain text. The field itself is a text field, which is plain already.
ComboBox {
    id: control

    delegate: PlainMenuItem {
        id: row
        required property var model
        required property int index
        width: ListView.view ? ListView.view.width : row.implicitWidth
        text: control.textRole ? (Array.isArray(control.model) ? row.model.modelData[control.textRole]
                                                               : row.model[control.textRole])
                               : row.model.modelData
        font.weight: control.currentIndex === row.index ? Font.DemiBold : Font.Normal
        highlighted: control.highlightedIndex === row.index
        hoverEnabled: control.hoverEnabled
    }
}
