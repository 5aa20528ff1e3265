pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email
// Lines marked "qmllint disable" are sound: Qt 6.4's lint misreads the attached enums of
// DialogButtonBox, the methods of a string list, qint64 properties, ids inside components and
// deferred contentItems.

// "Edit rule": the inbox policy, a view or a focus, with only the fields its kind has; "New
// view" for a view being created. It closes after a save the model took and keeps every edit
// otherwise.
Dialog {
    id: root
    property InboxRuleEditorSheetState editor: null
    readonly property string kind: root.editor ? root.editor.kind : ""

    objectName: "inbox.ruleEditor"
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: HalvicSheetDimming {}
    focus: true
    title: root.editor && root.editor.creates ? qsTr("New view") : qsTr("Edit rule")
    width: Math.max(520, implicitWidth)
    height: Math.min(Math.max(520, implicitHeight), parent ? parent.height : 520)

    /// Shows the sheet for `editor`, which it owns until it closes.
    function openFor(editor) {
        if (editor === null)
            return
        root.editor = editor
        root.open()
    }
    // The keyboard starts in the first field the kind has.
    onOpened: (root.kind === "policy" ? matchingField : nameField).forceActiveFocus(Qt.TabFocusReason)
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

            // Why the last save did not go through (a change made elsewhere meanwhile).
            InboxSettingsLabel {
                objectName: "inbox.ruleEditor.message"
                visible: root.editor !== null && root.editor.message !== ""
                Layout.fillWidth: true
                text: root.editor ? root.editor.message : ""
                textStyle: "footnote"
                tone: "warning"
            }
            TextField {
                id: nameField
                objectName: "inbox.ruleEditor.name"
                visible: root.kind === "view" || root.kind === "focus"
                Layout.fillWidth: true
                placeholderText: qsTr("Name")
                Accessible.name: qsTr("Name")
                text: root.editor ? root.editor.name : ""
                onTextEdited: root.editor.name = text
            }
            InboxSettingsTextArea {
                objectName: "inbox.ruleEditor.intent"
                visible: root.kind === "focus"
                Layout.fillWidth: true
                placeholderText: qsTr("What this is for")
                Accessible.name: qsTr("What this is for")
                text: root.editor ? root.editor.intent : ""
                onTextChanged: if (root.editor) root.editor.intent = text
            }

            SectionLabel { title: qsTr("Matching prompt") }
            InboxSettingsTextArea {
                id: matchingField
                objectName: "inbox.ruleEditor.matchingPrompt"
                Accessible.name: qsTr("Matching prompt")
                Layout.fillWidth: true
                Layout.minimumHeight: 130
                text: root.editor ? root.editor.matchingPrompt : ""
                onTextChanged: if (root.editor) root.editor.matchingPrompt = text
            }
            InboxSettingsLabel {
                Layout.fillWidth: true
                text: qsTr("Your edit takes ownership of this rule. Zovo cannot overwrite it until you return management.")
                textStyle: "caption"
                tone: "secondary"
            }

            SectionLabel {
                visible: root.kind === "policy"
                title: qsTr("Digest prompt")
            }
            InboxSettingsTextArea {
                objectName: "inbox.ruleEditor.digestPrompt"
                Accessible.name: qsTr("Digest prompt")
                visible: root.kind === "policy"
                Layout.fillWidth: true
                Layout.minimumHeight: 130
                text: root.editor ? root.editor.digestPrompt : ""
                onTextChanged: if (root.editor) root.editor.digestPrompt = text
            }
            SectionLabel {
                visible: root.kind === "policy"
                title: qsTr("Account scope")
            }
            Switch {
                objectName: "inbox.ruleEditor.allAccounts"
                visible: root.kind === "policy"
                text: qsTr("All connected accounts")
                checked: root.editor ? root.editor.usesAllAccounts : true
                onToggled: root.editor.usesAllAccounts = checked
            }
            Repeater {
                model: root.kind === "policy" && root.editor && !root.editor.usesAllAccounts
                       ? root.editor.availableAccountIds : []
                PlainSwitch {
                    required property string modelData
                    objectName: "inbox.ruleEditor.account." + modelData
                    // The account id itself, as the cloud knows it.
                    text: modelData
                    // The editor goes before the switches do when the sheet closes.
                    checked: root.editor !== null && root.editor.policyAccountIds.indexOf(modelData) >= 0 // qmllint disable
                    onToggled: {
                        if (root.editor !== null)
                            root.editor.setAccountEnabled(modelData, checked)
                    }
                }
            }
            InboxSettingsLabel {
                visible: root.kind === "policy" && root.editor !== null && !root.editor.usesAllAccounts
                         && root.editor.availableAccountIds.length === 0
                Layout.fillWidth: true
                text: qsTr("Connect a mail account before limiting this policy.")
                textStyle: "caption"
                tone: "secondary"
            }

            SectionLabel {
                visible: root.kind === "view"
                title: qsTr("Synthesis prompt")
            }
            InboxSettingsTextArea {
                objectName: "inbox.ruleEditor.synthesisPrompt"
                Accessible.name: qsTr("Synthesis prompt")
                visible: root.kind === "view"
                Layout.fillWidth: true
                Layout.minimumHeight: 130
                text: root.editor ? root.editor.synthesisPrompt : ""
                onTextChanged: if (root.editor) root.editor.synthesisPrompt = text
            }

            SectionLabel {
                visible: root.kind === "focus"
                title: qsTr("On-match action")
            }
            InboxSettingsTextArea {
                objectName: "inbox.ruleEditor.actionInstruction"
                Accessible.name: qsTr("On-match action")
                visible: root.kind === "focus"
                Layout.fillWidth: true
                Layout.minimumHeight: 90
                text: root.editor ? root.editor.actionInstruction : ""
                onTextChanged: if (root.editor) root.editor.actionInstruction = text
            }
            InboxSettingsLabel {
                visible: root.kind === "focus"
                Layout.fillWidth: true
                text: root.editor && root.editor.focusHasAction
                      ? qsTr("Edit the instruction, or clear it to remove this on-match action.")
                      : qsTr("Optional. Leave blank when this Focus should only organize and notify.")
                textStyle: "caption"
                tone: "secondary"
            }
            ComboBox {
                objectName: "inbox.ruleEditor.approval"
                visible: root.kind === "focus" && root.editor !== null && root.editor.showsActionDetails
                Layout.fillWidth: true
                textRole: "text"
                valueRole: "value"
                model: [
                    { value: "always", text: qsTr("Always require approval") },
                    { value: "safe_only", text: qsTr("Only run safe actions") },
                    { value: "never", text: qsTr("No approval required") }
                ]
                currentIndex: root.editor ? indexOfValue(root.editor.actionApproval) : 0
                onActivated: root.editor.actionApproval = currentValue
                Accessible.name: qsTr("Approval")
            }
            TextField {
                objectName: "inbox.ruleEditor.botLabel"
                visible: root.kind === "focus" && root.editor !== null && root.editor.showsActionDetails
                Layout.fillWidth: true
                placeholderText: qsTr("Target Zovo Bot label")
                Accessible.name: qsTr("Target Zovo Bot label")
                text: root.editor ? root.editor.actionTargetBotLabel : ""
                onTextEdited: root.editor.actionTargetBotLabel = text
            }
        }
    }

    footer: DialogButtonBox {
        HalvicButton {
            objectName: "inbox.ruleEditor.cancel"
            text: qsTr("Cancel")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable
        }
        HalvicButton {
            objectName: "inbox.ruleEditor.save"
            text: qsTr("Save")
            enabled: root.editor !== null && root.editor.canSave
            // Not the box's accept role: the sheet closes only when the model took the change.
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole // qmllint disable
            onClicked: root.editor.save()
        }
    }
}
