import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// One destination of the rail; the Mail row also carries the account-scope menu.
Rectangle {
    id: row
    required property EmailAppRootView rootState
    required property string destination
    /// The account scope's menu; the All Mail screen provides it.
    property Menu accountScopeMenu: null
    readonly property bool selected: row.rootState.destination === row.destination
    readonly property color foreground: row.selected ? HalvicThemeManager.palette.accent
                                                     : HalvicThemeManager.palette.textPrimary
    readonly property int badgeCount: row.destination === "allMail" ? row.rootState.unreadMailBadgeCount
                                      : row.destination === "calendar" ? row.rootState.pendingCalendarBadgeCount : 0

    objectName: "email.rail." + row.destination
    implicitHeight: content.implicitHeight + 14
    radius: 8
    color: row.selected ? Qt.rgba(HalvicThemeManager.palette.accent.r, HalvicThemeManager.palette.accent.g,
                                  HalvicThemeManager.palette.accent.b, 0.16)
                        : "transparent"
    clip: true

    HalvicFocusRing {
        shown: mainButton.visualFocus
        outset: 0
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 8

        AbstractButton {
            id: mainButton
            objectName: "email.rail." + row.destination + ".button"
            Layout.fillWidth: true
            hoverEnabled: true
            Accessible.role: Accessible.Button
            Accessible.name: row.rootState.titleOf(row.destination)
            PlainToolTip {
                visible: mainButton.hovered
                text: row.rootState.titleOf(row.destination)
                delay: 600
            }
            onClicked: row.destination === "allMail" ? row.rootState.selectMail()
                                                     : row.rootState.selectDestination(row.destination)

            contentItem: RowLayout {
                spacing: 8
                HalvicIcon {
                    name: row.rootState.iconOf(row.destination)
                    color: row.foreground
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                }
                Text {
                    objectName: "email.rail." + row.destination + ".title"
                    Layout.fillWidth: true
                    text: row.rootState.titleOf(row.destination)
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    font.family: HalvicDesignTokens.typography.subheadline.family
                    font.pixelSize: HalvicDesignTokens.typography.subheadline.pixelSize
                    font.weight: row.selected ? Font.DemiBold : Font.Normal
                    color: row.foreground
                }
                EmailRailBadge {
                    objectName: "email.rail." + row.destination + ".badge"
                    visible: row.badgeCount >= 1
                    text: row.rootState.badgeText(row.badgeCount)
                    tint: row.selected ? HalvicThemeManager.palette.accent : HalvicThemeManager.palette.textSecondary
                }
            }
            background: null
        }

        AbstractButton {
            id: scopeButton
            objectName: "email.rail.accountScope"
            visible: row.destination === "allMail"
            leftPadding: 4
            rightPadding: 4
            implicitWidth: Math.max(28, implicitContentWidth + leftPadding + rightPadding)
            implicitHeight: Math.max(24, implicitContentHeight)
            hoverEnabled: true
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: row.rootState.accountScopeAccessibilityLabel
            ToolTip.visible: scopeButton.hovered
            ToolTip.text: "Choose accounts"
            ToolTip.delay: 600
            onClicked: {
                if (row.accountScopeMenu)
                    row.accountScopeMenu.popup(scopeButton, 0, scopeButton.height)
            }

            contentItem: RowLayout {
                spacing: 4
                Text {
                    visible: row.rootState.accountScopeCount >= 1
                    text: row.rootState.badgeText(row.rootState.accountScopeCount)
                    textFormat: Text.PlainText
                    font.family: HalvicDesignTokens.typography.caption2.family
                    font.pixelSize: HalvicDesignTokens.typography.caption2.pixelSize
                    font.weight: Font.Bold
                    color: HalvicThemeManager.palette.textSecondary
                }
                HalvicIcon {
                    name: "chevron-down"
                    color: HalvicThemeManager.palette.textSecondary
                    Layout.preferredWidth: 10
                    Layout.preferredHeight: 10
                }
            }
            background: Item {
                HalvicFocusRing {
                    shown: scopeButton.visualFocus
                    outset: 0
                    innerRadius: 6
                }
            }
        }
    }
}
