import QtQuick
import QtQuick.Controls
import Halvic.AppCore

// A tab of a HalvicTabBar (a settings tab, a view of the calendar). The chosen tab is told by
// its shape as well as its colour, so it reads in every theme and to a reader who cannot tell the
// colours apart: a bar under its label and a bolder label. The label is plain text (a title may
// come from outside); `iconName` puts one of the family's symbols before it.
TabButton {
    id: control
    property string iconName

    hoverEnabled: true
    width: control.implicitWidth
    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 8
    font.family: HalvicDesignTokens.typography.subheadline.family
    font.pixelSize: HalvicDesignTokens.typography.footnote.pixelSize
    font.weight: control.checked ? Font.Bold : Font.Normal
    palette.buttonText: control.checked ? HalvicThemeManager.palette.accent : HalvicThemeManager.palette.textSecondary
    palette.windowText: control.checked ? HalvicThemeManager.palette.accent : HalvicThemeManager.palette.textSecondary
    palette.brightText: HalvicThemeManager.palette.textSecondary

    contentItem: Row {
        spacing: 6
        HalvicIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.iconName !== ""
            name: control.iconName
            color: control.palette.buttonText
            implicitWidth: 16
            implicitHeight: 16
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: control.palette.buttonText
            elide: Text.ElideRight
        }
    }

    background: Item {
        implicitHeight: 30
        Rectangle {
            anchors.fill: parent
            anchors.bottomMargin: 3
            radius: 6
            visible: control.hovered && !control.checked
            color: HalvicThemeManager.palette.floating
        }
        Rectangle {
            objectName: "halvic.tab.selectionMark"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 3
            radius: 1.5
            visible: control.checked
            color: HalvicThemeManager.palette.accent
        }
        HalvicFocusRing {
            shown: control.visualFocus
            outset: 0
            innerRadius: 6
        }
    }
}
