pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The Rules tab: the inbox policy, the views by display order and the focuses of the Overview
// model's configuration, each editable in the rule editor.
ColumnLayout {
    id: root
    property EmailZoomableInboxViewModel model: null
    readonly property EmailInboxRulesSettingsState state_: EmailInboxRulesSettingsState {
        model: root.model
    }

    objectName: "inbox.rules"
    Layout.fillWidth: true
    spacing: 16

    SectionLabel { title: qsTr("Prompts and rules") }

    BorderedInfoCard {
        objectName: "inbox.rules.migration"
        visible: root.state_.migrationMessage !== ""
        Layout.fillWidth: true
        implicitHeight: migration.implicitHeight + 28
        accent: HalvicDesignTokens.textColor.accent
        InboxSettingsLabel {
            id: migration
            width: parent.width
            text: root.state_.migrationMessage
            tone: "secondary"
        }
    }

    RowLayout {
        objectName: "inbox.rules.loading"
        visible: root.state_.displayState === "loading"
        spacing: 8
        BusyIndicator {
            running: parent.visible
            Accessible.name: qsTr("Loading rules…")
        }
        InboxSettingsLabel {
            objectName: "inbox.rules.loading.title"
            text: qsTr("Loading rules…")
            tone: "secondary"
        }
    }

    BorderedInfoCard {
        objectName: "inbox.rules.unavailable"
        visible: root.state_.displayState === "unavailable"
        Layout.fillWidth: true
        implicitHeight: unavailable.implicitHeight + 28
        accent: HalvicDesignTokens.textColor.warning
        InboxSettingsLabel {
            id: unavailable
            width: parent.width
            text: qsTr("Rules are unavailable. Sign in or reconnect the Halvic service; Mail and Calendar remain available.")
        }
    }

    ColumnLayout {
        visible: root.state_.displayState === "configured"
        Layout.fillWidth: true
        spacing: 16

        BorderedInfoCard {
            objectName: "inbox.rules.policy"
            Layout.fillWidth: true
            implicitHeight: policyBody.implicitHeight + 28
            accent: HalvicDesignTokens.textColor.accent
            ColumnLayout {
                id: policyBody
                width: parent.width
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    InboxSettingsLabel {
                        Layout.fillWidth: true
                        text: qsTr("Inbox policy")
                        textStyle: "headline"
                    }
                    InboxSettingsLabel {
                        objectName: "inbox.rules.policy.owner"
                        text: root.state_.policyOwner
                        textStyle: "caption2"
                        font.bold: true
                        tone: "secondary"
                        wrapMode: Text.NoWrap
                    }
                }
                InboxSettingsLabel {
                    Layout.fillWidth: true
                    text: root.state_.policyPrompt
                    tone: "secondary"
                    maximumLineCount: 4
                    elide: Text.ElideRight
                }
                RowLayout {
                    HalvicButton {
                        objectName: "inbox.rules.policy.edit"
                        text: qsTr("Edit policy and digest prompt")
                        onClicked: editorSheet.openFor(root.state_.editPolicy(editorSheet))
                    }
                    HalvicButton {
                        objectName: "inbox.rules.policy.handBack"
                        visible: root.state_.policyIsUserManaged
                        text: qsTr("Let Zovo manage")
                        onClicked: root.state_.returnPolicyToZovo()
                    }
                }
            }
        }

        SectionLabel { title: qsTr("Zoomable views") }
        HalvicButton {
            objectName: "inbox.rules.newView"
            text: qsTr("New view")
            onClicked: editorSheet.openFor(root.state_.newView(editorSheet))
        }
        Repeater {
            model: root.state_.views
            InboxRuleCard {
                required property int index
                required property string recordId
                objectName: "inbox.rules.view." + recordId
                onEditRequested: editorSheet.openFor(root.state_.editView(index, editorSheet))
                onLifecycleRequested: state => root.state_.setViewLifecycle(index, state)
                onHandBackRequested: root.state_.returnViewToZovo(index)
            }
        }

        SectionLabel { title: qsTr("Projects, goals, and watches") }
        Repeater {
            model: root.state_.focuses
            InboxRuleCard {
                required property int index
                required property string recordId
                objectName: "inbox.rules.focus." + recordId
                onEditRequested: editorSheet.openFor(root.state_.editFocus(index, editorSheet))
                onLifecycleRequested: state => root.state_.setFocusLifecycle(index, state)
                onHandBackRequested: root.state_.returnFocusToZovo(index)
            }
        }
    }

    InboxRuleEditorSheet {
        id: editorSheet
    }
}
