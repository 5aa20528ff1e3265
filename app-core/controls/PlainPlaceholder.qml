import QtQuick

// The hint of an empty text field or area whose hint is not a fixed text (a field's label from the
// cloud, say). The field's own placeholderText is drawn as styled text; this hint is plain. Made a
// child of the field, which it reads for its place, font and whether it is empty.
Text {
    id: hint
    required property var owner

    x: hint.owner.leftPadding
    y: hint.owner.topPadding
    width: hint.owner.width - hint.owner.leftPadding - hint.owner.rightPadding
    textFormat: Text.PlainText
    elide: Text.ElideRight
    font: hint.owner.font
    color: hint.owner.placeholderTextColor
    visible: hint.owner.length === 0 && hint.owner.preeditText === ""
}
