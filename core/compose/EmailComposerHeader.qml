import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The composer's header: the sending account, the three address fields with their recipient
// suggestions, and the subject. Every text is plain text.
ColumnLayout {
    id: root

    required property EmailDraftComposer composer

    spacing: 0

    component RowLabel: Text {
        Layout.preferredWidth: 56
        horizontalAlignment: Text.AlignRight
        textFormat: Text.PlainText
        font: HalvicDesignTokens.typography.footnote
        color: HalvicThemeManager.palette.textSecondary
    }
    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 84
        implicitHeight: 1
        color: HalvicThemeManager.palette.border
    }
    component AddressField: RowLayout {
        id: addressRow
        required property EmailDraftComposer composer
        required property string label
        required property int field
        required property string value
        /// The field holds a recipient that is no address.
        readonly property bool holdsNonAddress: addressRow.composer.holdsNonAddress(addressRow.value)
        /// The field holds a recipient that is no address, and the user is not typing in it.
        readonly property bool marked: addressRow.holdsNonAddress
                                       && (!input.activeFocus || addressRow.composer.sendRefused)
        signal edited(string text)

        function refocus() {
            input.forceActiveFocus()
            input.cursorPosition = input.text.length
        }

        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 9
        Layout.bottomMargin: 9
        spacing: 12
        RowLabel { text: addressRow.label }
        TextField {
            id: input
            objectName: "composer.address." + addressRow.label.toLowerCase()
            Layout.fillWidth: true
            PlainPlaceholder {
                owner: input
                text: addressRow.label
            }
            text: addressRow.value
            background: null
            color: HalvicThemeManager.palette.textPrimary
            Accessible.name: addressRow.label
            Accessible.description: addressRow.holdsNonAddress ? addressRow.composer.recipientProblem : ""
            onTextEdited: addressRow.edited(text)

            // Marked once the user has left the field (or Send was refused): a recipient half
            // typed is no fault yet.
            Rectangle {
                objectName: "composer.address.mark." + addressRow.label.toLowerCase()
                visible: addressRow.marked
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 2
                color: HalvicDesignTokens.textColor.danger
            }
            onActiveFocusChanged: if (activeFocus) addressRow.composer.focusedAddressField = addressRow.field
            Connections {
                target: addressRow.composer
                function onFocusedAddressFieldChanged() {
                    if (addressRow.composer.focusedAddressField === addressRow.field && !input.activeFocus)
                        input.forceActiveFocus()
                }
            }

            Popup {
                id: suggestionPopup
                objectName: "composer.suggestions." + addressRow.label.toLowerCase()
                y: input.height
                width: 360
                padding: 0
                topPadding: 6
                bottomPadding: 6
                visible: addressRow.composer.focusedAddressField === addressRow.field
                         && addressRow.composer.suggestions.count > 0 && input.activeFocus
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                // Put away once the close is over: a close by `visible` itself (the suggestions went)
                // would otherwise change what `visible` reads while it is being written.
                onClosed: suggestionDismissal.restart()
                Timer {
                    id: suggestionDismissal
                    interval: 0
                    onTriggered: addressRow.composer.dismissSuggestions(addressRow.field)
                }
                background: Rectangle {
                    color: HalvicThemeManager.palette.floating
                    border.color: HalvicThemeManager.palette.border
                    radius: 8
                }
                Column {
                    Repeater {
                        model: addressRow.composer.suggestions
                        // The rows read this file's ids; Qt 6.4's qmllint takes the delegate for a
                        // component that might be created elsewhere and reports them as unqualified
                        // (6.5 says so with "pragma ComponentBehavior: Bound", unknown to 6.4).
                        // qmllint disable unqualified
                        delegate: Column {
                            id: suggestionRow
                            required property int index
                            required property string title
                            required property string detail
                            required property bool isLast
                            width: 360
                            ItemDelegate {
                                objectName: "composer.suggestion." + suggestionRow.index
                                width: parent.width
                                leftPadding: 10
                                rightPadding: 10
                                topPadding: 7
                                bottomPadding: 7
                                Accessible.name: suggestionRow.title
                                contentItem: Column {
                                    spacing: 2
                                    Text {
                                        width: parent.width
                                        text: suggestionRow.title
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        font.pixelSize: HalvicDesignTokens.typography.footnote.pixelSize
                                        font.weight: Font.DemiBold
                                        color: HalvicThemeManager.palette.textPrimary
                                    }
                                    Text {
                                        visible: suggestionRow.detail !== ""
                                        text: suggestionRow.detail
                                        textFormat: Text.PlainText
                                        font: HalvicDesignTokens.typography.caption
                                        color: HalvicThemeManager.palette.textSecondary
                                    }
                                }
                                onClicked: {
                                    // The pick empties the suggestions, which ends this row and
                                    // its names: the field is held first.
                                    const field = addressRow
                                    field.composer.applySuggestion(suggestionRow.index)
                                    field.refocus()
                                }
                            }
                            Rectangle {
                                visible: !suggestionRow.isLast
                                width: parent.width
                                height: 1
                                color: HalvicThemeManager.palette.border
                            }
                        }
                    }
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 9
        Layout.bottomMargin: 9
        spacing: 12
        RowLabel { text: qsTr("From") }
        PlainComboBox {
            id: fromPicker
            objectName: "composer.from"
            visible: root.composer.sendingAccounts.count > 0
            Layout.fillWidth: true
            enabled: root.composer.accountPickerEnabled
            model: root.composer.sendingAccounts
            textRole: "title"
            valueRole: "key"
            Accessible.name: qsTr("From")
            // Read again once the picker holds its rows: made before them, it would stay empty.
            currentIndex: fromPicker.count > 0 ? fromPicker.indexOfValue(root.composer.selectedAccountID) : -1
            onActivated: root.composer.selectedAccountID = fromPicker.currentValue
        }
        Text {
            visible: root.composer.sendingAccounts.count === 0
            Layout.fillWidth: true
            text: qsTr("No connected send-capable account")
            textFormat: Text.PlainText
            font: HalvicDesignTokens.typography.footnote
            color: HalvicThemeManager.palette.textSecondary
        }
    }
    Divider {}
    AddressField {
        id: toField
        composer: root.composer
        label: qsTr("To")
        field: EmailDraftComposer.ToField
        value: root.composer.to
        onEdited: text => root.composer.to = text
    }
    Divider {}
    AddressField {
        id: ccField
        composer: root.composer
        label: qsTr("Cc")
        field: EmailDraftComposer.CcField
        value: root.composer.cc
        onEdited: text => root.composer.cc = text
    }
    Divider {}
    AddressField {
        id: bccField
        composer: root.composer
        label: qsTr("Bcc")
        field: EmailDraftComposer.BccField
        value: root.composer.bcc
        onEdited: text => root.composer.bcc = text
    }
    Text {
        objectName: "composer.recipientProblem"
        visible: toField.marked || ccField.marked || bccField.marked || root.composer.lacksRecipient
        Layout.fillWidth: true
        Layout.leftMargin: 84
        Layout.rightMargin: 16
        Layout.bottomMargin: 6
        text: root.composer.recipientProblem
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: HalvicDesignTokens.typography.footnote
        color: HalvicDesignTokens.textColor.danger
    }
    Divider {}
    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 9
        Layout.bottomMargin: 9
        spacing: 12
        RowLabel { text: qsTr("Subject") }
        TextField {
            objectName: "composer.subject"
            Layout.fillWidth: true
            placeholderText: qsTr("Subject")
            text: root.composer.subject
            background: null
            font.weight: Font.DemiBold
            color: HalvicThemeManager.palette.textPrimary
            Accessible.name: qsTr("Subject")
            onTextEdited: root.composer.subject = text
        }
    }
}
