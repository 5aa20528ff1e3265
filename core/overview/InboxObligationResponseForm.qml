import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// Qt 6.4's qmllint does not resolve the file's ids inside delegates with required properties.
// qmllint disable unqualified

// A request's answer form: a choice among options or a few text fields. Its state lives in the
// form state the rows keep for the request's revision.
ColumnLayout {
    id: form
    property InboxObligationResponseFormState formState: null
    property bool disabled: false
    readonly property bool editable: !form.disabled && form.formState !== null && !form.formState.isPending

    spacing: 8

    InboxPlainText {
        Layout.topMargin: 8
        Layout.fillWidth: true
        text: form.formState ? form.formState.prompt : ""
        font: HalvicDesignTokens.typography.headline
    }
    Repeater {
        model: form.formState && form.formState.isChoice ? form.formState.options : []
        delegate: AbstractButton {
            id: option
            required property var modelData
            objectName: "overview.obligation.choice." + option.modelData.id
            Layout.fillWidth: true
            background: InboxFocusFrame { shown: option.visualFocus }
            enabled: form.editable
            checkable: true
            checked: option.modelData.selected
            Accessible.role: Accessible.RadioButton
            Accessible.name: option.modelData.label
            onClicked: form.formState.choose(option.modelData.id)
            contentItem: RowLayout {
                HalvicIcon {
                    Layout.alignment: Qt.AlignTop
                    name: option.modelData.selected ? "largecircle-fill-circle" : "circle"
                    color: HalvicThemeManager.palette.accent
                    implicitWidth: 16
                    implicitHeight: 16
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    InboxPlainText { Layout.fillWidth: true; text: option.modelData.label }
                    InboxPlainText {
                        Layout.fillWidth: true
                        visible: option.modelData.hasDetail
                        text: option.modelData.detail
                        font: HalvicDesignTokens.typography.caption
                    }
                }
            }
        }
    }
    Repeater {
        model: form.formState && !form.formState.isChoice ? form.formState.fields : []
        delegate: ColumnLayout {
            id: field
            required property var modelData
            Layout.fillWidth: true
            InboxPlainText { text: field.modelData.label }
            TextArea {
                id: answerField
                objectName: "overview.obligation.field." + field.modelData.id
                Layout.fillWidth: true
                Layout.minimumHeight: 2 * font.pixelSize + 16
                Layout.maximumHeight: 6 * font.pixelSize + 24
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                // The field's label from the cloud, as its hint: plain text.
                PlainPlaceholder {
                    owner: answerField
                    text: field.modelData.placeholder
                }
                // The field's own frame and colours from the theme: the default style draws
                // none, which left an empty field invisible and its placeholder unreadable on dark.
                color: HalvicThemeManager.palette.textPrimary
                placeholderTextColor: HalvicThemeManager.palette.textTertiary
                background: Rectangle {
                    radius: 6
                    color: HalvicThemeManager.palette.background
                    border.width: 1
                    border.color: parent.activeFocus ? HalvicThemeManager.palette.accent
                                                     : HalvicThemeManager.palette.borderStrong
                }
                enabled: form.editable
                Component.onCompleted: text = form.formState.value(field.modelData.id)
                // A field of a few words: Tab moves on through the card's controls as everywhere
                // on the page, instead of typing a tab.
                Keys.onTabPressed: event => {
                    nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                    event.accepted = true
                }
                Keys.onBacktabPressed: event => {
                    nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                    event.accepted = true
                }
                onTextChanged: form.formState.setValue(field.modelData.id, text)
            }
        }
    }
    InboxPlainText {
        Layout.fillWidth: true
        text: qsTr("Your answer goes to the Router. Review and approve any proposed external action separately.")
        font: HalvicDesignTokens.typography.caption
        color: HalvicThemeManager.palette.textSecondary
    }
    InboxPlainText {
        Layout.fillWidth: true
        visible: form.formState !== null && form.formState.isPending
        text: qsTr("This answer is fixed while its result is pending. Retry the same answer or refresh to check its status.")
        font: HalvicDesignTokens.typography.caption
    }
    CommandButton {
        objectName: "overview.obligation.respond"
        text: form.formState !== null && form.formState.isPending ? qsTr("Retry answer") : qsTr("Submit answer")
        fill: HalvicThemeManager.palette.accent
        enabled: !form.disabled && form.formState !== null && form.formState.canSubmit
        onClicked: form.formState.submit()
    }
}
