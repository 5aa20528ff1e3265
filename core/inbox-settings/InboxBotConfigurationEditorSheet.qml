pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email
// Lines marked "qmllint disable" are sound: Qt 6.4's lint misreads the attached enums of
// DialogButtonBox, the methods of a string list, qint64 properties, ids inside components and
// deferred contentItems.

// "Router behavior": the router's instructions, declared capabilities and target bots. It
// closes after a save the model took, and keeps every edit otherwise.
Dialog {
    id: root
    property InboxBotConfigurationEditorState editor: null

    objectName: "inbox.botEditor"
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: HalvicSheetDimming {}
    focus: true
    title: qsTr("Router behavior")
    width: Math.max(620, implicitWidth)
    height: Math.min(Math.max(620, implicitHeight), parent ? parent.height : 620)

    /// Shows the sheet for `editor`, which it owns until it closes.
    function openFor(editor) {
        if (editor === null)
            return
        root.editor = editor
        root.open()
    }
    // The keyboard starts in the instructions.
    onOpened: instructionsField.forceActiveFocus(Qt.TabFocusReason)
    onClosed: {
        if (root.editor !== null)
            root.editor.destroy()
        root.editor = null
    }
    Connections {
        target: root.editor
        function onSaved() { root.close() }
    }

    contentItem: ScrollView { // qmllint disable
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: 12
            visible: root.editor !== null

            SectionLabel { title: qsTr("Router instructions") }
            InboxSettingsTextArea {
                id: instructionsField
                objectName: "inbox.botEditor.instructions"
                Layout.fillWidth: true
                Layout.minimumHeight: 150
                text: root.editor ? root.editor.routerInstructions : ""
                onTextChanged: if (root.editor) root.editor.routerInstructions = text
            }
            InboxSettingsLabel {
                Layout.fillWidth: true
                text: qsTr("Your edit takes ownership of the Router configuration until you return management to Zovo.")
                textStyle: "caption"
                tone: "secondary"
            }

            SectionLabel { title: qsTr("Declared capabilities") }
            InboxSettingsTextArea {
                objectName: "inbox.botEditor.capabilities"
                Layout.fillWidth: true
                Layout.minimumHeight: 80
                text: root.editor ? root.editor.capabilities : ""
                onTextChanged: if (root.editor) root.editor.capabilities = text
            }
            InboxSettingsLabel {
                Layout.fillWidth: true
                text: qsTr("Enter one capability per line or separate them with commas.")
                textStyle: "caption"
                tone: "secondary"
            }

            SectionLabel { title: qsTr("Target Bots") }
            Repeater {
                model: root.editor ? root.editor.targetBots : null
                ColumnLayout {
                    id: botRow
                    required property int index
                    required property string label
                    required property string description
                    required property string capabilities
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4
                    spacing: 8
                    TextField {
                        objectName: "inbox.botEditor.label." + botRow.index
                        Layout.fillWidth: true
                        placeholderText: qsTr("Bot label")
                        text: botRow.label
                        onTextEdited: root.editor.setTargetBotField(botRow.index, "label", text)
                    }
                    InboxSettingsTextArea {
                        Layout.fillWidth: true
                        placeholderText: qsTr("Description (optional)")
                        text: botRow.description
                        onTextChanged: root.editor.setTargetBotField(botRow.index, "description", text)
                    }
                    InboxSettingsTextArea {
                        Layout.fillWidth: true
                        placeholderText: qsTr("Capabilities, comma or line separated")
                        text: botRow.capabilities
                        onTextChanged: root.editor.setTargetBotField(botRow.index, "capabilities", text)
                    }
                    HalvicButton {
                        objectName: "inbox.botEditor.remove." + botRow.index
                        text: qsTr("Remove target Bot")
                        onClicked: root.editor.removeTargetBot(botRow.index)
                    }
                }
            }
            HalvicButton {
                objectName: "inbox.botEditor.add"
                text: qsTr("Add target Bot")
                onClicked: root.editor.addTargetBot()
            }
        }
    }

    footer: DialogButtonBox {
        HalvicButton {
            objectName: "inbox.botEditor.cancel"
            text: qsTr("Cancel")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable
        }
        HalvicButton {
            objectName: "inbox.botEditor.save"
            text: qsTr("Save")
            enabled: root.editor !== null && root.editor.canSave
            // Not the box's accept role: the sheet closes only when the model took the change.
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole // qmllint disable
            onClicked: root.editor.save()
        }
    }
}
