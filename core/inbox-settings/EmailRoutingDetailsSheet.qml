pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email
// Lines marked "qmllint disable" are sound: Qt 6.4's lint misreads the attached enums of
// DialogButtonBox, the methods of a string list, qint64 properties, ids inside components and
// deferred contentItems.

// "Routing details": why an Overview item is where it is, with the rule that routed it and its
// source email. The Overview screen makes it for its `whyTarget` and drops it on `dismissed`.
Dialog {
    id: root
    /// The InboxWhyTarget explained.
    property var target
    property var overviewModel: null
    property var workspace: null
    signal dismissed()

    readonly property InboxRoutingDetailsState state_: InboxRoutingDetailsState {
        model: root.overviewModel
        workspace: root.workspace
        target: root.target
    }

    objectName: "inbox.why"
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: HalvicSheetDimming {}
    focus: true
    title: qsTr("Routing details")
    width: Math.max(520, Math.min(640, parent ? parent.width - 48 : 640))
    height: Math.max(460, Math.min(implicitHeight, parent ? parent.height - 48 : 720))
    background: HalvicSheetBackground {}

    Component.onCompleted: root.open()
    onClosed: root.dismissed()

    contentItem: ScrollView { // qmllint disable
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AsNeeded
        ColumnLayout {
            width: parent.width
            spacing: 16

            SectionLabel { title: qsTr("Why is this here?") }

            BorderedInfoCard {
                objectName: "inbox.why.card"
                Layout.fillWidth: true
                implicitHeight: details.implicitHeight + 28
                accent: HalvicDesignTokens.textColor.accent
                // Whatever the cloud's texts hold, nothing is drawn outside the card.
                clip: true
                ColumnLayout {
                    id: details
                    width: parent.width
                    spacing: 12

                    Repeater {
                        model: root.state_.rows
                        ColumnLayout {
                            required property string label
                            required property string value
                            objectName: "inbox.why.row." + label
                            Layout.fillWidth: true
                            spacing: 2
                            InboxSettingsLabel {
                                Layout.fillWidth: true
                                text: parent.label
                                textStyle: "caption2"
                                font.bold: true
                                tone: "secondary"
                            }
                            InboxSettingsLabel {
                                Layout.fillWidth: true
                                text: parent.value
                            }
                        }
                    }
                    CommandButton {
                        objectName: "inbox.why.openSource"
                        visible: root.state_.showsOpenSource
                        enabled: root.state_.openSourceEnabled
                        text: qsTr("Open source email")
                        fill: HalvicDesignTokens.textColor.accent
                        onClicked: sourceLoader.open(root.state_.makeSourceReader(sourceLoader))
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 1
                        color: HalvicThemeManager.palette.border
                    }
                    TextEdit {
                        objectName: "inbox.why.note"
                        Layout.fillWidth: true
                        text: root.state_.note
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        readOnly: true
                        selectByMouse: true
                        font: HalvicDesignTokens.typography.footnote
                        color: HalvicDesignTokens.textColor.secondary
                    }
                    HalvicButton {
                        objectName: "inbox.why.editRule"
                        visible: root.state_.ruleKind !== "none"
                        text: root.state_.editTitle
                        onClicked: editorSheet.openFor(root.state_.editRule(editorSheet))
                    }
                    HalvicButton {
                        id: lifecycleButton
                        objectName: "inbox.why.lifecycle"
                        visible: root.state_.ruleKind !== "none"
                        text: qsTr("Lifecycle")
                        onClicked: lifecycleMenu.open()
                        Menu {
                            id: lifecycleMenu
                            y: lifecycleButton.height
                            Repeater {
                                model: root.state_.lifecycleItems
                                PlainMenuItem {
                                    required property var modelData
                                    text: modelData.title
                                    onTriggered: root.state_.setLifecycle(modelData.state)
                                }
                            }
                        }
                    }
                    HalvicButton {
                        objectName: "inbox.why.handBack"
                        visible: root.state_.showsHandBack
                        text: qsTr("Let Zovo manage this again")
                        onClicked: root.state_.handBack()
                    }
                }
            }
        }
    }

    footer: DialogButtonBox {
        HalvicButton {
            objectName: "inbox.why.done"
            text: qsTr("Done")
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole // qmllint disable
        }
    }

    InboxRuleEditorSheet {
        id: editorSheet
    }

    // The provider thread sheet of the source email, made for each opening and dropped when it
    // closes; the routing details stay open under it.
    Item {
        id: sourceLoader
        property EmailProviderThreadReaderModel reader: null
        function open(reader) {
            if (reader === null)
                return
            sourceLoader.reader = reader
            reader.load()
            sourceSheet.active = true
        }
        function release() {
            const reader = sourceLoader.reader
            sourceSheet.active = false
            sourceLoader.reader = null
            if (reader)
                reader.destroy()
        }
        Loader {
            id: sourceSheet
            active: false
            sourceComponent: EmailProviderThreadSheet {
                reader: sourceLoader.reader // qmllint disable unqualified
                Component.onCompleted: open()
                // Not from inside its own signal: the sheet goes after the handler returned.
                onClosed: Qt.callLater(sourceLoader.release) // qmllint disable
            }
        }
    }
}
