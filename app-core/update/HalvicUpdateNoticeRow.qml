import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore

// The rail's compact update notice; `notice` is HalvicEnvironment.updateNotice.
AbstractButton {
    id: control
    required property var notice
    objectName: "update.notice"

    hoverEnabled: true
    PlainToolTip {
        visible: control.hovered
        text: control.notice ? control.notice.helpText : ""
    }
    Accessible.role: Accessible.Button
    Accessible.name: control.notice ? control.notice.accessibilityLabel : ""

    contentItem: RowLayout {
        spacing: 8
        HalvicIcon {
            objectName: "update.notice.icon"
            name: "arrow-down-circle-fill"
            implicitWidth: 14
            implicitHeight: 14
            color: HalvicThemeManager.palette.accent
        }
        Text {
            objectName: "update.notice.label"
            Layout.fillWidth: true
            text: control.notice ? control.notice.label : ""
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font.family: HalvicDesignTokens.typography.footnote.family
            font.pixelSize: HalvicDesignTokens.typography.footnote.pixelSize
            font.weight: Font.DemiBold
            color: HalvicThemeManager.palette.accent
        }
    }
    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6
    background: Rectangle {
        radius: 8
        color: Qt.rgba(HalvicThemeManager.palette.accent.r, HalvicThemeManager.palette.accent.g,
                       HalvicThemeManager.palette.accent.b, 0.16)
    }
}
