import QtQuick
import Halvic.AppCore
import Halvic.Email

// One hit of the live provider search; a tap opens it in the detail column.
Rectangle {
    id: root

    required property string resultId
    required property string from
    required property string subject
    required property string preview
    required property string dateText
    required property string footer
    required property bool isSelected
    signal tapped(string resultId)

    objectName: "mail.provider.result"
    implicitHeight: lines.implicitHeight + 6 + 12
    color: root.isSelected ? Qt.alpha(HalvicThemeManager.palette.accent, 0.12) : "transparent"

    Column {
        id: lines
        x: 12
        y: 9
        width: root.width - 40
        spacing: 4

        Item {
            width: parent.width
            height: fromText.implicitHeight
            Text {
                id: fromText
                width: parent.width - dateLabel.implicitWidth - 6
                text: root.from
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: HalvicDesignTokens.typography.subheadline.pixelSize
                font.weight: Font.DemiBold
                color: HalvicDesignTokens.textColor.primary
            }
            Text {
                id: dateLabel
                anchors.right: parent.right
                text: root.dateText
                textFormat: Text.PlainText
                font: HalvicDesignTokens.typography.caption
                color: HalvicDesignTokens.textColor.secondary
            }
        }
        Text {
            width: parent.width
            text: root.subject
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: HalvicDesignTokens.typography.subheadline.pixelSize
            color: HalvicDesignTokens.textColor.primary
        }
        Text {
            width: parent.width
            visible: root.preview !== ""
            text: root.preview
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font: HalvicDesignTokens.typography.footnote
            color: HalvicDesignTokens.textColor.secondary
        }
        Text {
            width: parent.width
            text: root.footer
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: HalvicDesignTokens.typography.caption2
            color: HalvicDesignTokens.textColor.secondary
        }
    }
    EmailAllMailSymbol {
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: 12
        symbol: "chevron.right"
        size: HalvicDesignTokens.typography.caption.pixelSize
        color: HalvicDesignTokens.textColor.tertiary
    }
    TapHandler { onTapped: root.tapped(root.resultId) }
}
