import QtQuick
import QtQuick.Layouts
import Halvic.AppCore

// The exact action a bot proposes, every value selectable.
ColumnLayout {
    id: proposal
    property string eventId
    property var proposal: ({})
    spacing: 8

    InboxPlainText {
        Layout.fillWidth: true
        text: proposal.proposal.title ?? ""
        font: HalvicDesignTokens.typography.headline
    }
    InboxPlainText {
        Layout.fillWidth: true
        text: proposal.proposal.summary ?? ""
    }
    Repeater {
        model: proposal.proposal.rows ?? []
        delegate: ColumnLayout {
            id: entry
            required property var modelData
            Layout.fillWidth: true
            spacing: 2
            Text {
                text: entry.modelData.label
                textFormat: Text.PlainText
                font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
                font.weight: Font.Bold
                color: HalvicThemeManager.palette.textSecondary
            }
            TextEdit {
                objectName: "overview.proposal." + proposal.eventId + "." + entry.modelData.label
                Layout.fillWidth: true
                text: entry.modelData.value
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: true
                font: HalvicDesignTokens.typography.footnote
                color: HalvicThemeManager.palette.textPrimary
            }
        }
    }
    InboxPlainText {
        Layout.fillWidth: true
        text: proposal.proposal.expiry ?? ""
        font: HalvicDesignTokens.typography.caption
        color: HalvicThemeManager.palette.textSecondary
    }
    InboxPlainText {
        Layout.fillWidth: true
        visible: proposal.proposal.showsWarning === true
        text: qsTr("This proposal expired or uses an unsupported format. Ask Zovo for a current proposal.")
        font: HalvicDesignTokens.typography.caption
        color: HalvicThemeManager.palette.warning
    }
}
