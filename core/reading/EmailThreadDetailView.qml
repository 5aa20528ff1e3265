pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// One thread in the detail area: a header with the subject, account, provider and state pills,
// then the messages: the pooled web view of a complete render document, or native cards while
// the document is incomplete.
Item {
    id: root
    objectName: "thread.detail"

    required property EmailThreadDetailViewModel viewModel
    required property EmailThreadRenderPool renderPool

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 18
            spacing: 8

            Text {
                objectName: "thread.detail.subject"
                Layout.fillWidth: true
                text: root.viewModel.subject
                textFormat: Text.PlainText
                font.pixelSize: HalvicDesignTokens.typography.title2.pixelSize
                font.bold: true
                color: HalvicDesignTokens.textColor.primary
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }

            Flow {
                Layout.fillWidth: true
                spacing: 8

                // Account chip: colour swatch and account label.
                Rectangle {
                    id: chip
                    width: Math.min(260, chipRow.implicitWidth + 12)
                    height: chipRow.implicitHeight + 4
                    radius: height / 2
                    color: Qt.rgba(0.5, 0.5, 0.5, 0.08)
                    border.width: 1
                    border.color: Qt.rgba(root.viewModel.accountColor.r, root.viewModel.accountColor.g,
                                          root.viewModel.accountColor.b, 0.22)
                    PlainToolTip {
                        visible: chipHover.hovered
                        text: root.viewModel.providerLabel + " - " + root.viewModel.accountLabel
                    }
                    Accessible.name: root.viewModel.providerLabel + " account " + root.viewModel.accountLabel
                    HoverHandler {
                        id: chipHover
                    }
                    Row {
                        id: chipRow
                        x: 5
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 5
                        Rectangle {
                            width: 4
                            height: 13
                            radius: 2
                            color: root.viewModel.accountColor
                        }
                        Text {
                            width: Math.min(implicitWidth, 260 - 28)
                            text: root.viewModel.accountLabel
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font.pixelSize: HalvicDesignTokens.typography.caption2.pixelSize
                            font.weight: Font.DemiBold
                            color: HalvicDesignTokens.textColor.secondary
                        }
                    }
                }

                EmailDetailPill {
                    text: root.viewModel.providerLabel
                    tint: root.viewModel.providerLabel === "Gmail" ? HalvicDesignTokens.textColor.accent
                                                                  : HalvicDesignTokens.textColor.success
                }
                EmailDetailPill {
                    visible: root.viewModel.isFlagged
                    text: qsTr("Flagged")
                    tint: HalvicDesignTokens.textColor.warning
                }
                EmailDetailPill {
                    visible: root.viewModel.attachmentPillText !== ""
                    text: root.viewModel.attachmentPillText
                    tint: HalvicDesignTokens.textColor.secondary
                }
                EmailDetailPill {
                    visible: root.viewModel.showsTrashPill
                    text: qsTr("Trash")
                    tint: "red"
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ScrollView {
                id: cards
                anchors.fill: parent
                visible: !root.viewModel.usesWebLayout
                contentWidth: availableWidth

                Column {
                    x: 18
                    width: cards.availableWidth - 36
                    spacing: 8
                    bottomPadding: 18

                    BorderedInfoCard {
                        visible: !root.viewModel.hasMessages
                        width: parent.width
                        height: snippet.implicitHeight + 28
                        accent: HalvicDesignTokens.textColor.warning
                        Text {
                            id: snippet
                            width: parent.width
                            text: root.viewModel.threadSnippet
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: HalvicDesignTokens.typography.body
                            color: HalvicDesignTokens.textColor.primary
                        }
                    }

                    Repeater {
                        model: root.viewModel.messages

                        EmailThreadMessageCard {
                            width: parent ? parent.width : 0
                            fullCard: root.viewModel.usesFullCards
                            onAttachmentOpened: (messageID, attachmentID) => root.viewModel.openAttachment(messageID, attachmentID)
                            onCalendarInviteAdded: (messageID, attachmentID) => root.viewModel.addCalendarInvite(messageID, attachmentID)
                        }
                    }
                }
            }

            EmailPooledThreadHTMLView {
                objectName: "thread.detail.web"
                anchors.fill: parent
                visible: root.viewModel.usesWebLayout
                pool: root.viewModel.usesWebLayout ? root.renderPool : null
                selectedDocument: root.viewModel.renderDocument
                preloadDocuments: root.viewModel.preloadDocuments
                onAttachmentOpened: (messageID, attachmentID) => root.viewModel.openDocumentAttachment(messageID, attachmentID)
            }
        }
    }
}
